/*
 * Checks the asn1 helpers against fixed values and, for object identifiers, against OpenSSL's own
 * coding. The tests build OpenSSL objects or DER bytes, hand them to a helper and compare what
 * comes back. Input that cannot be used has a fixed answer in each family: the time texts turn to
 * zeros, the BER decoders return their input unchanged, the identifier encoder returns an empty
 * vector, and the EC point check leaves its outputs as they were. One test runs in a process of
 * its own, because its result depends on OpenSSL's configuration not having been loaded yet.
 */
#include "chipcore/framework-openssl-asn1/Asn1.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/X509Certificate.h"

using namespace chipcore::openssl::asn1;
using namespace cryptotest;

namespace {

// Owns one ASN1_INTEGER. The tests use it as a temporary, which lives to the end of the full
// expression, so value stays valid while the helper reads it. The destructor frees value, so the
// pointer must not be kept beyond that expression.
struct Integer {
    ASN1_INTEGER* value;
    explicit Integer(const char* hexValue, bool negative = false) {
        BIGNUM* bn = nullptr;
        // BN_hex2bn allocates the number only when the pointer is null, hence the nullptr above
        // and the BN_free below.
        BN_hex2bn(&bn, hexValue);
        BN_set_negative(bn, negative);
        // An ASN1_INTEGER holds the magnitude in its bytes and the sign in its type. For -5 the
        // bytes are just 05.
        value = BN_to_ASN1_INTEGER(bn, nullptr);
        BN_free(bn);
    }
    ~Integer() { ASN1_INTEGER_free(value); }
};

}  // namespace

TEST(Asn1Test, TimesAsText) {
    ASN1_TIME* time = ASN1_TIME_new();
    // UTCTime has a two-digit year: 00 to 49 mean 20xx and 50 to 99 mean 19xx, so 25 reads as
    // 2025.
    ASSERT_EQ(ASN1_UTCTIME_set_string(time, "250101120000Z"), 1);
    EXPECT_EQ(asn1date(time), "2025-01-01");
    EXPECT_EQ(asn1datetime(time), "2025-01-01 12:00:00 GMT");
    // The same object changes from UTCTime to GeneralizedTime here, so the numeric overload is
    // checked on the four-digit year form.
    ASSERT_EQ(ASN1_GENERALIZEDTIME_set_string(time, "20491231235958Z"), 1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    asn1date(time, y, mo, d, h, mi, s);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2049, 12, 31, 23, 59, 58}));

    // Only the bytes are replaced. The object still has a time type, so the helpers must notice
    // that the content does not parse.
    ASN1_STRING_set(time, "not a time", -1);
    EXPECT_EQ(asn1date(time), "0000-00-00");
    EXPECT_EQ(asn1datetime(time), "0000-00-00 00:00:00 GMT");
    // A marker value: on an unparsable time the numeric overload must leave the year alone, not
    // zero it as the text forms do.
    y = 7;
    asn1date(time, y, mo, d, h, mi, s);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(asn1date(nullptr), "0000-00-00");
    ASN1_TIME_free(time);
}

TEST(Asn1Test, Integers) {
    EXPECT_EQ(asn1int(Integer("FF").value), "FF");
    // The text comes in whole bytes. 0x100 takes the two bytes 01 00, which gives a leading zero
    // digit.
    EXPECT_EQ(asn1int(Integer("100").value), "0100");
    // The text form drops the sign, as it shows the magnitude bytes only.
    EXPECT_EQ(asn1int(Integer("5", true).value), "05");
    EXPECT_EQ(asn1int64(Integer("FF").value), 255u);
    // The largest value that fits. One more, 2^64, gives 0, and so does a negative number, so a
    // result of 0 does not by itself mean that the integer was zero.
    EXPECT_EQ(asn1int64(Integer("FFFFFFFFFFFFFFFF").value), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(asn1int64(Integer("10000000000000000").value), 0u);
    EXPECT_EQ(asn1int64(Integer("5", true).value), 0u);
    // A new ASN1_INTEGER has no content bytes, so the text is empty and not "00".
    ASN1_INTEGER* empty = ASN1_INTEGER_new();
    EXPECT_EQ(asn1int(empty), "");
    ASN1_INTEGER_free(empty);
}

TEST(Asn1Test, StringsAndNames) {
    ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
    // BMPString uses two bytes per character, high byte first. 00 FC is U+00FC, which UTF-8 writes
    // as C3 BC.
    const unsigned char text[] = {0x00, 'G', 0x00, 0xFC, 0x00, 'n'};
    ASN1_STRING_set(bmp, text, sizeof text);
    EXPECT_EQ(asn1string(bmp), "G\xC3\xBCn");
    ASN1_STRING_free(bmp);
    ASN1_STRING* utf8 = ASN1_STRING_type_new(V_ASN1_UTF8STRING);
    ASN1_STRING_set(utf8, "\xE2\x82\xAC", 3);
    EXPECT_EQ(asn1string(utf8), "\xE2\x82\xAC");
    ASN1_STRING_free(utf8);

    X509_NAME* name = X509_NAME_new();
    // The two -1 arguments mean "measure the value with strlen" and "append at the end"; the 0
    // starts a new RDN for each entry. The order of the calls below is therefore the order of the
    // entries.
    auto add = [&](const char* field, const char* value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                   -1, -1, 0);
    };
    add("C", "DE");
    EXPECT_EQ(asn1X509Name(nullptr), "");
    add("OU", "A");
    add("OU", "B");
    // A dotted identifier that has no registered name, for the map's handling of unknown fields.
    add("1.2.3.4.5", "private");
    add("CN", "Name");
    // OpenSSL's one-line form, separators as its printer writes them.
    X509_NAME* known = X509_NAME_dup(name);
    // Entries count from 0, so 3 is the private one after C, OU and OU. Deleting only detaches the
    // entry and hands it to the caller, who has to free it.
    X509_NAME_ENTRY_free(X509_NAME_delete_entry(known, 3));
    EXPECT_EQ(asn1X509Name(known), "C=DE, OU=A, OU=B, CN=Name");
    X509_NAME_free(known);
    // A repeated field keeps its last value: OU is A, then B, and B stays. A field without a
    // registered name is filed under UNDEF.
    std::map<std::string, std::string> expected{
        {"C", "DE"}, {"OU", "B"}, {"UNDEF", "private"}, {"CN", "Name"}};
    EXPECT_EQ(asn1X509NameMap(name), expected);
    X509_NAME_free(name);
}

TEST(Asn1Test, OctetStrings) {
    std::vector<uint8_t> three = hx("010203");
    EXPECT_EQ(berEncodeOctetString(three.data(), three.size()), hx("0403010203"));
    // 200 is above 127, so the length needs the long form 81 C8. The header is then three bytes
    // and the whole is 203.
    std::vector<uint8_t> long200(200, 0x5A);
    std::vector<uint8_t> encoded = berEncodeOctetString(long200.data(), long200.size());
    ASSERT_EQ(encoded.size(), 203u);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + 3), hx("0481C8"));
    EXPECT_EQ(berDecodeOctetString(encoded.data(), encoded.size()), long200);
    // In turn: an empty octet string, an INTEGER tag, a length of 5 with three bytes present, and
    // no input. All of them come back as given, so a caller cannot tell from the result that
    // nothing was unwrapped.
    for (const std::vector<uint8_t>& input : {hx("0400"), hx("0203010001"), hx("0405010203"), hx("")})
        EXPECT_EQ(berDecodeOctetString(input.data(), input.size()), input) << hex(input);
}

TEST(Asn1Test, ObjectIdentifiers) {
    std::vector<uint8_t> p256 = hx("06082A8648CE3D030107");
    EXPECT_EQ(berEncodeObjectIdentifer("1.2.840.10045.3.1.7", 0), p256);
    // A short name gives the same bytes as the dotted form, and the second argument, 0 or 99,
    // makes no difference.
    EXPECT_EQ(berEncodeObjectIdentifer("prime256v1", 99), p256);
    EXPECT_EQ(berEncodeObjectIdentifer("commonName", 0), hx("0603550403"));
    EXPECT_TRUE(berEncodeObjectIdentifer("no such curve", 0).empty());
    EXPECT_TRUE(berEncodeObjectIdentifer(nullptr, 0).empty());
    EXPECT_EQ(berDecodeObjectIdentifer(p256.data(), p256.size()), hx("2A8648CE3D030107"));
    std::vector<uint8_t> notAnOid = hx("0403010203");
    EXPECT_EQ(berDecodeObjectIdentifer(notAnOid.data(), notAnOid.size()), notAnOid);
}

// The encoder and the decoders that skip OpenSSL's name tables give what OpenSSL gives.
TEST(Asn1Test, ObjectIdentifiersAsOpenSslCodesThem) {
    // The reference encoder. Text that OpenSSL refuses gives a null object and so an empty vector,
    // the same answer that the helper gives. Clearing the error queue keeps a refused text from
    // showing up in later calls.
    auto openssl = [](const char* text) {
        std::vector<uint8_t> out;
        ASN1_OBJECT* object = OBJ_txt2obj(text, 0);
        unsigned char* der = nullptr;
        const int n = object && OBJ_length(object) > 0 ? i2d_ASN1_OBJECT(object, &der) : 0;
        if (n > 0) out.assign(der, der + n);
        OPENSSL_free(der);
        ASN1_OBJECT_free(object);
        ERR_clear_error();
        return out;
    };
    std::string longest = "1.2";
    for (int i = 0; i < 70; ++i) longest += ".16383";  // 142 content octets: a long length
    // The first two arcs share one number, 40 * first + second: 2.999 is 1079, coded 88 37. Under
    // 0 and 1 the second arc stops at 39, so 0.40 and 1.40 sit just past the edge.
    // 2.18446744073709551535 brings that sum to 2^64 - 1, and the next texts hold arcs of 2^64 -
    // 1, 2^64 and 2^128. The rest are malformed texts, names and leading zeros.
    const std::string texts[] = {"1.2.840.10045.3.1.7", "1.3.36.3.3.2.8.1.1.7", "2.5.4.3", "0.0", "0.39", "1.39",
                                 "2.999", "2.47.1", "2.18446744073709551535", "1.2.18446744073709551615",
                                 "1.2.18446744073709551616", "1.2.340282366920938463463374607431768211456",
                                 "1.02.3", "1.2.0.127.128.16383.16384", longest, "1.40", "0.40", "3.1", "1", "1.",
                                 "1..2", ".1.2", "1.2.", "1.2.3a", "1.2 ", "-1.2", "", "prime256v1", "sha256",
                                 "00.0", "01.2", "002.5", "10.1", "0.00", "2.00039"};
    for (const std::string& t : texts) EXPECT_EQ(berEncodeObjectIdentifer(t.c_str(), t.size()), openssl(t.c_str())) << t;

    const std::vector<uint8_t> encodings[] = {
        hx("06082A8648CE3D030107"), hx("06082A8648CE3D030107FFFF"), hx("0603550403"), hx("060100"),
        hx("0681032A0304"), hx("06032B8001"), hx("06022B86"), hx("0600"), hx("06052A03"), hx("07032A0304"),
        hx("0603802B01"), hx("06"), hx("")};
    for (const std::vector<uint8_t>& e : encodings) {
        // Starts as the input and is replaced only if OpenSSL decodes it, which mirrors the
        // helper's rule of returning undecodable bytes unchanged.
        std::vector<uint8_t> expected = e;
        const unsigned char* p = e.data();
        if (ASN1_OBJECT* o = e.empty() ? nullptr : d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(e.size()))) {
            expected.assign(OBJ_get0_data(o), OBJ_get0_data(o) + OBJ_length(o));
            ASN1_OBJECT_free(o);
        }
        ERR_clear_error();
        EXPECT_EQ(berDecodeObjectIdentifer(e.data(), e.size()), expected) << hex(e);
    }

    // Signature algorithms, curves, and objects outside the table (a name, an unknown arc).
    for (const char* t : {"1.2.840.113549.1.1.11", "1.2.840.10045.4.3.2", "1.2.840.113549.1.1.10", "1.3.132.0.34",
                          "1.3.36.3.3.2.8.1.1.7", "1.2.840.10045.3.1.7", "2.5.4.3", "1.3.6.1.4.1.55555.9", "2.5"}) {
        // The 1 accepts dotted numbers only, so no name can be looked up by mistake.
        ASN1_OBJECT* o = OBJ_txt2obj(t, 1);
        ASSERT_NE(o, nullptr) << t;
        EXPECT_EQ(nidOfObjectIdentifier(OBJ_get0_data(o), OBJ_length(o)), OBJ_obj2nid(o)) << t;
        char dotted[128];
        OBJ_obj2txt(dotted, sizeof dotted, o, 1);
        EXPECT_EQ(objectIdentifierText(OBJ_get0_data(o), OBJ_length(o)), dotted) << t;
        ASN1_OBJECT_free(o);
    }
    EXPECT_EQ(nidOfObjectIdentifier(nullptr, 0), NID_undef);
    // The second arc starts with 80, a padding octet that the encoding rules forbid. The number
    // look-up answers NID_undef and the text is empty.
    const std::vector<uint8_t> badArc = hx("2B8001");
    EXPECT_EQ(nidOfObjectIdentifier(badArc.data(), badArc.size()), NID_undef);
    EXPECT_EQ(objectIdentifierText(badArc.data(), badArc.size()), "");
}

// Object identifiers, certificates and EC points of the usual kinds are read without OpenSSL's
// configuration: a process that only lists a card and signs does not load it. The configuration
// comes from a pipe here, so its reading shows (the death test runs in a fresh process).
TEST(Asn1Test, UsualObjectsLeaveOpenSslsConfigurationUnread) {
    // This style starts the test binary anew for the child. A plain fork would inherit whatever
    // OpenSSL state the earlier tests had set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each failing step leaves with its own exit code, so the status names the step: 10 to 12 for
    // the pipe, 20 to 28 for a wrong result, 30 for a configuration read too early and 31 for one
    // not read at all.
    auto run = [] {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(10);
        const std::string conf = "openssl_conf = init\n[init]\noid_section = oids\n[oids]\ncorvexTestObject = 1.3.6.1.4.1.55555.1\n";
        // The text is much smaller than a pipe's buffer, so the write completes without a reader.
        // Closing the write end then lets the later reader meet end of file instead of waiting for
        // more.
        if (::write(fds[1], conf.data(), conf.size()) != static_cast<ssize_t>(conf.size())) std::_Exit(11);
        ::close(fds[1]);
        ::setenv("OPENSSL_CONF", ("/dev/fd/" + std::to_string(fds[0])).c_str(), 1);

        if (berEncodeObjectIdentifer("1.2.840.10045.3.1.7", 0) != hx("06082A8648CE3D030107")) std::_Exit(20);
        const std::vector<uint8_t> p256 = hx("06082A8648CE3D030107");
        if (berDecodeObjectIdentifer(p256.data(), p256.size()) != hx("2A8648CE3D030107")) std::_Exit(21);
        // Skips tag and length: the look-up takes the 8 content octets alone.
        if (nidOfObjectIdentifier(p256.data() + 2, 8) != NID_X9_62_prime256v1) std::_Exit(22);
        // Certificates: RSA, and EC on a brainpool curve (PEM taken apart by hand: OpenSSL's PEM
        // reader decodes the certificate).
        std::vector<std::vector<uint8_t>> certificates = {fixture("full.der")};
        const std::vector<uint8_t> pemFile = fixture("bp256-cert.pem");
        const std::string pem(pemFile.begin(), pemFile.end());
        std::string base64;
        // Joins the lines between the BEGIN and END markers. A last line without a newline ends at
        // the end of the text.
        for (size_t at = 0; at < pem.size();) {
            size_t end = pem.find('\n', at);
            if (end == std::string::npos) end = pem.size();
            const std::string line = pem.substr(at, end - at);
            if (line.rfind("-----", 0) != 0) base64 += line;
            at = end + 1;
        }
        std::vector<uint8_t> der(base64.size());
        const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
        if (n <= 0) std::_Exit(23);
        // EVP_DecodeBlock counts padding as zero bytes. Four characters ending in "==" return 3,
        // and taking off the two signs leaves the 1 real byte.
        der.resize(static_cast<size_t>(n) - std::count(base64.end() - 2, base64.end(), '='));
        certificates.push_back(der);
        for (const auto& c : certificates) {
            const chipcore::crypto::X509Certificate certificate(c);
            if (certificate.keyType().empty() || certificate.signatureAlgorithm().empty()) std::_Exit(24);
            if (certificate.hashAlgorithm() != chipcore::crypto::Hash::HASH_SHA256) std::_Exit(25);
            if (certificate.publicKeyInfoDER().empty()) std::_Exit(26);
        }
        // P-256's generator, raw and wrapped.
        const std::vector<uint8_t> g = hx(
            "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C2964FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315E"
            "CECBB6406837BF51F5");
        std::vector<uint8_t> wrapped, raw;
        if (checkEcPointBerEncoded(g, p256, wrapped, raw, nullptr) || raw != g || wrapped.size() != 67) std::_Exit(27);
        // A copy, because wrapped is also an output of the next call.
        const std::vector<uint8_t> given = wrapped;
        if (!checkEcPointBerEncoded(given, p256, wrapped, raw, nullptr) || raw != g) std::_Exit(28);

        // FIONREAD gives the bytes still waiting in the pipe. If the whole text is there, nothing
        // has read the configuration so far.
        int left = 0;
        if (::ioctl(fds[0], FIONREAD, &left) != 0) std::_Exit(12);
        if (left != static_cast<int>(conf.size())) std::_Exit(30);
        // The configuration is read at the first look-up that needs it.
        if (OBJ_sn2nid("corvexTestObject") == NID_undef) std::_Exit(31);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(Asn1Test, EcPointForms) {
    std::vector<uint8_t> der = fixture("ec-p256.der");
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_TRUE(key);
    // An uncompressed P-256 point: the byte 04, then 32 bytes each for X and Y.
    std::vector<uint8_t> point(65);
    size_t length = 0;
    ASSERT_EQ(
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length),
        1);
    EVP_PKEY_free(key);
    ASSERT_EQ(length, 65u);

    std::vector<uint8_t> params = hx("06082A8648CE3D030107"), wrapped, raw;
    // The return value tells whether the input was already wrapped. For a raw point it is false,
    // and wrapped gains the header 04 41, where 0x41 is 65.
    EXPECT_FALSE(checkEcPointBerEncoded(point, params, wrapped, raw, nullptr));
    ASSERT_EQ(wrapped.size(), 67u);
    EXPECT_EQ(wrapped[0], 0x04);
    EXPECT_EQ(wrapped[1], 0x41);
    EXPECT_EQ(raw, point);

    std::vector<uint8_t> given = wrapped;
    // Emptied so that the second call has to fill both outputs itself.
    wrapped.clear();
    raw.clear();
    EXPECT_TRUE(checkEcPointBerEncoded(given, params, wrapped, raw, nullptr));
    EXPECT_EQ(wrapped, given);
    EXPECT_EQ(raw, point);

    // A wrapped point that is not on the curve counts as raw bytes.
    std::vector<uint8_t> offCurve = given;
    offCurve.back() ^= 0x01;
    EXPECT_FALSE(checkEcPointBerEncoded(offCurve, params, wrapped, raw, nullptr));
    // All 67 bytes are taken as the raw point and wrapped once more, hence 69.
    EXPECT_EQ(raw, offCurve);
    EXPECT_EQ(wrapped.size(), 69u);

    // The identifier's single octet has its continuation bit set and so never ends. Without a
    // curve neither output may be written, which the marker bytes show.
    std::vector<uint8_t> keepW = hx("AA"), keepR = hx("BB");
    EXPECT_FALSE(checkEcPointBerEncoded(point, hx("0601FF"), keepW, keepR, nullptr));
    EXPECT_EQ(keepW, hx("AA"));
    EXPECT_EQ(keepR, hx("BB"));
}
