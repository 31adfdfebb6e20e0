// Length-framed messages on a file descriptor: a 4-byte big-endian payload
// length, then the payload. Reads and writes carry on until the whole frame
// has passed; payloads above kMaxPayload are refused on both sides.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace chipcore::core {

class Pipe {
public:
    static constexpr uint32_t kMaxPayload = 1u << 20;

    // Payload size on success (0 for an empty payload), -1 on failure. A
    // closed reader gives -1; SIGPIPE is not raised in the process.
    static int writeMessage(int fd, const std::vector<uint8_t>& payload);
    // Payload length on success, -1 on end of file, an error, or a length
    // above kMaxPayload. The payload is left unchanged when no valid header
    // arrived.
    static int readMessage(int fd, std::vector<uint8_t>& payload);
    // Standard streams have no text mode here: does nothing.
    static int setBinaryMode(FILE* stream);
};

}  // namespace chipcore::core
