#include "chipcore/core/Lock.h"

namespace chipcore::core {

void Lock::initOwnMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

Lock::Lock() : countRef_(&count_), mutexRef_(&mutex_) {
    initOwnMutex();
}

Lock::Lock(Lock* other) : countRef_(&other->count_), mutexRef_(&other->mutex_) {
    initOwnMutex();
    lock();
}

Lock::~Lock() {
    if (*countRef_ != 0) {
        --*countRef_;
        pthread_mutex_unlock(mutexRef_);
    }
    pthread_mutex_destroy(&mutex_);
}

void Lock::lock() {
    pthread_mutex_lock(mutexRef_);
    ++*countRef_;
}

void Lock::unlock() {
    --*countRef_;
    pthread_mutex_unlock(mutexRef_);
}

bool Lock::trylock() {
    if (pthread_mutex_trylock(mutexRef_) != 0) return false;
    ++*countRef_;
    return true;
}

bool Lock::islock() const {
    return *countRef_ > 0;
}

void Lock::initialize() {
    count_ = 0;
    pthread_mutex_destroy(&mutex_);
    initOwnMutex();
}

}  // namespace chipcore::core
