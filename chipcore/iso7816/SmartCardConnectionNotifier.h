// Watches the PC/SC readers on a background thread and tells one client when a card is
// inserted into or removed from a reader. Cards already present at start are not announced.
#pragma once

#include <pthread.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "chipcore/core/Logger.h"

namespace chipcore::iso7816 {

enum __READER_STATE {
    READER_CARD_INSERTED = 0,
    READER_CARD_REMOVED = 2,
    READER_WATCHER_FINISHED = 3,
    READER_CONNECTED = 4,
    READER_REMOVED = 5,
};

class ISmartCardConnectionNotifierRef {
public:
    virtual ~ISmartCardConnectionNotifierRef();
    // Called on the watcher thread, never while the watcher holds its lock.
    virtual void callback(__READER_STATE event, std::string readerName, std::string info,
                          unsigned int value) = 0;
};

class SmartCardConnectionNotifier {
public:
    static const std::string szPnPnotification;
    // Pause after a failed status-change wait before the readers are listed again.
    static constexpr int kWaitFailurePauseMs = 200;
    static constexpr int kPollMs = 800;

    // The readers' states (SCARD_STATE_* with the event count above) taken when the client last
    // knew them: what changed since is announced. Without them the states at start are taken
    // silently.
    using Baseline = std::vector<std::pair<std::string, uint32_t>>;

    SmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* client, core::Logger* logger);
    SmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* client, core::Logger* logger, Baseline baseline);
    virtual ~SmartCardConnectionNotifier();

    SmartCardConnectionNotifier(const SmartCardConnectionNotifier&) = delete;
    SmartCardConnectionNotifier& operator=(const SmartCardConnectionNotifier&) = delete;

    int32_t start();
    // Asks the thread to end (and its wait to return) without waiting for it.
    void requestStop();
    // Ends the thread; no callback runs once it returns.
    int32_t stop(bool = false);
    bool isRunning() const;

    void setIgnoreReaderType(std::bitset<3> types) { m_ignored = types; }
    void setMonitoringWhenServiceStopped(bool on) { m_monitorServiceStopped = on; }
    void setMonitoringWhenSessionFinished(bool on) { m_monitorSessionFinished = on; }
    bool isAllowedReader(int, const std::string& readerName) const;

private:
    struct ReaderList;

    static void* threadProc(void* self);
    void run();
    // Sleeps with the lock released; returns early when a stop is requested.
    void pause(std::unique_lock<std::mutex>& lock, int ms);
    void notify(std::unique_lock<std::mutex>& lock, __READER_STATE event, const std::string& reader);
    void notifyReaderUnplug(std::unique_lock<std::mutex>& lock, const std::string& reader, uint32_t state);
    void notifyReaderChange(std::unique_lock<std::mutex>& lock, const std::string& reader,
                            uint32_t currentState, uint32_t eventState);
    void releaseContext();
    // Cancels the thread's wait when it is in one long enough for the service to know it, and
    // again when a cancel sent a while ago did not end it. Called with the lock held.
    void cancelWait();

    pthread_t m_thread{};
    bool m_threadStarted = false;
    bool m_running = false;
    bool m_quiet = false;
    bool m_stop = false;
    bool m_waiting = false;
    // When the thread went into its wait, and when the last cancel of it was sent (each cancel
    // costs the service a connection).
    std::chrono::steady_clock::time_point m_waitSince{};
    std::chrono::steady_clock::time_point m_cancelledAt{};
    bool m_cancelled = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int32_t m_context = 0;
    ISmartCardConnectionNotifierRef* m_client;
    core::Logger* m_logger;
    std::bitset<3> m_ignored;
    bool m_monitorServiceStopped = false;
    bool m_monitorSessionFinished = false;
    // Taken by the first run only.
    bool m_hasBaseline = false;
    Baseline m_baseline;
};

}  // namespace chipcore::iso7816
