// The UI host's side of its one exchange with the library: the handshake it writes first, the one
// request it reads (a frame of chipcore::core::Pipe carrying the payload wrapping of
// chipcore/ui), and the at most one reply it writes. No dialog code: the fuzz target and the
// tests run it as it is.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/i10n/Language.h"

namespace corvex::uihost {

using Secret = chipcore::core::IntBuffer<uint8_t>;

// Reply codes the library reads.
inline constexpr int kAccepted = 0;
inline constexpr int kError = -1;
inline constexpr int kCancelled = -2;

// A try counter of this value means the card keeps no count: nothing is shown.
inline constexpr int64_t kNoTryCount = 255;

enum class Command { PinAuthentication, ChangePin, InitPin, PinPad, Can, PairingCode };

struct Request {
    Command command = Command::PinAuthentication;
    std::string path;  // the library's resource directory
    chipcore::i10n::Language language = chipcore::i10n::EN_US;
    std::string message;
    std::string operation;
    std::string credentialLabel;
    // The secure-channel requests: why the code given before was not taken (empty: it was not
    // refused), and the card's tries left in tryCounter when it said them.
    std::string refusal;
    int64_t tryCounter = -1;  // -1 when absent
    uint32_t timeout = 0;     // seconds, at most INT32_MAX; 0 when absent
};

// The request in the unwrapped text: a JSON object whose "cmd" names one of the six requests and
// whose other keys, when present, have their types ("message", "operation", "credential_label",
// "refusal", "path" texts; "language", "tryCounter", "timeout" integers, "timeout" from 0 to 2^31-1). False
// for anything else, a text holding a NUL byte among it. A language number the system does not
// know is taken as English.
bool parseRequest(const std::string& text, Request& request);

// Reads one frame from fd and parses its unwrapped payload; false on a frame that does not arrive
// whole, a payload that does not unwrap or a text that is no request.
bool readRequest(int fd, Request& request);

// The handshake frame; false when it could not be written.
bool writeHandshake(int fd);

// The reply text: {"code":<code>} followed by the values in the order given, each a JSON text
// member. Built in a buffer that the caller erases, without intermediate copies.
using ReplyValue = std::pair<const char*, const Secret*>;
void replyText(int code, const std::vector<ReplyValue>& values, std::string& text);

// Wraps the reply and writes it as one frame; every temporary holding a value is erased. False
// when the frame could not be written.
bool writeReply(int fd, int code, const std::vector<ReplyValue>& values = {});

// The command's name in requests and logs.
const char* commandName(Command command);

}  // namespace corvex::uihost
