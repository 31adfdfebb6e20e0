#include "chipcore/core/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/Logger.h"

namespace chipcore::core {

// Kept in front of the caller's bytes (the users are counted by the guard):
// the count of changes, read and written atomically by every process.
struct SharedMemory::Header {
    std::uint32_t magic;
    std::uint32_t unused;
    std::uint64_t changes;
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
            Logger::warning(logger, "SharedMemory %s: users counted without holding its mutex", name.c_str());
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
    // Every object that uses the region holds a handle of its guard; the
    // kernel takes back the handles of a process that dies.
    guard_ = std::make_unique<IPCMutex>(guardName(name_));
    if (!guard_->checkValid()) {
        Logger::error(logger_, "SharedMemory %s: no mutex to count its users", name_.c_str());
        guard_.reset();
        return kCreateFailed;
    }
    int rc;
    {
        GuardScope scope(guard_.get(), logger_, name_);
        rc = map(create);
    }
    if (rc != kCreated && rc != kOpened) close();
    return rc;
}

int SharedMemory::map(bool create) {
    // Named once: close removes the name this region was opened under.
    sysName_ = IpcName::sharedMemoryName(name_);
    const std::string& sysName = sysName_;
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
    if (header->magic != kMagic) header->magic = kMagic;
    data_ = static_cast<unsigned char*>(p) + sizeof(Header);
    return created_ ? kCreated : kOpened;
}

// The name goes with the last user: no other object of any process holds a
// handle of the guard. A region that was opened (ours, checked) but could not
// be sized or mapped is removed the same way when nobody else uses it.
void SharedMemory::close() {
    if (!guard_) return;
    {
        GuardScope scope(guard_.get(), logger_, name_);
        if (mapping_ != nullptr) munmap(mapping_, sizeof(Header) + size_);
        if (descriptor_ != -1) {
            ::close(descriptor_);
            if (guard_->handles() == 1) shm_unlink(sysName_.c_str());
        }
    }
    descriptor_ = -1;
    mapping_ = nullptr;
    data_ = nullptr;
    created_ = false;
    guard_.reset();
}

namespace {

std::atomic_ref<std::uint64_t> changeCount(void* mapping, std::size_t offset) {
    static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
    return std::atomic_ref<std::uint64_t>(
        *reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(mapping) + offset));
}

}  // namespace

std::uint64_t SharedMemory::changes() const {
    if (mapping_ == nullptr) return 0;
    // What a reader saw of the bytes before this call is ordered before the count it compares.
    std::atomic_thread_fence(std::memory_order_acquire);
    return changeCount(mapping_, offsetof(Header, changes)).load(std::memory_order_acquire);
}

void SharedMemory::beginChange() {
    if (mapping_ == nullptr) return;
    auto count = changeCount(mapping_, offsetof(Header, changes));
    const std::uint64_t n = count.load(std::memory_order_relaxed);
    // Odd: a change under way. A writer that died in one left it odd already.
    count.store(n + ((n & 1) != 0 ? 2 : 1), std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void SharedMemory::endChange() {
    if (mapping_ == nullptr) return;
    auto count = changeCount(mapping_, offsetof(Header, changes));
    const std::uint64_t n = count.load(std::memory_order_relaxed);
    if ((n & 1) != 0) count.store(n + 1, std::memory_order_release);
}

int SharedMemory::write(const unsigned char* data, std::size_t length) {
    if (data == nullptr || length == 0) return kBadArgument;
    if (data_ == nullptr) return kNotMapped;
    if (length > size_) return kBadArgument;
    beginChange();
    std::memset(data_, 0, size_);
    std::memcpy(data_, data, length);
    endChange();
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
    beginChange();
    std::memset(data_, 0, size_);
    endChange();
    return 0;
}

}  // namespace chipcore::core
