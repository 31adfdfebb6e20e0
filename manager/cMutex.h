// A recursive, counted mutex; constructed on another cMutex it is a scoped lock of that one.
#pragma once

#include <atomic>
#include <mutex>

namespace corvex::manager {

class cMutex {
public:
    cMutex() = default;
    // Locks the other mutex for this object's lifetime.
    explicit cMutex(cMutex* other) : m_scoped(other) {
        if (m_scoped) m_scoped->lock();
    }
    cMutex(const cMutex&) = delete;
    cMutex& operator=(const cMutex&) = delete;
    ~cMutex() {
        if (m_scoped) m_scoped->unlock();
    }

    void lock() {
        m_mutex.lock();
        ++m_count;
    }
    void unlock() {
        --m_count;
        m_mutex.unlock();
    }
    // True while anyone holds the lock.
    bool islock() const { return m_count.load() > 0; }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_count{0};
    cMutex* m_scoped = nullptr;
};

}  // namespace corvex::manager
