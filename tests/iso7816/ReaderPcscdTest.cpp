// Card access through a real pcscd: the card emulator sits in the vpcd virtual reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "cardemu/Card.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/PCSCDeviceManager.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/iso7816/SmartCardConnectionNotifier.h"
#include "tests/iso7816/TraceFile.h"

using namespace chipcore::iso7816;
using namespace std::chrono_literals;
using cardemu::Bytes;
using cardemu::IsoCard;
using cardemu::VpcdClient;

namespace {

// The virtual driver offers two readers. The tests put their card into the first; the second
// serves as the reader without a card.
const std::string kReader = "Virtual PCD 00 00";
const std::string kOtherReader = "Virtual PCD 00 01";

std::string hex(const Bytes& v) {
    return chipcore::core::hexToString(v);
}

// The values run 3, 14, 25 and wrap at 256. As 11 is odd they repeat only after 256 bytes, so a
// lost or misplaced block shows up in a comparison.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 11 + 3);
    return b;
}

// Waits until pcscd reports the reader with or without a card.
bool waitForCard(bool present, std::chrono::milliseconds timeout = 10s) {
    return VpcdClient::waitForCard(kReader, present, timeout);
}

// An emulated card in the virtual reader for the length of a test.
class InsertedCard {
public:
    // A constructor cannot use the ASSERT macros, so a missing card is recorded as a failure and
    // the test goes on to its own checks.
    explicit InsertedCard(IsoCard::Protocol protocol)
        : card(std::make_shared<IsoCard>(protocol)), client(card) {
        EXPECT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader";
    }
    // Waits until pcscd has seen the card leave; otherwise the next test could find this one still
    // reported in the reader.
    ~InsertedCard() {
        client.remove();
        waitForCard(false);
    }
    // Has to be declared before the client, which is constructed from it.
    std::shared_ptr<IsoCard> card;
    VpcdClient client;
};

}  // namespace

TEST(Pcscd, T1CardConnectsDirectlyAndNestsTransactions) {
    InsertedCard inserted(IsoCard::Protocol::T1);
    TraceFile trace("pcscd-test");
    SCardReader reader(kReader, trace.logger.get());
    ASSERT_TRUE(reader.isSmartCardServiceRunning());
    ASSERT_EQ(reader.connect(3, false), 0u);
    // The protocol value is the PC/SC flag: 2 for T=1, and 1 for T=0 in the test further below.
    EXPECT_EQ(reader.getProtocol(), 2u);
    EXPECT_EQ(reader.getAtr().data(), IsoCard::atrT1());
    EXPECT_TRUE(reader.isConnectedToReader(kReader));
    EXPECT_TRUE(reader.isCardPresent());
    EXPECT_FALSE(reader.isContactless());

    // A second application on the same card is kept out while the transaction is held.
    {
        SCARDCONTEXT context = 0;
        // This connection goes straight to the PC/SC functions and so stands for another program
        // that knows nothing of the reader object's transaction count.
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        SCARDHANDLE other = 0;
        DWORD protocol = 0;
        ASSERT_EQ(
            SCardConnect(context, kReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &other, &protocol),
            SCARD_S_SUCCESS);
        ASSERT_EQ(reader.beginTransaction(), 0u);
        // The second begin only has to raise the depth to 2; the matching first end lowers it to 1
        // and must not release the card.
        ASSERT_EQ(reader.beginTransaction(), 0u);
        EXPECT_EQ(reader.transactionDepth(), 2);
        EXPECT_EQ(reader.endTransaction(), 0u);  // still held at depth 1
        std::atomic<bool> began{false};
        // SCardBeginTransaction blocks while our transaction lasts, so it needs a thread of its
        // own. The flag is atomic because both threads use it.
        std::thread t([&] {
            if (SCardBeginTransaction(other) == SCARD_S_SUCCESS) {
                began = true;
                SCardEndTransaction(other, SCARD_LEAVE_CARD);
            }
        });
        // Gives the other thread time to reach its call; without this pause the flag would be
        // false even with no transaction held.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(began.load());
        EXPECT_EQ(reader.endTransaction(), 0u);  // released: the other one gets it
        t.join();
        EXPECT_TRUE(began.load());
        SCardDisconnect(other, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }

    const Bytes pin = {'1', '2', '3', '4'};
    // A VERIFY command with the four characters as data. The trace has to show its header and
    // length but not the value.
    CommandApduBuffer verify(0x00, 0x20, 0x00, 0x81, pin.size(), pin.data());
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(verify, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x9000);
    const std::string text = trace.text();
    EXPECT_NE(text.find("-> 00 20 00 81 NC=4 * "), std::string::npos);
    // These are the four characters as the trace would write them in hexadecimal; the line above
    // shows an asterisk in their place.
    EXPECT_EQ(text.find("31 32 33 34"), std::string::npos);
    EXPECT_EQ(reader.disconnect(0), 0u);
}

// A reset of the card inside this reader's own transaction, nested or not: the transaction stays
// this reader's to its end (same depth, the card still answers), and then another connection
// (another program's) begins a transaction and connects at once: no lock is left behind in pcscd.
TEST(Pcscd, AResetInsideOurTransactionLeavesNoLockBehind) {
    InsertedCard inserted(IsoCard::Protocol::T1);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    // Connected before the reset, so this handle is the one that later gets SCARD_W_RESET_CARD.
    ASSERT_EQ(SCardConnect(context, kReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &other, &protocol),
              SCARD_S_SUCCESS);
    const Bytes pin = {'1', '2', '3', '4'};
    CommandApduBuffer verify(0x00, 0x20, 0x00, 0x81, pin.size(), pin.data());
    // Both depths use the same connections, so something left over from the first round would also
    // disturb the second.
    for (const int depth : {1, 2}) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i) ASSERT_EQ(reader.beginTransaction(), 0u);
        ASSERT_EQ(reader.reset(1), 0u);
        EXPECT_EQ(reader.transactionDepth(), depth);
        std::unique_ptr<ResponseApdu> response;
        // The card still answers on this connection without a new connect, so the reset has not
        // cost the reader object its handle.
        ASSERT_EQ(reader.transmit(verify, response, true), 0u);
        EXPECT_EQ(response->getSw(), 0x9000);

        // The other connection finds the card reset, then waits for the transaction.
        std::atomic<bool> began{false};
        std::atomic<bool> sawReset{false};
        // Bounds the loop in the thread, which would otherwise retry without end if the
        // transaction never became free.
        const auto until = std::chrono::steady_clock::now() + 4s;
        std::thread t([&] {
            while (std::chrono::steady_clock::now() < until) {
                const LONG rv = SCardBeginTransaction(other);
                if (rv == SCARD_S_SUCCESS) {
                    began = true;
                    SCardEndTransaction(other, SCARD_LEAVE_CARD);
                    return;
                }
                if (rv == SCARD_W_RESET_CARD) {
                    sawReset = true;
                    DWORD active = 0;
                    // After a reset by another connection the handle has to be reconnected before
                    // it can begin a transaction. SCARD_LEAVE_CARD keeps this from resetting the
                    // card once more.
                    SCardReconnect(other, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &active);
                } else {
                    std::this_thread::sleep_for(20ms);
                }
            }
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(began.load()) << "the reset let the transaction go";
        // As many ends as begins: after the reset each level has to close without an error, and
        // the last one frees the card.
        for (int i = 0; i < depth; ++i) EXPECT_EQ(reader.endTransaction(), 0u);
        EXPECT_EQ(reader.transactionDepth(), 0);
        // SCardConnect of a third connection waits while pcscd holds a lock for the reader.
        std::atomic<bool> connected{false};
        // Uses a context of its own, so that it depends on the reader's state in pcscd and not on
        // calls pending in the other context.
        std::thread third([&] {
            SCARDCONTEXT own = 0;
            if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &own) != SCARD_S_SUCCESS) return;
            SCARDHANDLE h = 0;
            DWORD active = 0;
            if (SCardConnect(own, kReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &active) ==
                SCARD_S_SUCCESS) {
                connected = true;
                SCardDisconnect(h, SCARD_LEAVE_CARD);
            }
            SCardReleaseContext(own);
        });
        // Waits up to 200 times 10 ms, two seconds, and stops as soon as both threads have got
        // through.
        for (int i = 0; i < 200 && !(began && connected); ++i) std::this_thread::sleep_for(10ms);
        // Proves that the other connection really met the reset and did not simply come late.
        EXPECT_TRUE(sawReset.load());
        EXPECT_TRUE(began.load()) << "another connection cannot begin a transaction";
        EXPECT_TRUE(connected.load()) << "another connection cannot connect";
        // A lock left behind goes with our connection, so the threads end.
        if (!began || !connected) reader.disconnect(0);
        t.join();
        third.join();
        // Only needed when the step above had to disconnect; the next depth starts with a
        // connected reader again.
        if (reader.getCardHandle() == 0) {
            ASSERT_EQ(reader.connect(3, false), 0u);
        }
    }
    SCardDisconnect(other, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
}

namespace {

// A card that notes its resets among the instructions of the commands it receives.
class ResetNotingCard : public IsoCard {
public:
    // Instruction bytes are 0 to 255, so -1 cannot be mistaken for a command.
    static constexpr int kReset = -1;
    ResetNotingCard() : IsoCard(Protocol::T1) {}
    void reset() override {
        note(kReset);
        IsoCard::reset();
    }
    Bytes process(const Bytes& apdu) override {
        // The instruction is the second byte of a command; anything shorter has none to note.
        if (apdu.size() >= 2) note(apdu[1]);
        return IsoCard::process(apdu);
    }
    // Returns a copy, since the emulator may add entries while the test reads.
    std::vector<int> events() const {
        std::lock_guard<std::mutex> lock(m_events);
        return m_noted;
    }

private:
    void note(int event) {
        std::lock_guard<std::mutex> lock(m_events);
        m_noted.push_back(event);
    }
    // Mutable so that the const events() can lock it. It guards m_noted.
    mutable std::mutex m_events;
    std::vector<int> m_noted;
};

}  // namespace

// A reset inside our transaction (a log-out's reset of a credential without de-authentication)
// happens before any other connection gets the card: connections of another program wait in
// SCardBeginTransaction all along, and none gets the card between our VERIFY and the reset, nor
// between the reset and our next command; each gets it after our transaction ends.
TEST(Pcscd, AResetInsideOurTransactionComesBeforeAnyoneWaitingGetsTheCard) {
    // The card is a class of its own, so the test inserts it by hand and removes it again at the
    // end.
    auto card = std::make_shared<ResetNotingCard>();
    VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader";
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    // Several connections wait at once, so one is nearly always ready to take the card the moment
    // it becomes free.
    constexpr int kWaiting = 8;
    std::atomic<bool> running{true};
    std::atomic<int> taken{0};
    std::vector<std::thread> others;
    for (int i = 0; i < kWaiting; ++i) {
        others.emplace_back([&] {
            SCARDCONTEXT context = 0;
            if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
                return;
            SCARDHANDLE h = 0;
            DWORD active = 0;
            if (SCardConnect(context, kReader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &active) ==
                SCARD_S_SUCCESS) {
                // READ BINARY has instruction B0, which differs from our 20 and 88. A command that
                // slips in between ours can thus be recognised in the card's list.
                const BYTE read[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
                while (running) {
                    const LONG rv = SCardBeginTransaction(h);
                    // Expected in each round, because our reset affects every other connection;
                    // the thread reconnects and queues up again.
                    if (rv == SCARD_W_RESET_CARD) {
                        SCardReconnect(h, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &active);
                        continue;
                    }
                    // Another error ends the thread, so it does not spin on a broken connection.
                    if (rv != SCARD_S_SUCCESS) break;
                    BYTE answer[258];
                    // SCardTransmit overwrites the length with that of the answer, so it is set
                    // again for each call. 258 is 256 data bytes and the two status bytes.
                    DWORD length = sizeof answer;
                    SCardTransmit(h, SCARD_PCI_T1, read, sizeof read, nullptr, answer, &length);
                    SCardEndTransaction(h, SCARD_LEAVE_CARD);
                    ++taken;
                    // Pauses of 1 to 3 ms, depending on the shared counter, keep the threads from
                    // running in step.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1 + taken % 3));
                }
                SCardDisconnect(h, SCARD_LEAVE_CARD);
            }
            SCardReleaseContext(context);
        });
    }
    const Bytes pin = {'1', '2', '3', '4'};
    const Bytes challenge = {1, 2, 3, 4};
    CommandApduBuffer verify(0x00, 0x20, 0x00, 0x81, pin.size(), pin.data());
    // Its instruction 88 marks the end of the stretch after each VERIFY in which nothing but a
    // reset may reach the card.
    CommandApduBuffer authenticate(0x00, 0x88, 0x00, 0x00, challenge.size(), challenge.data(), 256);
    int resets = 0;
    // Sixty rounds, as a gap around the reset would be a matter of timing and might not show in a
    // single one. The first failure ends the loop.
    for (int i = 0; i < 60 && !::testing::Test::HasFailure(); ++i) {
        ASSERT_EQ(reader.beginTransaction(), 0u);
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(reader.transmit(verify, response, true), 0u);
        EXPECT_EQ(response->getSw(), 0x9000);
        EXPECT_EQ(reader.reset(1), 0u) << "another connection took the card around the reset";
        EXPECT_EQ(reader.transactionDepth(), 1);
        EXPECT_EQ(reader.transmit(authenticate, response, true), 0u);
        EXPECT_EQ(reader.endTransaction(), 0u);
        ++resets;
        // Outside our transaction, so the waiting connections get their turn before the next
        // round.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Our transaction has ended, so threads still waiting for the card get it in turn, see the
    // flag and leave; then they can be joined.
    running = false;
    for (std::thread& t : others) t.join();
    // Without a real competitor the checks of the order would hold for no reason.
    EXPECT_GT(taken.load(), 0) << "no other connection got the card";
    // Between each VERIFY of ours and our next command only the reset reached the card.
    const std::vector<int> events = card->events();
    int checked = 0;
    for (std::size_t at = 0; at < events.size(); ++at) {
        if (events[at] != 0x20) continue;
        // Steps over the resets that follow the VERIFY. For 20, -1, -1, 88 this counts two and
        // stops at the 88. More than one reset is accepted, none is not.
        std::size_t next = at + 1;
        int seen = 0;
        while (next < events.size() && events[next] == ResetNotingCard::kReset) ++next, ++seen;
        EXPECT_GE(seen, 1) << "no reset after the VERIFY at " << at;
        // Ends the test before an index past the last event is read.
        ASSERT_LT(next, events.size());
        EXPECT_EQ(events[next], 0x88) << "another connection's command came at " << next;
        ++checked;
    }
    // Every round must have left its VERIFY in the list; a lost one would otherwise go unchecked.
    EXPECT_EQ(checked, resets);
    client.remove();
    waitForCard(false);
}

TEST(Pcscd, T0CardFallsBackAndFollowsTheT0Rules) {
    InsertedCard inserted(IsoCard::Protocol::T0);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    EXPECT_EQ(reader.getProtocol(), 1u);
    EXPECT_EQ(reader.getAtr().data(), IsoCard::atrT0());
    auto& card = *inserted.card;
    // Drops what the card received while connecting, so the counts below cover our commands alone.
    card.clearLog();

    // Case 4: sent without Le, 61 10, one GET RESPONSE.
    const Bytes challenge = {9, 8, 7, 6, 5};
    CommandApduBuffer auth(0x00, 0x88, 0x00, 0x00, challenge.size(), challenge.data(), 256);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(reader.transmit(auth, response, false), 0u);
    EXPECT_EQ(response->getNa(), 16u);
    EXPECT_EQ(response->getSw(), 0x9000);
    auto received = card.received();
    // The caller sees one command with 16 bytes and 9000; the split into two shows only on the
    // card's side.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(hex(received[0]), "00880000050908070605");
    // The 10 in the status 61 10 is the number of bytes waiting, 16, and becomes the Le of GET
    // RESPONSE.
    EXPECT_EQ(hex(received[1]), "00C0000010");
    EXPECT_EQ(reader.transactionDepth(), 0);

    // ENVELOPE for long data, then 6Cxx for a wrong Le.
    card.clearLog();
    // 300 bytes are more than the 255 that a short command can carry.
    const Bytes data = pattern(300);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    ASSERT_EQ(reader.transmit(put, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x9000);
    received = card.received();
    ASSERT_EQ(received.size(), 3u);
    // The card sees only instruction C2; the PUT DATA command travels inside and takes effect once
    // the card has put the parts together.
    for (const auto& apdu : received) EXPECT_EQ(apdu[1], 0xC2);
    EXPECT_EQ(card.data(0x0102), data);

    card.setData(0x0103, pattern(8));
    card.clearLog();
    // Asks for 256 bytes where the object has 8. The card answers 6C 08, and the command is sent
    // again with Le 08.
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x03, 256);
    ASSERT_EQ(reader.transmit(get, response, false), 0u);
    EXPECT_EQ(response->getRData().data(), pattern(8));
    received = card.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(hex(received[1]), "00CA010308");
}

TEST(Pcscd, ChainingAndAggregationCountApdus) {
    InsertedCard inserted(IsoCard::Protocol::T1);
    // The card gives at most 100 bytes in one answer, which makes the long reply come in pieces.
    inserted.card->setMaxChunk(100);
    SCardReader reader(kReader, nullptr);
    ASSERT_EQ(reader.connect(3, false), 0u);
    // Commands pass from the chaining layer through the aggregation layer to the reader, so the
    // caller sends and gets the whole 600 bytes in one call.
    ResponseAggregationLayer aggregation(reader);
    CommandChainingLayer chaining(aggregation, 255, false);
    // Otherwise the data could go out as a single extended command and no chain would form.
    chaining.canUseExtendedLength(false);
    const Bytes data = pattern(600);
    CommandApduBuffer put(0x00, 0xDA, 0x02, 0x01, data.size(), data.data());
    std::unique_ptr<ResponseApdu> response;
    inserted.card->clearLog();
    ASSERT_EQ(chaining.transmit(put, response, false), 0u);
    auto received = inserted.card->received();
    // 600 bytes are cut into 255, 255 and 90. The class bit 10 marks a part that is followed by
    // more; the last part has class 00.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0][0], 0x10);
    EXPECT_EQ(received[1][0], 0x10);
    EXPECT_EQ(received[2][0], 0x00);
    EXPECT_EQ(received[2][4], 90);

    inserted.card->clearLog();
    CommandApduBuffer get(0x00, 0xCA, 0x02, 0x01, 256);
    ASSERT_EQ(chaining.transmit(get, response, false), 0u);
    EXPECT_EQ(response->getRData().data(), data);
    // 600 bytes at 100 each: the GET DATA and five GET RESPONSE commands.
    EXPECT_EQ(inserted.card->received().size(), 6u);
    EXPECT_EQ(reader.transactionDepth(), 0);
}

TEST(Pcscd, ReaderListWithIgnoreListAndPresence) {
    PCSCDeviceManager manager;
    std::vector<std::string> readers;
    ASSERT_EQ(manager.getReadersList(readers, false, true), 0);
    // Looks for the two names and not for an exact list, as the machine may have other readers
    // too.
    EXPECT_NE(std::find(readers.begin(), readers.end(), kReader), readers.end());
    EXPECT_NE(std::find(readers.begin(), readers.end(), kOtherReader), readers.end());
    for (const auto& r : readers) EXPECT_TRUE(manager.isAllowedReader(0, r));

    ASSERT_EQ(manager.getReadersList(readers, true, true), 0);
    // The reader itself exists, so with the presence filter on it can only be missing because it
    // holds no card.
    EXPECT_EQ(std::find(readers.begin(), readers.end(), kReader), readers.end());
    InsertedCard inserted(IsoCard::Protocol::T1);
    ASSERT_EQ(manager.getReadersList(readers, true, true), 0);
    EXPECT_NE(std::find(readers.begin(), readers.end(), kReader), readers.end());
    EXPECT_EQ(std::find(readers.begin(), readers.end(), kOtherReader), readers.end());
}

namespace {

// Notes each event together with the thread that delivered it. Both lists are filled under one
// lock and so stay equal in length.
class Recorder : public ISmartCardConnectionNotifierRef {
public:
    void callback(__READER_STATE event, std::string reader, std::string, unsigned int) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(event, reader);
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
    }
    std::vector<std::pair<int, std::string>> waitFor(std::size_t n, std::chrono::milliseconds t = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Ends early once n events are there; after a timeout the caller gets what has come so
        // far.
        m_cv.wait_for(lock, t, [&] { return m_events.size() >= n; });
        return m_events;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int, std::string>> m_events;
    std::vector<std::thread::id> m_threads;
};

}  // namespace

TEST(Pcscd, WatcherReportsRemovalAndInsertion) {
    auto card = std::make_shared<IsoCard>(IsoCard::Protocol::T1);
    VpcdClient client(card);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));

    Recorder recorder;
    SmartCardConnectionNotifier watcher(&recorder, nullptr);
    ASSERT_TRUE(watcher.isRunning());
    // A real service cannot be asked whether the watcher is waiting, so the test allows half a
    // second for the first pass.
    std::this_thread::sleep_for(500ms);
    // Idle, the watcher sleeps inside its status-change wait instead of polling.
    const std::clock_t cpu = std::clock();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(double(std::clock() - cpu) / CLOCKS_PER_SEC, 0.2);
    // The short timeout is meant to run out: the list has to be empty still.
    EXPECT_TRUE(recorder.waitFor(1, 100ms).empty()) << "a card present at start is not announced";

    client.remove();
    auto events = recorder.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(2, kReader));
    // The same card object goes in again, this time while the watcher is running, so it is
    // announced.
    ASSERT_TRUE(client.insert());
    events = recorder.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::make_pair(0, kReader));
    // Callbacks must come on a thread other than the one that created the watcher; this is why
    // clients need their own locking.
    for (const auto& id : recorder.threads()) EXPECT_NE(id, std::this_thread::get_id());

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(watcher.stop(false), 0);
    // The reader does not change here, so a stop this quick shows that the pending wait in pcscd
    // was ended.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(watcher.isRunning());
    client.remove();
    waitForCard(false);
}
