#include "chipcore/core/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/Logger.h"

namespace chipcore::core {

// Kept in front of the caller's bytes.
struct SharedMemory::Header {
    std::uint32_t magic;
    std::uint32_t users;  // objects that have the region mapped, machine-wide
    std::uint64_t reserved;
};

namespace {

constexpr std::uint32_t kMagic = 0x434D5348;  // "CMSH"
constexpr unsigned int kGuardTimeoutMs = 10000;

// The named mutex counts recursion per process; threads of one process are
// kept apart here.
std::mutex& processLock() {
    static std::mutex m;
    return m;
}

// Holds the named guard for one bookkeeping step when it can be had.
class GuardScope {
public:
    GuardScope(IPCMutex* guard, Logger* logger, const std::string& name)
        : lock_(processLock()), guard_(guard) {
        held_ = guard_ != nullptr && guard_->lock(kGuardTimeoutMs);
        if (!held_)
            Logger::warning(logger, "SharedMemory %s: attach count kept without its mutex", name.c_str());
    }
    ~GuardScope() {
        if (held_) guard_->unlock();
    }

private:
    std::lock_guard<std::mutex> lock_;
    IPCMutex* guard_;
    bool held_ = false;
};

}  // namespace

std::string SharedMemory::guardName(const std::string& name) {
    return "shm-" + IpcName::safeComponent(name);
}

SharedMemory::SharedMemory(const std::string& name, unsigned int, std::uint64_t size, bool create)
    : name_(name), size_(size) {
    if (create) createOpen(true);
}

SharedMemory::SharedMemory(bool openOnly, const std::string& name, std::uint64_t size, Logger* logger)
    : name_(name), size_(size), logger_(logger) {
    createOpen(!openOnly, logger);
}

SharedMemory::~SharedMemory() {
    close();
}

int SharedMemory::createOpen(bool create, Logger* logger) {
    if (logger != nullptr) logger_ = logger;
    close();
    if (!guard_) guard_ = std::make_unique<IPCMutex>(guardName(name_));
    GuardScope scope(guard_->checkValid() ? guard_.get() : nullptr, logger_, name_);

    const std::string sysName = IpcName::sharedMemoryName(name_);
    created_ = false;
    descriptor_ = shm_open(sysName.c_str(), O_RDWR, 0600);
    if (descriptor_ == -1) {
        if (!create) return kNotFound;
        descriptor_ = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (descriptor_ == -1) {
            Logger::error(logger_, "SharedMemory %s: create failed: %s", name_.c_str(), std::strerror(errno));
            return kCreateFailed;
        }
        created_ = true;
    }

    struct stat st {};
    if (fstat(descriptor_, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        Logger::error(logger_, "SharedMemory %s: region not owned by this user or not private",
                      name_.c_str());
        ::close(descriptor_);
        descriptor_ = -1;
        return create ? kCreateFailed : kNotFound;
    }
    if (size_ > SIZE_MAX - sizeof(Header)) return kCreateFailed;
    const std::uint64_t total = sizeof(Header) + size_;
    // Grow only: other processes may have mapped more than this object asks for.
    if (static_cast<std::uint64_t>(st.st_size) < total &&
        ftruncate(descriptor_, static_cast<off_t>(total)) != 0) {
        Logger::error(logger_, "SharedMemory %s: sizing failed: %s", name_.c_str(), std::strerror(errno));
        return kCreateFailed;
    }
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
    if (p == MAP_FAILED) {
        Logger::error(logger_, "SharedMemory %s: mapping failed: %s", name_.c_str(), std::strerror(errno));
        return kMapFailed;
    }
    mapping_ = p;
    auto* header = static_cast<Header*>(p);
    if (header->magic != kMagic) {
        header->magic = kMagic;
        header->users = 0;
    }
    ++header->users;
    attached_ = true;
    data_ = static_cast<unsigned char*>(p) + sizeof(Header);
    return created_ ? kCreated : kOpened;
}

void SharedMemory::close() {
    if (mapping_ == nullptr && descriptor_ == -1) return;
    GuardScope scope(guard_ && guard_->checkValid() ? guard_.get() : nullptr, logger_, name_);
    bool last = false;
    if (mapping_ != nullptr) {
        if (attached_) {
            auto* header = static_cast<Header*>(mapping_);
            if (header->users > 0) --header->users;
            last = header->users == 0;
        }
        munmap(mapping_, sizeof(Header) + size_);
    } else {
        // Opened but never mapped: remove only a region made here.
        last = created_;
    }
    if (descriptor_ != -1) {
        ::close(descriptor_);
        if (last) shm_unlink(IpcName::sharedMemoryName(name_).c_str());
    }
    descriptor_ = -1;
    mapping_ = nullptr;
    data_ = nullptr;
    attached_ = false;
    created_ = false;
}

int SharedMemory::write(const unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0) return kBadArgument;
    if (data_ == nullptr) return kNotMapped;
    if (length > size_) return kBadArgument;
    std::memset(data_, 0, size_);
    std::memcpy(data_, data, length);
    return 0;
}

int SharedMemory::read(unsigned char* destination, const std::size_t& length) const {
    if (destination == nullptr || length == 0) return kBadArgument;
    if (data_ == nullptr) return kNotMapped;
    std::memcpy(destination, data_, length < size_ ? length : size_);
    return 0;
}

int SharedMemory::clear() {
    if (data_ == nullptr) return kNotMapped;
    std::memset(data_, 0, size_);
    return 0;
}

}  // namespace chipcore::core
