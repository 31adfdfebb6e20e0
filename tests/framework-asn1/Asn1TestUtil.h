// Helpers for the generated ASN.1 type tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "FuzzCorpus.h"
#include "asn-incl.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace asn1test {

using Bytes = std::vector<std::uint8_t>;

// Turns hex text and fixture files into octets, runs ASN.1 types over them, and gives back octets,
// text or a record of the exception for tests to compare. decode calls BDec directly, while
// decodeFailure goes through safeBDec; encode writes with BEnc and reads the buffer out through
// bufBytes. failure catches SnaccException only, so other exceptions pass on to the test. The Tlv
// helpers walk the octets without the types under test, so expected values can be cut from a
// fixture independently of the decoder.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // hi keeps the first digit of a pair, and -1 means none is waiting. For "7F" it holds 7,
        // then 7 << 4 | 15 gives 127. Skipped characters do not reset it, and a lone last digit is
        // dropped.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Spaces go between octets only, so upper-case text with single spaces survives hex and
        // toHex unchanged and can be compared as a literal.
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

inline Bytes bufBytes(const SNACC::AsnBuf& buf) {
    // BEnc has just written to the buffer; it is reset before the length and content are read.
    buf.ResetMode();
    const unsigned long len = buf.length();
    Bytes out(len);
    // An empty vector may have a null data pointer, so nothing is read for length 0.
    if (len) buf.GetUSeg(out.data(), static_cast<long>(len));
    return out;
}

template <class T>
Bytes encode(const T& value) {
    SNACC::AsnBuf buf;
    value.BEnc(buf);
    return bufBytes(buf);
}

// Decodes bytes with BDec directly (as the generated code's own callers do
// with trusted input); returns the octets consumed.
template <class T>
SNACC::AsnLen decode(T& value, const Bytes& bytes) {
    SNACC::AsnBuf buf(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // BDec adds the octets it uses to this count, so it must start at 0. Leftover octets raise no
    // error here; a caller that cares compares the result with the size.
    SNACC::AsnLen n = 0;
    value.BDec(buf, n);
    return n;
}

inline std::string str(const SNACC::AsnOcts& o) {
    // Passing the length keeps zero octets that would end a C string.
    return std::string(o.c_str(), o.Len());
}
inline Bytes bytes(const SNACC::AsnOcts& o) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(o.c_str()),
                 reinterpret_cast<const std::uint8_t*>(o.c_str()) + o.Len());
}
inline Bytes bytes(const SNACC::AsnInt& i) {
    return Bytes(i.c_str(), i.c_str() + i.length());
}

template <class T>
std::string printed(const T& v) {
    std::ostringstream os;
    v.Print(os, 0);
    return os.str();
}

template <class T>
std::string xml(const T& v, const char* title = nullptr) {
    std::ostringstream os;
    v.PrintXML(os, title);
    return os.str();
}

// What a failed operation threw.
struct Failure {
    bool thrown = false;
    bool invalidTag = false;
    long code = 0;
    std::string what;
    std::string file;
    std::string function;
};

template <class F>
Failure failure(F&& f) {
    Failure r;
    try {
        f();
    } catch (const SNACC::SnaccException& e) {
        r.thrown = true;
        // An invalid tag arrives as a subclass caught through its base, so the cast tells it apart
        // from other failures.
        r.invalidTag = dynamic_cast<const SNACC::InvalidTagException*>(&e) != nullptr;
        r.code = e.m_errorCode;
        r.what = e.what();
        const SNACC::CallStack* stack = e.getCallStack();
        // Building a std::string from a null pointer is undefined, so a missing name becomes empty
        // text.
        r.file = stack[0].file ? stack[0].file : "";
        r.function = stack[0].function ? stack[0].function : "";
    }
    return r;
}

// The failure that decoding hex through the guard gives.
template <class T>
Failure decodeFailure(std::string_view hexText) {
    const Bytes in = hex(hexText);
    return failure([&] {
        T value;
        chipcore::asn1rt::safeBDec(value, in);
    });
}

inline Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector and no error, so a caller should check
    // for that before trusting a comparison.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of a directory (the inputs of a corpus or the reproducers of fuzz findings).
inline std::vector<Bytes> readDir(const std::filesystem::path& dir) {
    return fuzzcorpus::read(dir);
}

inline std::filesystem::path dataDir() {
    return CORVEX_ASN1_DATA;
}

// Minimal DER walker for picking elements out of fixtures.
struct Tlv {
    std::size_t offset = 0;  // of the tag
    std::size_t header = 0;  // tag and length octets
    std::size_t length = 0;  // content octets
    std::uint8_t tag = 0;
    std::size_t end() const { return offset + header + length; }
};

inline Tlv tlvAt(const Bytes& b, std::size_t off) {
    Tlv t;
    t.offset = off;
    // at() throws std::out_of_range when a header runs past the end.
    t.tag = b.at(off);
    std::size_t p = off + 1;
    std::uint8_t l = b.at(p++);
    if (l < 0x80) {
        t.length = l;
    } else {
        // The low seven bits count the length octets that follow: 82 01 0A gives 1 << 8 | 10, or
        // 266. For 80, the indefinite form, length stays 0, so the walker suits definite lengths
        // with one-octet tags only.
        for (int i = 0; i < (l & 0x7F); ++i) t.length = t.length << 8 | b.at(p++);
    }
    t.header = p - off;
    return t;
}

// The children of the constructed element t.
inline std::vector<Tlv> children(const Bytes& b, const Tlv& t) {
    std::vector<Tlv> out;
    // A header is at least two octets, so the position advances even over empty elements.
    for (std::size_t p = t.offset + t.header; p < t.end();) {
        out.push_back(tlvAt(b, p));
        p = out.back().end();
    }
    return out;
}

inline Bytes slice(const Bytes& b, const Tlv& t) {
    return Bytes(b.begin() + static_cast<long>(t.offset), b.begin() + static_cast<long>(t.end()));
}

}  // namespace asn1test
