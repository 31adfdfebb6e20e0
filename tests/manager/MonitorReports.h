// The slot monitor's reports as a test sees them: kept in order, waited for with a limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/SlotMonitor.h"

namespace corvex::manager::test {

class MonitorReports : public ISmartCardEventNotifier {
public:
    using Report = std::pair<ReaderState, std::string>;

    void readerEvent(ReaderState state, const std::string& reader) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(state, reader);
        m_cv.notify_all();
    }
    // True once the reports so far satisfy the condition, false after the limit.
    bool waitUntil(const std::function<bool(const std::vector<Report>&)>& done,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return done(m_events); });
    }
    bool waitFor(std::size_t count) {
        return waitUntil([&](const std::vector<Report>& e) { return e.size() >= count; });
    }
    std::vector<Report> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Report> m_events;
};

}  // namespace corvex::manager::test
