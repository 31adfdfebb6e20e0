// libFuzzer target over the core's BER-TLV helpers and text conversions (hex, UTF-8, Latin-1,
// percent escapes): the first byte picks the helper, the rest is its input. Each result is
// checked against what the helper promises of it.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Conversions.h"

namespace {

using namespace chipcore::core;

// The trap kills the process, which libFuzzer reports as a crash and keeps the input for.
[[noreturn]] void fail() { __builtin_trap(); }

// The first byte becomes the tag to look for and the rest the buffer, so two bytes are the least
// that leave data[0] readable.
void tlv(const uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const uint32_t tag = data[0];
    data += 1;
    size -= 1;
    const uint8_t* end = data + size;
    uint8_t tagLength = 0, lengthLength = 0;
    uint32_t valueLength = 0;
    // Walk the top level as the readers do; every TLV read lies inside the buffer.
    for (const uint8_t* p = data; p < end;) {
        const uint32_t t = getTagLength(p, end, tagLength, valueLength, lengthLength);
        if (t == TLV_INVALID_TAG) break;
        // Nothing was read at this byte, so step over it; without the step the loop would stay
        // here for good.
        if (t == 0 && tagLength == 0) {
            ++p;
            continue;
        }
        // Summed as size_t, since 1 + 5 + 0xFFFFFFFF would wrap to 5 in 32 bits and pass the
        // check. A whole of 0 would never advance the walk.
        const std::size_t whole = std::size_t(tagLength) + lengthLength + valueLength;
        if (whole == 0 || whole > std::size_t(end - p)) fail();
        p += whole;
    }
    const uint32_t at = tlvFindBerNext(tag, data, static_cast<uint32_t>(size), tagLength, valueLength, lengthLength);
    if (at != TLV_NOT_FOUND && std::size_t(at) + tagLength + lengthLength + valueLength > size) fail();
    // The buffer's own first byte serves as the outer tag, so the search often has a container to
    // enter.
    const uint32_t inner = tlvFindBerTag(data[0], tag, data, static_cast<uint32_t>(size), tagLength, valueLength,
                                         lengthLength);
    if (inner != TLV_NOT_FOUND && std::size_t(inner) + tagLength + lengthLength + valueLength > size) fail();
    uint32_t vl = 0, tl = 0, ll = 0;
    // The tag and length sizes are added to the returned position, so it is held to be the start
    // of the TLV and not of its value.
    if (const uint8_t* found = getValueWithTag(data, static_cast<int32_t>(size), tag, vl, tl, ll)) {
        if (found < data || std::size_t(found - data) + tl + ll + vl > size) fail();
    }
    uint32_t length = 0;
    const uint8_t* after = decodeBerLength(data, end, length);
    if (after < data || after > end) fail();
    // A length read is one that fits in what follows it.
    if (after != data && length > std::size_t(end - after)) fail();
    const uint8_t offset = getTlvValueOffset(data, end);
    if (offset > size) fail();
    // At most four bytes are passed. The result is not compared; the call is there to expose
    // faults while it runs.
    tlvIntegerValue(data, static_cast<uint32_t>(size < 4 ? size : 4));
}

void text(uint8_t mode, const uint8_t* data, std::size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    switch (mode % 6) {
        case 0: {
            const std::vector<uint8_t> bytes = hexStringToBytes(s);
            // The extra one leaves room for an odd digit: 5 characters may give 3 bytes, and the
            // bound is 5 / 2 + 1 = 3.
            if (bytes.size() > size / 2 + 1) fail();
            const std::string back = hexToString(bytes);
            // Bytes are compared, not text, because the input need not be in the form that
            // hexToString writes.
            if (hexStringToBytes(back) != bytes) fail();
            toByteBuffer(s);
            toHex(s);
            break;
        }
        case 1: {
            const std::wstring w = utf8_to_wstring(s);
            wstring_to_utf8(w);
            try {
                // Only range_error is accepted; another exception leaves the target and ends the
                // run.
                utf8_to_utf16(s);
            } catch (const std::range_error&) {
                // Invalid UTF-8, as documented.
            }
            toWString(s);
            break;
        }
        case 2: {
            const std::string latin = utf8_to_latin1(s);
            latin1_to_utf8(latin);
            latin1_to_utf8(s);
            break;
        }
        case 3: {
            const std::string escaped = toUriString(s);
            // Escaping must be reversible for any bytes. The raw input is unescaped as well, which
            // brings in malformed escapes.
            if (fromUriString(escaped) != s) fail();
            fromUriString(s);
            break;
        }
        case 4: {
            // Both arguments come from one input: 7 bytes split into 3 and 4.
            const std::size_t cut = size / 2;
            wildcardMatch(s.substr(0, cut), s.substr(cut));
            indexOf(s.substr(0, cut), s.substr(cut));
            icasecmp(s.substr(0, cut), s.substr(cut));
            std::string t = s;
            trimSpace(t);
            // The searched text has at most three bytes, so that matches are likely, and it is
            // empty for inputs under two bytes.
            replace(t, s.substr(0, cut > 3 ? 3 : cut), "xy");
            break;
        }
        default: {
            // Only whole characters are taken: with a 4-byte wchar_t, 10 bytes give 2 and the last
            // 2 bytes are dropped. The bytes are copied because the input may not be aligned for
            // wchar_t, and they may form values that are no code points.
            std::wstring w(size / sizeof(wchar_t), L'\0');
            if (!w.empty()) std::memcpy(w.data(), data, w.size() * sizeof(wchar_t));
            const std::string narrow = wstring_to_utf8(w);
            toHex(w);
            toString(w);
            (void)narrow;
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    // 64 of the 256 first bytes go to the TLV helpers; the other 192 spread evenly over the six
    // text modes, 32 each.
    if (mode < 0x40) {
        tlv(data + 1, size - 1);
    } else {
        text(mode, data + 1, size - 1);
    }
    return 0;
}
