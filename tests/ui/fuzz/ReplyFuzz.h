// Reads one input as the UI host writes to the library: length-framed messages on a pipe, each
// payload unwrapped as a reply and read as the host's handshake. Shared by the libFuzzer target
// and the corpus replay test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzPipe.h"
#include "chipcore/core/GZip.h"
#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"

namespace replyfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void readReplies(const uint8_t* data, std::size_t size) {
    const int fd = fuzzpipe::readEndOf(data, size);
    std::size_t frames = 0;
    for (;;) {
        std::vector<uint8_t> payload = {0xEE};
        const int n = chipcore::core::Pipe::readMessage(fd, payload);
        if (n < 0) break;
        check(static_cast<std::size_t>(n) == payload.size());
        check(++frames * 4 <= size);
        const std::string reply = chipcore::ui::unwrapUIPayload(payload);
        check(reply.size() <= chipcore::compress::GZip::kMaxOutput);
        // Any frame may be the first one, the host's handshake.
        chipcore::ui::handshakeMatches(std::vector<uint8_t>(reply.begin(), reply.end()));
    }
    close(fd);
}

}  // namespace replyfuzz
