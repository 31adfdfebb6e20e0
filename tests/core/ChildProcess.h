// A forked child process running one function, with a byte channel each way so
// that parent and child can take steps in turn. The child's result is its exit
// code; it never returns into the test framework.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>

namespace chipcore::test {

class ChildProcess {
public:
    class Channel {
    public:
        Channel(int in, int out) : in_(in), out_(out) {}
        bool send(char c) const { return ::write(out_, &c, 1) == 1; }
        // The next byte, or 0 when none arrived within the time-out or the peer is gone.
        char receive(int timeoutMs = 10000) const {
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1) return 0;
            char c = 0;
            return ::read(in_, &c, 1) == 1 ? c : 0;
        }

    private:
        int in_;
        int out_;
    };

    explicit ChildProcess(const std::function<int(const Channel&)>& body) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            int rc = body(Channel(down[0], up[1]));
            ::_exit(rc);
        }
        ::close(down[0]);
        ::close(up[1]);
        channel_ = Channel(up[0], down[1]);
        in_ = up[0];
        out_ = down[1];
    }

    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const Channel& channel() const { return channel_; }
    bool send(char c) const { return channel_.send(c); }
    char receive(int timeoutMs = 10000) const { return channel_.receive(timeoutMs); }

    // Exit code, or 128 + signal number when killed.
    int wait() {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, 0);
        } while (r < 0 && errno == EINTR);
        reaped_ = true;
        if (r < 0) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void kill(int sig) const { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int in_ = -1;
    int out_ = -1;
    Channel channel_{-1, -1};
};

// A name no other run or test uses.
inline std::string uniqueName(const std::string& prefix) {
    static int counter = 0;
    std::random_device rd;
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(rd() & 0xFFFFFF);
}

}  // namespace chipcore::test
