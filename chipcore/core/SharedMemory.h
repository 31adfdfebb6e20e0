// One named POSIX shared-memory region of a fixed size, mapped read-write, seen
// by every process of this user that opens the same name. Writers in several
// processes serialise through their own named mutex. Each object that uses the
// region holds a handle of a named mutex of the region's own (its guard),
// which the kernel gives back when a process dies; the last object to let go
// removes the name. Beside the bytes the region keeps a count of their
// changes, for readers that copy them without taking the writers' mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace chipcore::core {

class IPCMutex;
class Logger;

class SharedMemory {
public:
    static constexpr int kCreated = 0;       // a new region was created, sized and mapped
    static constexpr int kOpened = 1;        // an existing region was opened and mapped
    static constexpr int kCreateFailed = 2;  // creating or sizing failed, the region is not ours, or no guard
    static constexpr int kNotFound = 3;      // no such region (open without create)
    static constexpr int kMapFailed = 4;
    static constexpr int kNotMapped = 5;
    static constexpr int kBadArgument = 6;  // no data, a length of 0, or more than the region holds

    // `id` is not used. With `create` set the region is created or opened at once.
    SharedMemory(const std::string& name, unsigned int id, std::uint64_t size, bool create);
    // Opens at once; creates as well unless `openOnly`. Failures go to `logger` (may be null).
    SharedMemory(bool openOnly, const std::string& name, std::uint64_t size, Logger* logger);
    ~SharedMemory();

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    int createOpen(bool create, Logger* logger = nullptr);
    int create() { return createOpen(true); }
    int open() { return createOpen(false); }
    bool checkValid() const { return descriptor_ != -1 && data_ != nullptr; }

    // Zero-fills the whole region, then copies `length` bytes to its start.
    int write(const unsigned char* data, std::size_t length);
    // Changes of the bytes, counted across processes: odd while one is under
    // way (or a writer died in one), 0 while none was ever counted. A reader
    // that takes no lock reads it before and after looking at the bytes: the
    // same even value both times means it saw one consistent state. write and
    // clear count themselves; a writer that changes the bytes in place
    // (holding the writers' mutex) brackets the change with beginChange and
    // endChange.
    std::uint64_t changes() const;
    void beginChange();
    void endChange();
    // Copies min(region size, length) bytes from the region's start; `length` is not changed.
    int read(unsigned char* destination, const std::size_t& length) const;
    int clear();

    // Start of the region's bytes in this process, null when not mapped.
    unsigned char* address() const { return data_; }
    std::uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }

    // The named mutex whose handles count the users of region `name`.
    static std::string guardName(const std::string& name);

private:
    struct Header;

    int map(bool create);
    void close();

    std::string name_;
    std::string sysName_;  // the system's name of the region, set when it is opened
    std::uint64_t size_;
    int descriptor_ = -1;
    void* mapping_ = nullptr;
    unsigned char* data_ = nullptr;
    bool created_ = false;
    Logger* logger_ = nullptr;
    std::unique_ptr<IPCMutex> guard_;
};

}  // namespace chipcore::core
