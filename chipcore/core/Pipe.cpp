#include "chipcore/core/Pipe.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::core {

namespace {

bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Reads exactly n bytes; false on end of file or an error.
bool readAll(int fd, uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t r = ::read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= static_cast<std::size_t>(r);
        } else if (r == 0) {
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, iovec* iov, int count) {
    while (count) {
        const ssize_t r = ::writev(fd, iov, count);
        if (r < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT)) continue;
            return false;
        }
        std::size_t done = static_cast<std::size_t>(r);
        while (count && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

// Keeps a write to a pipe without reader from raising SIGPIPE: the signal is
// blocked on this thread for the write, and one it caused is taken off the
// pending set before the old mask comes back.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0) m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        m_blocked = pthread_sigmask(SIG_BLOCK, &m_set, &m_old) == 0;
    }
    ~SigpipeGuard() {
        if (!m_blocked) return;
        if (m_broken && !m_wasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void noteBroken() { m_broken = true; }

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_blocked = false;
    bool m_wasPending = false;
    bool m_broken = false;
};

}  // namespace

int Pipe::writeMessage(int fd, const std::vector<uint8_t>& payload) {
    if (payload.size() > kMaxPayload) return -1;
    const uint32_t n = static_cast<uint32_t>(payload.size());
    uint8_t header[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    iovec iov[2] = {{header, sizeof header}, {const_cast<uint8_t*>(payload.data()), payload.size()}};
    bool ok;
    int err = 0;
    {
        SigpipeGuard guard;
        ok = writeAll(fd, iov, n ? 2 : 1);
        if (!ok) {
            err = errno;
            if (err == EPIPE) guard.noteBroken();
        }
    }
    if (!ok) errno = err;
    return ok ? static_cast<int>(n) : -1;
}

int Pipe::readMessage(int fd, std::vector<uint8_t>& payload) {
    uint8_t header[4];
    if (!readAll(fd, header, sizeof header)) return -1;
    const uint32_t n = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                       (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    if (n > kMaxPayload) return -1;
    secureErase(payload);
    secureResize(payload, n, false);
    if (n && !readAll(fd, payload.data(), n)) return -1;
    return static_cast<int>(n);
}

int Pipe::setBinaryMode(FILE*) {
    return 0;
}

}  // namespace chipcore::core
