/*
 * Tests timers in two modes: with threads, where callbacks run beside the test and counters are
 * atomic, and thread-less, where runDue() makes the calls and plain ints are enough. The threaded
 * tests start a timer, poll until it stops or has called often enough, then often sleep a few more
 * periods to catch a surplus call. Time bounds are lower limits at the period and generous upper
 * limits, so a loaded machine does not fail them. The thread-less mode is a process-wide switch,
 * which its test turns back at the end.
 */
#include "chipcore/core/Timer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "chipcore/core/Logger.h"
#include "chipcore/core/Process.h"
#include "core/TempDir.h"

using chipcore::core::Timer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops the fraction: 99.9 ms counts as 99, so a lower bound of 100 is not met by
// rounding.
long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls until `done` holds or two seconds have passed.
template <typename F>
bool eventually(F done) {
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping.
    const auto t0 = Clock::now();
    while (!done()) {
        if (Clock::now() - t0 > 2s) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(Timer, SingleShotCallsOnceAfterThePeriod) {
    std::atomic<int> calls{0};
    std::atomic<long long> at{0};
    const auto t0 = Clock::now();
    Timer timer(
        100ms,
        [&] {
            // Stored before the counter goes up and before the timer stops running, so the test
            // reads a finished value once the poll ends.
            at = msSince(t0);
            ++calls;
        },
        true);
    EXPECT_FALSE(timer.isRunning());
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    // Two and a half periods more: a timer that wrongly repeated would have raised the count by
    // now.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(calls, 1);
    EXPECT_GE(at, 100);
    EXPECT_LT(at, 1000);
}

TEST(Timer, RepeatingTimerEndsWhenItsCallbackSaysSo) {
    std::atomic<int> calls{0};
    // The callback needs the timer's address, which exists only after construction; it is filled
    // in before start(), so no call sees null.
    Timer* self = nullptr;
    Timer timer(
        50ms,
        [&] {
            if (++calls == 3) self->stopRepeat();
        },
        false);
    self = &timer;
    timer.start();
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    // Four further periods, in which a repeat that was not ended would show as a fourth call.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, 3);
}

TEST(Timer, StopReturnsPromptlyWithoutCalling) {
    std::atomic<int> calls{0};
    {
        const auto t0 = Clock::now();
        Timer idle(
            1000ms, [&] { ++calls; }, false);
        EXPECT_LT(msSince(t0), 100);  // never started: nothing to wait for
    }
    Timer timer(
        1000ms, [&] { ++calls; }, false);
    timer.start();
    std::this_thread::sleep_for(10ms);
    const auto t0 = Clock::now();
    timer.stop();
    // Far below the 1000 ms period, so stop() has to interrupt the wait instead of sitting it out.
    EXPECT_LT(msSince(t0), 200);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_EQ(calls, 0);
}

TEST(Timer, StartOnARunningTimerBeginsAFullPeriod) {
    std::atomic<int> calls{0};
    Timer timer(
        200ms, [&] { ++calls; }, true);
    const auto t0 = Clock::now();
    timer.start();
    std::this_thread::sleep_for(150ms);
    timer.start();
    // Lies between the two candidate times: 200 ms for the first start, and 150 + 200 = 350 ms for
    // the second.
    std::this_thread::sleep_until(t0 + 280ms);
    EXPECT_EQ(calls, 0);  // the first cycle would have called at 200 ms
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_GE(msSince(t0), 350);
}

TEST(Timer, ThrowingCallbackIsLoggedAndTheTimerGoesOn) {
    chipcore::test::TempDir dir;
    std::atomic<int> calls{0};
    {
        // The inner block destroys the timers first and the logger last, so no callback logs to a
        // dead logger and the file is read after the logger is gone.
        chipcore::core::Logger logger(dir.path().c_str(), "timer", 2);
        Timer timer(
            20ms,
            [&] {
                ++calls;
                throw std::runtime_error("callback boom");
            },
            false, &logger);
        timer.start();
        // Three calls mean that at least two exceptions were survived.
        ASSERT_TRUE(eventually([&] { return calls >= 3; }));
        EXPECT_TRUE(timer.isRunning());
        // Here the thrown value is no std::exception and there is no logger to take it; the single
        // shot must still come to its end.
        Timer unlogged(
            10ms, [] { throw 42; }, true);
        unlogged.start();
        ASSERT_TRUE(eventually([&] { return !unlogged.isRunning(); }));
    }
    char suffix[32];
    // The file name ends in the process id as eight hex digits: 4660 gives "_00001234.log".
    std::snprintf(suffix, sizeof suffix, "_%08x.log", static_cast<unsigned>(getpid()));
    const std::string log =
        chipcore::test::TempDir::read(dir.file(chipcore::core::Process::getExeName() + suffix));
    EXPECT_NE(log.find("callback boom"), std::string::npos) << log;
}

// Stopping, restarting or destroying a timer from its own callback must not
// wait for the callback's own thread.
TEST(Timer, CallbackMayStopRestartOrDestroyItsTimer) {
    std::atomic<int> calls{0};
    Timer* self = nullptr;
    Timer stopper(
        10ms,
        [&] {
            ++calls;
            self->stop();
        },
        false);
    self = &stopper;
    stopper.start();
    ASSERT_TRUE(eventually([&] { return !stopper.isRunning(); }));
    EXPECT_EQ(calls, 1);

    std::atomic<int> shots{0};
    Timer* again = nullptr;
    Timer restarter(
        10ms,
        [&] {
            // Calls one and two start the timer again, the third does not, so the single shot ends
            // with three calls.
            if (++shots < 3) again->start();
        },
        true);
    again = &restarter;
    restarter.start();
    ASSERT_TRUE(eventually([&] { return !restarter.isRunning(); }));
    EXPECT_EQ(shots, 3);

    std::promise<void> destroyed;
    std::unique_ptr<Timer> owned;
    // Assigned before start(), so the callback finds the pointer set when it resets it. The
    // callback still uses its capture after that reset, so the callable has to outlive the Timer
    // object until the call returns.
    owned = std::make_unique<Timer>(
        10ms,
        [&] {
            owned.reset();
            destroyed.set_value();
        },
        true);
    owned->start();
    EXPECT_EQ(destroyed.get_future().wait_for(2s), std::future_status::ready);
    std::this_thread::sleep_for(20ms);  // let the detached thread finish
}

// Counts the entries of /proc/self/task, one for each thread of this process, leaving out "." and
// "..".
std::size_t threads() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Thread-less: no thread, and each call is made by runDue() once it is due, in the thread that
// calls it; a stopped or destroyed timer is not called, a repeating one is due again one period
// after its call returned, and one its callback restarts goes on.
TEST(Timer, ThreadlessTimersAreCalledByRunDue) {
    Timer::setThreadless(true);
    struct Reset {
        // Declared ahead of the timers and so destroyed after them: the mode changes back only
        // when no timer of this test is left.
        ~Reset() { Timer::setThreadless(false); }
    } reset;
    const std::size_t before = threads();
    int single = 0, repeating = 0, stopped = 0, restarts = 0;
    std::thread::id caller;
    Timer once(150ms, [&] { ++single; caller = std::this_thread::get_id(); }, true);
    Timer again(150ms, [&] { ++repeating; }, false);
    Timer halted(150ms, [&] { ++stopped; }, true);
    // Declared apart from its creation so that the lambda can refer to it.
    std::unique_ptr<Timer> restarter;
    restarter = std::make_unique<Timer>(150ms, [&] { if (++restarts < 2) restarter->start(); }, true);
    auto destroyed = std::make_unique<Timer>(150ms, [&] { ++stopped; }, true);
    for (Timer* t : {&once, &again, &halted, restarter.get(), destroyed.get()}) t->start();
    EXPECT_EQ(threads(), before);
    halted.stop();
    destroyed.reset();
    Timer::runDue();
    // One sum covers the three timers that are still to fire, as none of the counts can go below
    // zero.
    EXPECT_EQ(single + repeating + restarts, 0) << "not due yet";
    std::this_thread::sleep_for(200ms);
    Timer::runDue();
    EXPECT_EQ(single, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
    EXPECT_FALSE(once.isRunning());
    EXPECT_EQ(repeating, 1);
    EXPECT_TRUE(again.isRunning());
    EXPECT_EQ(restarts, 1);
    // The repeating timer was called at about 200 ms and is due again near 350 ms, so this
    // immediate second pass must find nothing.
    Timer::runDue();
    EXPECT_EQ(repeating, 1) << "a full period after the call";
    std::this_thread::sleep_for(200ms);
    Timer::runDue();
    EXPECT_EQ(single, 1);
    EXPECT_EQ(repeating, 2);
    // The second call no longer meets restarts < 2, so it leaves the timer stopped.
    EXPECT_EQ(restarts, 2);
    EXPECT_FALSE(restarter->isRunning());
    EXPECT_EQ(stopped, 0);
    again.stop();
    std::this_thread::sleep_for(200ms);
    Timer::runDue();
    EXPECT_EQ(repeating, 2);
    EXPECT_EQ(threads(), before);
}

}  // namespace
