// What a forked library process leaves for the test: unlinked scratch files for its output and
// its report, read back from the start once it ended.
#pragma once

#include <stdlib.h>
#include <unistd.h>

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

}  // namespace corvex::test
