// What a forked library process leaves for the test: unlinked scratch files for its output and
// its report, read back from the start once it ended; and the run of a command of the shell.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace corvex::test {

// An open, already unlinked file under /tmp; -1 when none could be made.
inline int scratchFile() {
    char name[] = "/tmp/corvex-child-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::unlink(name);
    return fd;
}

inline std::string readFd(int fd) {
    std::string out;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// The exit status of a command of the shell; its output (both streams) in output.
inline int shell(const std::string& command, std::string& output) {
    FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) output += buffer;
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvex::test
