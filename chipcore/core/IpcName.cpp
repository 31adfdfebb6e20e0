#include "chipcore/core/IpcName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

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

std::string IpcName::userDirectory() {
    return "/tmp/corvex-" + std::to_string(geteuid());
}

bool IpcName::ensureUserDirectory() {
    const std::string dir = userDirectory();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::string IpcName::mutexKeyPath(std::string_view name) {
    return userDirectory() + "/" + safeComponent(name);
}

std::string IpcName::sharedMemoryName(std::string_view name) {
    return "/corvex-" + std::to_string(geteuid()) + "-" + safeComponent(name);
}

}  // namespace chipcore::core
