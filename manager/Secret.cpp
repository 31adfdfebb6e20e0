/*
 * Converts typed credentials into the bytes held by a Secret, as UTF-8 or, for one format, through
 * a further conversion.
 */
#include "manager/Secret.h"

#include <vector>

#include "chipcore/core/Conversions.h"

namespace corvex::manager {

bool credentialBytes(const std::wstring& text, Secret& out) {
    std::vector<std::uint8_t> bytes;
    // Four bytes is the longest encoding, so the buffer never reallocates and leaves no stray copy
    // of the credential in freed memory.
    bytes.reserve(text.size() * 4);
    bool ok = true;
    for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        // Surrogates are refused, so where wchar_t has 16 bits a character above U+FFFF fails.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            ok = false;
            break;
        }
        if (c < 0x80) {
            bytes.push_back(static_cast<std::uint8_t>(c));
        } else if (c < 0x800) {
            bytes.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC.
            bytes.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
            bytes.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
    if (ok) {
        out.moveFrom(bytes);
    } else {
        // On failure the part already encoded is wiped, and out is emptied so that no earlier
        // value remains in it.
        chipcore::core::secureErase(bytes);
        out.clear();
    }
    return ok;
}

Secret formatCredential(unsigned long format, const Secret& value) {
    // Any other format returns the value unchanged.
    if (format != 5) return value;
    std::vector<std::uint8_t> bytes =
        chipcore::core::stringToBytes(reinterpret_cast<const char*>(value.ptr()), value.size());
    Secret out;
    out.moveFrom(bytes);
    return out;
}

}  // namespace corvex::manager
