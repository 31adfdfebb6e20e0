// The tolerant UTF8String2 of the cryptographic information module's labels
// and application names, and the erasing of key material. Header only, so that every
// build of the generated code (the product and the fuzz target) gets it.
#pragma once

#include <cstddef>
#include <string>

#include "asn-incl.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace chipcore::iso7816_15 {

namespace detail {

// Deepest nesting of segments in a constructed string.
constexpr std::size_t kMaxSegmentDepth = 64;

inline const char* sourceFile() {
    return "framework-asn1/framework-asn1-iso7816-15/src/asnutf8string2.h";
}

[[noreturn]] inline void failSegments(const char* what) {
    throw SNACC::SnaccException(sourceFile(), __LINE__, "UTF8String::BDecContent()", what, DECODE_ERROR);
}

// Appends len octets of the buffer to out; a length beyond the buffer fails
// as the runtime's strings do.
inline void readOctets(const SNACC::AsnBuf& b, SNACC::AsnLen len, std::string& out) {
    if (len == 0) return;
    char chunk[1024];
    while (len > 0) {
        const long n = static_cast<long>(len < sizeof chunk ? len : sizeof chunk);
        try {
            b.GetSeg(chunk, n);
        } catch (const SNACC::BufferException&) {
            throw SNACC::MemoryException(static_cast<long>(len), "elmtLen requests for too much data",
                                         sourceFile(), __LINE__, "UTF8String::BDecContent()");
        }
        out.append(chunk, static_cast<std::size_t>(n));
        len -= static_cast<SNACC::AsnLen>(n);
    }
}

// Joins the segments of a constructed UTF8String: primitive OCTET STRING or
// UTF8String segments, nested constructed ones, definite or indefinite.
inline void joinSegments(const SNACC::AsnBuf& b, SNACC::AsnLen elmtLen, SNACC::AsnLen& bytesDecoded,
                         std::string& out, std::size_t depth) {
    if (depth > kMaxSegmentDepth) failSegments("constructed string nested too deep");
    const SNACC::AsnTag octets = MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::OCTETSTRING_TAG_CODE);
    const SNACC::AsnTag utf8 = MAKE_TAG_ID(SNACC::UNIV, SNACC::PRIM, SNACC::UTF8STRING_TAG_CODE);
    const SNACC::AsnTag constructed = 0x20000000;
    SNACC::AsnLen consumed = 0;
    for (;;) {
        if (elmtLen == INDEFINITE_LEN) {
            if (static_cast<unsigned char>(b.PeekByte()) == 0) {
                SNACC::BDecEoc(b, consumed);
                break;
            }
        } else if (consumed >= elmtLen) {
            break;
        }
        const SNACC::AsnTag tag = SNACC::BDecTag(b, consumed);
        const SNACC::AsnLen len = SNACC::BDecLen(b, consumed);
        if (tag == octets || tag == utf8) {
            if (len == INDEFINITE_LEN) failSegments("indefinite length on primitive");
            readOctets(b, len, out);
            consumed += len;
        } else if (tag == (octets | constructed) || tag == (utf8 | constructed)) {
            joinSegments(b, len, consumed, out, depth + 1);
        } else {
            failSegments("wrong segment tag in a constructed string");
        }
    }
    if (elmtLen != INDEFINITE_LEN && consumed != elmtLen)
        failSegments("Length discrepancy on constructed string");
    bytesDecoded += consumed;
}

// The content octets of a UTF8String element in either form.
inline std::string stringContent(const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                                 SNACC::AsnLen& bytesDecoded) {
    std::string octets;
    if (tag & 0x20000000) {
        joinSegments(b, elmtLen, bytesDecoded, octets, 0);
    } else {
        if (elmtLen == INDEFINITE_LEN) failSegments("indefinite length on primitive");
        readOctets(b, elmtLen, octets);
        bytesDecoded += elmtLen;
    }
    return octets;
}

// Strict UTF-8 (as the runtime's setter reads it) of up to six octets per
// code point; false on a malformed sequence.
inline bool decodeUtf8(const unsigned char* s, std::wstring& out) {
    out.clear();
    while (*s) {
        const unsigned char lead = *s++;
        int more;
        unsigned long cp;
        if (lead < 0x80) {
            more = 0;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            cp = lead & 0x07;
        } else if ((lead & 0xFC) == 0xF8) {
            more = 4;
            cp = lead & 0x03;
        } else if ((lead & 0xFE) == 0xFC) {
            more = 5;
            cp = lead & 0x01;
        } else {
            return false;  // a continuation octet, FE or FF
        }
        for (; more > 0; --more) {
            const unsigned char c = *s;
            if ((c & 0xC0) != 0x80) return false;  // cut short or not a continuation
            cp = (cp << 6) | (c & 0x3F);
            ++s;
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return true;
}

}  // namespace detail

// Overwrites the octets of a value that holds key material before it is
// released (the runtime's octet string does not erase its storage).
inline void wipeOctets(SNACC::AsnOcts& value) {
    volatile char* p = const_cast<char*>(value.c_str());
    for (std::size_t i = 0, n = value.Len(); i < n; ++i) p[i] = 0;
}

// A UTF8String that reads content octets which are not valid UTF-8 as
// ISO/IEC 8859-1 (one character per octet). Encoding is the runtime's.
class UTF8String2 : public SNACC::UTF8String {
public:
    UTF8String2() = default;
    explicit UTF8String2(const char* text) : SNACC::UTF8String(text) {}

    SNACC::AsnType* Clone() const override { return new UTF8String2(*this); }
    const char* typeName() const override { return "UTF8String2"; }

    // The tolerant setter: UTF-8 where the text is UTF-8 throughout, else
    // every octet up to the first zero octet as one character.
    void set2(const char* text) {
        clear();
        if (text == nullptr) return;
        std::wstring wide;
        const auto* octets = reinterpret_cast<const unsigned char*>(text);
        if (!detail::decodeUtf8(octets, wide)) {
            wide.clear();
            for (const unsigned char* p = octets; *p; ++p) wide.push_back(static_cast<wchar_t>(*p));
        }
        assign(wide);
    }

    void BDecContent(const SNACC::AsnBuf& b, SNACC::AsnTag tag, SNACC::AsnLen elmtLen,
                     SNACC::AsnLen& bytesDecoded) override {
        clear();
        try {
            if (elmtLen == INDEFINITE_LEN) {
                throw SNACC::MemoryException(static_cast<long>(elmtLen), "elmtLen requests for too much data",
                                             detail::sourceFile(), __LINE__, "UTF8String2::BDecContent()");
            }
            set2(detail::stringContent(b, tag, elmtLen, bytesDecoded).c_str());
        } catch (SNACC::SnaccException& e) {
            e.push(detail::sourceFile(), __LINE__, "UTF8String2::BDecContent()");
            throw;
        }
    }
};

}  // namespace chipcore::iso7816_15
