#include "chipcore/framework-openssl-asn1/Asn1.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"

using namespace chipcore::openssl::asn1;
using namespace cryptotest;

namespace {

struct Integer {
    ASN1_INTEGER* value;
    explicit Integer(const char* hexValue, bool negative = false) {
        BIGNUM* bn = nullptr;
        BN_hex2bn(&bn, hexValue);
        BN_set_negative(bn, negative);
        value = BN_to_ASN1_INTEGER(bn, nullptr);
        BN_free(bn);
    }
    ~Integer() { ASN1_INTEGER_free(value); }
};

}  // namespace

TEST(Asn1Test, TimesAsText) {
    ASN1_TIME* time = ASN1_TIME_new();
    ASSERT_EQ(ASN1_UTCTIME_set_string(time, "250101120000Z"), 1);
    EXPECT_EQ(asn1date(time), "2025-01-01");
    EXPECT_EQ(asn1datetime(time), "2025-01-01 12:00:00 GMT");
    ASSERT_EQ(ASN1_GENERALIZEDTIME_set_string(time, "20491231235958Z"), 1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    asn1date(time, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2049, 12, 31, 23, 59, 58}));

    ASN1_STRING_set(time, "not a time", -1);
    EXPECT_EQ(asn1date(time), "0000-00-00");
    EXPECT_EQ(asn1datetime(time), "0000-00-00 00:00:00 GMT");
    y = 7;
    asn1date(time, y, mo, d, h, mi, s);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(asn1date(nullptr), "0000-00-00");
    ASN1_TIME_free(time);
}

TEST(Asn1Test, Integers) {
    EXPECT_EQ(asn1int(Integer("FF").value), "FF");
    EXPECT_EQ(asn1int(Integer("100").value), "0100");
    EXPECT_EQ(asn1int(Integer("5", true).value), "05");
    EXPECT_EQ(asn1int64(Integer("FF").value), 255u);
    EXPECT_EQ(asn1int64(Integer("FFFFFFFFFFFFFFFF").value), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(asn1int64(Integer("10000000000000000").value), 0u);
    EXPECT_EQ(asn1int64(Integer("5", true).value), 0u);
    ASN1_INTEGER* empty = ASN1_INTEGER_new();
    EXPECT_EQ(asn1int(empty), "");
    ASN1_INTEGER_free(empty);
}

TEST(Asn1Test, StringsAndNames) {
    ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
    const unsigned char text[] = {0x00, 'G', 0x00, 0xFC, 0x00, 'n'};
    ASN1_STRING_set(bmp, text, sizeof text);
    EXPECT_EQ(asn1string(bmp), "G\xC3\xBCn");
    ASN1_STRING_free(bmp);
    ASN1_STRING* utf8 = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    ASN1_STRING_set(utf8, "\xE2\x82\xAC", 3);
    EXPECT_EQ(asn1string(utf8), "\xE2\x82\xAC");
    ASN1_STRING_free(utf8);

    X509_NAME* name = X509_NAME_new();
    auto add = [&](const char* field, const char* value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                   -1, -1, 0);
    };
    add("C", "DE");
    EXPECT_EQ(asn1X509Name(nullptr), "");
    add("OU", "A");
    add("OU", "B");
    add("1.2.3.4.5", "private");
    add("CN", "Name");
    // OpenSSL's one-line form, separators as its printer writes them.
    X509_NAME* known = X509_NAME_dup(name);
    X509_NAME_ENTRY_free(X509_NAME_delete_entry(known, 3));
    EXPECT_EQ(asn1X509Name(known), "C=DE, OU=A, OU=B, CN=Name");
    X509_NAME_free(known);
    std::map<std::string, std::string> expected{
        {"C", "DE"}, {"OU", "B"}, {"UNDEF", "private"}, {"CN", "Name"}};
    EXPECT_EQ(asn1X509NameMap(name), expected);
    X509_NAME_free(name);
}

TEST(Asn1Test, OctetStrings) {
    std::vector<uint8_t> three = hx("010203");
    EXPECT_EQ(berEncodeOctetString(three.data(), three.size()), hx("0403010203"));
    std::vector<uint8_t> long200(200, 0x5A);
    std::vector<uint8_t> encoded = berEncodeOctetString(long200.data(), long200.size());
    ASSERT_EQ(encoded.size(), 203u);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + 3), hx("0481C8"));
    EXPECT_EQ(berDecodeOctetString(encoded.data(), encoded.size()), long200);
    for (const std::vector<uint8_t>& input : {hx("0400"), hx("0203010001"), hx("0405010203"), hx("")})
        EXPECT_EQ(berDecodeOctetString(input.data(), input.size()), input) << hex(input);
}

TEST(Asn1Test, ObjectIdentifiers) {
    std::vector<uint8_t> p256 = hx("06082A8648CE3D030107");
    EXPECT_EQ(berEncodeObjectIdentifer("1.2.840.10045.3.1.7", 0), p256);
    EXPECT_EQ(berEncodeObjectIdentifer("prime256v1", 99), p256);
    EXPECT_EQ(berEncodeObjectIdentifer("commonName", 0), hx("0603550403"));
    EXPECT_TRUE(berEncodeObjectIdentifer("no such curve", 0).empty());
    EXPECT_TRUE(berEncodeObjectIdentifer(nullptr, 0).empty());
    EXPECT_EQ(berDecodeObjectIdentifer(p256.data(), p256.size()), hx("2A8648CE3D030107"));
    std::vector<uint8_t> notAnOid = hx("0403010203");
    EXPECT_EQ(berDecodeObjectIdentifer(notAnOid.data(), notAnOid.size()), notAnOid);
}

TEST(Asn1Test, EcPointForms) {
    std::vector<uint8_t> der = fixture("ec-p256.der");
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_TRUE(key);
    std::vector<uint8_t> point(65);
    size_t length = 0;
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length),
        1);
    EVP_PKEY_free(key);
    ASSERT_EQ(length, 65u);

    std::vector<uint8_t> params = hx("06082A8648CE3D030107"), wrapped, raw;
    EXPECT_FALSE(checkEcPointBerEncoded(point, params, wrapped, raw, nullptr));
    ASSERT_EQ(wrapped.size(), 67u);
    EXPECT_EQ(wrapped[0], 0x04);
    EXPECT_EQ(wrapped[1], 0x41);
    EXPECT_EQ(raw, point);

    std::vector<uint8_t> given = wrapped;
    wrapped.clear();
    raw.clear();
    EXPECT_TRUE(checkEcPointBerEncoded(given, params, wrapped, raw, nullptr));
    EXPECT_EQ(wrapped, given);
    EXPECT_EQ(raw, point);

    // A wrapped point that is not on the curve counts as raw bytes.
    std::vector<uint8_t> offCurve = given;
    offCurve.back() ^= 0x01;
    EXPECT_FALSE(checkEcPointBerEncoded(offCurve, params, wrapped, raw, nullptr));
    EXPECT_EQ(raw, offCurve);
    EXPECT_EQ(wrapped.size(), 69u);

    std::vector<uint8_t> keepW = hx("AA"), keepR = hx("BB");
    EXPECT_FALSE(checkEcPointBerEncoded(point, hx("0601FF"), keepW, keepR, nullptr));
    EXPECT_EQ(keepW, hx("AA"));
    EXPECT_EQ(keepR, hx("BB"));
}
