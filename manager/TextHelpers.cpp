/*
 * Formats, trims and converts text for the token access, handing the hexadecimal, wide-character
 * and replacement work to chipcore and xmls functions.
 */
#include "manager/TextHelpers.h"

#include <cstdarg>
#include <cstdio>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Serializable.h"

namespace corvex::manager {

std::string stringformat(const char* format, ...) {
    std::string out(1000, '\0');
    for (;;) {
        // vsnprintf uses up the argument list, so each pass starts a new one. A text of 1500
        // characters fails the first pass with n = 1500, and the second has room for 1501 with the
        // terminator.
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(out.data(), out.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<std::size_t>(n) < out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        out.assign(n >= 0 ? static_cast<std::size_t>(n) + 1 : out.size() * 2, '\0');
    }
}

void trimSpace(std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) {
        text.clear();
        return;
    }
    // The tail goes first, so that the index in first stays valid: with two blanks before "ab" and
    // one after, this cuts from 4, then the next line drops the leading 2.
    text.erase(text.find_last_not_of(L' ') + 1);
    text.erase(0, first);
}

std::string toString(const std::wstring& text) {
    return chipcore::core::toString(text);
}

std::wstring toWstring(const std::string& text) {
    return chipcore::core::toWString(text);
}

std::string vectortoString(const std::vector<unsigned char>& bytes, bool separated) {
    if (!separated) return chipcore::core::hexToString(bytes);
    std::string out = chipcore::core::hexToString(bytes, ' ');
    if (!bytes.empty()) out.push_back(' ');
    return out;
}

std::vector<unsigned char> stringtoVector(const std::string& text, std::size_t length) {
    return chipcore::core::hexStringToBytes(text.substr(0, length));
}

std::string convertPUKName(const std::string& label, int mode) {
    if (mode == 1) return ::xmls::Serializable::strReplaceAll(label, "PUC", "PUK");
    if (mode == 2) return ::xmls::Serializable::strReplaceAll(label, "PUK", "PUC");
    return label;
}

}  // namespace corvex::manager
