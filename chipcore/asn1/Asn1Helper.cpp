#include "chipcore/asn1/Asn1Helper.h"

#include <openssl/bn.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-rfc3279/src/rfc3279.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

namespace chipcore::asn1 {

namespace {

using crypto::BigInteger;
using Bytes = core::IntBuffer<uint8_t>;

[[noreturn]] void refuse(const char* function, const char* what) {
    detail::fail(function, what);
}

BigInteger unsignedOf(const Bytes& b) {
    return BigInteger(b, false);
}

BigInteger unsignedOf(const SNACC::AsnOcts& o) {
    return BigInteger(o.c_ustr(), o.Len(), false);
}

// The magnitude of INTEGER contents, read back as an unsigned number.
BigInteger magnitudeOf(const unsigned char* octets, std::size_t n) {
    BigInteger v = Asn1Helper::os2i(octets, static_cast<int>(n));
    Bytes mag;
    v.getBytes(mag, false);
    return unsignedOf(mag);
}

bool isOddPrime(const BigInteger& p) {
    if (p.isNegative() || p.compare(BigInteger(3)) < 0 || !p.getBit(0)) return false;
    Bytes raw;
    p.getBytes(raw, false);
    BIGNUM* bn = BN_bin2bn(raw.ptr(), static_cast<int>(raw.size()), nullptr);
    if (bn == nullptr) throw std::bad_alloc();
    BN_CTX* ctx = BN_CTX_new();
    const int prime = ctx ? BN_check_prime(bn, ctx, nullptr) : -1;
    BN_CTX_free(ctx);
    BN_clear_free(bn);
    if (prime < 0) throw std::bad_alloc();
    return prime == 1;
}

// The INTEGER held by an open field (the prime of a prime field).
BigInteger primeOf(const SNACC::AsnAny& field) {
    SNACC::AsnBuf buf;
    field.BEnc(buf);
    const std::vector<uint8_t> enc = detail::bytesOf(buf);
    SNACC::AsnInt p;
    detail::decode(p, enc);
    return magnitudeOf(p.c_str(), static_cast<std::size_t>(p.length()));
}

}  // namespace

BigInteger Asn1Helper::os2i(const unsigned char* octets, int count) {
    if (octets == nullptr || count <= 0) return BigInteger();
    Bytes copy(octets, static_cast<std::size_t>(count));
    return BigInteger(copy, true);
}

BigInteger Asn1Helper::os2i(std::vector<uint8_t> octets) {
    Bytes copy(octets);
    core::secureErase(octets);
    return os2i(copy.ptr(), static_cast<int>(copy.size()));
}

std::vector<uint8_t> Asn1Helper::i2os(BigInteger value) {
    Bytes out;
    value.getBytes(out, false);
    return out.data();
}

crypto::ECParameter Asn1Helper::toECParameter(const ansi_x9_62::ECParameters& parameters) {
    const char* fn = "Asn1Helper::toECParameter";
    if (!(parameters.fieldID.fieldType == ansi_x9_62::prime_field)) refuse(fn, "not a prime-field curve");

    int32_t cofactor = 1;
    if (parameters.cofactor != nullptr && parameters.cofactor->length() > 0) {
        cofactor = detail::signed32(detail::octets(*parameters.cofactor));
        if (cofactor < 1) refuse(fn, "cofactor below 1");
    }
    BigInteger order(parameters.order.c_str(), static_cast<unsigned long>(parameters.order.length()), false);
    if (order.compare(BigInteger(1)) <= 0) refuse(fn, "order below 2");

    BigInteger p = primeOf(parameters.fieldID.parameters);
    if (!isOddPrime(p)) refuse(fn, "field size is not an odd prime");
    BigInteger a = unsignedOf(parameters.curve.a);
    BigInteger b = unsignedOf(parameters.curve.b);
    if (a.compare(p) >= 0 || b.compare(p) >= 0) refuse(fn, "curve coefficient not below p");

    const std::size_t fieldLength = p.byteSize();
    Bytes base(parameters.base.c_ustr(), parameters.base.Len());
    if (base.size() != 2 * fieldLength + 1) refuse(fn, "generator is not an uncompressed point of the field size");
    std::optional<crypto::ECPoint> generator = crypto::ECPoint::decode(base);
    if (!generator) refuse(fn, "generator is not an uncompressed point");

    crypto::ECFpCurve curve(std::move(p), std::move(a), std::move(b), BigInteger(order), cofactor);
    if (!curve.contains(*generator)) refuse(fn, "generator is not on the curve");
    return crypto::ECParameter(curve, *generator, order, cofactor);
}

crypto::ECParameter Asn1Helper::toECParameter(const SNACC::AsnBuf& encoding) {
    ansi_x9_62::ECParameters parameters;
    detail::decode(parameters, encoding);
    return toECParameter(parameters);
}

crypto::DHParameter Asn1Helper::toDHParameter(const asn1::DHParameter& parameters) {
    const char* fn = "Asn1Helper::toDHParameter";
    if (parameters.privateValueLength != nullptr) detail::signed32(detail::octets(*parameters.privateValueLength));
    BigInteger p = magnitudeOf(parameters.prime.c_ustr(), parameters.prime.Len());
    BigInteger g = magnitudeOf(parameters.base.c_ustr(), parameters.base.Len());
    if (!isOddPrime(p)) refuse(fn, "modulus is not an odd prime");
    if (g.compare(BigInteger(1)) <= 0 || g.compare(p.minus(BigInteger(1))) >= 0) refuse(fn, "generator out of range");
    return crypto::DHParameter(std::move(p), std::move(g), BigInteger());
}

crypto::DHParameter Asn1Helper::toDHParameter(const SNACC::AsnBuf& encoding) {
    asn1::DHParameter parameters;
    detail::decode(parameters, encoding);
    return toDHParameter(parameters);
}

crypto::Hash::Algorithm Asn1Helper::toAlgoDigest(asn1::AlgorithmIdentifier algorithm) {
    const char* text = algorithm.algorithm;
    const std::string oid = text ? text : "";
    if (oid == rfc3279::id_sha1) return crypto::Hash::HASH_SHA1;
    if (oid == "2.16.840.1.101.3.4.2.4") return crypto::Hash::HASH_SHA224;
    if (oid == "2.16.840.1.101.3.4.2.1") return crypto::Hash::HASH_SHA256;
    if (oid == "2.16.840.1.101.3.4.2.2") return crypto::Hash::HASH_SHA384;
    if (oid == "2.16.840.1.101.3.4.2.3") return crypto::Hash::HASH_SHA512;
    detail::fail("Asn1Helper::toAlgoDigest", "unknown digest algorithm " + oid);
}

std::unique_ptr<crypto::X509Certificate> Asn1Helper::x509Certificate(asn1::Certificate* certificate) {
    if (certificate == nullptr) return nullptr;
    return std::make_unique<crypto::X509Certificate>(Asn1ClassHelper<asn1::Certificate>::toVector(*certificate));
}

std::vector<SNACC::AsnBuf> Asn1Helper::splitToAsnBuf(const std::vector<uint8_t>& content) {
    std::vector<SNACC::AsnBuf> out;
    std::size_t at = 0;
    while (at < content.size()) {
        if (content[at] == 0x00 || content[at] == 0xFF) {
            ++at;
            continue;
        }
        if (content.size() - at < 3) break;
        const std::span<const uint8_t> rest(content.data() + at, content.size() - at);
        const std::size_t length = asn1rt::checkBer(rest);
        out.emplace_back(reinterpret_cast<const char*>(rest.data()), rest.size());
        at += length;
    }
    return out;
}

std::vector<SNACC::AsnBuf> Asn1Helper::splitToAsnBuf(const std::string& hexText) {
    std::vector<SNACC::AsnBuf> out;
    std::string text = hexText;
    while (!text.empty()) {
        const std::vector<uint8_t> octets = core::hexStringToBytes(text);
        std::size_t filler = 0;
        while (filler < octets.size() && (octets[filler] == 0x00 || octets[filler] == 0xFF)) ++filler;
        if (filler == octets.size()) break;
        const std::span<const uint8_t> rest(octets.data() + filler, octets.size() - filler);
        const std::size_t length = asn1rt::checkBer(rest);
        out.emplace_back(reinterpret_cast<const char*>(rest.data()), rest.size());
        const std::size_t used = 2 * (filler + length);
        if (used > text.size()) throw std::out_of_range("Asn1Helper::splitToAsnBuf: element past the end of the text");
        text.erase(0, used);
    }
    return out;
}

std::vector<uint8_t> Asn1Helper::padToLength(std::vector<uint8_t> content, std::size_t oldLength) {
    if (content.size() < oldLength) content.resize(oldLength, 0x00);
    return content;
}

std::vector<uint8_t> Asn1Helper::berEncodeOctetString(std::vector<uint8_t> octets) {
    SNACC::AsnOcts value(reinterpret_cast<const char*>(octets.data()), octets.size());
    return Asn1ClassHelper<SNACC::AsnOcts>::toVector(value);
}

bool Asn1Helper::toTime(SNACC::GeneralizedTime time, tm& out) {
    const std::string& text = time;
    if (text.size() < 15) return false;
    for (std::size_t i = 0; i < 14; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
    tm t{};
    t.tm_year = num(0, 4) - 1900;
    t.tm_mon = num(4, 2) - 1;
    t.tm_mday = num(6, 2);
    t.tm_hour = num(8, 2);
    t.tm_min = num(10, 2);
    t.tm_sec = num(12, 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60) {
        return false;
    }
    // A local offset after the seconds (and an optional fraction) moves the time to UTC.
    std::size_t at = 14;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    }
    if (at + 5 <= text.size() && (text[at] == '+' || text[at] == '-')) {
        bool digits = true;
        for (std::size_t i = at + 1; i < at + 5; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
        if (digits) {
            const int minutes = num(at + 1, 2) * 60 + num(at + 3, 2);
            time_t utc = timegm(&t);
            utc -= (text[at] == '+' ? 1 : -1) * static_cast<time_t>(minutes) * 60;
            tm shifted{};
            if (gmtime_r(&utc, &shifted) == nullptr) return false;
            t = shifted;
        }
    }
    t.tm_isdst = 0;
    out = t;
    return true;
}

int Asn1Helper::toInteger(const SNACC::AsnOcts& octets) {
    const uint32_t v = detail::unsigned32(detail::octets(octets));
    if (v > 0x7FFFFFFFu) detail::tooBig();
    return static_cast<int>(v);
}

}  // namespace chipcore::asn1
