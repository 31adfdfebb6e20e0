#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "cardemu/Card.h"
#include "cardemu/CardStack.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/slot/SlotManager.h"
#include "slot/SlotBench.h"

using namespace corvex::pkcs11;
using namespace std::chrono_literals;
using cardemu::FakePcsc;

namespace {

std::shared_ptr<cardemu::IsoCard> card() {
    return std::make_shared<cardemu::IsoCard>();
}

std::string text(const CK_UTF8CHAR* field, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(field), n);
}

std::string padded(const std::string& s, std::size_t n) {
    return s.substr(0, n) + std::string(n > s.size() ? n - s.size() : 0, ' ');
}

std::vector<CK_SLOT_ID> drain(SlotManager& m) {
    std::vector<CK_SLOT_ID> ids;
    for (CK_SLOT_ID id; (id = m.slotEvent()) != 0;) ids.push_back(id);
    return ids;
}

slotDescription description(uint8_t credential, uint8_t aidByte) {
    slotDescription d;
    d.credentialId = credential;
    d.applicationAid = {0xA0, aidByte};
    d.applicationPath.id = aidByte;
    return d;
}

std::vector<std::string> slotReaders(slottest::Bench& b) {
    std::vector<std::string> names;
    for (const auto& [id, slot] : b.slots->slots()) names.push_back(std::to_string(id) + "=" + slot->reader(true));
    return names;
}

using Bench = slottest::Bench;

}  // namespace

TEST(SlotManager, IdentifiersTakeTheFirstGap) {
    Bench b;
    for (const char* r : {"R1", "R2", "R3"}) b.pcsc->addReader(r);
    b.start();
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=R1", "2=R2", "3=R3"}));
    b.readers->callback(chipcore::iso7816::READER_REMOVED, "R2", "", 0);
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "R4", "", 0);
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=R1", "2=R4", "3=R3"}));
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{2}));
    EXPECT_EQ(b.slots->getNextFreeSlotId(), 4u);
    EXPECT_EQ(b.slots->removeSlot("none"), 0u);
    EXPECT_EQ(b.slots->addSlot("R1"), 1u);
}

TEST(SlotManager, NoSlotBeyondThirty) {
    Bench b;
    for (int i = 1; i <= 32; ++i) b.pcsc->addReader("R" + std::to_string(i));
    b.start();
    EXPECT_EQ(b.slots->maxSlot(), 30u);
    const std::vector<CK_SLOT_ID> list = b.slots->getSlotList(false);
    ASSERT_EQ(list.size(), 30u);
    EXPECT_EQ(list.back(), SlotManager::kMaxSlotId);
    EXPECT_EQ(b.slots->getNextFreeSlotId(), 0u);
    EXPECT_EQ(b.slots->addSlot("R31"), 0u);
    EXPECT_EQ(b.slots->getSlot(31), nullptr);
}

TEST(SlotManager, RefusedReadersGetNoSlot) {
    Bench b;
    b.pcsc->addReader("R1");
    b.pcsc->addReader("Refused");
    b.settings.refusedReaders = {"Refused"};
    b.start();
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=R1"}));
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "Refused", "", 0);
    EXPECT_EQ(b.slots->maxSlot(), 1u);
    EXPECT_TRUE(drain(*b.slots).empty());
}

TEST(SlotManager, SlotListWithAndWithoutTokens) {
    Bench b;
    b.pcsc->addReader("Empty");
    b.pcsc->addReader("Full");
    b.pcsc->insertCard("Full", card());
    b.start();
    EXPECT_EQ(b.slots->getSlotList(false), (std::vector<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(b.slots->getSlotList(true), (std::vector<CK_SLOT_ID>{2}));
    // Listing made the token of the card.
    ASSERT_NE(b.slots->getSlot(2)->presentToken(), nullptr);
    EXPECT_EQ(b.slots->getSlot(1)->presentToken(), nullptr);

    // Two readers that vanished without events: one listing drops both.
    b.pcsc->removeReader("Empty");
    b.pcsc->removeReader("Full");
    EXPECT_TRUE(b.slots->getSlotList(false).empty());
    EXPECT_EQ(b.slots->maxSlot(), 0u);
}

TEST(SlotManager, CardInsertionMakesAndInitialisesTheToken) {
    Bench b;
    b.settings.protocols = 1;  // T=0 only
    b.pcsc->addReader("R");
    b.start();
    b.insert("R", card());
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1}));
    auto token = std::dynamic_pointer_cast<slottest::Token>(b.slots->getSlot(1)->presentToken());
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->initializeCalls, 1);
    EXPECT_EQ(token->atr, cardemu::IsoCard::atrT1());
    // No description is applied without virtual slots.
    EXPECT_EQ(token->mainCredential, -1);
    // Asking again reuses the token.
    EXPECT_EQ(b.slots->getSlot(1)->getToken(), token);
    EXPECT_EQ(b.factory.count(), 1);
    // The reader is connected with the configured protocols.
    ASSERT_FALSE(b.pcsc->connectProtocols().empty());
    for (uint32_t p : b.pcsc->connectProtocols()) EXPECT_EQ(p, 1u);
}

TEST(SlotManager, UnrecognisedCardIsTriedAgain) {
    Bench b;
    b.pcsc->addReader("R");
    b.pcsc->insertCard("R", std::make_shared<cardemu::ScriptedCard>(cardemu::Bytes{0x3B, 0x01, 0x99}));
    b.factory.refusedAtrs = {{0x3B, 0x01, 0x99}};
    b.start();
    auto slot = b.slots->getSlot(1);
    EXPECT_EQ(slot->getToken(), nullptr);
    EXPECT_FALSE(slot->isInitialized());
    EXPECT_EQ(slot->getToken(), nullptr);
    EXPECT_EQ(b.factory.count(), 2);
}

TEST(SlotManager, ConnectFailureChangesNothing) {
    Bench b;
    b.pcsc->addReader("R");
    b.start();
    auto slot = b.slots->getSlot(1);
    EXPECT_EQ(slot->getToken(), nullptr);  // no card: connect fails
    EXPECT_EQ(b.factory.count(), 0);
    EXPECT_FALSE(slot->isCardConnected());
}

TEST(SlotManager, VirtualSlotsTakeTheCardsDescriptions) {
    Bench b;
    b.settings.virtualSlots = true;
    b.factory.descriptions = {description(1, 0x10), description(2, 0x20), description(3, 0x30)};
    b.pcsc->addReader("Reader");
    b.pcsc->addReader("Other");
    b.start();
    b.insert("Reader", card());
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=Reader", "2=Other", "3=Reader #1", "4=Reader #2"}));
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3, 4}));

    const std::pair<CK_SLOT_ID, int> expect[] = {{1, 1}, {3, 2}, {4, 3}};
    for (const auto& [id, credential] : expect) {
        SCOPED_TRACE(id);
        auto slot = b.slots->getSlot(id);
        auto token = std::dynamic_pointer_cast<slottest::Token>(slot->presentToken());
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->mainCredential, credential);
        EXPECT_EQ(token->adfAid, (std::vector<uint8_t>{0xA0, static_cast<uint8_t>(credential * 0x10)}));
        EXPECT_EQ(token->adfPathId, credential * 0x10);
        EXPECT_EQ(slot->isVirtualSlot(true), id != 1);
        CK_SLOT_INFO info;
        ASSERT_EQ(slot->getSlotInfo(&info), CKR_OK);
        EXPECT_EQ(text(info.slotDescription, 64), padded(slot->reader(true), 64));
        EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
    }
    // Each slot has its own token and reader connection.
    EXPECT_EQ(b.factory.count(), 3);

    // Card removal: the reader's slot and its application slots stay without a token; the next
    // listing drops the application slots.
    b.remove("Reader");
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3, 4}));
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=Reader", "2=Other", "3=Reader #1", "4=Reader #2"}));
    CK_SLOT_INFO info;
    for (CK_SLOT_ID id : {1, 3, 4}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(b.slots->getSlot(id)->getSlotInfo(&info), CKR_OK);
        EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
        EXPECT_EQ(b.slots->getSlot(id)->presentToken(), nullptr);
    }
    EXPECT_EQ(b.slots->getSlotList(false), (std::vector<CK_SLOT_ID>{1, 2}));
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=Reader", "2=Other"}));
    auto first = b.factory.made.front().lock();
    ASSERT_NE(first, nullptr);  // kept until a new card's token replaces it
    EXPECT_EQ(first->cleanCalls, 1);
}

// A restart of the PC/SC service removes every reader and adds them again, in whatever order:
// each slot comes back under its identifier, so an application holding one keeps its reader.
TEST(SlotManager, ReadersThatComeBackKeepTheirIdentifiers) {
    Bench b;
    b.settings.virtualSlots = true;
    b.factory.descriptions = {description(1, 0x10), description(2, 0x20)};
    b.pcsc->addReader("Reader");
    b.pcsc->addReader("Other");
    b.start();
    b.insert("Reader", card());
    const std::vector<std::string> before{"1=Reader", "2=Other", "3=Reader #1"};
    ASSERT_EQ(slotReaders(b), before);
    for (const char* r : {"Reader", "Other"}) b.readers->callback(chipcore::iso7816::READER_REMOVED, r, "", 0);
    EXPECT_TRUE(slotReaders(b).empty());
    // The card's reader first, with its card (and so its application slot), then the other one.
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "Reader", "", 0);
    b.readers->callback(chipcore::iso7816::READER_CARD_INSERTED, "Reader", "", 0);
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "Other", "", 0);
    EXPECT_EQ(slotReaders(b), before);
    // A reader never seen takes the first gap, and the one whose identifier it took gets another.
    b.readers->callback(chipcore::iso7816::READER_REMOVED, "Other", "", 0);
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "New", "", 0);
    b.readers->callback(chipcore::iso7816::READER_CONNECTED, "Other", "", 0);
    EXPECT_EQ(slotReaders(b), (std::vector<std::string>{"1=Reader", "2=New", "3=Reader #1", "4=Other"}));
}

TEST(SlotManager, SuccessiveEventsForOneSlotAreQueuedOnce) {
    Bench b;
    b.pcsc->addReader("R");
    b.start();
    b.insert("R", card());
    b.remove("R");
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1}));
    b.slots->resetSlotEvent();
    b.readers->callback(chipcore::iso7816::READER_CARD_REMOVED, "R", "", 0);
    b.slots->resetSlotEvent();
    EXPECT_EQ(b.slots->slotEvent(), 0u);
}

// A card with two tokens: each change tells each of its slots once, whether its slots were there
// before the change or not, and a change of another reader comes in its turn; a slot still queued
// is not queued again by a later change.
TEST(SlotManager, EachSlotOfATwoTokenCardOncePerChange) {
    Bench b;
    b.settings.virtualSlots = true;
    b.factory.descriptions = {description(1, 0x10), description(2, 0x20)};
    b.pcsc->addReader("Reader");
    b.pcsc->addReader("Other");
    b.start();
    b.insert("Reader", card());
    ASSERT_EQ(slotReaders(b), (std::vector<std::string>{"1=Reader", "2=Other", "3=Reader #1"}));
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3}));
    b.remove("Reader");
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3}));
    // Put back: the application slot the application listed is still there.
    b.insert("Reader", card());
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3}));
    // A swap before the application looks, with another reader's two-token card between.
    b.remove("Reader");
    b.insert("Other", card());
    b.insert("Reader", card());
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{1, 3, 2, 4}));
    b.remove("Other");
    b.readers->callback(chipcore::iso7816::READER_REMOVED, "Reader", "", 0);
    EXPECT_EQ(drain(*b.slots), (std::vector<CK_SLOT_ID>{2, 4, 1, 3}));
}

TEST(SlotManager, SlotInfo) {
    Bench b;
    const std::string longName(70, 'x');
    b.pcsc->addReader(longName);
    b.start();
    auto slot = b.slots->getSlot(1);
    CK_SLOT_INFO info;
    EXPECT_EQ(slot->getSlotInfo(nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(slot->getSlotInfo(&info), CKR_OK);
    EXPECT_EQ(text(info.slotDescription, 64), std::string(64, 'x'));
    EXPECT_EQ(text(info.manufacturerID, 32), std::string(32, ' '));
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_EQ(info.hardwareVersion.major, 0);
    EXPECT_EQ(info.firmwareVersion.minor, 0);

    // Without the service the slot is there, with no token.
    b.pcsc->setServiceRunning(false);
    EXPECT_EQ(slot->getSlotInfo(&info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_FALSE(slot->isSmartCardServiceRunning());
}

TEST(SlotManager, WaitForSlotEvent) {
    Bench b;
    b.pcsc->addReader("R");
    b.start();
    CK_SLOT_ID slot = 99;
    int reserved = 0;
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_EQ(slot, 99u);

    // Blocking: woken by an event that the watcher delivers.
    ASSERT_EQ(b.readers->start(), 0);
    for (int i = 0; i < 500 && b.pcsc->waitingCalls() == 0; ++i) std::this_thread::sleep_for(5ms);
    auto waiter = std::async(std::launch::async, [&] { return b.slots->waitForSlotEvent(0, &slot, nullptr); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    b.pcsc->insertCard("R", card());
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_NE(b.slots->getSlot(1)->presentToken(), nullptr);  // made on the watcher thread

    // Queued event, no blocking needed.
    b.pcsc->removeCard("R");
    for (int i = 0; i < 500 && b.slots->getSlot(1)->presentToken(); ++i) std::this_thread::sleep_for(5ms);
    slot = 0;
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    b.readers->stop();

    // Blocking, woken by the engine's finalisation.
    waiter = std::async(std::launch::async, [&] { return b.slots->waitForSlotEvent(0, &slot, nullptr); });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    b.slots->terminate();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_FALSE(b.slots->waitSlotEvent());
}

// A slot and its token that an engine call holds outlive their removal on the watcher thread.
TEST(SlotManager, HeldSlotAndTokenSurviveRemoval) {
    Bench b;
    b.pcsc->addReader("R");
    b.pcsc->insertCard("R", card());
    b.start();
    std::shared_ptr<Slot> slot = b.slots->getSlot(1);
    std::shared_ptr<SlotToken> token = slot->getToken();
    ASSERT_NE(token, nullptr);
    const uint64_t epoch = slot->cardEpoch();

    b.pcsc->removeReader("R");
    b.readers->callback(chipcore::iso7816::READER_REMOVED, "R", "", 0);
    EXPECT_EQ(b.slots->getSlot(1), nullptr);
    // Still usable: the call that holds them ends normally.
    EXPECT_NE(slot->cardEpoch(), epoch);
    EXPECT_EQ(slot->presentToken(), nullptr);
    EXPECT_TRUE(token->getObjects().empty());
    CK_SLOT_INFO info;
    slot->getSlotInfo(&info);
    std::weak_ptr<SlotToken> weak = token;
    token.reset();
    slot.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(SlotManager, NewCardReplacesTheTokenAndTheEpoch) {
    Bench b;
    b.pcsc->addReader("R");
    b.pcsc->insertCard("R", card());
    b.start();
    auto slot = b.slots->getSlot(1);
    auto first = slot->getToken();
    uint64_t epochA = 0;
    ASSERT_EQ(slot->presentToken(&epochA), first);
    b.remove("R");
    b.insert("R", std::make_shared<cardemu::IsoCard>(cardemu::IsoCard::Protocol::T0));
    uint64_t epochB = 0;
    auto second = slot->presentToken(&epochB);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_NE(epochA, epochB);
    EXPECT_EQ(std::dynamic_pointer_cast<slottest::Token>(second)->atr, cardemu::IsoCard::atrT0());
}

// A slot manager that a waiting call still holds may outlive the reader manager.
TEST(SlotManager, OutlivesItsReaderManager) {
    Bench b;
    b.pcsc->addReader("R");
    b.start();
    b.sessions.reset();
    b.readers.reset();
    EXPECT_EQ(b.slots->getSlotList(false), (std::vector<CK_SLOT_ID>{1}));
    b.slots->smartcardEvent("R", SC_READER_REMOVED);
    EXPECT_EQ(b.slots->slotEvent(), 1u);
    b.slots.reset();
}

// A listing as clients make it (the list twice, then each slot's information) asks the card for
// its UID once, whether the card becomes a token (which asks too) or not.
TEST(SlotManager, ListingSendsTheUidRequestOnce) {
    for (const bool token : {false, true}) {
        SCOPED_TRACE(token ? "token" : "no token");
        Bench b;
        b.pcsc->addReader("R1");
        auto counted = std::make_shared<cardemu::CountingCard>(card());
        b.factory.askContactless = true;
        if (!token) b.factory.refusedAtrs.push_back(counted->atr());
        b.start();
        b.insert("R1", counted);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(b.slots->getSlotList(false), std::vector<CK_SLOT_ID>{1});
            EXPECT_EQ(b.slots->getSlotList(true), std::vector<CK_SLOT_ID>{1});
            CK_SLOT_INFO info{};
            ASSERT_EQ(b.slots->getSlot(1)->getSlotInfo(&info), CKR_OK);
            EXPECT_TRUE(info.flags & CKF_TOKEN_PRESENT);
        }
        const std::vector<std::string> headers = counted->headers();
        EXPECT_EQ(std::count(headers.begin(), headers.end(), "FFCA0000"), 1);
        EXPECT_GT(b.factory.count(), 0);
    }
}
