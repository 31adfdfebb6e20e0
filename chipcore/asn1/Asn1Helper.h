// Conversions between ASN.1 values and the crypto layer's objects, the
// splitting of directory files into their top-level elements, and the
// encoding of any generated value into bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "asn-incl.h"
#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/ECParameter.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/X509Certificate.h"

namespace chipcore::ansi_x9_62 {
class ECParameters;
}
namespace chipcore::asn1 {
class DHParameter;
class AlgorithmIdentifier;
class Certificate;
}  // namespace chipcore::asn1

namespace chipcore::asn1 {

class Asn1Helper {
public:
    Asn1Helper() = delete;

    // Big-endian two's complement (INTEGER contents) to a number; no octets give 0.
    static crypto::BigInteger os2i(const unsigned char* octets, int count);
    static crypto::BigInteger os2i(std::vector<uint8_t> octets);
    // The magnitude as minimal unsigned big-endian octets; zero gives none.
    static std::vector<uint8_t> i2os(crypto::BigInteger value);

    // Explicit prime-field domain parameters, checked: the field type must be the prime
    // field, p an odd prime, a and b below p, the generator an uncompressed point of
    // 2*|p|+1 octets on the curve, the order positive; an absent cofactor is 1. Any
    // failure is a SNACC::SnaccException.
    static crypto::ECParameter toECParameter(const ansi_x9_62::ECParameters& parameters);
    static crypto::ECParameter toECParameter(const SNACC::AsnBuf& encoding);
    // Checked: p an odd prime, 1 < g < p-1. q stays 0 (not known).
    static crypto::DHParameter toDHParameter(const asn1::DHParameter& parameters);
    static crypto::DHParameter toDHParameter(const SNACC::AsnBuf& encoding);

    // SHA-1 and SHA-2 identifiers; any other identifier fails with a SNACC::SnaccException.
    static crypto::Hash::Algorithm toAlgoDigest(asn1::AlgorithmIdentifier algorithm);

    static std::unique_ptr<crypto::X509Certificate> x509Certificate(asn1::Certificate* certificate);

    // One buffer per top-level element, in order: each runs from its element's first
    // octet to the end of the content. Filler octets 00 and FF between elements are
    // skipped; a remainder of fewer than three octets is ignored. A malformed element
    // fails with a SNACC::SnaccException.
    static std::vector<SNACC::AsnBuf> splitToAsnBuf(const std::vector<uint8_t>& content);
    // The same over hexadecimal text (no three-octet minimum).
    static std::vector<SNACC::AsnBuf> splitToAsnBuf(const std::string& hexText);

    // A rewritten directory file padded with 00 up to the length of the one it replaces,
    // so that no old entry is left behind a shorter content (readers skip the filler).
    static std::vector<uint8_t> padToLength(std::vector<uint8_t> content, std::size_t oldLength);

    // 04, definite length, the octets.
    static std::vector<uint8_t> berEncodeOctetString(std::vector<uint8_t> octets);

    // The first fourteen characters as YYYYMMDDhhmmss in UTC (a trailing Z, a fraction
    // and an offset are allowed; an offset is applied). False, with the time left as it
    // was, for a text shorter than fifteen characters or one that is not a time.
    static bool toTime(SNACC::GeneralizedTime time, tm& out);

    // The unsigned big-endian value of the octets; no octets give 0. A value that does
    // not fit in an int fails with a SNACC::SnaccException.
    static int toInteger(const SNACC::AsnOcts& octets);
};

// Encodings of generated ASN.1 types and runtime values.
template <class T>
class Asn1ClassHelper {
public:
    // Tag, length and contents.
    static std::vector<uint8_t> toVector(const T& value) {
        SNACC::AsnBuf buf;
        value.BEnc(buf);
        return bytes(buf);
    }
    // The contents octets only.
    static std::vector<uint8_t> getContent(const T& value) {
        SNACC::AsnBuf buf;
        value.BEncContent(buf);
        return bytes(buf);
    }

private:
    static std::vector<uint8_t> bytes(const SNACC::AsnBuf& buf) {
        buf.ResetMode();
        std::vector<uint8_t> out(buf.length());
        if (!out.empty()) buf.GetUSeg(out.data(), static_cast<long>(out.size()));
        return out;
    }
};

}  // namespace chipcore::asn1
