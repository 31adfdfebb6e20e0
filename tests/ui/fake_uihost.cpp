// A stand-in for the UI host program. FAKE_UIHOST_MODE picks its behaviour;
// FAKE_UIHOST_LOG, when set, names a file that gets one line per event (the request among them).
// In mode "scripted" the reply is the text of FAKE_UIHOST_REPLY, sent after FAKE_UIHOST_DELAY_MS.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"

using chipcore::core::Pipe;
using chipcore::ui::unwrapUIPayload;
using chipcore::ui::wrapUIPayload;

namespace {

void note(const std::string& line) {
    const char* path = std::getenv("FAKE_UIHOST_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void send(const std::string& text) {
    Pipe::writeMessage(STDOUT_FILENO, wrapUIPayload(text));
}

void sendRaw(const std::vector<uint8_t>& bytes) {
    Pipe::writeMessage(STDOUT_FILENO, bytes);
}

std::string handshake(const char* cmd) {
    return std::string(R"({"cmd":")") + cmd + "\"}";
}

// Reads the request and notes it; false on end of input.
bool readRequest(std::string& request) {
    std::vector<uint8_t> frame;
    if (Pipe::readMessage(STDIN_FILENO, frame) < 1) {
        note("eof");
        return false;
    }
    request = unwrapUIPayload(frame);
    note("request " + request);
    return true;
}

// Descriptors open here besides the standard three.
std::string openDescriptors() {
    std::string list;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return "?";
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) list += (list.empty() ? "" : ",") + std::to_string(fd);
    }
    closedir(d);
    return list;
}

void waitForSignal() {
    note("waiting");
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* m = std::getenv("FAKE_UIHOST_MODE");
    const std::string mode = m ? m : "ok";
    note("started argc=" + std::to_string(argc) + " argv0=[" + (argc > 0 ? argv[0] : "") + "]");
    std::string request;

    if (mode == "exit") return 0;
    if (mode == "silent") waitForSignal();
    if (mode == "empty-frame") {
        sendRaw({});
        readRequest(request);
        return 0;
    }
    if (mode == "gone") {
        // Stops reading before the library can write its request.
        close(STDIN_FILENO);
        send(handshake(chipcore::ui::kHandshakeAnswer));
        return 0;
    }

    // Handshake variants.
    struct Variant {
        const char* mode;
        std::string text;
    } const variants[] = {
        {"wrong-case", handshake("Corvex-ui")},
        {"trailing-blank", handshake("corvex-ui ")},
        {"cut", handshake("corvex-u")},
        {"array", R"(["corvex-ui"])"},
        {"number", "42"},
        {"not-json", "cmd=corvex-ui"},
        {"comment", "/* c */ " + handshake("corvex-ui")},
        {"no-cmd", R"({"command":"corvex-ui"})"},
        {"numeric-cmd", R"({"cmd":9})"},
        {"empty-text", ""},
        {"after-nul", handshake("corvex-ui") + std::string("\0\xff{}", 4)},
    };
    for (const Variant& v : variants) {
        if (mode == v.mode) {
            send(v.text);
            readRequest(request);
            return 0;
        }
    }
    if (mode == "garbage-handshake") {
        sendRaw({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
        readRequest(request);
        return 0;
    }

    send(mode == "extra-members" ? R"({"version":3,"cmd":"corvex-ui","x":[1]})"
                                 : handshake(chipcore::ui::kHandshakeAnswer));
    if (!readRequest(request)) return 0;

    if (mode == "ok" || mode == "extra-members") {
        send(R"({"echo":)" + std::string(request.empty() ? "null" : request) + "}");
    } else if (mode == "fds") {
        send(R"({"fds":")" + openDescriptors() + R"(","argc":)" + std::to_string(argc) + R"(,"argv0":")" +
             (argc > 0 ? argv[0] : "") + "\"}");
    } else if (mode == "no-reply") {
        // Ends without a reply; lingers a moment so that reaping is observable.
        usleep(200 * 1000);
        note("exiting");
    } else if (mode == "empty-reply") {
        sendRaw({});
    } else if (mode == "garbage-reply") {
        sendRaw({0xde, 0xad, 0xbe, 0xef});
    } else if (mode == "oversized-reply") {
        const uint8_t header[4] = {0x7F, 0xFF, 0xFF, 0xFF};
        (void)!write(STDOUT_FILENO, header, sizeof header);
    } else if (mode == "scripted") {
        // FAKE_UIHOST_DELAY_MS: the user takes that long to answer.
        if (const char* delay = std::getenv("FAKE_UIHOST_DELAY_MS")) usleep(std::atoi(delay) * 1000);
        const char* reply = std::getenv("FAKE_UIHOST_REPLY");
        send(reply ? reply : "");
    } else if (mode == "wait") {
        waitForSignal();
    }
    return 0;
}
