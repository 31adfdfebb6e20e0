// Named recursive inter-process mutex over the NamedMutex_ functions. Recursion
// counts per process, not per thread: threads of one process need their own
// lock around it.
#pragma once

#include <string>

#include "chipcore/core/NamedMutex.h"

namespace chipcore::core {

class IPCMutex {
public:
    // `id` is not used. A failed creation leaves the mutex invalid.
    explicit IPCMutex(const std::string& name, unsigned int id = 0);
    virtual ~IPCMutex();

    IPCMutex(const IPCMutex&) = delete;
    IPCMutex& operator=(const IPCMutex&) = delete;

    bool checkValid() const { return handle_ != nullptr; }
    // True when held within the time-out; false on time-out, error or an invalid mutex.
    bool lock(unsigned int milliseconds);
    // Gives back one level; false when not held by this process or the mutex is invalid.
    bool unlock();
    // Objects open on this mutex machine-wide, this one included (those of
    // processes that died are not counted); -1 when invalid or on failure.
    int handles() const;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    NamedMutexHandle handle_ = nullptr;
};

}  // namespace chipcore::core
