// Integers, domain parameters (checked against OpenSSL's explicit curve
// encodings), digests, element splitting, times and object identifiers.
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "asn1/Asn1HelperTestUtil.h"
#include "chipcore/asn1/Oid.h"
#include "chipcore/framework-asn1/framework-asn1-ansi-x9-62/src/ansi-x9-62.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"

namespace {

using namespace p15maptest;
using chipcore::asn1::Asn1Helper;
using chipcore::asn1::Oid;
namespace crypto = chipcore::crypto;
namespace x962 = chipcore::ansi_x9_62;

// The two directions are not inverse. os2i reads a signed two's complement number, so 80 is
// negative and 128 needs 00 80. i2os writes the bare magnitude: 128 becomes 80, zero becomes no
// octets at all, and -300 becomes 01 2C (256 + 44) with its sign lost.
TEST(Asn1Helper, IntegersBetweenOctetsAndNumbers) {
    EXPECT_EQ(Asn1Helper::os2i(hex("00 80")).compare(crypto::BigInteger(128)), 0);
    EXPECT_TRUE(Asn1Helper::os2i(hex("80")).isNegative());
    EXPECT_EQ(Asn1Helper::os2i(Bytes{}).compare(crypto::BigInteger(0)), 0);
    EXPECT_EQ(hexOf(Asn1Helper::i2os(crypto::BigInteger(128))), "80");
    EXPECT_EQ(hexOf(Asn1Helper::i2os(crypto::BigInteger(0))), "");
    EXPECT_EQ(hexOf(Asn1Helper::i2os(crypto::BigInteger(-300))), "01 2C");
    // A leading 00 sign octet goes away on the way through.
    EXPECT_EQ(hexOf(Asn1Helper::i2os(Asn1Helper::os2i(hex("00 FF 01")))), "FF 01");
}

// OpenSSL's explicit (not named) encoding of a curve's parameters.
Bytes explicitParameters(int nid) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    // Without this flag the curve would be encoded as its object identifier, which toECParameter
    // refuses.
    EC_GROUP_set_asn1_flag(group, OPENSSL_EC_EXPLICIT_CURVE);
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself. It has to be copied
    // before OPENSSL_free releases it.
    const int n = i2d_ECPKParameters(group, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    EC_GROUP_free(group);
    return out;
}

SNACC::AsnBuf bufOf(const Bytes& b) {
    return SNACC::AsnBuf(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(Asn1Helper, EcParametersFromOpenSslMatchTheNamedCurves) {
    const struct {
        int nid;
        const crypto::ECParameter& expected;
    } curves[] = {
        {NID_X9_62_prime256v1, crypto::ECParameter::nistP256},
        {NID_secp384r1, crypto::ECParameter::nistP384},
        {NID_brainpoolP256r1, crypto::ECParameter::brainpoolP256r1},
    };
    for (const auto& c : curves) {
        const crypto::ECParameter p = Asn1Helper::toECParameter(bufOf(explicitParameters(c.nid)));
        // The comparison is by domain values, since explicit parameters carry no curve name.
        EXPECT_TRUE(p.sameDomain(c.expected)) << OBJ_nid2sn(c.nid);
    }
}

TEST(Asn1Helper, EcParametersAreCheckedBeforeUse) {
    const Bytes der = explicitParameters(NID_X9_62_prime256v1);
    // Decodes a fresh copy for each change, so changes never add up. The result is the text of the
    // exception, empty when the parameters were accepted.
    auto withChange = [&](auto change) {
        x962::ECParameters p;
        chipcore::asn1::detail::decode(p, der);
        change(p);
        return thrownText([&] { Asn1Helper::toECParameter(p); });
    };
    // The unchanged parameters must pass first; otherwise the refusals below would prove nothing
    // about the change made.
    EXPECT_EQ(withChange([](x962::ECParameters&) {}), "");
    EXPECT_EQ(withChange([](x962::ECParameters& p) {
                  delete p.cofactor;
                  // The optional cofactor is an owned pointer: it must be null after the delete,
                  // or the structure would free it a second time.
                  p.cofactor = nullptr;
              }),
              "");
    {
        x962::ECParameters p;
        chipcore::asn1::detail::decode(p, der);
        delete p.cofactor;
        p.cofactor = nullptr;
        // An absent cofactor is read as 1, not as 0 or as an error.
        EXPECT_EQ(Asn1Helper::toECParameter(p).cofactor, 1);
    }
    // Only the field type changes and the numbers stay those of the prime curve, so the type
    // itself must be checked.
    EXPECT_NE(withChange([](x962::ECParameters& p) { p.fieldID.fieldType = x962::characteristic_two_field; }), "");
    // Compressed generator: 02 || X.
    EXPECT_NE(withChange([](x962::ECParameters& p) {
                  // The uncompressed point is 04 || X || Y with 32 octets for each coordinate, so
                  // the first 33 octets are 04 || X, and the next line turns the 04 into 02.
                  std::string g = p.base.data().substr(0, 33);
                  g[0] = 0x02;
                  p.base.Set(g.data(), g.size());
              }),
              "");
    // A generator off the curve.
    EXPECT_NE(withChange([](x962::ECParameters& p) {
                  std::string g = p.base.data();
                  // Flipping the lowest bit of Y keeps the length and the leading 04 valid, so
                  // only the curve equation can reveal the change.
                  g.back() ^= 1;
                  p.base.Set(g.data(), g.size());
              }),
              "");
    EXPECT_NE(withChange([](x962::ECParameters& p) {
                  // These five octets are 2 to the power of 32, one more than 32 bits can hold.
                  // The message is compared too, so that a refusal for some other reason does not
                  // count.
                  const char five[] = {1, 0, 0, 0, 0};
                  p.cofactor->Set(reinterpret_cast<const unsigned char*>(five), 5);
              })
                  .find("integer is too big for conversion to type"),
              std::string::npos);
    // A named curve is not explicit parameters.
    EXPECT_NE(thrownText([] { Asn1Helper::toECParameter(bufOf(hex("06 08 2A 86 48 CE 3D 03 01 07"))); }), "");
}

TEST(Asn1Helper, DhParametersAreChecked) {
    const crypto::DHParameter& group = crypto::DHParameter::rfc5114_2048_224;
    // Makes valid INTEGER contents out of i2os, which drops the sign octet. The 2048-bit prime has
    // its top bit set and would read as negative without the added 00; zero would have no octet at
    // all.
    auto integer = [](const crypto::BigInteger& v) {
        Bytes b = Asn1Helper::i2os(v);
        if (b.empty() || (b[0] & 0x80)) b.insert(b.begin(), 0);
        return b;
    };
    auto make = [&](const Bytes& p, const Bytes& g) {
        chipcore::asn1::DHParameter d;
        d.prime.Set(reinterpret_cast<const char*>(p.data()), p.size());
        d.base.Set(reinterpret_cast<const char*>(g.data()), g.size());
        return d;
    };
    const crypto::DHParameter read = Asn1Helper::toDHParameter(make(integer(group.p), integer(group.g)));
    EXPECT_EQ(read.p.compare(group.p), 0);
    EXPECT_EQ(read.g.compare(group.g), 0);
    // This structure is given only a prime and a base, so the subgroup order q comes back as 0,
    // meaning not known.
    EXPECT_EQ(read.q.compare(crypto::BigInteger(0)), 0);
    // The same through the encoding.
    const Bytes enc = chipcore::asn1::Asn1ClassHelper<chipcore::asn1::DHParameter>::toVector(
        make(integer(group.p), integer(group.g)));
    EXPECT_EQ(Asn1Helper::toDHParameter(bufOf(enc)).p.compare(group.p), 0);
    // 15 is 3 times 5 and thus no prime, besides being far too small for a group.
    EXPECT_NE(thrownText([&] { Asn1Helper::toDHParameter(make(hex("0F"), hex("02"))); }), "");
    EXPECT_NE(thrownText([&] { Asn1Helper::toDHParameter(make(integer(group.p), hex("01"))); }), "");
    // Both ends of the range are refused as generators: 1 yields only itself, and p - 1 squared is
    // 1 again, so it yields just two values.
    EXPECT_NE(thrownText([&] { Asn1Helper::toDHParameter(make(integer(group.p), integer(group.p.minus(1)))); }), "");
}

TEST(Asn1Helper, DigestsOfAlgorithmIdentifiers) {
    const struct {
        const char* oid;
        int expected;  // -1: refused
    } cases[] = {
        {"1.3.14.3.2.26", crypto::Hash::HASH_SHA1},          {"2.16.840.1.101.3.4.2.4", crypto::Hash::HASH_SHA224},
        {"2.16.840.1.101.3.4.2.1", crypto::Hash::HASH_SHA256}, {"2.16.840.1.101.3.4.2.2", crypto::Hash::HASH_SHA384},
        {"2.16.840.1.101.3.4.2.3", crypto::Hash::HASH_SHA512}, {"1.2.840.113549.2.5", -1},
    };
    for (const auto& c : cases) {
        chipcore::asn1::AlgorithmIdentifier a;
        // Only the identifier is set; the parameters stay as constructed, and the digest must be
        // found without them.
        a.algorithm = SNACC::AsnOid(c.oid);
        // The sign picks the branch, which relies on no Hash constant in the table being negative.
        if (c.expected < 0) {
            EXPECT_NE(thrownText([&] { Asn1Helper::toAlgoDigest(a); }), "") << c.oid;
        } else {
            EXPECT_EQ(Asn1Helper::toAlgoDigest(a), c.expected) << c.oid;
        }
    }
}

std::vector<std::string> split(const Bytes& in) {
    std::vector<std::string> out;
    for (const SNACC::AsnBuf& b : Asn1Helper::splitToAsnBuf(in)) out.push_back(hexOf(chipcore::asn1::detail::bytesOf(b)));
    return out;
}

// Takes the input as hex digits, two for each octet, where split takes the octets themselves.
std::vector<std::string> splitText(const std::string& in) {
    std::vector<std::string> out;
    for (const SNACC::AsnBuf& b : Asn1Helper::splitToAsnBuf(in)) out.push_back(hexOf(chipcore::asn1::detail::bytesOf(b)));
    return out;
}

TEST(Asn1Helper, SplitIntoTopLevelElements) {
    using V = std::vector<std::string>;
    // Leading FF octets are skipped. A buffer starts at its element but runs to the end of the
    // input, not of the element, which is why the trailing 00 00 is still in it.
    EXPECT_EQ(split(hex("FF FF 30 03 02 01 05 00 00")), V({"30 03 02 01 05 00 00"}));
    EXPECT_EQ(split(hex("04 01 AA 04 01 BB")), V({"04 01 AA 04 01 BB", "04 01 BB"}));
    // The second 30 00 gets no buffer of its own, and a lone 05 00 gives none either: in octet
    // form, an element of two octets at the very end is not listed. The text form below does list
    // "0500".
    EXPECT_EQ(split(hex("30 00 30 00")), V({"30 00 30 00"}));
    EXPECT_EQ(split(hex("05 00")), V{});
    EXPECT_EQ(split(hex("00 FF 00")), V{});
    // The length 80 is indefinite: the element ends at its 00 00, and the next one is looked for
    // behind that.
    EXPECT_EQ(split(hex("30 80 04 01 AA 00 00 04 01 BB")), V({"30 80 04 01 AA 00 00 04 01 BB", "04 01 BB"}));
    EXPECT_NE(thrownText([] { split(hex("30 05 02 01")); }), "");
    // An indefinite length whose closing 00 00 never comes is an error, like the length above that
    // runs past the input.
    EXPECT_NE(thrownText([] { split(hex("30 80 04 01 AA")); }), "");

    EXPECT_EQ(splitText("0500"), V({"05 00"}));
    EXPECT_EQ(splitText("FF04012A0401BB"), V({"04 01 2A 04 01 BB", "04 01 BB"}));
    EXPECT_EQ(splitText("FFFF00"), V{});
    // A lone last digit inside an element runs past the end of the text.
    EXPECT_NE(thrownText([] { splitText("0401A"); }), "");
}

TEST(Asn1Helper, OctetStringEncoding) {
    EXPECT_EQ(hexOf(Asn1Helper::berEncodeOctetString(hex("01 02"))), "04 02 01 02");
    const Bytes encoded = Asn1Helper::berEncodeOctetString(Bytes(200, 0xAB));
    // From 128 octets on, the length takes the long form. 200 is C8, written 81 C8, so tag and
    // length take 3 octets and the whole 203.
    ASSERT_EQ(encoded.size(), 203u);
    EXPECT_EQ(hexOf(Bytes(encoded.begin(), encoded.begin() + 3)), "04 81 C8");
    EXPECT_EQ(hexOf(chipcore::asn1::Asn1ClassHelper<SNACC::AsnOcts>::getContent(SNACC::AsnOcts("AB"))), "41 42");
}

TEST(Asn1Helper, GeneralizedTimesAreReadAsUtc) {
    const struct {
        const char* text;
        bool ok;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {"20240131235959Z", true, 124, 0, 31, 23, 59, 59},
        {"20240131120000.5Z", true, 124, 0, 31, 12, 0, 0},
        {"20240131003000+0100", true, 124, 0, 30, 23, 30, 0},
        {"20240131235959", false, 0, 0, 0, 0, 0, 0},
        {"2024013123595AZ", false, 0, 0, 0, 0, 0, 0},
        {"20241331235959Z", false, 0, 0, 0, 0, 0, 0},
    };
    // The fields follow struct tm: years from 1900 (124 is 2024) and months from 0. An offset is
    // taken off, so 00:30 at +0100 becomes 23:30 of the day before, and a fraction of a second is
    // dropped. Text without a zone is refused, not taken as local time.
    for (const auto& c : cases) {
        tm t{};
        // The 77 is a marker: it must survive a refused text, which shows that a failing call
        // leaves the caller's time alone.
        t.tm_year = 77;
        const bool ok = Asn1Helper::toTime(SNACC::GeneralizedTime(c.text), t);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!ok) {
            EXPECT_EQ(t.tm_year, 77) << c.text;
            continue;
        }
        EXPECT_EQ(t.tm_year, c.year) << c.text;
        EXPECT_EQ(t.tm_mon, c.month) << c.text;
        EXPECT_EQ(t.tm_mday, c.day) << c.text;
        EXPECT_EQ(t.tm_hour, c.hour) << c.text;
        EXPECT_EQ(t.tm_min, c.minute) << c.text;
        EXPECT_EQ(t.tm_sec, c.second) << c.text;
        EXPECT_EQ(t.tm_isdst, 0) << c.text;
    }
}

TEST(Asn1Helper, IntegersFromOctetStrings) {
    auto of = [](const char* h) {
        const Bytes b = hex(h);
        return Asn1Helper::toInteger(SNACC::AsnOcts(reinterpret_cast<const char*>(b.data()), b.size()));
    };
    EXPECT_EQ(of("01 00"), 256);
    EXPECT_EQ(of("7F FF FF FF"), 0x7FFFFFFF);
    EXPECT_NE(thrownText([&] { of("FF FF FF FF"); }), "");  // refused, not read as -1
    EXPECT_EQ(of(""), 0);
    // The limit is on the value, not on the number of octets: six octets with leading zeros are
    // fine, while 01 00 00 00 00 below does not fit. An empty string counts as 0.
    EXPECT_EQ(of("00 00 00 00 01 02"), 0x102);
    EXPECT_NE(thrownText([&] { of("01 00 00 00 00"); }), "");
}

TEST(Asn1Helper, CertificatesFromTheGeneratedType) {
    // The first certificate of the system's root bundle, as OpenSSL reads it.
    FILE* f = std::fopen("/etc/ssl/certs/ca-certificates.crt", "r");
    // The test depends on this file of the system and fails, rather than being skipped, where it
    // is absent.
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(x, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    const Bytes encoding(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    chipcore::asn1::Certificate certificate;
    chipcore::asn1::detail::decode(certificate, encoding);
    const auto converted = Asn1Helper::x509Certificate(&certificate);
    ASSERT_NE(converted, nullptr);
    ASSERT_TRUE(converted->hasCertificate());
    // The reference is built straight from the octets, so the way through the generated type must
    // not alter the serial number.
    EXPECT_EQ(converted->serialNumberDER(), crypto::X509Certificate(encoding).serialNumberDER());
    EXPECT_EQ(Asn1Helper::x509Certificate(nullptr), nullptr);
}

TEST(Asn1Helper, ObjectIdentifiers) {
    const Oid p256(std::string("1.2.840.10045.3.1.7"));
    // toByteArray gives the whole element with tag and length, value only the contents. The first
    // two arcs share one octet, 1 * 40 + 2 = 2A, and 10045 = 78 * 128 + 61 becomes CE 3D.
    EXPECT_EQ(hexOf(p256.toByteArray()), "06 08 2A 86 48 CE 3D 03 01 07");
    EXPECT_EQ(p256.toString(), "1.2.840.10045.3.1.7");
    EXPECT_EQ(hexOf(p256.value()), "2A 86 48 CE 3D 03 01 07");
    EXPECT_EQ(Oid::create(hex("06 03 2A 03 04"))->toString(), "1.2.3.4");
    EXPECT_EQ(Oid(hex("04 01 01")).toString(), "");
    // In 83 the top bit announces another octet that does not follow. Such a broken arc gives an
    // empty text, as a wrong tag does, and no exception.
    EXPECT_EQ(Oid(hex("06 02 2A 83")).toString(), "");
    // A tag without a length is different: asking for the value throws.
    EXPECT_THROW(Oid(hex("06")).value(), std::length_error);
    EXPECT_TRUE(Oid().toByteArray().empty());
}

}  // namespace
