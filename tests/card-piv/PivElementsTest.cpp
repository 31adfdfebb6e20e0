// The PIV data elements: tag-list bytes, the public-key object 7F49 (shapes, point lengths
// against the curve, keys against OpenSSL's reading of the fixture keys) and the card-verifiable
// certificate 7F21.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "chipcore/card/piv/PublicKeyElement.h"
#include "chipcore/card/piv/PivTag.h"
#include "chipcore/card/piv/SMCardVerifiableCertificate.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::piv::PivTag;
using chipcore::piv::PublicKeyElement;
using chipcore::piv::SMCardVerifiableCertificate;
using hexbytes::buffer;
using hexbytes::bytes;
using hexbytes::hex;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using Bytes = std::vector<uint8_t>;

namespace {

// BER length and value after a tag.
Bytes tlv(const std::string& tag, const Bytes& value) {
    Bytes out = bytes(tag);
    const std::size_t n = value.size();
    // The length takes the shortest BER form: 5 bytes give 05, 200 give 81 C8, 300 give 82 01 2C.
    // Two length bytes are the most written here, so a value may have at most 65535 bytes.
    if (n > 0xFF) out.insert(out.end(), {0x82, uint8_t(n >> 8)});
    else if (n > 0x7F) out.push_back(0x81);
    // The low length byte ends all three forms; the branches above only put the prefix, and for
    // long values the high byte, in front of it.
    out.push_back(uint8_t(n));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The uncompressed point of a fresh key on the curve.
Bytes pointOf(const char* curve) {
    EVP_PKEY* key = EVP_EC_gen(curve);
    // OpenSSL is asked twice: with a null buffer it only reports the length, then it fills a
    // buffer of that size. For P-256 that is 1 + 2 * 32 = 65 bytes.
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", nullptr, 0, &n);
    Bytes out(n);
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", out.data(), n, &n);
    EVP_PKEY_free(key);
    return out;
}

// A refused encoding comes back as a null pointer, so a caller may only chain a call onto the
// result when the outer structure is known to be accepted.
std::unique_ptr<PublicKeyElement> parse(const Bytes& b) {
    return PublicKeyElement::fromEncoded(Buffer(b));
}

}  // namespace

// Without the full flag a tag takes as few bytes as its value needs, so 0x100 gives 01 00. With
// the flag it is padded on the left to three bytes, so 0x7E gives 00 00 7E.
TEST(PivTag, WidthFollowsTheValue) {
    const struct {
        int32_t tag;
        bool full;
        const char* bytes;
    } cases[] = {
        {0x7E, false, "7E"},       {0xFF, false, "FF"},       {0x100, false, "01 00"},
        {0xFFFF, false, "FF FF"},  {0x10000, false, "01 00 00"}, {0x5FC102, false, "5F C1 02"},
        {0x7E, true, "00 00 7E"},  {0x3FF8, true, "00 3F F8"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(PivTag(c.tag).encoded(c.full)), c.bytes) << std::hex << c.tag;
}

// Decoding looks at structure alone: either 81 and 82 in any order, or a single 86, and nothing
// beside them. The three-byte point 04 01 02 lies on no supported curve and is still accepted
// here, because the curve is checked only when the key is asked for.
TEST(PublicKeyElement, AcceptsTheTwoShapesOnly) {
    enum Kind { None, Rsa, Ecc };
    const struct {
        const char* name;
        const char* data;
        Kind kind;
    } cases[] = {
        {"modulus and exponent", "7F49 08 81 02 C1 23 82 02 01 01", Rsa},
        {"exponent before modulus", "7F49 08 82 02 01 01 81 02 C1 23", Rsa},
        {"point", "7F49 05 86 03 04 01 02", Ecc},
        {"all three", "7F49 0D 81 02 C1 23 82 02 01 01 86 03 04 01 02", None},
        {"modulus alone", "7F49 04 81 02 C1 23", None},
        {"exponent alone", "7F49 04 82 02 01 01", None},
        {"no child", "7F49 00", None},
        {"point twice", "7F49 0A 86 03 04 01 02 86 03 04 01 02", None},
        {"undeclared child", "7F49 09 86 03 04 01 02 87 02 00 00", None},
        {"other outer tag", "7F48 05 86 03 04 01 02", None},
        {"child past the end", "7F49 05 86 09 04 01 02", None},
        {"empty", "", None},
    };
    // Kind None stands for a null result. In the case "child past the end" the child claims 9
    // bytes while only 3 follow.
    for (const auto& c : cases) {
        const auto e = parse(bytes(c.data));
        EXPECT_EQ(e != nullptr, c.kind != None) << c.name;
        if (!e) continue;
        EXPECT_EQ(e->isRsaPublicKey(), c.kind == Rsa) << c.name;
        EXPECT_EQ(e->isEccPublicKey(), c.kind == Ecc) << c.name;
        // An element that was decoded reports an encoded size of 0, whatever the length of its
        // input.
        EXPECT_EQ(e->encodedSize(), 0u) << c.name;
    }
}

TEST(PublicKeyElement, PointLengthMustFitItsCurve) {
    const struct {
        const char* curve;
        int bits;
    } curves[] = {{"P-224", 224}, {"P-256", 256}, {"P-384", 384}, {"P-521", 521}};
    // The curve is found from the point alone, since the object names none. The point lengths are
    // 57, 65, 97 and 133 bytes; P-521 needs 66 bytes for each coordinate, hence 1 + 2 * 66.
    for (const auto& c : curves) {
        const Bytes point = pointOf(c.curve);
        // The parsed element is a temporary that is gone after this statement, so the key it
        // returns has to live on without it.
        const auto key = parse(tlv("7F49", tlv("86", point)))->asEccPublicKey();
        ASSERT_TRUE(key) << c.curve;
        EXPECT_EQ(key->orderBits(), c.bits);
        EXPECT_EQ(key->publicKey(), point);
    }
    // The refused points below start from valid ones and differ in one respect each, so that a
    // refusal can be traced to that respect.
    const Bytes p256 = pointOf("P-256");
    Bytes offCurve = p256;
    // For one X only Y and its negative are on the curve. Changing the lowest bit of Y leaves the
    // length at 65 bytes, so only the curve equation can refuse this point.
    offCurve.back() ^= 1;
    Bytes compressed(p256.begin(), p256.begin() + 33);
    compressed[0] = 0x02;
    // 06 opens the hybrid form of a point, which has the same 65 bytes as the uncompressed form.
    // The length fits, and the format byte has to decide.
    Bytes wrongFormat = p256;
    wrongFormat[0] = 0x06;
    // In the 133 bytes X takes offsets 1 to 66 and Y 67 to 132. The cut point leaves out the first
    // two bytes of each, which gives 1 + 64 + 64 = 129.
    const Bytes p521 = pointOf("P-521");
    // A P-521 point with its leading zero bytes cut: the lengths a guess by length would take.
    const Bytes cut129 = cat({Bytes{0x04}, Bytes(p521.begin() + 3, p521.begin() + 67), Bytes(p521.begin() + 69, p521.end())});
    // The padded P-256 point has 1 + 16 + 32 + 16 + 32 = 97 bytes, exactly the length of a P-384
    // point, so a matching length must not be enough to accept it.
    const struct {
        const char* name;
        Bytes point;
    } refused[] = {
        {"off the curve", offCurve},
        {"compressed", compressed},
        {"format byte not 04", wrongFormat},
        {"130 bytes", Bytes(130, 0x04)},
        {"129 bytes", cut129},
        {"127 bytes", Bytes(127, 0x04)},
        {"131 bytes", Bytes(131, 0x04)},
        {"P-256 point padded to 97 bytes",
         cat({Bytes{0x04}, Bytes(16, 0), Bytes(p256.begin() + 1, p256.begin() + 33), Bytes(16, 0),
              Bytes(p256.begin() + 33, p256.end())})},
        {"empty point", Bytes()},
    };
    // Each object decodes, even with an empty 86. The refusal comes from asEccPublicKey, which
    // returns null, and that is why the element itself is asserted first.
    for (const auto& r : refused) {
        const auto e = parse(tlv("7F49", tlv("86", r.point)));
        ASSERT_TRUE(e) << r.name;
        EXPECT_FALSE(e->asEccPublicKey()) << r.name;
    }
    EXPECT_FALSE(parse(bytes("7F49 05 86 03 04 01 02"))->asRsaPublicKey());
}

// 7F49 made from each fixture key gives the key OpenSSL reads from the key file.
TEST(PublicKeyElement, KeysMatchOpenSslOfTheFixtures) {
    for (const char* name : {"9a-rsa2048", "9c-p256", "9d-p384", "9e-p256"}) {
        const std::string path = std::string(CORVEX_PIV_FIXTURES) + "/" + name + "-key.der";
        // The openssl command has to be on the PATH. With -pubout it writes the public half as a
        // DER SubjectPublicKeyInfo, the form compared with exportPublicKey below.
        const std::string command = "openssl pkey -inform DER -in " + path + " -pubout -outform DER";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        Bytes spki;
        int ch;
        while ((ch = fgetc(p)) != EOF) spki.push_back(uint8_t(ch));
        // The exit status is known only after the output has been read to its end. A missing key
        // file or tool shows up here and not as a puzzling parse error later.
        ASSERT_EQ(pclose(p), 0) << name;
        // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a copy.
        const unsigned char* q = spki.data();
        EVP_PKEY* key = d2i_PUBKEY(nullptr, &q, long(spki.size()));
        ASSERT_TRUE(key);
        Bytes object;
        if (EVP_PKEY_is_a(key, "RSA")) {
            BIGNUM *n = nullptr, *e = nullptr;
            // OpenSSL allocates the number when the pointer passed in is null, and the caller then
            // owns it, hence the two BN_free calls.
            EVP_PKEY_get_bn_param(key, "n", &n);
            EVP_PKEY_get_bn_param(key, "e", &e);
            // BN_num_bytes counts no leading zero, so a 2048-bit modulus goes into 81 as 256
            // bytes. In the DER of the key file the same number has a 00 in front to stay
            // positive, and the export has to put it back for the comparison to hold.
            Bytes nb(BN_num_bytes(n)), eb(BN_num_bytes(e));
            BN_bn2bin(n, nb.data());
            BN_bn2bin(e, eb.data());
            BN_free(n);
            BN_free(e);
            object = tlv("7F49", cat({tlv("81", nb), tlv("82", eb)}));
            const auto made = parse(object)->asRsaPublicKey();
            ASSERT_TRUE(made) << name;
            EXPECT_EQ(made->exportPublicKey().data(), spki) << name;
        } else {
            std::size_t n = 0;
            EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", nullptr, 0, &n);
            Bytes point(n);
            EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), n, &n);
            const auto made = parse(tlv("7F49", tlv("86", point)))->asEccPublicKey();
            ASSERT_TRUE(made) << name;
            EXPECT_EQ(made->exportPublicKey().data(), spki) << name;
        }
        EVP_PKEY_free(key);
    }
}

namespace {

// Each part is kept as a complete tag, length and value. A case can replace, double or clear one
// of them, and encoded() works out the outer length anew, so only the changed part is out of
// order.
struct CvcParts {
    Bytes profile = tlv("5F29", {0x80});
    Bytes issuer = tlv("42", bytes("01 02 03 04 05 06 07 08"));
    Bytes subject = tlv("5F20", bytes("11 12 13 14 15 16 17 18"));
    // The point 04 AA BB is on no curve. The certificate hands its bytes out as they are, without
    // making a key of them.
    Bytes key = tlv("7F49", cat({tlv("06", bytes("2A 86 48 CE 3D 03 01 07")), tlv("86", bytes("04 AA BB"))}));
    Bytes role = tlv("5F4C", {0x12});
    Bytes signature = tlv("5F37", bytes("30 06 02 01 01 02 01 02"));
    Bytes encoded(bool reversed = false) const {
        const Bytes body = reversed ? cat({signature, role, key, subject, issuer, profile})
                                    : cat({profile, issuer, subject, key, role, signature});
        return tlv("7F21", body);
    }
};

}  // namespace

TEST(SMCardVerifiableCertificate, ReadsTheFieldsInAnyOrder) {
    const CvcParts parts;
    for (bool reversed : {false, true}) {
        const auto cvc = SMCardVerifiableCertificate::fromEncoded(Buffer(parts.encoded(reversed)));
        ASSERT_TRUE(cvc) << reversed;
        EXPECT_EQ(cvc->profileIdentifier(), 0x80);
        EXPECT_EQ(hex(cvc->issuerIdentificationNumber()), "01 02 03 04 05 06 07 08");
        EXPECT_EQ(hex(cvc->subjectIdentifier()), "11 12 13 14 15 16 17 18");
        EXPECT_EQ(hex(cvc->algorithmIdentifier()), "2A 86 48 CE 3D 03 01 07");
        EXPECT_EQ(hex(cvc->publicPoint()), "04 AA BB");
        EXPECT_EQ(cvc->roleIdentifier(), 0x12);
        EXPECT_EQ(hex(cvc->signature()), "30 06 02 01 01 02 01 02");
        EXPECT_EQ(cvc->encodedSize(), 0u);
    }
    // A profile child that is present but has no value is accepted and reads as 0.
    CvcParts empty;
    empty.profile = tlv("5F29", {});
    const auto cvc = SMCardVerifiableCertificate::fromEncoded(Buffer(empty.encoded()));
    ASSERT_TRUE(cvc);
    EXPECT_EQ(cvc->profileIdentifier(), 0);
}

// Every case spoils one part of an otherwise good certificate. The key template has to hold
// exactly 06 and 86, so the RSA pair, a further child and a lone 06 are all refused.
TEST(SMCardVerifiableCertificate, RefusesMalformedCertificates) {
    const struct {
        const char* name;
        void (*change)(CvcParts&);
    } cases[] = {
        {"two-byte profile", [](CvcParts& p) { p.profile = tlv("5F29", {0x80, 0x01}); }},
        {"two-byte role", [](CvcParts& p) { p.role = tlv("5F4C", {0x12, 0x01}); }},
        {"key with an extra child",
         [](CvcParts& p) {
             p.key = tlv("7F49", cat({tlv("06", {0x2A}), tlv("86", {0x04}), tlv("87", {0x00})}));
         }},
        {"RSA key", [](CvcParts& p) { p.key = tlv("7F49", cat({tlv("81", {0xC1}), tlv("82", {0x03})})); }},
        {"key without point", [](CvcParts& p) { p.key = tlv("7F49", tlv("06", {0x2A})); }},
        {"empty key", [](CvcParts& p) { p.key = tlv("7F49", {}); }},
        {"missing signature", [](CvcParts& p) { p.signature.clear(); }},
        {"issuer twice", [](CvcParts& p) { p.subject = cat({p.subject, p.issuer}); }},
        {"undeclared child", [](CvcParts& p) { p.role = cat({p.role, tlv("5F25", {0x01})}); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh set of parts, so changes do not add up.
        CvcParts parts;
        c.change(parts);
        EXPECT_FALSE(SMCardVerifiableCertificate::fromEncoded(Buffer(parts.encoded()))) << c.name;
    }
    Bytes other = CvcParts().encoded();
    other[1] = 0x4E;  // 7F4E
    EXPECT_FALSE(SMCardVerifiableCertificate::fromEncoded(Buffer(other)));
    // The full certificate has 61 bytes: 7F 21 3A and 58 bytes of value. After the cut 55 bytes of
    // value are left, while the length still says 58.
    Bytes cut = CvcParts().encoded();
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(SMCardVerifiableCertificate::fromEncoded(Buffer(cut)));
}
