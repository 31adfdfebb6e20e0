// Calls a function after a period, once or repeatedly, on a thread of its own.
// Each cycle's period starts after the previous call has returned.
// A process whose host forbids it threads of its own turns on the thread-less mode: a timer
// started then runs no thread, and its call is made by runDue() in whichever thread calls that
// next once the period has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace chipcore::core {

class Logger;

class Timer {
public:
    // An exception thrown by the callback is caught on the timer thread and
    // written to `logger` (when given); the timer goes on as if the call had returned.
    Timer(std::chrono::milliseconds period, std::function<void()> callback, bool singleShot,
          Logger* logger = nullptr);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts: ends a running cycle without calling and begins a full period.
    // From the callback itself it only makes the timer go on for another period.
    void start();
    // Stops and waits for the timer thread. From the callback it acts as stopRepeat.
    void stop();
    // Clears running only; the thread ends after its current wait or call.
    void stopRepeat() { state_->running = false; }
    bool isRunning() const { return state_->running; }
    void setSingleShot(bool singleShot) { state_->singleShot = singleShot; }

    // For the timers started from now on.
    static void setThreadless(bool on);
    static bool threadless();
    // Makes the calls of the thread-less timers whose period has passed, in this thread; cheap
    // when none is started.
    static void runDue();

private:
    // Shared with the timer thread, so that the callback may destroy the Timer.
    struct State {
        std::chrono::milliseconds period;
        std::function<void()> callback;
        std::atomic<bool> singleShot;
        std::atomic<bool> running{false};
        std::atomic<bool> restarted{false};
        std::condition_variable wakeUp;
        std::mutex waitMutex;
        Logger* logger;
        // Thread-less: when the call is due (guarded by the registry's mutex).
        std::chrono::steady_clock::time_point deadline;
    };

    static void run(const std::shared_ptr<State>& state);
    static void call(State& state);
    static void schedule(const std::shared_ptr<State>& state);
    static void unschedule(const std::shared_ptr<State>& state);
    bool onTimerThread() const { return thread_.get_id() == std::this_thread::get_id(); }
    void stopThread();

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::mutex controlMutex_;
};

}  // namespace chipcore::core
