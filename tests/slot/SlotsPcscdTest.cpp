// Readers, slots, slot events and sessions over a real pcscd: the emulated card goes into and
// out of the vpcd virtual reader.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "cardemu/Card.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/SlotManager.h"
#include "slot/SlotBench.h"

using namespace corvex::pkcs11;
using namespace std::chrono_literals;
using cardemu::IsoCard;
using cardemu::VpcdClient;

namespace {

const std::string kReader = "Virtual PCD 00 00";

struct Bench : slottest::Bench {
    Bench() : slottest::Bench(true) { start(); }
    CK_SLOT_ID slotOfReader() {
        for (const auto& [id, slot] : slots->slots())
            if (slot->reader(false) == kReader) return id;
        return 0;
    }
    // The next event of the virtual reader's slot, waiting for it.
    CK_RV nextEvent(CK_SLOT_ID& id) {
        auto wait = std::async(std::launch::async, [&] { return slots->waitForSlotEvent(0, &id, nullptr); });
        if (wait.wait_for(15s) != std::future_status::ready) {
            slots->terminate();
            return CKR_FUNCTION_FAILED;
        }
        return wait.get();
    }
    std::vector<uint8_t> tokenAtr(CK_SESSION_HANDLE h) {
        auto use = sessions->useSession(h);
        if (use.rv != CKR_OK) return {};
        return std::dynamic_pointer_cast<slottest::Token>(use.token)->atr;
    }
};

bool listed(const std::vector<CK_SLOT_ID>& ids, CK_SLOT_ID id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

TEST(SlotsPcscd, CardInsertionRemovalAndSwap) {
    Bench b;
    const CK_SLOT_ID slot = b.slotOfReader();
    ASSERT_NE(slot, 0u) << "pcscd does not list " << kReader;
    ASSERT_EQ(b.readers->start(), 0);
    std::this_thread::sleep_for(300ms);  // the watcher's first pass sees the empty reader

    // Without a card: listed, but not among the slots with a token.
    EXPECT_TRUE(listed(b.slots->getSlotList(false), slot));
    EXPECT_FALSE(listed(b.slots->getSlotList(true), slot));
    b.slots->resetSlotEvent();
    CK_SLOT_ID id = 0;
    EXPECT_EQ(b.slots->waitForSlotEvent(CKF_DONT_BLOCK, &id, nullptr), CKR_NO_EVENT);

    // Card A: the blocked wait returns the slot, whose token the watcher thread made.
    VpcdClient cardA(std::make_shared<IsoCard>(IsoCard::Protocol::T1));
    auto firstEvent = std::async(std::launch::async, [&] { return b.nextEvent(id); });
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(cardA.insert());
    ASSERT_EQ(firstEvent.get(), CKR_OK);
    EXPECT_EQ(id, slot);
    EXPECT_TRUE(listed(b.slots->getSlotList(true), slot));
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(b.sessions->openSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_EQ(b.tokenAtr(h), IsoCard::atrT1());
    CK_SLOT_INFO info;
    ASSERT_EQ(b.slots->getSlot(slot)->getSlotInfo(&info), CKR_OK);
    EXPECT_NE(info.flags & CKF_TOKEN_PRESENT, 0u);

    // A leaves, B comes: the session of A answers invalid and never reaches B.
    cardA.remove();
    ASSERT_EQ(b.nextEvent(id), CKR_OK);
    EXPECT_EQ(id, slot);
    EXPECT_EQ(b.sessions->useSession(h).rv, CKR_SESSION_HANDLE_INVALID);
    VpcdClient cardB(std::make_shared<IsoCard>(IsoCard::Protocol::T0));
    ASSERT_TRUE(cardB.insert());
    ASSERT_EQ(b.nextEvent(id), CKR_OK);
    EXPECT_EQ(id, slot);
    EXPECT_EQ(b.sessions->useSession(h).rv, CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE hb = 0;
    ASSERT_EQ(b.sessions->openSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &hb), CKR_OK);
    EXPECT_EQ(b.tokenAtr(hb), IsoCard::atrT0());
    cardB.remove();
    ASSERT_EQ(b.nextEvent(id), CKR_OK);
    EXPECT_FALSE(listed(b.slots->getSlotList(true), slot));

    // Finalisation wakes a blocked wait.
    auto waiter = std::async(std::launch::async, [&] { return b.slots->waitForSlotEvent(0, &id, nullptr); });
    EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
    b.readers->stop();
    b.slots->terminate();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
}
