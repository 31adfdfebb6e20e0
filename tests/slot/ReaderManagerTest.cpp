/*
 * Checks ScReaderManager on emulated PC/SC: the list of reader names it keeps and the events it
 * passes to listeners. Events arise in three ways: from callback() called directly by a test, from
 * the watcher thread after start(), and from catchUp() on the shared state while no watcher runs.
 * Recorder collects the deliveries and Delivered makes them comparable. The manager is given no
 * reference to the fake, so each test creates its FakePcsc first, which also makes it outlive the
 * manager.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "cardemu/Card.h"
#include "cardemu/FakePcsc.h"
#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "core/TempDir.h"
#include "pkcs11/slot/ScReaderManager.h"

using namespace corvex::pkcs11;
using namespace std::chrono_literals;
using cardemu::FakePcsc;
namespace iso = chipcore::iso7816;

namespace {

// event holds an ScEvent as an int, so a table value fits without a cast. The operators serve
// gtest: == compares whole vectors, << makes a failed comparison readable.
struct Delivered {
    int listener;
    std::string reader;
    int event;
    bool operator==(const Delivered& o) const {
        return listener == o.listener && reader == o.reader && event == o.event;
    }
};

std::ostream& operator<<(std::ostream& os, const Delivered& d) {
    return os << d.listener << ":" << d.reader << ":" << d.event;
}

// mutex guards events because a watcher delivers on its own thread; callback() and catchUp()
// deliver on the calling one.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Delivered> events;

    // The returned listener keeps a plain pointer to this Recorder, which must therefore exist for
    // as long as the manager can deliver. n tells apart listeners that write to the same list.
    ScReaderManager::Listener listener(int n) {
        return [this, n](std::string reader, ScEvent e) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back({n, reader, e});
            cv.notify_all();
        };
    }
    // Returns a copy taken under the lock once n events are there, or after 5 seconds with
    // whatever came, so a missing event shows in the result instead of hanging the run.
    std::vector<Delivered> waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, 5s, [&] { return events.size() >= n; });
        return events;
    }
};

}  // namespace

TEST(ReaderManager, ConstructionListsTheReadersWithAndWithoutCard) {
    FakePcsc fake;
    fake.addReader("A");
    fake.addReader("B");
    fake.insertCard("B", std::make_shared<cardemu::IsoCard>());
    ScReaderManager manager;
    EXPECT_EQ(manager.readers(), (std::vector<std::string>{"A", "B"}));

    fake.removeReader("A");
    EXPECT_TRUE(manager.refresh());
    EXPECT_EQ(manager.readers(), (std::vector<std::string>{"B"}));
}

TEST(ReaderManager, FailingListingLeavesTheListEmpty) {
    FakePcsc fake;
    fake.addReader("A");
    // Has to be set before the manager is built, since the constructor does the listing. The list
    // then starts empty, and the first event that names a reader adds it.
    fake.failNext(FakePcsc::List, SCARD_E_NO_SERVICE, 10);
    ScReaderManager manager;
    EXPECT_TRUE(manager.readers().empty());
    manager.callback(iso::READER_CARD_INSERTED, "A", "", 0);
    EXPECT_EQ(manager.readers(), (std::vector<std::string>{"A"}));
}

// Each watcher state: the list afterwards and what every listener gets, in registration order.
TEST(ReaderManager, CallbackTable) {
    // Removing a card keeps its reader listed, and the removal of the unlisted Z is still
    // announced although the list does not change. A negative event means that neither listener
    // hears anything.
    struct Row {
        const char* name;
        iso::__READER_STATE state;
        const char* reader;
        std::vector<std::string> listAfter;
        int event;  // -1: none
    } const rows[] = {
        {"card inserted in a known reader", iso::READER_CARD_INSERTED, "A", {"A"}, SC_CARD_INSERTED},
        {"card inserted in a new reader adds it", iso::READER_CARD_INSERTED, "C", {"A", "C"}, SC_CARD_INSERTED},
        {"card removed keeps the reader", iso::READER_CARD_REMOVED, "A", {"A"}, SC_CARD_REMOVED},
        {"reader already listed", iso::READER_CONNECTED, "A", {"A"}, SC_READER_CONNECTED},
        {"new reader", iso::READER_CONNECTED, "B", {"A", "B"}, SC_READER_CONNECTED},
        {"reader removed", iso::READER_REMOVED, "A", {}, SC_READER_REMOVED},
        {"unknown reader removed", iso::READER_REMOVED, "Z", {"A"}, SC_READER_REMOVED},
        {"watcher ended", iso::READER_WATCHER_FINISHED, "A", {"A"}, -1},
        {"state 1", static_cast<iso::__READER_STATE>(1), "A", {"A"}, -1},
        {"unknown state", static_cast<iso::__READER_STATE>(7), "A", {"A"}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePcsc fake;
        fake.addReader("A");
        ScReaderManager manager;
        Recorder rec;
        manager.addListener(rec.listener(1));
        manager.addListener(rec.listener(2));
        manager.callback(row.state, row.reader, "", 0);
        EXPECT_EQ(manager.readers(), row.listAfter);
        std::vector<Delivered> want;
        if (row.event >= 0) want = {{1, row.reader, row.event}, {2, row.reader, row.event}};
        EXPECT_EQ(rec.events, want);
    }
}

TEST(ReaderManager, LogLines) {
    chipcore::test::TempDir dir;
    FakePcsc fake;
    {
        // The inner block destroys manager and logger before the files are read. The manager is
        // declared second and so goes first, while the logger it points to still exists.
        chipcore::core::Logger logger(dir.path().c_str(), "", chipcore::core::Logger::Info);
        ScReaderManager manager(&logger);
        manager.callback(iso::READER_CARD_INSERTED, "R 1", "", 0);
        manager.callback(iso::READER_CARD_REMOVED, "R 1", "", 0);
        manager.callback(iso::READER_CONNECTED, "R 2", "", 0);
        manager.callback(iso::READER_REMOVED, "R 2", "", 0);
        manager.callback(iso::READER_WATCHER_FINISHED, "", "", 0);
        manager.callback(static_cast<iso::__READER_STATE>(1), "R 3", "", 0);
    }
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(dir.path()))
        all += chipcore::test::TempDir::read(f.path());
    const char* lines[] = {"\tSmartcard' ' inserted on reader 'R 1'", "\tSmartcard '' removed on reader 'R 1'",
                           "\tReader 'R 2' connected to system", "\tReader 'R 2' removed to system",
                           "\tSmartcard thread finished"};
    // Each search starts where the last line was found, so the five lines must also appear in this
    // order. The text is matched exactly, leading tab and quotes included.
    std::size_t at = 0;
    for (const char* line : lines) {
        const std::size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << all;
        at = found;
    }
    EXPECT_EQ(all.find("R 3"), std::string::npos);
}

TEST(ReaderManager, WatcherEventsReachTheListenersUntilStopped) {
    FakePcsc fake;
    fake.addReader("A");
    ScReaderManager manager;
    Recorder rec;
    manager.addListener(rec.listener(1));
    ASSERT_EQ(manager.start(), 0);
    // The watcher's first pass must be done before the change it is to see.
    for (int i = 0; i < 500 && fake.waitingCalls() == 0; ++i) std::this_thread::sleep_for(5ms);
    fake.insertCard("A", std::make_shared<cardemu::IsoCard>());
    ASSERT_EQ(rec.waitFor(1), (std::vector<Delivered>{{1, "A", SC_CARD_INSERTED}}));
    fake.removeCard("A");
    EXPECT_EQ(rec.waitFor(2).back(), (Delivered{1, "A", SC_CARD_REMOVED}));
    EXPECT_EQ(manager.readers(), (std::vector<std::string>{"A"}));

    manager.stop();
    fake.insertCard("A", std::make_shared<cardemu::IsoCard>());
    // Gives a watcher that was still running time to report the card; a count that stays at 2
    // shows that stop() ended it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.events.size(), 2u);
    // A second start replaces the watcher; stop twice is harmless.
    ASSERT_EQ(manager.start(), 0);
    manager.stop();
    manager.stop();
}

TEST(ReaderManager, RemovedListenerGetsNothing) {
    FakePcsc fake;
    ScReaderManager manager;
    Recorder rec;
    const auto first = manager.addListener(rec.listener(1));
    manager.addListener(rec.listener(2));
    manager.removeListener(first);
    manager.callback(iso::READER_CONNECTED, "A", "", 0);
    EXPECT_EQ(rec.events, (std::vector<Delivered>{{2, "A", SC_READER_CONNECTED}}));
}

// Left to start on demand, the watcher does not run: each catch-up asks the readers' states once
// and delivers what changed since the last one, as the watcher would (a card gone, come, swapped
// between two looks, a reader gone with its card), each change once; the watcher started then
// tells only what came after.
TEST(ReaderManager, CatchUpTellsTheChangesSinceTheLastLookAndTheWatcherTheRest) {
    FakePcsc fake;
    fake.addReader("A");
    fake.addReader("B");
    fake.addReader("C");
    fake.insertCard("A", std::make_shared<cardemu::IsoCard>());
    fake.insertCard("C", std::make_shared<cardemu::IsoCard>());
    ScReaderManager manager;
    Recorder rec;
    manager.addListener(rec.listener(1));
    manager.startOnDemand();
    const std::shared_ptr<ScReaderManager::Shared> shared = manager.shared();
    // catchUp() delivers before it returns, so the events past the old size are what this look
    // told.
    auto look = [&] {
        const std::size_t before = rec.events.size();
        shared->catchUp();
        return std::vector<Delivered>(rec.events.begin() + static_cast<std::ptrdiff_t>(before), rec.events.end());
    };
    const std::vector<Delivered> none;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<Delivered> told;
    };
    // The steps build on each other, so their order matters. B's swap is told as removed and
    // inserted though a card is there at both looks, while A is empty at both looks and its short
    // visit is not told. Reader C going yields its card's removal and no SC_READER_REMOVED.
    const Step steps[] = {
        {"nothing changed", [] {}, none},
        {"A pulled", [&] { fake.removeCard("A"); }, {{1, "A", SC_CARD_REMOVED}}},
        {"looked again", [] {}, none},
        {"B given a card", [&] { fake.insertCard("B", std::make_shared<cardemu::IsoCard>()); },
         {{1, "B", SC_CARD_INSERTED}}},
        {"B's card swapped",
         [&] {
             fake.removeCard("B");
             fake.insertCard("B", std::make_shared<cardemu::IsoCard>());
         },
         {{1, "B", SC_CARD_REMOVED}, {1, "B", SC_CARD_INSERTED}}},
        {"A's card out and in again before the look",
         [&] {
             fake.insertCard("A", std::make_shared<cardemu::IsoCard>());
             fake.removeCard("A");
         },
         none},
        {"reader C gone with its card",
         [&] {
             fake.removeReader("C");
             manager.refresh();
         },
         {{1, "C", SC_CARD_REMOVED}}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(look(), step.told) << step.what;
        EXPECT_EQ(fake.waitingCalls(), 0) << step.what << ": a watcher waits";
    }
    // The watcher starts from the last look: B's card is no news, its removal is.
    shared->needEvents();
    for (int i = 0; i < 500 && fake.waitingCalls() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(fake.waitingCalls(), 0);
    // The steps told 1 for A, 1 for B, 2 for the swap and 1 for C. A sixth event here would be the
    // new watcher announcing B's card again.
    EXPECT_EQ(rec.events.size(), 5u);
    fake.removeCard("B");
    EXPECT_EQ(rec.waitFor(6).back(), (Delivered{1, "B", SC_CARD_REMOVED}));
    // A running watcher tells; a catch-up then asks nothing.
    EXPECT_EQ(look(), none);
    // rec is declared after manager and so is destroyed first; the watcher has to be stopped
    // before that.
    manager.stop();
}
