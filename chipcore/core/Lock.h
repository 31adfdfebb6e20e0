// Recursive mutex inside one process. The second form is a scoped guard that
// takes another Lock at construction and gives back that one level when it ends.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace chipcore::core {

class Lock {
public:
    Lock();
    // Guard: takes `other` at once (one counted level) and releases it on destruction.
    explicit Lock(Lock* other);
    virtual ~Lock();

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock();
    void unlock();
    // True and one more level when the mutex was free or already held by this thread.
    bool trylock();
    // Advisory: read without locking.
    bool islock() const;
    // Resets the own count and mutex; only for a lock nobody holds.
    void initialize();

private:
    void initOwnMutex();

    std::int16_t count_ = 0;
    std::int16_t* countRef_;
    pthread_mutex_t mutex_;
    pthread_mutex_t* mutexRef_;
};

}  // namespace chipcore::core
