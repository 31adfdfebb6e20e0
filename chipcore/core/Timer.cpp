#include "chipcore/core/Timer.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "chipcore/core/Logger.h"

namespace chipcore::core {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_threadless{false};

// The started thread-less timers.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> states;
    std::atomic<std::size_t> size{0};
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every timer, also those of static objects
    return *r;
}

}  // namespace

void Timer::setThreadless(bool on) {
    g_threadless = on;
}

bool Timer::threadless() {
    return g_threadless;
}

void Timer::schedule(const std::shared_ptr<State>& state) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    state->deadline = Clock::now() + state->period;
    if (std::find(r.states.begin(), r.states.end(), state) == r.states.end()) r.states.push_back(state);
    r.size = r.states.size();
}

void Timer::unschedule(const std::shared_ptr<State>& state) {
    Registry& r = registry();
    if (r.size == 0) return;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.states.erase(std::remove(r.states.begin(), r.states.end(), state), r.states.end());
    r.size = r.states.size();
}

void Timer::runDue() {
    Registry& r = registry();
    if (r.size == 0) return;
    std::vector<std::shared_ptr<State>> due;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto now = Clock::now();
        for (auto it = r.states.begin(); it != r.states.end();) {
            auto state = std::static_pointer_cast<State>(*it);
            if (state->deadline > now) {
                ++it;
                continue;
            }
            due.push_back(state);
            // A single shot leaves the registry; a repeating one is not due again until its call
            // has returned. Either way no other thread makes this call too.
            if (state->singleShot) {
                it = r.states.erase(it);
            } else {
                state->deadline = Clock::time_point::max();
                ++it;
            }
        }
        r.size = r.states.size();
    }
    for (const std::shared_ptr<State>& state : due) {
        if (!state->running) continue;
        state->restarted = false;
        const bool singleShot = state->singleShot;
        if (singleShot) state->running = false;
        call(*state);
        if (singleShot || !state->running) continue;
        std::lock_guard<std::mutex> lock(r.mutex);
        // Still registered unless stopped meanwhile; a restart from the call has set its own time.
        if (state->deadline == Clock::time_point::max()) state->deadline = Clock::now() + state->period;
    }
}

void Timer::call(State& state) {
    try {
        state.callback();
    } catch (const std::exception& e) {
        Logger::error(state.logger, "Timer callback failed: %s", e.what());
    } catch (...) {
        Logger::error(state.logger, "Timer callback failed with an unknown exception");
    }
}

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
    if (g_threadless) {
        schedule(state_);
        return;
    }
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
    unschedule(state_);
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
            call(*state);
            if (state->singleShot && !state->restarted) state->running = false;
        }
        if (!state->running) return;
    }
}

}  // namespace chipcore::core
