#include "chipcore/core/MarkFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "chipcore/core/IpcName.h"

namespace chipcore::core {

namespace {

constexpr std::uint8_t kTag[8] = {'C', 'v', 'x', 'M', 'a', 'r', 'k', '1'};

std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

MarkFile::MarkFile(std::string name) : m_name(std::move(name)) {}

std::string MarkFile::path() const { return IpcName::userDirectory() + "/" + m_name; }

bool MarkFile::read(const Key& key, const Mark& fresh, Mark& out) const { return step(key, fresh, false, out); }

bool MarkFile::write(const Key& key, const Mark& mark) const {
    Mark out;
    if (step(key, mark, true, out)) return true;
    // The old mark must not stay: without the file, every key reads as moved.
    ::unlink(path().c_str());
    return false;
}

void MarkFile::apply(std::vector<std::uint8_t>& bytes, const Key& key, const Mark& mark, bool replace, Mark& out) {
    std::uint64_t steps = 0;
    if (bytes.size() == kFileBytes && std::memcmp(bytes.data(), kTag, sizeof kTag) == 0) {
        steps = load(bytes.data() + sizeof kTag);
    } else {
        bytes.assign(kFileBytes, 0);
        std::memcpy(bytes.data(), kTag, sizeof kTag);
    }
    std::uint8_t* const table = bytes.data() + kHeaderBytes;
    // A count at its end would come round to 0 (a free entry's): it starts again, every entry
    // kept counting as used at its first step.
    if (steps == UINT64_MAX) {
        steps = 1;
        for (std::size_t i = 0; i < kEntries; ++i) {
            std::uint8_t* used = table + i * kEntryBytes + kKeyBytes + kMarkBytes;
            if (load(used) != 0) store(used, steps);
        }
    }
    ++steps;
    store(bytes.data() + sizeof kTag, steps);
    std::uint8_t* found = nullptr;
    std::uint8_t* oldest = nullptr;
    for (std::size_t i = 0; i < kEntries && !found; ++i) {
        std::uint8_t* entry = table + i * kEntryBytes;
        const std::uint64_t used = load(entry + kKeyBytes + kMarkBytes);
        if (used != 0 && std::memcmp(entry, key.data(), kKeyBytes) == 0) found = entry;
        else if (!oldest || used < load(oldest + kKeyBytes + kMarkBytes)) oldest = entry;
    }
    std::uint8_t* entry = found ? found : oldest;
    if (!found) std::memcpy(entry, key.data(), kKeyBytes);
    if (!found || replace) std::memcpy(entry + kKeyBytes, mark.data(), kMarkBytes);
    store(entry + kKeyBytes + kMarkBytes, steps);
    std::memcpy(out.data(), entry + kKeyBytes, kMarkBytes);
}

bool MarkFile::step(const Key& key, const Mark& mark, bool replace, Mark& out) const {
    // A folder of this process alone would keep marks no other process sees.
    if (!IpcName::ensureUserDirectory() || !IpcName::userDirectoryShared()) return false;
    const std::string file = path();
    const Descriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid() ||
        (held.st_mode & 077) != 0)
        return false;
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return false;
    // Removed or replaced before the lock was had: its marks are nobody's any more.
    struct stat named {};
    if (::fstatat(AT_FDCWD, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return false;
    std::vector<std::uint8_t> bytes(kFileBytes + 1);
    ssize_t n;
    do n = ::pread(fd.get(), bytes.data(), bytes.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    bytes.resize(static_cast<std::size_t>(n));
    const bool longer = bytes.size() > kFileBytes;
    apply(bytes, key, mark, replace, out);
    std::size_t done = 0;
    bool written = true;
    while (written && done < bytes.size()) {
        const ssize_t w = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) written = false;
        else done += static_cast<std::size_t>(w);
    }
    if (written && longer && ::ftruncate(fd.get(), static_cast<off_t>(kFileBytes)) != 0) written = false;
    // A table not written whole may keep a mark that had to move: the file goes (still under the
    // lock, and still the one named), so every key reads as moved.
    if (!written) ::unlink(file.c_str());
    return written;
}

}  // namespace chipcore::core
