/*
 * Runs the connection notifier against a simulated PC/SC service and checks which events it
 * delivers and in what order. A test sets up readers and cards in FakePcsc, starts the watcher,
 * and mostly uses settle() to wait until its status-change call is pending. It then changes the
 * readers, cards or service and blocks in Client::waitFor until the callbacks have come in. The
 * client is declared before the watcher, so the watcher is destroyed first and cannot call a
 * client that is gone. Call counts in the fake show whether the watcher retries, pauses and
 * cancels as often as it should.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cardemu/Card.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/SmartCardConnectionNotifier.h"

using namespace chipcore::iso7816;
using namespace std::chrono_literals;
using cardemu::FakePcsc;
using cardemu::IsoCard;

namespace {

// The event number is 0 for a card put in and 2 for a card gone. The other two callback arguments
// are checked on arrival and not stored.
struct Event {
    int event;
    std::string reader;
    bool operator==(const Event& o) const { return event == o.event && reader == o.reader; }
};

// GoogleTest finds this operator by argument lookup and prints a failed comparison as "2:A"
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << e.event << ":" << e.reader;
}

// Collects the events for the test thread. The mutex guards the list because callbacks arrive
// while the test reads it.
class Client : public ISmartCardConnectionNotifierRef {
public:
    ~Client() override = default;
    void callback(__READER_STATE event, std::string reader, std::string info, unsigned int value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_TRUE(info.empty());
        EXPECT_EQ(value, 0u);
        m_events.push_back({event, reader});
        m_cv.notify_all();
    }
    // Waits until n events arrived (or the time is up) and returns them.
    std::vector<Event> waitFor(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before sleeping and after every wake-up, so events that came
        // before the call count too. A timeout is not reported here; it shows as a list that is
        // too short.
        m_cv.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
        // The copy holds everything received since the start, not just the new events, so expected
        // lists grow from step to step.
        return m_events;
    }
    // Does not wait, which suits checks that nothing has arrived.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

// Tests a condition every 5 ms until it holds or the time is up.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, for a condition that became true during the final sleep.
    return pred();
}

std::shared_ptr<IsoCard> card() {
    return std::make_shared<IsoCard>();
}

// The watcher is idle in its wait once the first pass is done.
void settle(FakePcsc& fake) {
    // Without this wait a card inserted right after the start could fall into the first pass and
    // count as present from the beginning, which is not announced. ASSERT_TRUE needs a function
    // that returns void.
    ASSERT_TRUE(eventually([&] { return fake.waitingCalls() > 0; }));
}

}  // namespace

TEST(Notifier, CardsPresentAtStartAreNotAnnounced) {
    FakePcsc fake;
    fake.addReader("A");
    fake.insertCard("A", card());
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    EXPECT_TRUE(watcher.isRunning());
    settle(fake);
    EXPECT_TRUE(client.events().empty());
    fake.removeCard("A");
    EXPECT_EQ(client.waitFor(1), std::vector<Event>({{2, "A"}}));
    fake.insertCard("A", card());
    EXPECT_EQ(client.waitFor(2), std::vector<Event>({{2, "A"}, {0, "A"}}));
    // A card that is present and mute is no card.
    fake.removeCard("A");
    // The removal has to be reported before the mute card goes in; otherwise the count below could
    // be reached late or by another event.
    client.waitFor(3);
    fake.insertCard("A", card(), true);
    // That no event comes can only be shown by giving it time to come.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.events().size(), 3u);
}

// A client that holds the watcher in its first callback until released.
class HoldingClient : public Client {
public:
    // The event is stored before the thread is held, so waitFor(1) returns while the callback is
    // still running. The base class has let go of its own mutex by then, and the list stays
    // readable.
    void callback(__READER_STATE event, std::string reader, std::string info, unsigned int value) override {
        Client::callback(event, reader, info, value);
        std::unique_lock<std::mutex> lock(m_gate);
        m_held.notify_all();
        m_open.wait(lock, [&] { return m_released; });
    }
    // The flag stays set, so later callbacks pass without stopping. A test that uses this client
    // has to call it, or the watcher's thread never leaves its callback.
    void release() {
        std::lock_guard<std::mutex> lock(m_gate);
        m_released = true;
        m_open.notify_all();
    }

private:
    std::mutex m_gate;
    std::condition_variable m_held, m_open;
    bool m_released = false;
};

TEST(Notifier, CardSwappedWhileTheWatcherIsBusyIsARemovalAndAnInsertion) {
    FakePcsc fake;
    fake.addReader("A");
    HoldingClient client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    fake.insertCard("A", card());
    ASSERT_EQ(client.waitFor(1).size(), 1u);
    // While the watcher is in its callback, the card is taken out and another put in.
    fake.removeCard("A");
    // The reader holds a card before and after the swap. A watcher that compared presence alone
    // would see no change and report nothing.
    fake.insertCard("A", card());
    client.release();
    EXPECT_EQ(client.waitFor(3), std::vector<Event>({{0, "A"}, {2, "A"}, {0, "A"}}));
}

TEST(Notifier, ReadersPluggedAndUnplugged) {
    FakePcsc fake;
    fake.addReader("A");
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    fake.addReader("Empty");
    fake.addReader("Full");
    fake.insertCard("Full", card());
    // An empty reader causes no event, and a card in a reader plugged in after the start is
    // announced.
    EXPECT_EQ(client.waitFor(1), std::vector<Event>({{0, "Full"}}));
    fake.removeReader("Empty");
    fake.removeReader("Full");
    // Unplugging a reader with a card counts as the removal of that card; the empty reader goes
    // without an event.
    EXPECT_EQ(client.waitFor(2), std::vector<Event>({{0, "Full"}, {2, "Full"}}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.events().size(), 2u);
    // The remaining reader is still watched.
    fake.insertCard("A", card());
    EXPECT_EQ(client.waitFor(3).back(), (Event{0, "A"}));
}

TEST(Notifier, ServiceStoppedWhileListingReportsRemovals) {
    FakePcsc fake;
    fake.addReader("A");
    fake.addReader("B");
    fake.insertCard("A", card());
    fake.insertCard("B", card());
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    // Taken once the watcher is settled, so that the last check counts only contexts established
    // after the fault.
    const int contexts = fake.count(FakePcsc::Establish);
    fake.failNext(FakePcsc::List, SCARD_E_SERVICE_STOPPED);
    fake.addReader("C");  // the pseudo-reader reports a change: the readers are listed again
    const auto events = client.waitFor(4);
    // Stops the test before the iterators below would run past the end of a shorter list.
    ASSERT_GE(events.size(), 4u);
    // Both removals come before the first insertion: the old state is closed for every reader
    // before the new context reports the cards again.
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + 2),
              std::vector<Event>({{2, "A"}, {2, "B"}}));
    EXPECT_EQ(std::vector<Event>(events.begin() + 2, events.begin() + 4),
              std::vector<Event>({{0, "A"}, {0, "B"}}));
    EXPECT_EQ(fake.count(FakePcsc::Establish), contexts + 1);
}

TEST(Notifier, ServiceLossAndReturn) {
    FakePcsc fake;
    fake.addReader("A");
    fake.insertCard("A", card());
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    fake.setServiceRunning(false);
    EXPECT_EQ(client.waitFor(1), std::vector<Event>({{2, "A"}}));
    // While the service is away the thread retries slowly.
    const int before = fake.count(FakePcsc::Establish);
    std::this_thread::sleep_for(1s);
    // At most three attempts to get a context in one second, so the thread pauses between them.
    EXPECT_LE(fake.count(FakePcsc::Establish) - before, 3);
    fake.setServiceRunning(true);
    // The card never left the reader, yet it is announced again, because its removal was reported
    // when the service went away.
    EXPECT_EQ(client.waitFor(2), std::vector<Event>({{2, "A"}, {0, "A"}}));
}

TEST(Notifier, FailedWaitsListAgainWithoutSpinning) {
    FakePcsc fake;
    fake.addReader("A");
    fake.addReader("B");
    fake.insertCard("B", card());
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    // Enough failures to outlast the second slept below; clearFaults() drops the rest.
    fake.failNext(FakePcsc::StatusChange, SCARD_E_UNKNOWN_READER, 1000);
    const int lists = fake.count(FakePcsc::List);
    const int waits = fake.count(FakePcsc::StatusChange);
    fake.insertCard("A", card());  // ends the pending wait; every following wait fails
    std::this_thread::sleep_for(1s);
    const int failed = fake.count(FakePcsc::StatusChange) - waits;
    EXPECT_GE(failed, 2);
    EXPECT_LE(failed, 10) << "the watcher must pause after a failed wait";
    // Each failed wait leads to a new listing. One is allowed to be missing, as the last failure
    // may not have been followed up yet.
    EXPECT_GE(fake.count(FakePcsc::List) - lists, failed - 1);
    // Once the waits work again, both readers are still watched.
    fake.clearFaults();
    // The insertion happened during the failures and is not lost. B was there at the start, so its
    // first event is the removal.
    EXPECT_EQ(client.waitFor(1), std::vector<Event>({{0, "A"}}));
    fake.removeCard("B");
    EXPECT_EQ(client.waitFor(2), std::vector<Event>({{0, "A"}, {2, "B"}}));
}

TEST(Notifier, StopCancelsThePendingWait) {
    FakePcsc fake;
    fake.addReader("A");
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(watcher.stop(false), 0);
    // No reader changes here, so only a cancelled wait can end the thread this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_GE(fake.count(FakePcsc::Cancel), 1);
    EXPECT_EQ(fake.waitingCalls(), 0);
    // A stopped watcher cannot be started again; start() gives the general failure code 80004005.
    // A second stop() still returns 0.
    EXPECT_EQ(static_cast<uint32_t>(watcher.start()), 0x80004005u);
    EXPECT_EQ(watcher.stop(false), 0);
    // No callback after stop.
    fake.insertCard("A", card());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(client.events().empty());
}

// Each cancel costs the service a connection: a wait that its cancel ends late (a busy machine
// wakes the thread late) is not cancelled again.
TEST(Notifier, ACancelThatEndsTheWaitLateIsSentOnce) {
    FakePcsc fake;
    fake.addReader("A");
    // Keeps the cancelled wait pending for another 40 ms, long enough for a stop that repeats its
    // cancel at short intervals to be caught by the count.
    fake.setCancelledWakeDelay(40ms);
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    settle(fake);
    EXPECT_EQ(watcher.stop(false), 0);
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_EQ(fake.count(FakePcsc::Cancel), 1);
    EXPECT_EQ(fake.waitingCalls(), 0);
}

TEST(Notifier, StopRightAfterStartEndsTheThread) {
    for (int i = 0; i < 20; ++i) {
        FakePcsc fake;
        fake.addReader("A");
        Client client;
        SmartCardConnectionNotifier watcher(&client, nullptr);
        // Delays from 0 to 1900 microseconds let the stop meet the thread at different points of
        // its start, also before it has entered its wait, where a cancel finds nothing to end.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(watcher.stop(false), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        EXPECT_FALSE(watcher.isRunning());
    }
}

TEST(Notifier, StartWithoutClient) {
    FakePcsc fake;
    SmartCardConnectionNotifier watcher(nullptr, nullptr);
    // Without a client no thread is started, and the service is not contacted even by the explicit
    // start().
    EXPECT_FALSE(watcher.isRunning());
    EXPECT_EQ(static_cast<uint32_t>(watcher.start()), 0x80004005u);
    EXPECT_EQ(fake.count(FakePcsc::Establish), 0);
}

TEST(Notifier, WithoutPlugAndPlayReadersArePolled) {
    FakePcsc fake;
    fake.setPnpSupported(false);
    Client client;
    SmartCardConnectionNotifier watcher(&client, nullptr);
    std::this_thread::sleep_for(2s);
    const int lists = fake.count(FakePcsc::List);
    // Without plug-and-play notification and with no reader there is nothing to wait on, so the
    // readers are listed again and again: 2 to 4 times in two seconds.
    EXPECT_GE(lists, 2);
    EXPECT_LE(lists, 4);
    fake.addReader("Late");
    fake.insertCard("Late", card());
    // The reader was not there at the start, so its card is announced even if the first listing
    // with the reader already finds it.
    EXPECT_EQ(client.waitFor(1, 3s), std::vector<Event>({{0, "Late"}}));
    fake.removeCard("Late");
    EXPECT_EQ(client.waitFor(2, 3s).back(), (Event{2, "Late"}));
}

TEST(Notifier, AllowedReadersFollowTheIgnoreList) {
    SmartCardConnectionNotifier watcher(nullptr, nullptr);
    // Until a list is set the watcher lets this reader through; bit 1 then blocks it. With that
    // list an empty name is refused as well.
    EXPECT_TRUE(watcher.isAllowedReader(0, "Windows Hello for Business 1"));
    watcher.setIgnoreReaderType(std::bitset<3>(0b010));
    EXPECT_FALSE(watcher.isAllowedReader(0, "Windows Hello for Business 1"));
    EXPECT_FALSE(watcher.isAllowedReader(0, ""));
    // The pseudo-reader's name has 8 characters up to its last backslash and 12 in "Notification";
    // a wrongly escaped backslash would change the sum.
    EXPECT_EQ(SmartCardConnectionNotifier::szPnPnotification.size(), 20u);
}
