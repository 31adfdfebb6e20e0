#include "chipcore/ui/UIHostBridge.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "chipcore/core/Base64.h"
#include "chipcore/core/GZip.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/Pipe.h"

namespace chipcore::ui {

namespace {

using Bytes = std::vector<uint8_t>;

// Hosts started and not yet reaped, and the last started one. Guarded by
// hostMutex, which is only held for short steps (never across a blocking
// read or wait), so hideGuiDialog can run during an exchange.
std::mutex hostMutex;
int32_t gui_pid = 0;
std::set<pid_t> unreapedHosts;
bool hostStarting = false;      // an exchange is between its start and the host's id
bool interruptPending = false;  // hideGuiDialog(0) came in that window

// One exchange at a time: prompts come from the calling thread and from the
// card watcher.
std::mutex exchangeMutex;

// Erases a byte string's content before it is released or overwritten.
void eraseString(std::string& s) {
    if (!s.empty()) core::detail::zeroize(s.data(), s.size());
}

void assignErasing(std::string& target, const Bytes& source) {
    eraseString(target);
    target.clear();
    target.shrink_to_fit();
    target.assign(source.begin(), source.end());
}

// Base64-decode(zlib-decompress(payload)) into an erasing buffer; false when
// the payload does not decompress.
bool unwrapInto(const Bytes& payload, Bytes& text) {
    Bytes inflated;
    const bool ok = compress::GZip::decompress(payload, inflated);
    if (ok) {
        Bytes decoded = core::Base64::decode(inflated);
        core::secureMove(text, std::move(decoded));
    } else {
        core::secureResize(text, 0, false);
    }
    core::secureErase(inflated);
    return ok;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits for the host to end without reaping it, so that its id stays
// reserved while hideGuiDialog may still signal it; then reaps it and forgets
// it in one step under hostMutex.
void reap(pid_t pid) {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(hostMutex);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    unreapedHosts.erase(pid);
    if (gui_pid == pid) gui_pid = 0;
}

bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r != 0 && errno == EINTR) continue;
        if (r != 0 || info.si_pid != 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder holding the host, or the host itself, could be changed by someone other than
// this user or root; empty when it cannot.
std::string ownerOrModeRefusal(const struct stat& st, bool folder) {
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0) return "owned by uid " + std::to_string(st.st_uid);
    // A root folder open to all but sticky (as /tmp) lets no one else replace what is in it.
    if (folder && st.st_uid == 0 && (st.st_mode & S_ISVTX)) return {};
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "mode " + octal(st.st_mode) + ", writable by group or others";
    return {};
}

std::string parentText(const std::string& dir) {
    const auto slash = dir.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : dir.substr(0, slash);
}

}  // namespace

int openHostProgram(const std::string& path, std::string* why) {
    auto refuse = [&](const std::string& text, int error) {
        if (why) *why = text;
        errno = error;
        return -1;
    };
    if (path.empty() || path[0] != '/') return refuse("not an absolute path", ENOENT);
    const auto slash = path.find_last_of('/');
    const std::string name = path.substr(slash + 1);
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    if (name.empty()) return refuse("no program name", ENOENT);

    int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return refuse("its folder " + dir + " is a symbolic link", EPERM);
        }
        return refuse(std::strerror(error), error);
    }
    // O_PATH: neither read nor run here, so a FIFO or device planted at the name cannot block.
    const int program = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (program < 0) {
        const int error = errno;
        ::close(folder);
        return refuse(std::strerror(error), error);
    }
    struct stat st {};
    std::string refused;
    if (::fstat(program, &st) != 0)
        refused = std::strerror(errno);
    else if (S_ISLNK(st.st_mode))
        refused = "a symbolic link";
    else if (!S_ISREG(st.st_mode))
        refused = "not a regular file";
    else
        refused = ownerOrModeRefusal(st, false);
    // The folders that really hold it, up to the first of root.
    while (refused.empty()) {
        struct stat fs {};
        if (::fstat(folder, &fs) != 0) {
            refused = "folder " + dir + ": " + std::strerror(errno);
            break;
        }
        const std::string folderRefusal = ownerOrModeRefusal(fs, true);
        if (!folderRefusal.empty()) {
            refused = "folder " + dir + " " + folderRefusal;
            break;
        }
        if (fs.st_uid == 0) break;
        const int parent = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            refused = "folder above " + dir + ": " + std::strerror(errno);
            break;
        }
        struct stat ps {};
        const bool top = ::fstat(parent, &ps) == 0 && ps.st_dev == fs.st_dev && ps.st_ino == fs.st_ino;
        ::close(folder);
        folder = parent;
        if (top) break;
        dir = parentText(dir);
    }
    ::close(folder);
    if (!refused.empty()) {
        ::close(program);
        return refuse(refused, EPERM);
    }
    return program;
}

namespace {

// The name under which the checked descriptor itself is run: the host started from it cannot be
// another file put at the program's path after the check. The child resolves it in this
// process's descriptor table, which a process that may not be inspected (not dumpable) or a
// system without /proc does not offer: the path is run then.
std::string runnableName(int program, const std::string& path) {
    if (::prctl(PR_GET_DUMPABLE) != 1) return path;
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(program);
    struct stat viaName {};
    struct stat opened {};
    if (::stat(name.c_str(), &viaName) != 0 || ::fstat(program, &opened) != 0 || viaName.st_dev != opened.st_dev ||
        viaName.st_ino != opened.st_ino)
        return path;
    return name;
}

// Starts the host with posix_spawn (a fork of the threaded application would copy every other
// thread's locks into the child): the pipe ends on its standard input and output, no other
// descriptor of ours, the caught signals and SIGINT at their defaults and the caller's signal
// mask. Returns the spawn error, 0 on success; a host that cannot be started is such an error,
// reported here instead of on the application's standard error.
int spawnHost(const char* path, int inFd, int outFd, const sigset_t& mask, pid_t& child) {
    // Both ends above the standard descriptors first, in case one of them is 0 or 1 itself.
    int in = ::fcntl(inFd, F_DUPFD_CLOEXEC, 3);
    int out = ::fcntl(outFd, F_DUPFD_CLOEXEC, 3);
    int error = in < 0 || out < 0 ? errno : 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction current;
        if (::sigaction(s, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) ||
                            (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || s == SIGINT) sigaddset(&defaults, s);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (error == 0) error = ::posix_spawn_file_actions_init(&actions);
    const bool actionsMade = error == 0;
    if (error == 0) error = ::posix_spawnattr_init(&attributes);
    const bool attributesMade = actionsMade && error == 0;
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &mask);
    if (error == 0) error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0) {
        char empty[] = "";
        char* const argv[] = {empty, nullptr};
        error = ::posix_spawn(&child, path, &actions, &attributes, argv, environ);
    }
    if (attributesMade) ::posix_spawnattr_destroy(&attributes);
    if (actionsMade) ::posix_spawn_file_actions_destroy(&actions);
    closeFd(in);
    closeFd(out);
    return error;
}

// The parent's side of one exchange: closes its pipe ends, and ends and reaps
// the host on every way out unless the exchange hands it back.
struct Exchange {
    int fromHost = -1;  // read end of pipe_gui_main
    int toHost = -1;    // write end of pipe_main_gui
    pid_t host = 0;
    bool settled = false;

    ~Exchange() {
        closeFd(toHost);
        closeFd(fromHost);
        if (host > 0 && !settled) {
            ::kill(host, SIGKILL);
            reap(host);
        }
        std::lock_guard<std::mutex> lock(hostMutex);
        hostStarting = false;
        interruptPending = false;
    }

    // A result of -1 after the start: the host sees the end of its input and
    // is given a moment to end; one that stays is killed.
    int32_t fail() {
        closeFd(toHost);
        closeFd(fromHost);
        if (host > 0) {
            if (!endsWithin(host, std::chrono::seconds(2))) ::kill(host, SIGKILL);
            reap(host);
        }
        settled = true;
        return -1;
    }

    // The request was delivered: the host ends by itself.
    int32_t finish(bool wait) {
        closeFd(toHost);
        closeFd(fromHost);
        if (wait && host > 0) reap(host);
        settled = true;
        return 0;
    }
};

}  // namespace

bool handshakeMatches(const Bytes& text) {
    // The parser would end the text at a NUL byte and leave the rest unread.
    for (const uint8_t c : text)
        if (c == 0) return false;
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (doc.is_discarded()) return false;
    std::string answer;
    if (doc.is_object()) {
        const auto cmd = doc.find("cmd");
        if (cmd != doc.end()) {
            if (!cmd->is_string()) return false;
            answer = cmd->get<std::string>();
        }
    }
    return answer.size() == sizeof kHandshakeAnswer - 1 &&
           std::memcmp(answer.data(), kHandshakeAnswer, answer.size()) == 0;
}

int32_t executeGuiCommand(std::string hostPath, const std::vector<uint8_t>& request, std::string& reply,
                          bool wait, int32_t* pid, const std::function<void(int32_t)>& onStarted, std::string* why) {
    std::lock_guard<std::mutex> serial(exchangeMutex);
    if (hostPath.empty() || hostPath[0] != '/') {
        if (why) *why = "not an absolute path";
        errno = ENOENT;
        return -1;
    }
    // Held until the exchange ends: a host that is a script reads itself through its name.
    struct Program {
        int fd;
        ~Program() {
            if (fd >= 0) ::close(fd);
        }
    } const program{openHostProgram(hostPath, why)};
    if (program.fd < 0) return -1;
    const std::string runnable = runnableName(program.fd, hostPath);

    int pipe_gui_main[2];
    int pipe_main_gui[2];
    if (::pipe2(pipe_gui_main, O_CLOEXEC) != 0) return -1;
    if (::pipe2(pipe_main_gui, O_CLOEXEC) != 0) {
        ::close(pipe_gui_main[0]);
        ::close(pipe_gui_main[1]);
        return -1;
    }
    Exchange ex;
    ex.fromHost = pipe_gui_main[0];
    ex.toHost = pipe_main_gui[1];
    int childIn = pipe_main_gui[0];
    int childOut = pipe_gui_main[1];
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        hostStarting = true;
        interruptPending = false;
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    pid_t child = -1;
    const int spawnError = spawnHost(runnable.c_str(), childIn, childOut, mask, child);
    if (spawnError != 0) {
        child = -1;
        if (why) *why = std::strerror(spawnError);
    }
    closeFd(childIn);
    closeFd(childOut);
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        gui_pid = child > 0 ? child : -1;
        hostStarting = false;
        if (child > 0) {
            unreapedHosts.insert(child);
            if (interruptPending) ::kill(child, SIGINT);
        }
        interruptPending = false;
    }
    if (child < 0) {
        errno = spawnError;
        return -1;
    }
    ex.host = child;
    if (onStarted) onStarted(child);

    // Handshake.
    int32_t result;
    Bytes frame;
    Bytes text;
    if (core::Pipe::readMessage(ex.fromHost, frame) < 1 || !unwrapInto(frame, text) || text.empty() ||
        !handshakeMatches(text)) {
        result = ex.fail();
    } else if (core::Pipe::writeMessage(ex.toHost, request) < 1) {
        result = ex.fail();
    } else {
        core::secureResize(frame, 0, false);
        if (core::Pipe::readMessage(ex.fromHost, frame) >= 1) {
            Bytes unwrapped;
            unwrapInto(frame, unwrapped);
            assignErasing(reply, unwrapped);
            core::secureErase(unwrapped);
        }
        result = ex.finish(wait);
    }
    core::secureErase(frame);
    core::secureErase(text);
    if (pid) *pid = child;
    return result;
}

std::vector<uint8_t> wrapUIPayload(const std::string& text) {
    std::string base64 = core::Base64::encode(text);
    Bytes characters(base64.begin(), base64.end());
    eraseString(base64);
    Bytes compressed;
    if (!compress::GZip::compress(characters, compressed)) compressed.clear();
    core::secureErase(characters);
    return compressed;
}

std::string unwrapUIPayload(const std::vector<uint8_t>& payload) {
    Bytes text;
    unwrapInto(payload, text);
    std::string out(text.begin(), text.end());
    core::secureErase(text);
    return out;
}

int32_t hideGuiDialog(int32_t pid) {
    if (pid < 0) return pid;
    std::lock_guard<std::mutex> lock(hostMutex);
    pid_t target = pid;
    if (pid == 0) {
        if (hostStarting) {
            interruptPending = true;
            return 0;
        }
        if (gui_pid <= 0 || !unreapedHosts.count(gui_pid)) return 0;
        target = gui_pid;
    } else if (!unreapedHosts.count(target)) {
        errno = ESRCH;
        return -1;
    }
    // A host left to the caller to reap may have been reaped there already;
    // its id may then belong to another process.
    siginfo_t info;
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(target), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        unreapedHosts.erase(target);
        if (gui_pid == target) gui_pid = 0;
        if (pid == 0) return 0;
        errno = ESRCH;
        return -1;
    }
    return ::kill(target, SIGINT);
}

}  // namespace chipcore::ui
