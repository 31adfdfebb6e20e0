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

// Reads len octets of the buffer into out, in chunks, so that a length
// beyond the buffer fails at its end instead of allocating it first.
void readOctets(const SNACC::AsnBuf& b, SNACC::AsnLen len, std::string& out) {
    char chunk[4096];
    while (len > 0) {
        const long n = static_cast<long>(len < sizeof chunk ? len : sizeof chunk);
        b.GetSeg(chunk, n);
        out.append(chunk, static_cast<std::size_t>(n));
        len -= static_cast<SNACC::AsnLen>(n);
    }
}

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
        readOctets(b_, len, octets);
    }

    const SNACC::AsnBuf& b_;
    SNACC::AsnTag primitive_;
    SNACC::AsnTag alternative_;
    bool bits_;
};

[[noreturn]] void failAny(const char* what) {
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::decodeAny", what, DECODE_ERROR);
}

// Walks the content of an element of length elmtLen from the read position
// (to its end-of-contents octets for an indefinite length) and adds the
// octets passed to consumed.
void skipContent(const SNACC::AsnBuf& b, SNACC::AsnLen elmtLen, SNACC::AsnLen& consumed, std::size_t depth) {
    if (elmtLen != INDEFINITE_LEN) {
        char chunk[4096];
        for (SNACC::AsnLen left = elmtLen; left > 0;) {
            const long n = static_cast<long>(left < sizeof chunk ? left : sizeof chunk);
            b.GetSeg(chunk, n);
            left -= static_cast<SNACC::AsnLen>(n);
        }
        consumed += elmtLen;
        return;
    }
    if (depth >= kMaxBerDepth) failAny("open field nested too deep");
    for (;;) {
        if (static_cast<unsigned char>(b.PeekByte()) == 0) {
            SNACC::BDecEoc(b, consumed);
            return;
        }
        const SNACC::AsnTag tag = SNACC::BDecTag(b, consumed);
        const SNACC::AsnLen len = SNACC::BDecLen(b, consumed);
        if (len == INDEFINITE_LEN && (tag & 0x20000000) == 0) failAny("indefinite length on a primitive element");
        skipContent(b, len, consumed, depth + 1);
    }
}

// Identifier and length octets of an element whose tag word and length were read.
std::string headerOf(SNACC::AsnTag tag, SNACC::AsnLen elmtLen) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto octet = static_cast<char>((tag >> shift) & 0xFF);
        out.push_back(octet);
        if (shift == 24 ? (octet & 0x1F) != 0x1F : (octet & 0x80) == 0) break;
    }
    if (elmtLen == INDEFINITE_LEN) {
        out.push_back(static_cast<char>(0x80));
    } else if (elmtLen < 0x80) {
        out.push_back(static_cast<char>(elmtLen));
    } else {
        std::string len;
        for (SNACC::AsnLen v = elmtLen; v != 0; v >>= 8) len.insert(len.begin(), static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(0x80 | len.size()));
        out += len;
    }
    return out;
}

// Releases what an open field held; the type set on it stays.
void releaseAny(SNACC::AsnAny& value) {
    delete value.value;
    value.value = nullptr;
    delete value.anyBuf;
    value.anyBuf = nullptr;
}

}  // namespace

void decodeBits(SNACC::AsnBits& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                SNACC::AsnLen& bytesDecoded) {
    if ((tag & 0x20000000) == 0) {
        if (elmtLen == 0 || elmtLen == INDEFINITE_LEN) failSegment("BIT STRING without unused-bits octet");
        const unsigned unused = static_cast<unsigned char>(b.GetByte());
        if (unused > 7 || (elmtLen == 1 && unused != 0)) failSegment("bad unused-bits octet");
        std::string octets;
        readOctets(b, elmtLen - 1, octets);
        value.Set(reinterpret_cast<const unsigned char*>(octets.data()), octets.size() * 8 - unused);
        bytesDecoded += elmtLen;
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

void decodeOcts(SNACC::AsnOcts& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                SNACC::AsnLen& bytesDecoded) {
    if ((tag & 0x20000000) == 0) {
        value.BDecContent(b, tag, elmtLen, bytesDecoded);
        return;
    }
    SegmentReader reader(b, MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::OCTETSTRING_TAG_CODE), 0, false);
    reader.read(elmtLen, bytesDecoded, 0);
    value.Set(reader.octets.data(), reader.octets.size());
}

void decodeWideString(SNACC::WideAsnString& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag,
                      SNACC::AsnLen elmtLen, SNACC::AsnLen& bytesDecoded) {
    const SNACC::AsnTag primitive = MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, value.tagCode());
    std::string octets;
    if ((tag & 0x20000000) == 0) {
        if (elmtLen == INDEFINITE_LEN) failSegment("indefinite length on primitive");
        readOctets(b, elmtLen, octets);
        bytesDecoded += elmtLen;
    } else {
        SegmentReader reader(b, MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::OCTETSTRING_TAG_CODE), primitive, false);
        reader.read(elmtLen, bytesDecoded, 0);
        octets.swap(reader.octets);
    }
    // The runtime reads the content from a buffer that holds nothing else.
    SNACC::AsnBuf whole(octets.data(), octets.size());
    SNACC::AsnLen used = 0;
    value.BDecContent(whole, primitive, octets.size(), used);
    if (used != octets.size()) failSegment("Length discrepancy on wide string");
}

SNACC::AsnLen encodeString(const SNACC::AsnString& value, SNACC::AsnBuf& b) {
    b.PutSegRvs(value.data(), value.length());
    return value.length();
}

void decodeAny(SNACC::AsnAny& value, const SNACC::AsnBuf& b, SNACC::AsnLen& bytesDecoded) {
    releaseAny(value);
    if (value.ai != nullptr) {
        value.BDec(b, bytesDecoded);
        return;
    }
    const SNACC::AsnBufLoc start = b.GetReadLoc();
    SNACC::AsnLen length = 0;
    const SNACC::AsnTag tag = SNACC::BDecTag(b, length);
    const SNACC::AsnLen elmtLen = SNACC::BDecLen(b, length);
    if (elmtLen == INDEFINITE_LEN && (tag & 0x20000000) == 0) failAny("indefinite length on a primitive element");
    skipContent(b, elmtLen, length, 0);
    b.SetReadLoc(start);
    std::string octets;
    readOctets(b, length, octets);
    value.anyBuf = new SNACC::AsnBuf(octets.data(), octets.size());
    bytesDecoded += length;
}

void decodeAnyContent(SNACC::AsnAny& value, const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                      SNACC::AsnLen& bytesDecoded) {
    releaseAny(value);
    if (elmtLen == INDEFINITE_LEN && (tag & 0x20000000) == 0) failAny("indefinite length on a primitive element");
    const SNACC::AsnBufLoc start = b.GetReadLoc();
    SNACC::AsnLen length = 0;
    skipContent(b, elmtLen, length, 0);
    b.SetReadLoc(start);
    std::string octets = headerOf(tag, elmtLen);
    readOctets(b, length, octets);
    if (value.ai != nullptr) {
        SNACC::AsnBuf whole(octets.data(), octets.size());
        SNACC::AsnLen used = 0;
        value.BDec(whole, used);
        if (used != octets.size()) failAny("Length discrepancy on open field");
    } else {
        value.anyBuf = new SNACC::AsnBuf(octets.data(), octets.size());
    }
    bytesDecoded += length;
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
        extension.extList.emplace_back();
        decodeAny(extension.extList.back(), b, consumed);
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

namespace detail {

void throwElementTag(const char* type, SNACC::AsnTag tag) {
    throw SNACC::InvalidTagException(type, static_cast<long>(tag), kSource, __LINE__, "asn1rt::decodeElement");
}

}  // namespace detail

void throwLengthMismatch(std::size_t decoded, std::size_t length) {
    const std::string text = "decoding failed: " + std::to_string(decoded) + " of the element's " +
                             std::to_string(length) + " octets decoded";
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::safeBDec", text.c_str(), DECODE_ERROR);
}

void throwDecodeError(const char* what) {
    const std::string text = std::string("decoding failed: ") + (what ? what : "");
    throw SNACC::SnaccException(kSource, __LINE__, "asn1rt::safeBDec", text.c_str(), DECODE_ERROR);
}

void releaseAnyTables() {
    // Emptied tables are set to null, so the runtime's clean-up finds nothing left.
    SNACC::AsnAny::AsnAnyDestroyHashTbls();
}

}  // namespace chipcore::asn1rt
