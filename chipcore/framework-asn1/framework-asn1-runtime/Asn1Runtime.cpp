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
        if (first == 0x06 || first == 0x0D) objectIdentifier(pos, len);
        if (constructed) {
            if (len > 0 && depth >= maxDepth_) fail("BER nesting too deep");
            while (pos < contentEnd) pos = element(pos, contentEnd, depth + 1);
        }
        return contentEnd;
    }

private:
    // The runtime accepts any content for an identifier and fails only when
    // the value is printed or encoded; refuse it here instead.
    void objectIdentifier(std::size_t pos, std::size_t len) const {
        if (len == 0 || (data_[pos + len - 1] & 0x80) != 0) fail("BER object identifier malformed");
    }

    const std::uint8_t* data_;
    std::size_t maxDepth_;
};

[[noreturn]] void failSegment(const char* what) {
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::decodeConstructed", what, DECODE_ERROR);
}

// Collects the content octets of the segments of a constructed element.
class SegmentReader {
public:
    SegmentReader(const SNACC::AsnBuf& b, SNACC::AsnTag primitive, SNACC::AsnTag alternative, bool bits)
        : b_(b), primitive_(primitive), alternative_(alternative), bits_(bits) {}

    void read(SNACC::AsnLen elmtLen, SNACC::AsnLen& bytesDecoded, std::size_t depth) {
        if (depth > kMaxBerDepth) failSegment("constructed string nested too deep");
        SNACC::AsnLen consumed = 0;
        for (;;) {
            if (elmtLen == INDEFINITE_LEN) {
                if (static_cast<unsigned char>(b_.PeekByte()) == 0) {
                    SNACC::BDecEoc(b_, consumed);
                    break;
                }
            } else if (consumed >= elmtLen) {
                break;
            }
            const SNACC::AsnTag tag = SNACC::BDecTag(b_, consumed);
            const SNACC::AsnLen len = SNACC::BDecLen(b_, consumed);
            const SNACC::AsnTag constructedBit = 0x20000000;
            if (tag == primitive_ || (alternative_ && tag == alternative_)) {
                if (len == INDEFINITE_LEN) failSegment("indefinite length on primitive");
                segment(len);
                consumed += len;
            } else if (tag == (primitive_ | constructedBit) ||
                       (alternative_ && tag == (alternative_ | constructedBit))) {
                read(len, consumed, depth + 1);
            } else {
                failSegment("wrong segment tag in a constructed string");
            }
        }
        if (elmtLen != INDEFINITE_LEN && consumed != elmtLen)
            failSegment("Length discrepancy on constructed string");
        bytesDecoded += consumed;
    }

    std::string octets;
    unsigned unusedBits = 0;

private:
    void segment(SNACC::AsnLen len) {
        if (bits_) {
            if (unusedBits != 0) failSegment("unused bits before the last segment of a BIT STRING");
            if (len == 0) failSegment("BIT STRING segment without its unused-bits octet");
            unusedBits = static_cast<unsigned char>(b_.GetByte());
            if (unusedBits > 7 || (len == 1 && unusedBits != 0)) failSegment("bad unused-bits octet");
            --len;
        }
        char chunk[4096];
        while (len > 0) {
            const long n = static_cast<long>(len < sizeof chunk ? len : sizeof chunk);
            b_.GetSeg(chunk, n);
            octets.append(chunk, static_cast<std::size_t>(n));
            len -= static_cast<SNACC::AsnLen>(n);
        }
    }

    const SNACC::AsnBuf& b_;
    SNACC::AsnTag primitive_;
    SNACC::AsnTag alternative_;
    bool bits_;
};

}  // namespace

void decodeBits(SNACC::AsnBits& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                SNACC::AsnLen& bytesDecoded) {
    if ((tag & 0x20000000) == 0) {
        value.BDecContent(b, tag, elmtLen, bytesDecoded);
        return;
    }
    SegmentReader reader(b, MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::BITSTRING_TAG_CODE), 0, true);
    reader.read(elmtLen, bytesDecoded, 0);
    value.Set(reinterpret_cast<const unsigned char*>(reader.octets.data()),
              reader.octets.size() * 8 - reader.unusedBits);
}

void decodeString(SNACC::AsnString& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                  SNACC::AsnLen& bytesDecoded) {
    if ((tag & 0x20000000) == 0) {
        value.BDecContent(b, tag, elmtLen, bytesDecoded);
        return;
    }
    SegmentReader reader(b, MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::OCTETSTRING_TAG_CODE),
                         MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, value.tagCode()), false);
    reader.read(elmtLen, bytesDecoded, 0);
    value.assign(reader.octets);
}

void decodeInteger(SNACC::AsnInt& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                   SNACC::AsnLen& bytesDecoded) {
    value.BDecContent(b, tag, elmtLen, bytesDecoded);
    if (value.length() > 1) {
        const std::string octets(reinterpret_cast<const char*>(value.c_str()),
                                 static_cast<std::size_t>(value.length()));
        value.Set(reinterpret_cast<const unsigned char*>(octets.data()), octets.size(), false);
    }
}

void decodeExtensions(const SNACC::AsnBuf& b, SNACC::AsnExtension& extension, SNACC::AsnLen elmtLen,
                      SNACC::AsnLen& consumed) {
    for (;;) {
        if (elmtLen == INDEFINITE_LEN) {
            if (static_cast<unsigned char>(b.PeekByte()) == 0) {
                SNACC::BDecEoc(b, consumed);
                return;
            }
        } else if (consumed >= elmtLen) {
            break;
        }
        SNACC::AsnAny element;
        element.BDec(b, consumed);
        extension.extList.push_back(element);
    }
    if (consumed != elmtLen) {
        throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::decodeExtensions",
                                    "Length discrepancy on sequence", DECODE_ERROR);
    }
}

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
