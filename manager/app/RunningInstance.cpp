/*
 * Passes one request byte and one answer byte between two processes over a stream socket. listen()
 * binds the name and starts the thread that runs serve(), which waits on the socket and on a pipe
 * at once; askToRaise() is the other end and needs no listen() before it. The destructor wakes
 * serve() through the pipe and joins it before closing the descriptors it polls.
 */
#include "manager/app/RunningInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace corvex::manager {

namespace {

constexpr char kRaise = 'R';
constexpr char kDone = 'K';

bool samePeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// The abstract address of the name (a leading NUL, no file).
socklen_t addressOf(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // One byte is kept for the leading NUL; a longer name is cut, identically on both sides.
    const std::size_t n = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), n);
    // Every byte within the length belongs to an abstract name, so it must end with the name:
    // "abc" gives 2 + 1 + 3 = 6 on Linux.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// One byte within the time; false on a time-out, an error or the peer's end.
bool readByte(int fd, char& c, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) != 1) return false;
    return ::read(fd, &c, 1) == 1;
}

}  // namespace

RunningInstance::RunningInstance(std::string home) {
    m_name = "corvex-manager-" + std::to_string(::getuid()) + "-" + std::to_string(std::hash<std::string>{}(home));
}

RunningInstance::~RunningInstance() {
    if (m_thread.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &stop, 1);
        m_thread.join();
    }
    for (int fd : {m_socket, m_stopPipe[0], m_stopPipe[1]})
        if (fd >= 0) ::close(fd);
}

bool RunningInstance::listen(std::function<void()> raise) {
    // A second call keeps the first callback and ignores the new one.
    if (m_socket >= 0) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    const socklen_t length = addressOf(m_name, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
        ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    // Set before the thread starts, because serve() reads both without a lock.
    m_socket = fd;
    m_raise = std::move(raise);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void RunningInstance::serve() {
    for (;;) {
        pollfd p[2] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int peer = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        char request = 0;
        // Peers are served one by one, so a silent one holds up the next for at most these two
        // seconds.
        if (samePeer(peer) && readByte(peer, request, 2000) && request == kRaise) {
            // The callback returns before the answer goes out, so the asking side's true means it
            // has run.
            if (m_raise) m_raise();
            [[maybe_unused]] const ssize_t written = ::write(peer, &kDone, 1);
        }
        ::close(peer);
    }
}

bool RunningInstance::askToRaise() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    const socklen_t length = addressOf(m_name, address);
    char answer = 0;
    const bool done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && samePeer(fd) &&
                      ::write(fd, &kRaise, 1) == 1 && readByte(fd, answer, 5000) && answer == kDone;
    ::close(fd);
    return done;
}

}  // namespace corvex::manager
