#include "chipcore/core/Timer.h"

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

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls until `done` holds or two seconds have passed.
template <typename F>
bool eventually(F done) {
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
            at = msSince(t0);
            ++calls;
        },
        true);
    EXPECT_FALSE(timer.isRunning());
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(calls, 1);
    EXPECT_GE(at, 100);
    EXPECT_LT(at, 1000);
}

TEST(Timer, RepeatingTimerEndsWhenItsCallbackSaysSo) {
    std::atomic<int> calls{0};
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
    std::this_thread::sleep_until(t0 + 280ms);
    EXPECT_EQ(calls, 0);  // the first cycle would have called at 200 ms
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_GE(msSince(t0), 350);
}

TEST(Timer, ThrowingCallbackIsLoggedAndTheTimerGoesOn) {
    chipcore::test::TempDir dir;
    std::atomic<int> calls{0};
    {
        chipcore::core::Logger logger(dir.path().c_str(), "timer", 2);
        Timer timer(
            20ms,
            [&] {
                ++calls;
                throw std::runtime_error("callback boom");
            },
            false, &logger);
        timer.start();
        ASSERT_TRUE(eventually([&] { return calls >= 3; }));
        EXPECT_TRUE(timer.isRunning());
        Timer unlogged(
            10ms, [] { throw 42; }, true);
        unlogged.start();
        ASSERT_TRUE(eventually([&] { return !unlogged.isRunning(); }));
    }
    char suffix[32];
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
            if (++shots < 3) again->start();
        },
        true);
    again = &restarter;
    restarter.start();
    ASSERT_TRUE(eventually([&] { return !restarter.isRunning(); }));
    EXPECT_EQ(shots, 3);

    std::promise<void> destroyed;
    std::unique_ptr<Timer> owned;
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

}  // namespace
