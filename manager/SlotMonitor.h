// The reader monitor: a thread that waits for the library's slot events, rebuilds the slot list
// under the slot manager's lock and reports each event. It ends on C_Finalize or on any error of
// the wait; a library without a blocking wait is polled.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace corvex::manager {

class SlotsManager;

// The reader state of an event.
enum ReaderState { NO_CARD = 0, CARD_PRESENT = 1 };

// Receives the monitor's reports, on the monitor's thread.
class ISmartCardEventNotifier {
public:
    virtual ~ISmartCardEventNotifier() = default;
    // The reader name is empty when the slot disappeared (state NO_CARD then).
    virtual void readerEvent(ReaderState state, const std::string& readerName) = 0;
};

class SlotMonitor {
public:
    SlotMonitor(SlotsManager* manager, ISmartCardEventNotifier* notifier);
    // Stops a thread that still runs (C_Finalize) and joins it.
    ~SlotMonitor();
    SlotMonitor(const SlotMonitor&) = delete;
    SlotMonitor& operator=(const SlotMonitor&) = delete;

    // Starts a new monitor thread (a running one is stopped first).
    void run();
    // C_Finalize, which ends the wait, then joins the thread. Call it without the slot lock.
    void stop();
    // Closes the slot manager (C_Finalize), then joins the thread when there is one.
    void release();
    bool isRunning() const { return m_running.load(); }

    // How often a library without a blocking wait is asked.
    static constexpr std::chrono::milliseconds kPollInterval{250};

private:
    void loop();
    void handleEvent(unsigned long slotId);
    void join();

    SlotsManager* m_manager;
    ISmartCardEventNotifier* m_notifier;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_wait;
};

}  // namespace corvex::manager
