#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

#include <string>

namespace chipcore::asn1rt {
namespace {

const char* const kSource = __FILE__;

[[noreturn]] void fail(const char* what) {
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::checkBer", what, DECODE_ERROR);
}

class BerChecker {
public:
    BerChecker(const std::uint8_t* data, std::size_t maxDepth) : data_(data), maxDepth_(maxDepth) {}

    // Checks the element at pos, which must end at or before end; returns the
    // position after it.
    std::size_t element(std::size_t pos, std::size_t end, std::size_t depth) {
        if (pos >= end) fail("BER element missing");
        const std::uint8_t first = data_[pos++];
        const bool constructed = (first & 0x20) != 0;
        if ((first & 0x1F) == 0x1F) {
            std::size_t tagOctets = 1;
            std::uint8_t octet;
            do {
                if (pos >= end) fail("BER tag truncated");
                octet = data_[pos++];
                if (++tagOctets > sizeof(SNACC::AsnTag)) fail("BER tag too long");
            } while (octet & 0x80);
        }
        if (pos >= end) fail("BER length missing");
        const std::uint8_t lenOctet = data_[pos++];
        if (lenOctet == 0x80) {
            if (!constructed) fail("BER indefinite length on a primitive element");
            if (depth >= maxDepth_) fail("BER nesting too deep");
            // Children until the end-of-contents octets 00 00.
            for (;;) {
                if (end - pos >= 2 && data_[pos] == 0 && data_[pos + 1] == 0) return pos + 2;
                if (pos >= end) fail("BER end-of-contents missing");
                pos = element(pos, end, depth + 1);
            }
        }
        std::size_t len = 0;
        if (lenOctet < 0x80) {
            len = lenOctet;
        } else {
            const std::size_t n = lenOctet & 0x7F;
            if (n > 4 || lenOctet == 0xFF) fail("BER length too long");
            if (end - pos < n) fail("BER length truncated");
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | data_[pos++];
        }
        if (len > end - pos) fail("BER length exceeds its enclosing element");
        if (first == 0) fail("BER end-of-contents outside an indefinite length");
        const std::size_t contentEnd = pos + len;
        if (constructed) {
            if (len > 0 && depth >= maxDepth_) fail("BER nesting too deep");
            while (pos < contentEnd) pos = element(pos, contentEnd, depth + 1);
        }
        return contentEnd;
    }

private:
    const std::uint8_t* data_;
    std::size_t maxDepth_;
};

}  // namespace

std::size_t checkBer(std::span<const std::uint8_t> data, std::size_t maxDepth) {
    if (data.empty()) fail("BER element missing");
    BerChecker checker(data.data(), maxDepth);
    return checker.element(0, data.size(), 0);
}

void throwDecodeError(const char* what) {
    const std::string text = std::string("decoding failed: ") + (what ? what : "");
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::safeBDec", text.c_str(), DECODE_ERROR);
}

}  // namespace chipcore::asn1rt
