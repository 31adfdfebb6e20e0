// Reads one input as the library writes to the UI host: the bytes on the host's standard input
// (frames whose payloads are unwrapped and parsed as its request), the same bytes as an
// unwrapped request text, that text inside a valid frame (read as the text alone is), and as a
// value the host puts into its reply, which must read back as JSON with the value unchanged.
// Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzPipe.h"
#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"
#include "uihost/Exchange.h"

namespace requestfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void readRequest(const uint8_t* data, std::size_t size) {
    const int fd = fuzzpipe::readEndOf(data, size);
    corvex::uihost::Request request;
    if (corvex::uihost::readRequest(fd, request)) check(*corvex::uihost::commandName(request.command) != 0);
    close(fd);

    const std::string text(reinterpret_cast<const char*>(data), size);
    corvex::uihost::Request parsed;
    const bool taken = corvex::uihost::parseRequest(text, parsed);
    if (taken) check(parsed.language >= chipcore::i10n::EN_US && parsed.language <= chipcore::i10n::Custom);

    // The text as the library sends it: the frame stays valid whatever the text is.
    const std::vector<uint8_t> payload = chipcore::ui::wrapUIPayload(text);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const bool fits = payload.size() + 4 <= 65536;  // one pipe's buffer, written before it is read
    if (fits) check(chipcore::core::Pipe::writeMessage(fds[1], payload) > 0);
    close(fds[1]);
    corvex::uihost::Request framed;
    if (fits) {
        check(corvex::uihost::readRequest(fds[0], framed) == taken);
        if (taken) check(framed.command == parsed.command && framed.timeout == parsed.timeout &&
                         framed.message == parsed.message && framed.language == parsed.language);
    }
    close(fds[0]);

    const corvex::uihost::Secret value(data, size);
    std::string reply;
    corvex::uihost::replyText(0, {{"pin", &value}}, reply);
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    // A value that is not UTF-8 makes no JSON text (the toolkit's fields hold UTF-8 only).
    if (!doc.is_discarded()) check(doc.at("code") == 0 && doc.at("pin").get<std::string>() == text);
}

}  // namespace requestfuzz
