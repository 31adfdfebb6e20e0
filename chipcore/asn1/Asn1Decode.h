// Shared by the mapping helpers: guarded decoding of card bytes, and the
// bounded readings of INTEGER and OCTET STRING contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asn-incl.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace chipcore::asn1::detail {

inline const char* helperSource() {
    return "asn1/Asn1Decode.h";
}

// The runtime's decode error with our own text.
[[noreturn]] inline void fail(const char* function, const std::string& what) {
    throw SNACC::SnaccException(helperSource(), 0, function, what.c_str(), DECODE_ERROR);
}

[[noreturn]] inline void tooBig() {
    fail("integer", "integer is too big for conversion to type");
}

inline std::vector<uint8_t> bytesOf(const SNACC::AsnBuf& buf) {
    buf.ResetMode();
    std::vector<uint8_t> out(buf.length());
    if (!out.empty()) buf.GetUSeg(out.data(), static_cast<long>(out.size()));
    buf.ResetMode();
    return out;
}

// The octets of the first element alone (a buffer of splitToAsnBuf runs to the end of the
// content).
inline std::vector<uint8_t> elementOf(const std::vector<uint8_t>& bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chipcore::asn1rt::checkBer(bytes)));
}

inline std::vector<uint8_t> elementOf(const SNACC::AsnBuf& buf) {
    return elementOf(bytesOf(buf));
}

// Decodes the first element of untrusted bytes through the structure guard.
template <class T>
void decode(T& value, const std::vector<uint8_t>& bytes) {
    chipcore::asn1rt::safeBDec(value, bytes.data(), bytes.size());
}

template <class T>
void decode(T& value, const SNACC::AsnBuf& buf) {
    decode(value, bytesOf(buf));
}

inline std::vector<uint8_t> octets(const SNACC::AsnOcts& o) {
    const auto* p = o.c_ustr();
    return std::vector<uint8_t>(p, p + o.Len());
}

inline std::vector<uint8_t> octets(const SNACC::AsnInt& i) {
    const unsigned char* p = i.c_str();
    const long n = i.length();
    if (p == nullptr || n <= 0) return {};
    return std::vector<uint8_t>(p, p + n);
}

// INTEGER contents of at most four octets, the first carrying the sign; none give 0.
inline int32_t signed32(const std::vector<uint8_t>& c) {
    if (c.empty()) return 0;
    if (c.size() > 4) tooBig();
    uint32_t v = (c[0] & 0x80) ? 0xFFFFFFFFu : 0u;
    for (uint8_t b : c) v = (v << 8) | b;
    return static_cast<int32_t>(v);
}

inline int32_t signed32(const SNACC::AsnInt* i) {
    return i == nullptr ? 0 : signed32(octets(*i));
}

// Unsigned big-endian value of up to four significant octets (leading zero octets
// ignored); more are refused.
inline uint32_t unsigned32(const std::vector<uint8_t>& c) {
    std::size_t first = 0;
    while (first < c.size() && c[first] == 0) ++first;
    if (c.size() - first > 4) tooBig();
    uint32_t v = 0;
    for (std::size_t i = first; i < c.size(); ++i) v = (v << 8) | c[i];
    return v;
}

// A reference or size of one octet: the octet itself, also in its DER form with a
// leading 00 (0x81 is 02 02 00 81 in DER, 02 01 81 on many cards); none give 0. Values
// of 256 or more are refused, never cut to their low octet.
inline uint8_t smallUnsigned(const std::vector<uint8_t>& c) {
    const uint32_t v = unsigned32(c);
    if (v > 0xFF) tooBig();
    return static_cast<uint8_t>(v);
}

inline uint8_t smallUnsigned(const SNACC::AsnInt* i) {
    return i == nullptr ? 0 : smallUnsigned(octets(*i));
}

inline uint8_t oneOctet(const SNACC::AsnInt* i) {
    return smallUnsigned(i);
}

// The entries of a directory file that convert, in file order; a content that cannot
// be split fails with a SNACC::SnaccException.
template <class Convert>
auto readEntries(const std::vector<uint8_t>& content, Convert convert) {
    std::vector<decltype(convert(std::declval<const SNACC::AsnBuf&>()))> out;
    for (const SNACC::AsnBuf& entry : Asn1Helper::splitToAsnBuf(content)) {
        if (auto object = convert(entry)) out.push_back(std::move(object));
    }
    return out;
}

inline bool bit(const SNACC::AsnBits& b, std::size_t i) {
    return i < b.BitLen() && b.GetBit(i);
}

inline bool bit(const SNACC::AsnBits* b, std::size_t i) {
    return b != nullptr && bit(*b, i);
}

// A named-bit string of n bits, all clear.
inline void resetBits(SNACC::AsnBits& b, std::size_t n) {
    b.UseNamedBitListRules(true);
    b.Set(n);
    for (std::size_t i = 0; i < n; ++i) b.ClrBit(i);
}

}  // namespace chipcore::asn1::detail
