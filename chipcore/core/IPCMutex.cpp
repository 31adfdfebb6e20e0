#include "chipcore/core/IPCMutex.h"

namespace chipcore::core {

IPCMutex::IPCMutex(const std::string& name, unsigned int) : name_(name) {
    NamedMutexHandle h = nullptr;
    if (NamedMutex_Create(&h, name_.c_str()) == kNamedMutexOk) handle_ = h;
}

IPCMutex::~IPCMutex() {
    if (handle_ != nullptr) NamedMutex_Destroy(&handle_);
}

bool IPCMutex::lock(unsigned int milliseconds) {
    return handle_ != nullptr && NamedMutex_GetMutex_WithDelay(handle_, milliseconds) == kNamedMutexOk;
}

bool IPCMutex::unlock() {
    return handle_ != nullptr && NamedMutex_ReleaseMutex(handle_) == kNamedMutexOk;
}

int IPCMutex::handles() const {
    const int n = handle_ != nullptr ? NamedMutex_Handles(handle_) : -1;
    return n > 0 ? n : -1;
}

}  // namespace chipcore::core
