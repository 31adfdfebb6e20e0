// A fuzz input as the bytes a process reads from a pipe: the read end of a pipe that holds the
// input (cut to what fits into the pipe at once) and whose writer has gone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace fuzzpipe {

// The read end; the caller closes it. size is cut to what was written.
inline int readEndOf(const uint8_t* data, std::size_t& size) {
    if (size > 60000) size = 60000;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fds[1], data + written, size - written);
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    return fds[0];
}

}  // namespace fuzzpipe
