#include "chipcore/core/Timer.h"

#include <exception>

#include "chipcore/core/Logger.h"

namespace chipcore::core {

Timer::Timer(std::chrono::milliseconds period, std::function<void()> callback, bool singleShot,
             Logger* logger)
    : state_(std::make_shared<State>()) {
    state_->period = period;
    state_->callback = std::move(callback);
    state_->singleShot = singleShot;
    state_->logger = logger;
}

Timer::~Timer() {
    if (onTimerThread()) {
        // Destroyed by its own callback: the thread still holds the state and ends
        // after the call.
        state_->running = false;
        thread_.detach();
        return;
    }
    std::lock_guard<std::mutex> control(controlMutex_);
    stopThread();
}

void Timer::start() {
    if (onTimerThread()) {
        state_->restarted = true;
        state_->running = true;
        return;
    }
    std::lock_guard<std::mutex> control(controlMutex_);
    stopThread();
    state_->running = true;
    thread_ = std::thread(run, state_);
}

void Timer::stop() {
    if (onTimerThread()) {
        state_->running = false;
        return;
    }
    std::lock_guard<std::mutex> control(controlMutex_);
    stopThread();
}

void Timer::stopThread() {
    state_->running = false;
    // Taking the wait mutex orders the flag before the thread's next look at it,
    // so the wake-up cannot be missed.
    { std::lock_guard<std::mutex> sync(state_->waitMutex); }
    state_->wakeUp.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Timer::run(const std::shared_ptr<State>& state) {
    if (!state->running) return;
    for (;;) {
        std::unique_lock<std::mutex> lock(state->waitMutex);
        const auto deadline = std::chrono::steady_clock::now() + state->period;
        state->wakeUp.wait_until(lock, deadline, [&] { return !state->running; });
        if (state->running) {
            state->restarted = false;
            try {
                state->callback();
            } catch (const std::exception& e) {
                Logger::error(state->logger, "Timer callback failed: %s", e.what());
            } catch (...) {
                Logger::error(state->logger, "Timer callback failed with an unknown exception");
            }
            if (state->singleShot && !state->restarted) state->running = false;
        }
        if (!state->running) return;
    }
}

}  // namespace chipcore::core
