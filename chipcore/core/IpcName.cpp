#include "chipcore/core/IpcName.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <vector>

#include "chipcore/core/FileSystem.h"
#include "chipcore/core/SafeFile.h"

namespace chipcore::core {

namespace {

bool passes(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

struct UserDirectory {
    bool chosen = false;
    uid_t uid = 0;
    std::string path;
    std::string note;
    // A folder made for this process alone: the process that made it removes it when done, and
    // holds a lock on its owner file meanwhile, so that a later process can tell it is left over.
    bool own = false;
    pid_t maker = 0;
    int ownerFd = -1;
    // This process's own folder was removed (finalisation): its name is still answered, but nothing
    // is made again until a caller asks for the folder to exist.
    bool released = false;
};

void (*gStepHook)(const char*) = nullptr;

void step(const char* name) {
    if (gStepHook != nullptr) gStepHook(name);
}

std::mutex gUserDirectoryMutex;
UserDirectory gUserDirectory;

std::mutex& userDirectoryMutex() {
    static const bool forkHandlers = [] {
        pthread_atfork([] { gUserDirectoryMutex.lock(); }, [] { gUserDirectoryMutex.unlock(); },
                       [] { new (&gUserDirectoryMutex) std::mutex; });
        return true;
    }();
    (void)forkHandlers;
    return gUserDirectoryMutex;
}

// The runtime directory of the session, when it is a private directory of this user.
std::string runtimeDirectory() {
    const char* value = secure_getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return {};
    struct stat st {};
    if (lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return {};
    return value;
}

// Fallback folders "/tmp/corvex-<euid>-<n>" after the default one. The first of them that is a
// folder of this user is where every process of the user goes, whatever its environment: one
// made by a process with a runtime directory holds a link kRecord to "corvex" in that directory,
// and then the processes all go there.
constexpr int kFallbacks = 16;
constexpr const char* kRecord = "folder";
// In a folder of one process: the file whose lock that process holds. No key file has a '.'.
constexpr const char* kOwnerFile = "owner.lock";
// A folder of one process without its owner file this long after it was made was left half made.
constexpr time_t kUnfinishedSeconds = 60;

std::string fallback(const std::string& primary, int n) { return primary + "-" + std::to_string(n); }

// An existing directory of this user (closed to others when it was not); nothing is made.
bool existingPrivate(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           SafeFile::privateDirectory(path);
}

// Where the fallback folder's record sends the user's processes; empty without a usable one.
std::string recorded(const std::string& folder) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink((folder + "/" + kRecord).c_str(), buffer, sizeof buffer - 1);
    if (n <= 0 || buffer[0] != '/') return {};
    const std::string target(buffer, static_cast<std::size_t>(n));
    const std::string parent = target.substr(0, target.rfind('/'));
    struct stat st {};
    if (parent.empty() || lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return SafeFile::privateDirectory(target) ? target : std::string{};
}

// Makes the first free fallback folder, recording `target` in it when not empty; the folder
// appears whole (renamed into place) and never replaces one. False when every name is taken.
bool makeFallback(const std::string& primary, const std::string& target) {
    for (int n = 1; n <= kFallbacks; ++n) {
        const std::string candidate = fallback(primary, n);
        struct stat st {};
        if (lstat(candidate.c_str(), &st) == 0) {
            if (st.st_uid == geteuid() && S_ISDIR(st.st_mode)) return true;  // another process of the user came first
            continue;
        }
        if (target.empty()) {
            if (mkdir(candidate.c_str(), 0700) == 0 || errno == EEXIST) return true;
            continue;
        }
        std::string staging = primary + ".XXXXXX";
        if (mkdtemp(staging.data()) == nullptr) return false;
        const bool linked = symlink(target.c_str(), (staging + "/" + kRecord).c_str()) == 0;
        if (linked && renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        const int error = errno;
        FileSystem::deleteDirectory(staging);
        if (!linked) return mkdir(candidate.c_str(), 0700) == 0 || errno == EEXIST;
        if (error == EEXIST) return true;
    }
    return false;
}

// Whether a process of this user other than this one may use the folder: one that was running
// when the folder was made (a folder of one process is used by the process that made it, and by
// its forked children, which start after it). Also when the process table cannot be read.
bool mayBeInUse(const struct stat& folder) {
    long long boot = -1;
    {
        std::ifstream stat("/proc/stat");
        for (std::string key; stat >> key;) {
            if (key == "btime") {
                stat >> boot;
                break;
            }
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR* d = opendir("/proc");
    if (boot < 0 || ticks <= 0 || d == nullptr) {
        if (d != nullptr) closedir(d);
        return true;
    }
    bool inUse = false;
    const std::string self = std::to_string(getpid());
    while (const dirent* e = readdir(d)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        uid_t effective = 0;
        bool known = false;
        std::ifstream status("/proc/" + pid + "/status");
        for (std::string line; std::getline(status, line);) {
            unsigned long real = 0, eff = 0;
            if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &eff) == 2) {
                effective = static_cast<uid_t>(eff);
                known = true;
                break;
            }
        }
        if (!known || effective != geteuid()) continue;
        std::ifstream statFile("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;  // ended meanwhile
        // Field 22, the start in clock ticks since boot; the fields after the name start at 3.
        std::size_t at = close + 1;
        int field = 2;
        unsigned long long start = 0;
        bool found = false;
        while (at < text.size()) {
            while (at < text.size() && text[at] == ' ') ++at;
            const std::size_t end = text.find(' ', at);
            if (++field == 22) {
                start = std::strtoull(text.c_str() + at, nullptr, 10);
                found = true;
                break;
            }
            if (end == std::string::npos) break;
            at = end;
        }
        // The boot time is whole seconds: a second of margin.
        if (!found || boot + static_cast<long long>(start / static_cast<unsigned long long>(ticks)) <=
                          static_cast<long long>(folder.st_ctime) + 1) {
            inUse = true;
            break;
        }
    }
    closedir(d);
    return inUse;
}

// Removes the folders of single processes of this user that have ended (their owner file is not
// locked any more), the half-made folders of processes that ended before renaming theirs into
// place, and a folder of one process without an owner file (an earlier version's) once no
// process can be using it.
void removeLeftFolders(const std::string& primary) {
    const std::string base = primary.substr(primary.rfind('/') + 1);
    const std::string prefix = base + "-", staging = base + ".";
    const std::string parent = primary.substr(0, primary.rfind('/'));
    DIR* d = opendir(parent.c_str());
    if (d == nullptr) return;
    std::vector<std::string> left;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // mkdtemp's six characters; the fallback series has at most two digits.
        const bool own = name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
        const bool half = name.size() == staging.size() + 6 && name.compare(0, staging.size(), staging) == 0;
        if (!own && !half) continue;
        const std::string path = parent + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
        const int fd = open((path + "/" + kOwnerFile).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (half) {
            // It lives for moments while its maker runs; its owner file may not be locked yet.
            const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) close(fd);
            if (!held && time(nullptr) - st.st_mtime > kUnfinishedSeconds) left.push_back(path);
            continue;
        }
        if (fd < 0) {
            if (errno == ENOENT && !mayBeInUse(st)) left.push_back(path);
            continue;
        }
        // A folder appears under this name with its owner file locked: a lock taken here means
        // its owner ended. Held while removing: a second process that looks meanwhile leaves it alone.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) FileSystem::deleteDirectory(path);
        close(fd);
    }
    closedir(d);
    for (const std::string& path : left) FileSystem::deleteDirectory(path);
}

// Six characters of a temporary name.
std::string randomTail() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[6] = {};
    if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        const auto seed = static_cast<std::uint64_t>(getpid()) ^ static_cast<std::uint64_t>(clock());
        for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(seed >> (8 * i));
    }
    std::string tail;
    for (unsigned char c : raw) tail.push_back(letters[c % (sizeof letters - 1)]);
    return tail;
}

// A folder of this process alone, its owner file locked; false when none could be made. It is
// made and locked under a staging name and then renamed: under its own name it is never without
// its owner's lock, so another process never takes it for one left over.
bool makeOwn(UserDirectory& d, const std::string& primary) {
    std::string staging = primary + ".XXXXXX";
    if (mkdtemp(staging.data()) == nullptr) return false;
    step("staged");
    const int fd = open((staging + "/" + kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    step("owner-made");
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) close(fd);
        FileSystem::deleteDirectory(staging);
        return false;
    }
    step("locked");
    for (int tries = 0; tries < 16; ++tries) {
        const std::string path = primary + "-" + randomTail();
        if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            step("renamed");
            d.path = path;
            d.own = true;
            d.maker = getpid();
            d.ownerFd = fd;
            return true;
        }
        if (errno != EEXIST) break;
    }
    close(fd);
    FileSystem::deleteDirectory(staging);
    return false;
}

// Lets go of a folder of this process alone; the process that made it removes it.
void release(UserDirectory& d) {
    if (d.own && d.maker == getpid() && d.uid == geteuid()) FileSystem::deleteDirectory(d.path);
    if (d.ownerFd >= 0) close(d.ownerFd);
    d = UserDirectory{};
}

// Called with the mutex held.
void choose(UserDirectory& d) {
    release(d);
    d.uid = geteuid();
    const std::string primary = IpcName::defaultUserDirectory();
    std::string why;
    if (SafeFile::privateDirectory(primary, &why)) {
        d.path = primary;
        d.chosen = true;
        return;
    }
    d.note = "the key folder " + primary + " is refused (" + why + ")";
    removeLeftFolders(primary);
    // Looked up again after making one: another process of the user may have made one first.
    for (int round = 0; round < 4 && d.path.empty(); ++round) {
        for (int n = 1; n <= kFallbacks; ++n) {
            const std::string candidate = fallback(primary, n);
            if (!existingPrivate(candidate)) continue;
            const std::string target = recorded(candidate);
            d.path = target.empty() ? candidate : target;
            break;
        }
        if (!d.path.empty()) break;
        const std::string runtime = runtimeDirectory();
        const std::string mine =
            !runtime.empty() && SafeFile::privateDirectory(runtime + "/corvex") ? runtime + "/corvex" : std::string{};
        if (!makeFallback(primary, mine)) break;
    }
    // Every one of the series is taken by someone else: a folder of this process alone.
    if (d.path.empty() && !makeOwn(d, primary)) {
        d.note += "; no private folder could be made";
        d.path = primary;
        return;
    }
    d.note += ": " + d.path + " is used instead";
    d.chosen = true;
}

}  // namespace

std::string IpcName::safeComponent(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (passes(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    if (out.size() > kMaxComponent) {
        char tail[18];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
        std::size_t cut = kMaxComponent - 17;
        // Do not split an escape sequence.
        if (out[cut - 1] == '%')
            cut -= 1;
        else if (out[cut - 2] == '%')
            cut -= 2;
        out.resize(cut);
        out += tail;
    }
    return out;
}

std::string IpcName::defaultUserDirectory() {
    return "/tmp/corvex-" + std::to_string(geteuid());
}

std::string IpcName::userDirectory() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (gUserDirectory.released && gUserDirectory.uid == geteuid()) return gUserDirectory.path;
    if (!gUserDirectory.chosen || gUserDirectory.uid != geteuid()) choose(gUserDirectory);
    return gUserDirectory.path;
}

std::string IpcName::userDirectoryNote() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (gUserDirectory.released && gUserDirectory.uid == geteuid()) return gUserDirectory.note;
    if (!gUserDirectory.chosen || gUserDirectory.uid != geteuid()) choose(gUserDirectory);
    return gUserDirectory.note;
}

bool IpcName::userDirectoryShared() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (gUserDirectory.released && gUserDirectory.uid == geteuid()) return false;
    if (!gUserDirectory.chosen || gUserDirectory.uid != geteuid()) choose(gUserDirectory);
    return !gUserDirectory.own;
}

void IpcName::releaseUserDirectory() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (!gUserDirectory.own) return;
    // What still closes after this (a named mutex destroyed at unload) finds no folder, and
    // makes none.
    const std::string path = gUserDirectory.path;
    release(gUserDirectory);
    gUserDirectory.uid = geteuid();
    gUserDirectory.path = path;
    gUserDirectory.released = true;
}

void IpcName::setStepHook(void (*hook)(const char* step)) { gStepHook = hook; }

bool IpcName::ensureUserDirectory() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (gUserDirectory.chosen && gUserDirectory.uid == geteuid() &&
        SafeFile::privateDirectory(gUserDirectory.path))
        return true;
    // Not chosen yet, another user id, or the chosen one went away or was replaced.
    choose(gUserDirectory);
    if (gUserDirectory.chosen) return true;
    errno = EPERM;
    return false;
}

std::string IpcName::mutexKeyPath(std::string_view name) {
    return userDirectory() + "/" + safeComponent(name);
}

std::string IpcName::sharedMemoryName(std::string_view name) {
    std::string prefix = "/corvex-" + std::to_string(geteuid()) + "-";
    const std::string folder = userDirectory();
    if (folder != defaultUserDirectory()) {
        // Regions counted by the guards of another folder are other regions. A component never
        // starts with '~', so these names meet none of the default folder's.
        char tag[20];
        std::snprintf(tag, sizeof tag, "~%016llx~", static_cast<unsigned long long>(fnv1a(folder)));
        prefix += tag;
    }
    return prefix + safeComponent(name);
}

}  // namespace chipcore::core
