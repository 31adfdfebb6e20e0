#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>

#include "cardemu/Card.h"
#include "cardemu/CardStack.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/iso7816/TransportCApdu.h"
#include "tests/iso7816/HexBytes.h"
#include "tests/iso7816/TraceFile.h"

using namespace chipcore::iso7816;
using cardemu::Bytes;
using cardemu::FakePcsc;
using cardemu::IsoCard;
using cardemu::ScriptedCard;

namespace {

const char kReader[] = "Test Reader 00 00";

std::string hex(const Bytes& v) {
    return chipcore::core::hexToString(v);
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 3 + 5);
    return b;
}

class ReaderTest : public testing::Test {
protected:
    void SetUp() override { fake.addReader(kReader); }

    std::shared_ptr<IsoCard> insert(IsoCard::Protocol p) {
        auto card = std::make_shared<IsoCard>(p);
        fake.insertCard(kReader, card);
        return card;
    }

    FakePcsc fake;
};

}  // namespace

TEST_F(ReaderTest, ConnectsT1DirectlyAndT0AfterMismatch) {
    insert(IsoCard::Protocol::T1);
    {
        SCardReader reader(kReader, nullptr);
        ASSERT_EQ(reader.connect(3, false), 0u);
        EXPECT_EQ(fake.connectProtocols(), std::vector<uint32_t>({2}));
        EXPECT_EQ(reader.getProtocol(), 2u);
        EXPECT_TRUE(reader.isConnected());
        // Context and handle values above 0x7FFFFFFF survive the 32-bit fields.
        EXPECT_LT(reader.getContext(), 0);
        EXPECT_LT(reader.getCardHandle(), 0);
    }
    EXPECT_EQ(fake.count(FakePcsc::Disconnect), 1);
    EXPECT_EQ(fake.count(FakePcsc::Release), 1);

    fake.clearCounts();
    insert(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_EQ(fake.connectProtocols(), std::vector<uint32_t>({2, 3}));
    EXPECT_EQ(reader.getProtocol(), 1u);
}

TEST_F(ReaderTest, SecondMismatchUnpowersAndTriesOnceMore) {
    insert(IsoCard::Protocol::T0);
    fake.failNext(FakePcsc::Connect, SCARD_E_PROTO_MISMATCH, 2);
    SCardReader reader(kReader, nullptr);
    EXPECT_EQ(reader.connect(3, false), 0u);
    EXPECT_EQ(fake.connectProtocols(), std::vector<uint32_t>({2, 3, 3}));
    EXPECT_EQ(reader.getProtocol(), 1u);
}

TEST_F(ReaderTest, ConnectWithoutCard) {
    SCardReader reader(kReader, nullptr);
    EXPECT_EQ(reader.connect(3, false), kScardWRemovedCard);
    EXPECT_EQ(reader.getProtocol(), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Connect), 0);
    fake.failNext(FakePcsc::StatusChange, SCARD_E_UNKNOWN_READER);
    EXPECT_EQ(reader.connect(3, false), kScardEUnknownReader);
    // A card in a mute state is no card.
    fake.insertCard(kReader, std::make_shared<IsoCard>(), true);
    EXPECT_EQ(reader.connect(3, false), kScardWRemovedCard);
}

TEST_F(ReaderTest, PresenceCheckRecoversAStoppedService) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    fake.failNext(FakePcsc::StatusChange, SCARD_E_SERVICE_STOPPED);
    uint32_t status = 0;
    EXPECT_TRUE(reader.checkCardPresent(status, true));
    EXPECT_EQ(status, kScardEServiceStopped);
    EXPECT_EQ(fake.count(FakePcsc::Establish), 2);

    fake.setServiceRunning(false);
    EXPECT_FALSE(reader.isSmartCardServiceRunning());
    EXPECT_FALSE(reader.checkCardPresent(status, true));
    fake.setServiceRunning(true);
    EXPECT_TRUE(reader.isSmartCardServiceRunning());
    // The context did not survive: a new one is taken.
    EXPECT_TRUE(reader.checkCardPresent(status, true));
    EXPECT_EQ(reader.connect(3, false), 0u);
}

// The process's own facts of a card insertion are keyed by the event count and the service
// context: a restarted service counts from the start again, and the same count on its new context
// is another insertion.
TEST_F(ReaderTest, ProcessInsertionKeyChangesWithTheServiceContext) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    uint32_t events = 0;
    uint64_t first = 0, again = 0;
    ASSERT_TRUE(reader.readCardEvents(events));
    ASSERT_TRUE(reader.readProcessInsertion(first));
    ASSERT_TRUE(reader.readProcessInsertion(again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(static_cast<uint32_t>(first), events);

    fake.failNext(FakePcsc::StatusChange, SCARD_E_NO_SERVICE);
    uint32_t status = 0;
    EXPECT_TRUE(reader.checkCardPresent(status, true));
    EXPECT_EQ(fake.count(FakePcsc::Establish), 2);
    uint32_t eventsAfter = 0;
    uint64_t renewed = 0;
    ASSERT_TRUE(reader.readCardEvents(eventsAfter));
    EXPECT_EQ(eventsAfter, events);
    ASSERT_TRUE(reader.readProcessInsertion(renewed));
    EXPECT_NE(renewed, first);
}

// Reader objects on one shared context: the first to connect keeps its card handles there, a
// second takes a context of its own when it connects (a call of one that waits holds no other's);
// a context the service lost is replaced once for all its users, and the last holder releases it.
TEST_F(ReaderTest, ReadersShareOneContextAndOneKeepsItsCardThere) {
    const char kOther[] = "Test Reader 00 01";
    fake.addReader(kOther);
    insert(IsoCard::Protocol::T1);
    fake.insertCard(kOther, std::make_shared<IsoCard>(IsoCard::Protocol::T1));
    auto shared = std::make_shared<SharedPcscContext>();
    {
        SCardReader first(kReader, nullptr, shared);
        SCardReader second(kOther, nullptr, shared);
        SCardReader idle(kOther, nullptr, shared);
        EXPECT_EQ(fake.count(FakePcsc::Establish), 1);
        uint32_t status = 0;
        EXPECT_TRUE(second.checkCardPresent(status, true));
        ASSERT_EQ(first.connect(3, false), 0u);
        EXPECT_EQ(fake.count(FakePcsc::Establish), 1);
        EXPECT_EQ(first.getContext(), shared->get());
        ASSERT_EQ(second.connect(3, false), 0u);
        EXPECT_EQ(fake.count(FakePcsc::Establish), 2);
        EXPECT_NE(second.getContext(), first.getContext());

        // The service lost the shared context: one new context, for every user of it.
        const int32_t lost = shared->get();
        fake.failNext(FakePcsc::StatusChange, SCARD_E_NO_SERVICE);
        EXPECT_TRUE(first.checkCardPresent(status, true));
        EXPECT_EQ(fake.count(FakePcsc::Establish), 3);
        EXPECT_NE(first.getContext(), lost);
        EXPECT_EQ(first.getContext(), shared->get());
        EXPECT_EQ(first.contextRenewals(), 1u);
        EXPECT_TRUE(idle.checkCardPresent(status, true));
        EXPECT_EQ(idle.getContext(), shared->get());
        EXPECT_EQ(fake.count(FakePcsc::Establish), 3);
        EXPECT_EQ(first.connect(3, false), 0u);
        EXPECT_EQ(shared->renew(lost), shared->get());
        EXPECT_EQ(fake.count(FakePcsc::Establish), 3);
    }
    // The second reader's own context went with it; the shared one stays with its holder.
    EXPECT_EQ(fake.count(FakePcsc::Release), 2);
    shared.reset();
    EXPECT_EQ(fake.count(FakePcsc::Release), 3);
}

TEST_F(ReaderTest, PresenceThroughTheHandleReconnectsAResetCard) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_TRUE(reader.isCardPresent());
    fake.resetCard(kReader);
    EXPECT_TRUE(reader.isCardPresent());
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({0}));
    fake.removeCard(kReader);
    EXPECT_FALSE(reader.isCardPresent());
}

TEST_F(ReaderTest, TransactionsNest) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_EQ(reader.beginTransaction(), 0u);
    EXPECT_EQ(reader.beginTransaction(), 0u);
    EXPECT_EQ(fake.openTransactions(), 1);
    EXPECT_EQ(reader.endTransaction(), 0u);
    EXPECT_EQ(fake.openTransactions(), 1);
    EXPECT_EQ(reader.endTransaction(), 0u);
    EXPECT_EQ(reader.endTransaction(), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 1);
    EXPECT_EQ(fake.count(FakePcsc::End), 1);
    EXPECT_EQ(fake.openTransactions(), 0);
}

TEST_F(ReaderTest, BeginOnAResetCardReconnectsAndBeginsAgain) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    fake.resetCard(kReader);
    EXPECT_EQ(reader.beginTransaction(), 0u);
    EXPECT_EQ(reader.transactionDepth(), 1);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 2);
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({0}));
    EXPECT_EQ(reader.getProtocol(), 2u);
    EXPECT_EQ(reader.endTransaction(), 0u);

    // A reconnect inside the transaction keeps it.
    ASSERT_EQ(reader.beginTransaction(), 0u);
    uint32_t protocol = 0;
    EXPECT_EQ(reader.reconnect(protocol, 1), 0u);
    EXPECT_EQ(protocol, 2u);
    EXPECT_EQ(reader.transactionDepth(), 1);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 3);
    EXPECT_EQ(fake.count(FakePcsc::End), 1);
    // A failed reconnect forgets the transaction.
    fake.failNext(FakePcsc::Reconnect, 6);
    EXPECT_EQ(reader.reconnect(protocol, 0), kScardEInvalidHandle);
    EXPECT_EQ(reader.transactionDepth(), 0);
    EXPECT_EQ(protocol, 0u);
}

TEST_F(ReaderTest, T0CaseFourCollectsWithGetResponseInOneTransaction) {
    auto card = insert(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    fake.clearCounts();
    const Bytes challenge = {1, 2, 3, 4, 5};
    CommandApduBuffer auth(0x00, 0x88, 0x00, 0x00, challenge.size(), challenge.data(), 256);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(auth, response, false), 0u);
    const auto received = card->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(hex(received[0]), "00880000050102030405");
    EXPECT_EQ(hex(received[1]), "00C0000010");
    EXPECT_EQ(response->getNa(), 16u);
    EXPECT_EQ(response->getSw(), 0x9000);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 1);
    EXPECT_EQ(fake.count(FakePcsc::End), 1);
    EXPECT_EQ(fake.transmitProtocols(), std::vector<uint32_t>({1, 1}));
    // An Ne that needs extended length does not make the T=0 Lc extended: Le is not sent.
    card->clearLog();
    CommandApduBuffer longAuth(0x00, 0x88, 0x00, 0x00, challenge.size(), challenge.data(), 300);
    ASSERT_EQ(reader.transmit(longAuth, response, false), 0u);
    EXPECT_EQ(hex(card->received()[0]), "00880000050102030405");
    EXPECT_EQ(response->getNa(), 16u);
    // Inside the caller's transaction no second one is taken.
    ASSERT_EQ(reader.beginTransaction(), 0u);
    ASSERT_EQ(reader.transmit(auth, response, true), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 3);
    EXPECT_EQ(reader.transactionDepth(), 1);
}

TEST_F(ReaderTest, T0WrongLengthIsRepeatedWithTheCardsLength) {
    auto card = insert(IsoCard::Protocol::T0);
    card->setData(0x0101, pattern(8));
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 256);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(get, response, false), 0u);
    const auto received = card->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(hex(received[0]), "00CA010100");
    EXPECT_EQ(hex(received[1]), "00CA010108");
    EXPECT_EQ(response->getRData().data(), pattern(8));
    EXPECT_EQ(response->getSw(), 0x9000);
}

TEST_F(ReaderTest, T0LongCommandTravelsInEnvelopes) {
    auto card = insert(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    const Bytes data = pattern(300);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(put, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x9000);
    EXPECT_EQ(card->data(0x0102), data);
    const auto received = card->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(hex({received[0].begin(), received[0].begin() + 12}), "00C20000FF00DA010200012C");
    EXPECT_EQ(received[1].size(), 5u + 52u);
    EXPECT_EQ(hex(received[2]), "00C2000000");

    // A refused first envelope stops the sequence; the answer is the caller's.
    card->clearLog();
    fake.replyNext({0x6A, 0x80});
    ASSERT_EQ(reader.transmit(put, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x6A80);
    EXPECT_EQ(fake.transmitProtocols().size(), 4u);
}

TEST_F(ReaderTest, T0EnvelopedCommandWithResponseData) {
    auto card = insert(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    const Bytes data = pattern(280);
    CommandApduBuffer auth(0x00, 0x88, 0x00, 0x00, data.size(), data.data(), 16);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(auth, response, false), 0u);
    EXPECT_EQ(response->getNa(), 16u);
    EXPECT_EQ(response->getSw(), 0x9000);
    const auto received = card->received();
    ASSERT_EQ(received.size(), 4u);  // two pieces, the closing ENVELOPE, GET RESPONSE
    EXPECT_EQ(hex(received[3]), "00C0000010");
}

TEST_F(ReaderTest, T0GetResponseStopsAtNeAndIsBounded) {
    insert(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 16);
    std::unique_ptr<ResponseApdu> response;
    // The first answer already carries more than Ne: nothing more is fetched.
    Bytes big = pattern(20);
    big.insert(big.end(), {0x61, 0x10});
    fake.replyNext(big);
    fake.clearCounts();
    ASSERT_EQ(reader.transmit(get, response, false), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1);
    EXPECT_EQ(response->getSw(), 0x6110);

    // A 31 KB answer to an extended Ne in 256-byte parts: 124 GET RESPONSE rounds, all collected.
    CommandApduBuffer getAll(0x00, 0xCA, 0x01, 0x01, 65536);
    const Bytes object = pattern(31 * 1024 + 17);
    for (std::size_t at = 0; at < object.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, object.size() - at);
        Bytes part(object.begin() + at, object.begin() + at + n);
        const std::size_t left = object.size() - at - n;
        if (left == 0)
            part.insert(part.end(), {0x90, 0x00});
        else
            part.insert(part.end(), {0x61, static_cast<uint8_t>(left >= 256 ? 0 : left)});
        fake.replyNext(part);
    }
    fake.clearCounts();
    ASSERT_EQ(reader.transmit(getAll, response, false), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 125);
    EXPECT_EQ(response->getSw(), 0x9000);
    EXPECT_EQ(response->getRData().data(), object);

    // A card that announces data without end and gives none.
    for (int i = 0; i < 200; ++i) fake.replyNext({0x61, 0x01});
    fake.clearCounts();
    EXPECT_EQ(reader.transmit(getAll, response, false), kScardFInternalError);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1 + SCardReader::kMaxEmptyGetResponseRounds);
    EXPECT_EQ(fake.openTransactions(), 0);
}

TEST_F(ReaderTest, T1ExchangeIsSingle) {
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    fake.clearCounts();
    fake.replyNext({0x61, 0x10});
    const Bytes challenge = {1, 2, 3, 4, 5};
    CommandApduBuffer auth(0x00, 0x88, 0x00, 0x00, challenge.size(), challenge.data(), 256);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(auth, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x6110);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1);
    EXPECT_EQ(fake.count(FakePcsc::Begin), 0);
    EXPECT_EQ(fake.transmitProtocols(), std::vector<uint32_t>({2}));
    // Over T=1 the Le goes with the data.
    ASSERT_EQ(reader.transmit(auth, response, false), 0u);
    EXPECT_EQ(hex(card->received().back()), "0088000005010203040500");
    EXPECT_EQ(response->getNa(), 16u);
}

TEST_F(ReaderTest, TransportDetails) {
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    std::unique_ptr<ResponseApdu> response;
    // Neither data nor Le: P3 = 00 is added.
    ASSERT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), 0u);
    EXPECT_EQ(hex(card->received().back()), "00A4000000");
    // Replies without a status word.
    fake.replyNext({0x90});
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false),
              kScardFUnknownError);
    fake.replyNext({});
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false),
              kScardFUnknownError);
    // PC/SC errors are returned as they are (a protocol mismatch after one reconnection).
    fake.failNext(FakePcsc::Transmit, SCARD_E_NOT_TRANSACTED);
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false),
              static_cast<uint32_t>(SCARD_E_NOT_TRANSACTED));
    // A buffer-too-small answer is retried once with a larger buffer.
    fake.failNext(FakePcsc::Transmit, 122);
    fake.clearCounts();
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 2);
    // Retried after that on an I/O error, a command that may take a whole extended answer offers
    // no more room than the smaller buffer of the first retry holds.
    CommandApduBuffer extended(0x00, 0xB0, 0x00, 0x00);
    extended.setNe(65536);
    fake.failNext(FakePcsc::Transmit, 122);
    fake.failNext(FakePcsc::Transmit, 1117);
    fake.clearCounts();
    EXPECT_EQ(reader.transmit(extended, response, false), 0u);
    const std::vector<uint32_t> rooms = fake.transmitRooms();
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0], 65546u);
    EXPECT_EQ(rooms[1], 65534u);
    EXPECT_EQ(rooms[2], 65534u);
    // A command with a length no APDU can carry never reaches the card.
    class Oversized : public ClaInsCApdu {
    public:
        Oversized() : ClaInsCApdu(0, 0xCA) {}
        std::size_t getNe() const override { return 65537; }
    };
    fake.clearCounts();
    EXPECT_EQ(reader.transmit(Oversized(), response, false), kScardEInvalidParameter);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 0);
}

TEST_F(ReaderTest, ResetCardIsReconnectedAndTheCommandSentAgain) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    fake.clearCounts();
    // The protocol is the connection's: commands go without a status query first.
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Status), 0);
    // Another application reset the card: the reader reconnects and sends the command once more.
    fake.resetCard(kReader);
    ASSERT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), 0u);
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 1);
    EXPECT_EQ(fake.transmitProtocols(), std::vector<uint32_t>({2, 2, 2}));

    // Borrowed handles without permission to reconnect: no reconnect, the reset is answered.
    SCardReader borrowed(reader.getContext(), reader.getCardHandle(), false, false);
    EXPECT_EQ(borrowed.getReaderName(), kReader);
    EXPECT_EQ(borrowed.getProtocol(), 2u);
    fake.resetCard(kReader);
    EXPECT_EQ(borrowed.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), kScardWResetCard);
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 1);
}

TEST_F(ReaderTest, PulledCardStaysGoneForItsConnection) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_TRUE(reader.hasConnection());
    // Pulled at the next command and put back at once (before anyone looked).
    fake.pullCardAfter(kReader, 0);
    std::unique_ptr<ResponseApdu> response;
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), kScardWRemovedCard);
    insert(IsoCard::Protocol::T1);
    fake.clearCounts();
    // The handle reaches no card inserted since: no reconnection to it, no command to it.
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), kScardWRemovedCard);
    uint32_t scratch = 0;
    EXPECT_EQ(reader.reconnect(scratch, 0), kScardWRemovedCard);
    EXPECT_FALSE(reader.isCardPresent());
    EXPECT_FALSE(reader.hasConnection());
    EXPECT_TRUE(reader.cardRemoved());
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 0);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 0);
    // A new connection reaches the new card.
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_FALSE(reader.cardRemoved());
    EXPECT_EQ(reader.transmit(CommandApduBuffer(0x00, 0xA4, 0x00, 0x00), response, false), 0u);
}

TEST_F(ReaderTest, AtrOfThirtyThreeBytesAndFallbackToStatus) {
    Bytes atr33 = chipcore::core::hexStringToBytes("3BFF110000F1000000F100000071000000");
    atr33.insert(atr33.end(), 15, 0x44);
    atr33.push_back(0x00);
    ASSERT_EQ(atr33.size(), 33u);
    fake.insertCard(kReader, std::make_shared<ScriptedCard>(atr33));
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    fake.clearCounts();
    // Known from the connection: not asked again.
    EXPECT_EQ(reader.getAtr().data(), atr33);
    EXPECT_EQ(reader.getAtr().data(), atr33);
    EXPECT_EQ(fake.count(FakePcsc::GetAttrib) + fake.count(FakePcsc::Status), 0);
    // A borrowed handle asks once, through the attribute or else the status.
    SCardReader borrowed(reader.getContext(), reader.getCardHandle(), false, false);
    EXPECT_EQ(borrowed.getAtr().data(), atr33);
    EXPECT_EQ(fake.count(FakePcsc::GetAttrib), 1);
    SCardReader other(reader.getContext(), reader.getCardHandle(), false, false);
    fake.setAtrAttribute(false);
    EXPECT_EQ(other.getAtr().data(), atr33);
    EXPECT_EQ(other.getAtr().data(), atr33);
    EXPECT_EQ(fake.count(FakePcsc::GetAttrib), 2);
    bool present = false;
    std::vector<uint8_t> atr;
    EXPECT_EQ(reader.getStatus(present, atr), 0u);
    EXPECT_TRUE(present);
    EXPECT_EQ(atr, atr33);
}

TEST_F(ReaderTest, ConnectedReaderName) {
    insert(IsoCard::Protocol::T1);
    fake.addReader("Other Reader");
    SCardReader reader(kReader, nullptr);
    EXPECT_EQ(reader.getConnectedReaderName(), SCardReader::kEmptyMultiString);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_FALSE(reader.isConnectedToReader(""));
    EXPECT_TRUE(reader.isConnectedToReader(kReader));
    EXPECT_FALSE(reader.isConnectedToReader("Test Reader"));
    fake.clearCounts();
    uint32_t protocol = 0;
    EXPECT_EQ(reader.connect2(kReader, protocol, 3), 0u);
    EXPECT_EQ(protocol, 2u);
    EXPECT_EQ(fake.count(FakePcsc::Connect), 0);
    // Switching to an empty reader.
    EXPECT_EQ(reader.connect2("Other Reader", protocol, 3), kScardWRemovedCard);
    EXPECT_EQ(protocol, 0u);
    EXPECT_EQ(reader.getReaderName(), "Other Reader");
}

TEST_F(ReaderTest, ContactlessCardConnectedWithT0EndsUpWithT1) {
    auto card = insert(IsoCard::Protocol::T1);
    card->setContactless({0x04, 0xA1, 0xB2, 0xC3});
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(1, true), 0u);
    EXPECT_EQ(reader.getProtocol(), 2u);
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({1}));
    EXPECT_TRUE(reader.isContactless());

    auto contact = insert(IsoCard::Protocol::T1);
    EXPECT_EQ(reader.connect(3, true), 0u);
    EXPECT_FALSE(reader.isContactless());
}

// The UID request goes to the card once while it stays in the reader: connecting again or
// asking again answers from the reader; another card, or a new handle, is asked afresh.
TEST_F(ReaderTest, UidRequestOncePerCard) {
    auto card = insert(IsoCard::Protocol::T1);
    card->setContactless({0x04, 0xA1, 0xB2, 0xC3});
    SCardReader reader(kReader, nullptr);
    fake.clearCounts();
    ASSERT_EQ(reader.connect(3, true), 0u);
    EXPECT_TRUE(reader.isContactless());
    EXPECT_TRUE(reader.isContactless());
    ASSERT_EQ(reader.connect(3, true), 0u);
    EXPECT_TRUE(reader.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1);

    insert(IsoCard::Protocol::T1);
    ASSERT_EQ(reader.connect(3, true), 0u);
    EXPECT_FALSE(reader.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 2);

    // A contactless card connected with T=0 only is moved to T=1 on every connect, asked or not.
    auto t0 = insert(IsoCard::Protocol::T1);
    t0->setContactless({0x04, 0x01});
    ASSERT_EQ(reader.connect(1, true), 0u);
    ASSERT_EQ(reader.connect(1, true), 0u);
    EXPECT_EQ(reader.getProtocol(), 2u);
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({1, 1}));
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 3);

    // A failed request is not kept.
    insert(IsoCard::Protocol::T1);
    fake.failNext(FakePcsc::Transmit, SCARD_E_COMM_DATA_LOST);
    ASSERT_EQ(reader.connect(3, true), SCARD_E_COMM_DATA_LOST);
    EXPECT_FALSE(reader.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 5);
    EXPECT_FALSE(reader.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 5);
}

// A "no UID" answer outlives the reader object for the card insertion it was given for: another
// reader object of the same insertion does not ask. The next insertion (same ATR) is asked again,
// and a UID is never taken from the memo.
TEST_F(ReaderTest, NoUidAnswerIsRememberedForTheInsertion) {
    std::vector<std::pair<uint32_t, Bytes>> remembered;
    auto install = [&](SCardReader& reader) {
        reader.setUidAnswerMemo({[&](uint32_t events, const std::vector<uint8_t>& atr) {
                                     return std::find(remembered.begin(), remembered.end(),
                                                      std::make_pair(events, atr)) != remembered.end();
                                 },
                                 [&](uint32_t events, const std::vector<uint8_t>& atr) {
                                     remembered.emplace_back(events, atr);
                                 }});
    };
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader first(kReader, nullptr);
    install(first);
    fake.clearCounts();
    ASSERT_EQ(first.connect(3, true), 0u);
    EXPECT_FALSE(first.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1);
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].second, card->atr());

    SCardReader second(kReader, nullptr);
    install(second);
    ASSERT_EQ(second.connect(3, true), 0u);
    EXPECT_FALSE(second.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 1);

    insert(IsoCard::Protocol::T1);
    ASSERT_EQ(second.connect(3, true), 0u);
    EXPECT_FALSE(second.isContactless());
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 2);
    ASSERT_EQ(remembered.size(), 2u);
    EXPECT_NE(remembered[1].first, remembered[0].first);

    auto contactless = insert(IsoCard::Protocol::T1);
    contactless->setContactless({0x04, 0xA1, 0xB2, 0xC3});
    for (int i = 0; i < 2; ++i) {
        SCardReader reader(kReader, nullptr);
        install(reader);
        ASSERT_EQ(reader.connect(3, true), 0u);
        EXPECT_TRUE(reader.isContactless());
        EXPECT_EQ(fake.count(FakePcsc::Transmit), 3 + i);
    }
    EXPECT_EQ(remembered.size(), 2u);
}

TEST_F(ReaderTest, TracesMaskPinDataButShowOtherData) {
    insert(IsoCard::Protocol::T0);
    TraceFile trace("test");
    {
        SCardReader reader(kReader, trace.logger.get());
        ASSERT_EQ(reader.connect(3, false), 0u);
        std::unique_ptr<ResponseApdu> response;
        const Bytes pin = {0x31, 0x32, 0x33, 0x34};
        for (uint8_t ins : {0x20, 0x24, 0x2C}) {
            CommandApduBuffer cmd(0x00, ins, 0x00, 0x81, pin.size(), pin.data());
            reader.transmit(cmd, response, false);
        }
        // Long VERIFY data travel in envelopes: still masked.
        const Bytes longPin(300, 0x37);
        CommandApduBuffer longVerify(0x00, 0x20, 0x00, 0x81, longPin.size(), longPin.data());
        longVerify.hideCommandData = true;
        reader.transmit(longVerify, response, false);
        const Bytes aid = {0xA0, 0x00, 0x00, 0x03, 0x08};
        CommandApduBuffer select(0x00, 0xA4, 0x04, 0x00, aid.size(), aid.data());
        reader.transmit(select, response, false);
        CommandApduBuffer hidden(0x00, 0xA4, 0x04, 0x00, aid.size(), aid.data());
        hidden.hideCommandData = true;
        reader.transmit(hidden, response, false);
        reader.getAtr();
    }
    const std::string text = trace.text();
    EXPECT_EQ(text.find("31 32 33 34"), std::string::npos);
    EXPECT_EQ(text.find("37 37 37"), std::string::npos);
    EXPECT_NE(text.find("-> 00 20 00 81 NC=4 * "), std::string::npos);
    EXPECT_NE(text.find("-> 00 a4 04 00 NC=5 a0 00 00 03 08"), std::string::npos);
    EXPECT_NE(text.find("-> 00 a4 04 00 NC=5 * "), std::string::npos);
    EXPECT_NE(text.find("<-  SW=9000"), std::string::npos);
    EXPECT_NE(text.find("3B0A434F5256455820454D55 >> 434F5256455820454D55"), std::string::npos);
    EXPECT_NE(text.find("SCardReader::connect::SCardConnect (Return = 0x00000000"), std::string::npos);
}

TEST(ReaderFormat, ResponseTexts) {
    chipcore::core::IntBuffer<uint8_t> data(Bytes{0xAB, 0x01});
    ResponseApduBuffer shown(chipcore::core::IntBuffer<uint8_t>(data), 0x9000, false);
    EXPECT_EQ(SCardReader::formatRApdu(shown), "<- NA=2 - ab 01 SW=9000");
    ResponseApduBuffer hidden(chipcore::core::IntBuffer<uint8_t>(data), 0x6283, true);
    EXPECT_EQ(SCardReader::formatRApdu(hidden), "<- NA=2 -  * SW=6283");
    EXPECT_EQ(SCardReader::formatRApdu(ResponseApduBuffer(0x6A82, false)), "<-  SW=6a82");
    EXPECT_EQ(SCardReader::formatCApdu(GetResponseCApdu(16, true)), "-> 00 c0 00 00 NE=16");
    // The answer of an authenticate command is masked as the APDU log masks it.
    EXPECT_EQ(SCardReader::formatRApdu(shown, true), "<- NA=2 -  * SW=9000");
}

TEST(ReaderFormat, SecretCommandDataIsMasked) {
    const uint8_t secret[] = {0x31, 0x32, 0x33, 0x34};
    for (uint8_t ins : {0x20, 0x21, 0x24, 0x25, 0x2C, 0x2D, 0xDA, 0xDB}) {
        const CommandApduBuffer command(0x00, ins, 0x00, 0x81, sizeof secret, secret);
        EXPECT_EQ(SCardReader::formatCApdu(command).find("31 32"), std::string::npos) << int(ins);
    }
    const CommandApduBuffer select(0x00, 0xA4, 0x04, 0x00, sizeof secret, secret);
    EXPECT_NE(SCardReader::formatCApdu(select).find("31 32 33 34"), std::string::npos);
    const CommandApduBuffer internalAuth(0x00, 0x88, 0x00, 0x00, sizeof secret, secret);
    EXPECT_TRUE(chipcore::iso7816::logHidesResponseData(internalAuth));
    EXPECT_FALSE(chipcore::iso7816::logHidesResponseData(select));
}

TEST(ReaderFormat, AuthenticateWitnessAndResponseAreMasked) {
    // GENERAL AUTHENTICATE data: hidden when a witness or a response has a value, or when the
    // field is no whole template (a piece of a chain); requests and signature input are shown.
    const struct {
        const char* data;
        bool hidden;
    } cases[] = {
        {"7C 02 80 00", false},                    // witness request
        {"7C 02 81 00", false},                    // challenge request
        {"7C 06 82 00 81 02 AB CD", false},        // signature input
        {"7C 06 82 00 85 02 04 01", false},        // key agreement
        {"7C 0A 82 08 31 32 33 34 35 36 37 38", true},  // answer to a challenge
        {"7C 0E 80 04 31 32 33 34 81 06 01 02 03 04 05 06", true},  // decrypted witness
        {"7C 0A 82 08 31 32 33", true},            // cut short
        {"31 32 33 34", true},                     // no template
    };
    for (const auto& c : cases) {
        const Bytes data = hexbytes::bytes(c.data);
        const CommandApduBuffer command(0x00, 0x87, 0x03, 0x9B, data.size(), data.data());
        EXPECT_EQ(chipcore::iso7816::logHidesCommandData(command), c.hidden) << c.data;
    }
}

namespace {

using Effect = SCardReader::Effect;

// A command from its bytes as a card receives them.
CommandApduBuffer command(const std::string& hexText) {
    const Bytes bytes = chipcore::core::hexStringToBytes(hexText);
    return CommandApduBuffer(chipcore::core::toByteBuffer(bytes));
}

const char kAid[] = "A000000063504B43532D3135";

std::string selectAid(const std::string& aid) {
    char lc[3];
    std::snprintf(lc, sizeof lc, "%02X", static_cast<unsigned>(aid.size() / 2));
    return "00A4040C" + std::string(lc) + aid;
}

}  // namespace

// What each command may do to the card's current directory and to its credentials.
TEST(ReaderSelection, EffectOfCommands) {
    const struct {
        const char* name;
        std::string apdu;
        Effect effect;
    } cases[] = {
        {"SELECT of an EF under the current DF", "00A40204022F00", Effect::None},
        {"SELECT of an EF, no answer data", "00A4020C024401", Effect::None},
        {"SELECT by the name of an application", selectAid(kAid), Effect::SelectApplication},
        {"SELECT by name with FCI", "00A40400" + std::string("0C") + kAid + "00", Effect::SelectApplication},
        {"SELECT by name, next occurrence", "00A40402" + std::string("0C") + kAid, Effect::Directory},
        {"SELECT by name without a name", "00A4040C", Effect::Directory},
        {"SELECT of the MF", "00A4000C023F00", Effect::Directory},
        {"SELECT of a child DF", "00A4010C025015", Effect::Directory},
        {"SELECT of the parent DF", "00A4030C", Effect::Directory},
        {"SELECT by path", "00A4080C0450154401", Effect::Directory},
        {"SELECT by name under secure messaging", "0CA4040C0E8E08" + std::string("0102030405060708") + "9700",
         Effect::Directory},
        {"VERIFY status read", "00200081", Effect::None},
        {"VERIFY with a PIN", "0020008108313233343536FFFF", Effect::Credential},
        {"VERIFY resetting the security status (qualifier FF)", "0020FF81", Effect::Credential},
        {"READ BINARY", "00B0000000", Effect::None},
        {"READ BINARY by short EF identifier", "00B0850000", Effect::None},
        {"READ BINARY, odd instruction (file identifier)", "00B1440105540300000000", Effect::Directory},
        {"READ RECORD", "00B2010C00", Effect::None},
        {"GET DATA", "00CADF6600", Effect::None},
        {"GET RESPONSE", "00C0000010", Effect::None},
        {"GET CHALLENGE", "0084000008", Effect::None},
        {"MANAGE SECURITY ENVIRONMENT", "002241B606800142840101", Effect::None},
        {"PERFORM SECURITY OPERATION", "002A9E9A0401020304", Effect::None},
        {"PERFORM SECURITY OPERATION, chained", "102A9E9A0401020304", Effect::None},
        {"INTERNAL AUTHENTICATE", "0088000004010203040000", Effect::None},
        {"CHANGE REFERENCE DATA", "0024008110313233343536FFFF313233343536FFFF", Effect::Credential},
        {"CHANGE REFERENCE DATA under secure messaging", "0C24008110313233343536FFFF313233343536FFFF",
         Effect::Credential},
        {"RESET RETRY COUNTER, no data", "002C0381", Effect::Credential},
        {"RESET RETRY COUNTER with a new PIN", "002C028108313233343536FFFF", Effect::Credential},
        {"RESET RETRY COUNTER with the PUK and a new PIN", "002C008110313233343536FFFF313233343536FFFF",
         Effect::Credential},
        {"CHANGE REFERENCE DATA, odd instruction", "0025008104010203FF", Effect::Directory},
        {"proprietary CHANGE REFERENCE DATA", "8024008108313233343536FFFF", Effect::Directory},
        {"GENERAL AUTHENTICATE", "10860000027C0000", Effect::Credential},
        {"GENERAL AUTHENTICATE, odd instruction", "00879A9B047C028100", Effect::Credential},
        {"VERIFY status read under secure messaging", "0C2000800E970200008E080102030405060708", Effect::None},
        {"VERIFY with an enciphered PIN", "0C2000801D871101" + std::string(32, 'A') + "8E080102030405060708",
         Effect::Credential},
        {"VERIFY with a plain value under secure messaging", "0C2000800E8106313233343536" + std::string("8E0401020304"),
         Effect::Credential},
        {"VERIFY under secure messaging, data that does not parse", "0C20008003970500", Effect::Credential},
        {"VERIFY resetting the state under secure messaging", "0C20FF800A8E080102030405060708", Effect::Credential},
        {"UPDATE BINARY", "00D6000002AABB", Effect::Directory},
        {"proprietary class", "80CA9F7F00", Effect::Directory},
        {"logical channel 1", "01B0000000", Effect::Directory},
    };
    for (const auto& c : cases) {
        const CommandApduBuffer apdu = command(c.apdu);
        EXPECT_EQ(SCardReader::effectOf(apdu), c.effect) << c.name;
    }
}

// The count of commands that may have moved the card, and the application known current inside
// a transaction.
TEST_F(ReaderTest, SelectionCountFollowsTheEffectOfEachCommand) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    const Bytes aid = chipcore::core::hexStringToBytes(kAid);
    std::unique_ptr<ResponseApdu> response;
    auto send = [&](const std::string& apdu) {
        const CommandApduBuffer c = command(apdu);
        EXPECT_EQ(reader.transmit(c, response, false), 0u) << apdu;
    };
    auto counts = [&] { return std::make_pair(reader.selectionChanges(), reader.directoryChanges()); };
    using Counts = std::pair<uint64_t, uint64_t>;

    // Outside a transaction another program may come between two commands: nothing is known.
    const Counts start = counts();
    send(selectAid(kAid));
    send(selectAid(kAid));
    EXPECT_EQ(counts(), Counts(start.first + 2, start.second + 2));
    EXPECT_TRUE(reader.currentApplication().empty());
    reader.assumeApplication(aid);
    EXPECT_TRUE(reader.currentApplication().empty());

    ASSERT_EQ(reader.beginTransaction(), 0u);
    Counts at = counts();
    send(selectAid(kAid));
    EXPECT_EQ(counts(), Counts(at.first + 1, at.second + 1));
    EXPECT_EQ(reader.currentApplication(), aid);
    at = counts();
    const struct {
        const char* name;
        std::string apdu;
        Bytes reply;
        Counts grows;
        bool applicationKnown;
    } steps[] = {
        {"EF selection and read", "00A40204022F00", {0x90, 0x00}, {0, 0}, true},
        {"read", "00B0000000", {0x01, 0x90, 0x00}, {0, 0}, true},
        {"status read", "00200081", {0x63, 0xC3}, {0, 0}, true},
        {"the current application again", selectAid(kAid), {0x90, 0x00}, {0, 0}, true},
        {"a PIN", "0020008108313233343536FFFF", {0x90, 0x00}, {1, 0}, true},
        {"a PIN change", "0024008110313233343536FFFF363534333231FFFF", {0x63, 0xC2}, {1, 0}, true},
        {"a new PIN set", "002C028108313233343536FFFF", {0x90, 0x00}, {1, 0}, true},
        {"the current application again, refused", selectAid(kAid), {0x6A, 0x82}, {1, 1}, false},
        {"the application once more: known again", selectAid(kAid), {0x90, 0x00}, {1, 1}, true},
        {"another application", selectAid("A000000001"), {0x90, 0x00}, {1, 1}, true},
        {"the first one: not current", selectAid(kAid), {0x90, 0x00}, {1, 1}, true},
        {"the MF", "00A4000C023F00", {0x90, 0x00}, {1, 1}, false},
        // 61xx: selected, the answer's data waiting for GET RESPONSE.
        {"the application, its data held back", selectAid(kAid), {0x61, 0x02}, {1, 1}, true},
        {"the data held back", "00C0000002", {0x01, 0x02, 0x90, 0x00}, {0, 0}, true},
        {"the current application again, held back", selectAid(kAid), {0x61, 0x02}, {0, 0}, true},
    };
    for (const auto& s : steps) {
        fake.replyNext(s.reply);
        send(s.apdu);
        EXPECT_EQ(counts(), Counts(at.first + s.grows.first, at.second + s.grows.second)) << s.name;
        EXPECT_EQ(!reader.currentApplication().empty(), s.applicationKnown) << s.name;
        at = counts();
    }
    // A caller who knows where the card was left says so; the end of the transaction forgets it.
    reader.assumeApplication(aid);
    at = counts();
    fake.replyNext({0x90, 0x00});
    send(selectAid(kAid));
    EXPECT_EQ(counts(), at);
    ASSERT_EQ(reader.endTransaction(), 0u);
    EXPECT_TRUE(reader.currentApplication().empty());
    // A reconnection may find the card reset.
    ASSERT_EQ(reader.beginTransaction(), 0u);
    reader.assumeApplication(aid);
    at = counts();
    uint32_t protocol = 0;
    reader.reconnect(protocol, 0);
    EXPECT_EQ(counts(), Counts(at.first + 1, at.second + 1));
    EXPECT_TRUE(reader.currentApplication().empty());
    reader.endTransaction();
}

// The tokens of one card share a reader object: a transaction of one thread keeps its command
// sequence whole; another thread's command and transaction wait until it ends.
TEST_F(ReaderTest, TransactionOfOneThreadKeepsOthersWaiting) {
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    ASSERT_EQ(reader.beginTransaction(), 0u);
    std::atomic<int> sent{0};
    std::thread other([&] {
        std::unique_ptr<ResponseApdu> response;
        reader.transmit(command("00B0000000"), response, false);
        ++sent;
        ASSERT_EQ(reader.beginTransaction(), 0u);
        reader.transmit(command("00B0000000"), response, true);
        ++sent;
        reader.endTransaction();
    });
    std::unique_ptr<ResponseApdu> response;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_EQ(reader.transmit(command("00CADF6600"), response, true), 0u);
    }
    EXPECT_EQ(sent.load(), 0) << "the other thread's command went inside this transaction";
    // Nested in the same thread: no wait.
    ASSERT_EQ(reader.beginTransaction(), 0u);
    EXPECT_EQ(reader.endTransaction(), 0u);
    EXPECT_EQ(sent.load(), 0);
    EXPECT_EQ(reader.endTransaction(), 0u);
    other.join();
    EXPECT_EQ(sent.load(), 2);
    const std::vector<Bytes> received = card->received();
    ASSERT_GE(received.size(), 5u);
    for (std::size_t i = received.size() - 5; i < received.size() - 2; ++i)
        EXPECT_EQ(received[i][1], 0xCA) << "this thread's three commands come first";
}

// Threads naming one owner (the token) share its transaction as threads share a PC/SC handle:
// a log-out holding the token's lock never waits for a signing thread of the same token.
TEST_F(ReaderTest, ThreadsOfOneOwnerShareItsTransaction) {
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    int token = 0;
    int otherToken = 0;
    const TransactionOwner mine(&token);
    ASSERT_EQ(reader.beginTransaction(), 0u);
    std::atomic<bool> shared{false};
    std::atomic<bool> other{false};
    std::thread same([&] {
        const TransactionOwner owner(&token);
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(reader.beginTransaction(), 0u);
        reader.transmit(command("00B0000000"), response, true);
        reader.endTransaction();
        shared = true;
    });
    same.join();
    EXPECT_TRUE(shared.load());
    std::thread foreign([&] {
        const TransactionOwner owner(&otherToken);
        std::unique_ptr<ResponseApdu> response;
        reader.transmit(command("00B0000000"), response, false);
        other = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other.load()) << "another token's command went inside this token's transaction";
    EXPECT_EQ(reader.endTransaction(), 0u);
    foreign.join();
    EXPECT_TRUE(other.load());
}

// Only the owner decides, never the thread: the thread that began a token's transaction waits
// like any other when it sends for another token, until every thread of the first one is done.
TEST_F(ReaderTest, TheThreadThatBeganWaitsWhenItSendsForAnotherOwner) {
    auto card = insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    int tokenA = 0, tokenB = 0;
    std::atomic<bool> joined{false}, release{false}, sentForB{false}, sentEarly{false};
    std::thread second;
    {
        const TransactionOwner a(&tokenA);
        ASSERT_EQ(reader.beginTransaction(), 0u);
        second = std::thread([&] {
            const TransactionOwner owner(&tokenA);
            std::unique_ptr<ResponseApdu> response;
            reader.beginTransaction();
            joined = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            reader.transmit(command("00CA000100"), response, true);
            reader.endTransaction();
        });
        while (!joined) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // This thread's part of token A's work ends; the second thread's goes on.
        ASSERT_EQ(reader.endTransaction(), 0u);
    }
    std::thread watcher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sentEarly = sentForB.load();
        release = true;
    });
    {
        const TransactionOwner b(&tokenB);
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(reader.transmit(command("00CA000200"), response, false), 0u);
        sentForB = true;
    }
    watcher.join();
    second.join();
    EXPECT_FALSE(sentEarly.load()) << "token B's command went inside token A's transaction";
    const std::vector<Bytes> received = card->received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2][3], 0x01) << "token A's command comes first";
    EXPECT_EQ(received[received.size() - 1][3], 0x02);
}

// A transaction left open by a thread that ended gives no pass to a later thread, whose id (and
// thread-local storage) may be the ended one's again: with no owner named and with another one.
TEST_F(ReaderTest, ALaterThreadHasNoPassIntoAnEndedThreadsTransaction) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    int tokenA = 0, tokenB = 0;
    const struct {
        const char* name;
        const void* first;
        const void* later;
    } cases[] = {{"no owner named", nullptr, nullptr}, {"another owner", &tokenA, &tokenB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread::id firstId;
        std::thread([&] {
            const TransactionOwner owner(c.first);
            firstId = std::this_thread::get_id();
            ASSERT_EQ(reader.beginTransaction(), 0u);
        }).join();
        ASSERT_EQ(reader.transactionDepth(), 1);
        std::atomic<bool> sent{false};
        std::thread::id laterId;
        std::thread later([&] {
            const TransactionOwner owner(c.later);
            laterId = std::this_thread::get_id();
            std::unique_ptr<ResponseApdu> response;
            reader.transmit(command("00B0000000"), response, false);
            sent = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(sent.load()) << "the later thread's command went inside the transaction"
                                  << (laterId == firstId ? " (same thread id)" : "");
        EXPECT_EQ(reader.endTransaction(), 0u);
        later.join();
        EXPECT_TRUE(sent.load());
    }
}

// A reset inside the reader's transaction keeps the transaction across it: no
// SCardEndTransaction before the SCardReconnect (another connection waiting would get the card
// still authenticated) and no SCardBeginTransaction after it; the transaction's one end comes
// when it ends. A reset that fails ends the transaction with the reset asked for.
TEST_F(ReaderTest, AResetInsideTheTransactionKeepsIt) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i) ASSERT_EQ(reader.beginTransaction(), 0u);
        fake.clearCounts();
        ASSERT_EQ(reader.reset(1), 0u);
        EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({1}));
        EXPECT_EQ(fake.count(FakePcsc::End), 0) << "the card was let go before its reset";
        EXPECT_EQ(fake.count(FakePcsc::Begin), 0);
        EXPECT_EQ(reader.transactionDepth(), depth);
        EXPECT_EQ(fake.openTransactions(), 1);
        for (int i = 0; i < depth; ++i) ASSERT_EQ(reader.endTransaction(), 0u);
        EXPECT_EQ(fake.endDispositions(), std::vector<uint32_t>({0}));
        EXPECT_EQ(fake.openTransactions(), 0);
    }
    ASSERT_EQ(reader.beginTransaction(), 0u);
    fake.clearCounts();
    fake.failNext(FakePcsc::Reconnect, SCARD_F_COMM_ERROR);
    EXPECT_EQ(reader.reset(1), static_cast<uint32_t>(SCARD_F_COMM_ERROR));
    EXPECT_EQ(reader.transactionDepth(), 0);
    EXPECT_EQ(fake.endDispositions(), std::vector<uint32_t>({1})) << "the transaction ends with the reset";
    EXPECT_EQ(fake.openTransactions(), 0);
}

// The current application is read under the reader's lock while another thread of the same
// owner, sharing the transaction, selects one application after the other: each copy is one of
// them (or none), never a mix or a freed buffer.
TEST_F(ReaderTest, CurrentApplicationIsACopyTakenUnderTheLock) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    int token = 0;
    const TransactionOwner owner(&token);
    ASSERT_EQ(reader.beginTransaction(), 0u);
    const std::string aids[] = {"A000000001", "A0000000030000AABBCCDDEEFF0011"};
    const Bytes known[] = {chipcore::core::hexStringToBytes(aids[0]),
                           chipcore::core::hexStringToBytes(aids[1])};
    // What a caller holds of it (as SmApduStackMgr::endUse did) stays what it read.
    {
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(reader.transmit(command(selectAid(aids[0])), response, true), 0u);
        const auto& held = reader.currentApplication();
        ASSERT_EQ(reader.transmit(command(selectAid(aids[1])), response, true), 0u);
        EXPECT_EQ(held, known[0]) << "the caller holds the reader's own state";
    }
    std::atomic<bool> running{true};
    std::thread selecting([&] {
        const TransactionOwner same(&token);
        std::unique_ptr<ResponseApdu> response;
        for (int i = 0; i < 20000; ++i) reader.transmit(command(selectAid(aids[i % 2])), response, true);
        running = false;
    });
    int reads = 0, wrong = 0;
    while (running) {
        const Bytes copy = reader.currentApplication();
        if (!copy.empty() && copy != known[0] && copy != known[1]) ++wrong;
        ++reads;
    }
    selecting.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " copies";
    EXPECT_EQ(reader.endTransaction(), 0u);
}

// The card left without the connection's protocol after another program's reset, the handle's
// reset notice already taken (pcsc-lite then answers every transmit with a protocol mismatch):
// one reconnection, with the card's protocol, for every thread of the reader, and the commands
// go on. A mismatch that stays is answered after one reconnection, never a loop.
TEST_F(ReaderTest, AProtocolMismatchReconnectsOnceForEveryThread) {
    insert(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(command("00B0000000"), response, false), 0u);
    const uint64_t resets = reader.cardResets();
    fake.clearCounts();
    fake.loseProtocol(kReader);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::unique_ptr<ResponseApdu> answer;
            for (int i = 0; i < 5; ++i)
                if (reader.transmit(command("00B0000000"), answer, false) != 0 || answer->getSw() != 0x6D00)
                    ++failed;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(fake.reconnectDispositions(), std::vector<uint32_t>({0}));
    EXPECT_EQ(fake.connectProtocols(), std::vector<uint32_t>());
    // What the card held went with the reset: the reconnection counts as one.
    EXPECT_EQ(reader.cardResets(), resets + 1);

    fake.clearCounts();
    fake.failNext(FakePcsc::Transmit, SCARD_E_PROTO_MISMATCH, 2);
    EXPECT_EQ(reader.transmit(command("00B0000000"), response, false),
              static_cast<uint32_t>(SCARD_E_PROTO_MISMATCH));
    EXPECT_EQ(fake.count(FakePcsc::Reconnect), 1);
    EXPECT_EQ(fake.count(FakePcsc::Transmit), 2);
}
