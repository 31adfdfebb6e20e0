// Reads one input as the UI host writes to the library: length-framed messages on a pipe, each
// payload unwrapped as a reply and read as the host's handshake. Shared by the libFuzzer target
// and the corpus replay test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chipcore/core/GZip.h"
#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"

namespace replyfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void readReplies(const uint8_t* data, std::size_t size) {
    // What fits into the pipe at once; the reader then sees its end.
    if (size > 60000) size = 60000;
    int fds[2];
    check(pipe2(fds, O_CLOEXEC) == 0);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fds[1], data + written, size - written);
        check(n > 0);
        written += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    std::size_t frames = 0;
    for (;;) {
        std::vector<uint8_t> payload = {0xEE};
        const int n = chipcore::core::Pipe::readMessage(fds[0], payload);
        if (n < 0) break;
        check(static_cast<std::size_t>(n) == payload.size());
        check(++frames * 4 <= size);
        const std::string reply = chipcore::ui::unwrapUIPayload(payload);
        check(reply.size() <= chipcore::compress::GZip::kMaxOutput);
        // Any frame may be the first one, the host's handshake.
        chipcore::ui::handshakeMatches(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
    close(fds[0]);
}

}  // namespace replyfuzz
