/*
 * Carries one exchange with the library over a file descriptor: a request frame comes in, and a
 * handshake and a reply go out, each a JSON text inside the UI payload wrapping. Requests go
 * through the JSON library and are checked member by member. Replies are put together by hand in a
 * string sized beforehand, because they hold secrets that a growing string would leave behind in
 * freed memory. The buffers writeReply fills are wiped before it returns.
 */
#include "uihost/Exchange.h"

#include <nlohmann/json.hpp>

#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"

namespace corvex::uihost {

namespace {

using nlohmann::json;

struct Name {
    const char* text;
    Command command;
};
// Read in both directions, by commandName and parseRequest. A command without a row here is
// refused on reading and has an empty name. Names match exactly, including case.
constexpr Name kCommands[] = {
    {"PINAuthentication", Command::PinAuthentication},
    {"ChangePIN", Command::ChangePin},
    {"InitPin", Command::InitPin},
    {"PINPadAuthentication", Command::PinPad},
    {"CANAuthentication", Command::Can},
    {"PairingCodeAuthentication", Command::PairingCode},
};

void eraseString(std::string& s) {
    // Wiped before clear(), which only resets the length and leaves the bytes in place.
    if (!s.empty()) chipcore::core::detail::zeroize(s.data(), s.size());
    s.clear();
}

// The member as text into out; false when it is there with another type.
bool optionalText(const json& doc, const char* key, std::string& out) {
    const auto it = doc.find(key);
    // An absent member leaves out as it was, so the caller's default stands. A JSON null is
    // present but no string, and is refused.
    if (it == doc.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool optionalInteger(const json& doc, const char* key, int64_t& out) {
    const auto it = doc.find(key);
    if (it == doc.end()) return true;
    // Must come before the signed case: is_number_integer() is also true for unsigned values, and
    // 9223372036854775808 would turn negative in an int64_t. A number such as 3.0 is stored as
    // floating point and refused.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return true;
}

// A JSON text member: the bytes as they are, with '"', '\' and the control characters escaped.
void appendJsonText(std::string& out, const uint8_t* p, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

}  // namespace

const char* commandName(Command command) {
    for (const Name& n : kCommands)
        if (n.command == command) return n.text;
    return "";
}

bool parseRequest(const std::string& text, Request& request) {
    // The parser takes a NUL byte for the end of the text: what follows one would go unread.
    if (text.find('\0') != std::string::npos) return false;
    // The flags turn off exceptions and comments: malformed text gives a discarded value, tested
    // next.
    const json doc = json::parse(text, nullptr, false, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return false;
    const std::string name = cmd->get<std::string>();
    bool known = false;
    for (const Name& n : kCommands) {
        if (name == n.text) {
            // Set before the other members are checked, so after a false return the request may be
            // partly filled and must not be used.
            request.command = n.command;
            known = true;
        }
    }
    if (!known) return false;

    int64_t language = chipcore::i10n::EN_US;
    int64_t timeout = 0;
    if (!optionalText(doc, "path", request.path) || !optionalText(doc, "message", request.message) ||
        !optionalText(doc, "operation", request.operation) ||
        !optionalText(doc, "credential_label", request.credentialLabel) ||
        !optionalText(doc, "refusal", request.refusal) ||
        !optionalInteger(doc, "language", language) || !optionalInteger(doc, "tryCounter", request.tryCounter) ||
        !optionalInteger(doc, "timeout", timeout))
        return false;
    // The waiting dialog counts the seconds down in an int.
    if (timeout < 0 || timeout > INT32_MAX) return false;
    request.timeout = static_cast<uint32_t>(timeout);
    // An unknown language falls back to EN_US, whereas a timeout out of range refuses the whole
    // request.
    request.language = language >= chipcore::i10n::EN_US && language <= chipcore::i10n::Custom
                           ? static_cast<chipcore::i10n::Language>(language)
                           : chipcore::i10n::EN_US;
    return true;
}

bool readRequest(int fd, Request& request) {
    std::vector<uint8_t> frame;
    if (chipcore::core::Pipe::readMessage(fd, frame) < 1) return false;
    const std::string text = chipcore::ui::unwrapUIPayload(frame);
    return !text.empty() && parseRequest(text, request);
}

bool writeHandshake(int fd) {
    // The constant goes in unescaped, so it must hold nothing that JSON would need escaped.
    const std::string text = std::string(R"({"cmd":")") + chipcore::ui::kHandshakeAnswer + "\"}";
    return chipcore::core::Pipe::writeMessage(fd, chipcore::ui::wrapUIPayload(text)) > 0;
}

void replyText(int code, const std::vector<ReplyValue>& values, std::string& text) {
    // Room for every value escaped at worst (six characters a byte), so that no reallocation
    // leaves a copy behind.
    std::size_t room = 32;
    // The 8 covers the comma, quotes and colon around key and value. For the PIN "1234" this adds
    // 3 + 8 + 24 = 35 to the 32 kept for the code and braces, while the finished text
    // {"code":0,"pin":"1234"} takes 23.
    for (const ReplyValue& v : values) room += std::char_traits<char>::length(v.first) + 8 + 6 * v.second->size();
    // Wiped before reserve(), which may move the string and free its old memory.
    eraseString(text);
    text.reserve(room);
    text.append("{\"code\":").append(std::to_string(code));
    for (const ReplyValue& v : values) {
        text.append(",\"").append(v.first).append("\":");
        appendJsonText(text, v.second->ptr(), v.second->size());
    }
    text.push_back('}');
}

bool writeReply(int fd, int code, const std::vector<ReplyValue>& values) {
    std::string text;
    replyText(code, values, text);
    std::vector<uint8_t> payload = chipcore::ui::wrapUIPayload(text);
    // The payload now holds its own copy of the values, so the text is wiped before the write,
    // which may block.
    eraseString(text);
    text.shrink_to_fit();
    // The outcome is kept rather than returned at once, so the payload is wiped after a failed
    // write too.
    const bool written = chipcore::core::Pipe::writeMessage(fd, payload) > 0;
    chipcore::core::secureErase(payload);
    return written;
}

}  // namespace corvex::uihost
