#include "chipcore/core/PinFormat.h"

#include <algorithm>
#include <cctype>

namespace chipcore::core {

namespace {

constexpr std::size_t kMaxFormat2Digits = 15;

bool allDigits(const IntBuffer<uint8_t>& pin) {
    return std::all_of(pin.begin(), pin.end(), [](uint8_t c) { return c >= '0' && c <= '9'; });
}

uint8_t letter(uint8_t c, bool caseSensitive) {
    return caseSensitive ? c : static_cast<uint8_t>(std::toupper(c));
}

// Packs the digits two per byte from out[at]; an odd last digit gets the
// nibble F. The caller sized out for it.
void packBcd(const IntBuffer<uint8_t>& pin, std::vector<uint8_t>& out, std::size_t at) {
    const std::size_t len = pin.size();
    const uint8_t* p = pin.ptr();
    for (std::size_t i = 0; i < len; i += 2) {
        const uint8_t high = p[i] & 0x0F;
        const uint8_t low = i + 1 < len ? (p[i + 1] & 0x0F) : 0x0F;
        out[at + i / 2] = static_cast<uint8_t>((high << 4) | low);
    }
}

}  // namespace

bool PinFormat::encode(const IntBuffer<uint8_t>& pin, std::vector<uint8_t>& out, PinPolicy policy) {
    const std::size_t len = pin.size();
    if (len == 0) return false;
    const std::size_t reserved = policy.reservedSize;
    std::size_t n = std::max(len, reserved);
    switch (policy.format) {
        case kAscii:
            break;
        case kAsciiFixed:
            if (len > reserved) return false;
            n = reserved;
            break;
        case kBcd:
            if (!allDigits(pin)) return false;
            break;
        case kIso9564Format2:
            if (!allDigits(pin) || len > kMaxFormat2Digits) return false;
            // Only a one-digit PIN with a field of at most one byte cannot
            // hold the control byte and the digit.
            if (1 + (len + 1) / 2 > n) return false;
            break;
        default:
            return false;
    }

    secureErase(out);
    secureResize(out, n, false);
    std::fill(out.begin(), out.end(), uint8_t(0xFF));
    const uint8_t* p = pin.ptr();
    switch (policy.format) {
        case kAscii:
        case kAsciiFixed:
            for (std::size_t i = 0; i < len; ++i) out[i] = letter(p[i], policy.caseSensitive);
            break;
        case kBcd:
            packBcd(pin, out, 0);
            break;
        case kIso9564Format2:
            out[0] = static_cast<uint8_t>(0x20 + len);
            packBcd(pin, out, 1);
            break;
    }
    return true;
}

}  // namespace chipcore::core
