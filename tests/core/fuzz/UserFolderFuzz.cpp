// libFuzzer target over the choice of the per-user key folder when what lies in /tmp was planted
// by someone: folders of single processes (with or without their owner file, half made, old or
// new), the fallback series with their "folder" records, files and links under the user's
// names, some of them another user's. Runs as root: each input is read under a user id of its
// own (seteuid), so the folder is chosen again for every input, and every name it plants or
// links to begins with that user's "/tmp/corvex-<uid>", so nothing else in /tmp is touched.
// Whatever was planted, the chosen folder is a private directory of the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chipcore/core/IpcName.h"

namespace {

bool gReady = false;
// User ids of this process's own (another fuzzer process beside it takes others).
uid_t gBase = 0;
uid_t gNext = 0;

// One byte at a time; zeros once the input is used up.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
    // Text for a name (no '/') or a path (no "..").
    std::string text(std::size_t most, bool path = false) {
        std::string out;
        for (std::size_t n = byte() % (most + 1); n > 0 && more(); --n) {
            const char c = static_cast<char>(byte());
            out.push_back(c == '\0' || (c == '/' && !path) || (c == '.' && !out.empty() && out.back() == '.') ? '_' : c);
        }
        return out;
    }
    std::string tail() {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string out;
        for (int i = 0; i < 6; ++i) out.push_back(letters[byte() % (sizeof letters - 1)]);
        return out;
    }
};

// Removes what the input and the library made: the names that begin with the user's folder name
// (not another user's, whose id would go on with a digit).
void wipe(const std::string& primary) {
    const std::string name = primary.substr(5);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, name.size(), name) == 0 && (n.size() == name.size() || !std::isdigit(static_cast<unsigned char>(n[name.size()]))))
            std::filesystem::remove_all(e.path(), ec);
    }
}

// Plants one entry under `path`: a folder (0700 or open), a file, or a link to one of the user's
// names.
void plant(Input& in, const std::string& path, const std::string& primary, uid_t owner, uid_t other) {
    const std::uint8_t how = in.byte();
    switch (how % 5) {
    case 0:
    case 1:
        ::mkdir(path.c_str(), how % 5 == 0 ? 0700 : 0777);
        if (in.byte() & 1) {
            const int fd = ::open((path + "/owner.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
            if (fd >= 0) ::close(fd);
        }
        if (in.byte() & 1) {
            const std::string target = primary + "~" + in.text(24, true);
            if (::symlink(target.c_str(), (path + "/folder").c_str()) == 0) {
                ::lchown((path + "/folder").c_str(), owner, owner);
            }
        }
        break;
    case 2: {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (fd >= 0) ::close(fd);
        break;
    }
    case 3:
        ::symlink((primary + (in.byte() & 1 ? "-" : "~") + in.text(24, true)).c_str(), path.c_str());
        break;
    default:
        ::mkfifo(path.c_str(), 0600);
        break;
    }
    // Another user's, or this user's.
    const uid_t who = (in.byte() & 3) == 0 ? other : owner;
    ::lchown(path.c_str(), who, who);
    const std::string owned = path + "/owner.lock";
    ::lchown(owned.c_str(), who, who);
    // Old enough to count as left half made.
    if (in.byte() & 1) {
        const struct timespec times[2] = {{1, 0}, {1, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "user-folder fuzzer: needs root to take other user ids; inputs are not run\n");
        return 0;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    gBase = gNext = 100000 + static_cast<uid_t>(::getpid() % 100000) * 64;
    gReady = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using chipcore::core::IpcName;
    if (!gReady) return 0;
    Input in{data, size};
    // A user id of its own for every input, and another user beside it.
    const uid_t user = gNext++, other = 0;
    if (gNext == gBase + 64) gNext = gBase;
    const std::string primary = "/tmp/corvex-" + std::to_string(user);
    wipe(primary);
    // The user's runtime folder, when the input gives one.
    const std::string runtime = primary + "~run";
    if (in.byte() & 1) {
        ::mkdir(runtime.c_str(), 0700);
        ::chown(runtime.c_str(), user, user);
        ::mkdir((runtime + "/corvex").c_str(), 0700);
        ::chown((runtime + "/corvex").c_str(), user, user);
    }
    const std::uint8_t count = in.byte() % 24;
    for (std::uint8_t i = 0; i < count && in.more(); ++i) {
        const std::uint8_t kind = in.byte();
        std::string path;
        switch (kind % 5) {
        case 0:
            path = primary;
            break;
        case 1:
            path = primary + "-" + std::to_string(1 + in.byte() % 17);
            break;
        case 2:
            path = primary + "-" + in.tail();
            break;
        case 3:
            path = primary + "." + in.tail();
            break;
        default:
            path = primary + "~" + in.text(32);
            break;
        }
        plant(in, path, primary, user, other);
    }
    if (std::filesystem::exists(runtime)) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (::seteuid(user) == 0) {
        const bool made = IpcName::ensureUserDirectory();
        const std::string folder = IpcName::userDirectory();
        (void)IpcName::userDirectoryNote();
        (void)IpcName::sharedMemoryName("Corvex_ReaderData_Virtual PCD 00 00");
        (void)IpcName::mutexKeyPath("Corvex/reader");
        if (made) {
            // Whatever lay there, the user's folder is a directory of the user closed to others.
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user ||
                (st.st_mode & 077) != 0)
                __builtin_trap();
        }
        IpcName::releaseUserDirectory();
        if (::seteuid(0) != 0) std::abort();
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    wipe(primary);
    return 0;
}
