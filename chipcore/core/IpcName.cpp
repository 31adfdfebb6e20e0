#include "chipcore/core/IpcName.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>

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
};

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

// Fallback folders "/tmp/corvex-<euid>-<n>" tried in this order after the runtime directory:
// every process of the user walks the same series and stops at the same first private folder of
// its own, so they share one folder (its key files, mutexes and shared memory).
constexpr int kFallbacks = 16;

// Called with the mutex held.
void choose(UserDirectory& d) {
    d = UserDirectory{};
    d.uid = geteuid();
    const std::string primary = IpcName::defaultUserDirectory();
    std::string why;
    if (SafeFile::privateDirectory(primary, &why)) {
        d.path = primary;
        d.chosen = true;
        return;
    }
    d.note = "the key folder " + primary + " is refused (" + why + ")";
    const std::string runtime = runtimeDirectory();
    if (!runtime.empty() && SafeFile::privateDirectory(runtime + "/corvex")) {
        d.path = runtime + "/corvex";
    } else {
        for (int n = 1; n <= kFallbacks && d.path.empty(); ++n) {
            const std::string candidate = primary + "-" + std::to_string(n);
            if (SafeFile::privateDirectory(candidate)) d.path = candidate;
        }
        if (d.path.empty()) {
            // Every one of the series is taken by someone else: a folder of this process alone.
            std::string temp = primary + "-XXXXXX";
            if (mkdtemp(temp.data()) == nullptr) {
                d.note += "; no private folder could be made";
                d.path = primary;
                return;
            }
            d.path = temp;
        }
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
    if (!gUserDirectory.chosen || gUserDirectory.uid != geteuid()) choose(gUserDirectory);
    return gUserDirectory.path;
}

std::string IpcName::userDirectoryNote() {
    std::lock_guard<std::mutex> lock(userDirectoryMutex());
    if (!gUserDirectory.chosen || gUserDirectory.uid != geteuid()) choose(gUserDirectory);
    return gUserDirectory.note;
}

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
