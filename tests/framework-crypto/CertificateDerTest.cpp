// The crypto layer's certificate reader against OpenSSL's decoding of the same bytes: real
// certificates (fixtures, the emulators' certificates, ones openssl makes here) and crafted ones
// that the reader must leave to OpenSSL.
#include "chipcore/framework-crypto/src/openssl/CertificateDer.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CryptoFixtures.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "PkeyNumber.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-crypto/X509Certificate.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

using Bytes = std::vector<uint8_t>;
using Utils = OpenSSLCertificateUtils;

// Cuts the data directory at its last "/framework-crypto/" and puts the path in place of the rest,
// so a test can reach the data of sibling directories. Were that part missing, rfind would give
// npos, nothing would be cut, and the path would be appended to the whole directory.
std::string treeData(const std::string& path) {
    const std::string d = dataDir();
    return d.substr(0, d.rfind("/framework-crypto/")) + "/" + path;
}

// DER of a certificate file in DER or PEM, as OpenSSL reads it.
Bytes certificateFile(const std::string& path) {
    Bytes bytes = readFile(path);
    // 0x30 is the SEQUENCE tag that a DER certificate starts with, so such bytes go back untouched
    // and are not re-encoded. An unreadable or empty file comes back empty, which the callers
    // assert against.
    if (bytes.empty() || bytes[0] == 0x30) return bytes;
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    Bytes der;
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below. If the
    // PEM did not parse, n stays 0, the result is empty, and both free calls accept the null
    // pointers.
    const int n = x ? i2d_X509(x, &out) : 0;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    X509_free(x);
    return der;
}

// True when decoding gives an object that also has fields of our own reader. An object without
// fields is a certificate left to OpenSSL, so this tells the two paths apart where the getters
// alone would not.
bool readsNatively(const Bytes& der) {
    const auto decoded = DecodedCertificate::decode(der.data(), der.size());
    return decoded && decoded->fields();
}


// Dotted text, as checkExtendedKeyUsage takes it. The crafted certificates name the second entry
// by default, so the loop over these compares refusals as well as matches.
const char* const kPurposes[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4",
                                 "1.3.6.1.4.1.311.20.2.2", "1.3.6.1.5.5.7.3.3", "2.5.29.37.0"};

// Everything the token reads of a certificate, ours against OpenSSL's own decoding of the bytes.
void expectAsOpenssl(const Bytes& der, const std::string& what) {
    SCOPED_TRACE(what);
    const unsigned char* p = der.data();
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy, p. It stops at
    // the end of the first element and ignores bytes after it.
    X509* ref = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const X509Certificate ours(der);
    // Expected before the split below: even bytes that OpenSSL cannot decode, an empty vector
    // among them, count as a certificate being there. The getters then show that nothing could be
    // read.
    ASSERT_TRUE(ours.hasCertificate());
    if (!ref) {
        // No certificate for OpenSSL: none for us either.
        EXPECT_TRUE(ours.getValue().empty());
        EXPECT_EQ(ours.keyType(), "");
        EXPECT_TRUE(ours.publicKeyInfoDER().empty());
        // With no certificate the usage mask has all bits set, yet canSign() must still say no, so
        // canSign() cannot rest on the mask alone.
        EXPECT_EQ(ours.keyUsage(), 0xFFFFFFFFu);
        EXPECT_FALSE(ours.canSign());
        return;
    }
    EXPECT_EQ(ours.getValue(), Utils::getValue(ref));
    EXPECT_EQ(ours.version(), Utils::getVersion(ref));
    EXPECT_EQ(ours.subjectNameDER(), Utils::getSubjectDER(ref));
    EXPECT_EQ(ours.issuerNameDER(), Utils::getIssuerDER(ref));
    EXPECT_EQ(ours.serialNumberDER(), Utils::getSerialNumberDER(ref));
    EXPECT_EQ(ours.publicKeyInfoDER(), Utils::getPublicKeyInfoDER(ref));
    EXPECT_EQ(ours.keyType(), Utils::getKeyType(ref));
    EXPECT_EQ(ours.signatureAlgorithm(), Utils::getSignatureAlgorithm(ref));
    EXPECT_EQ(ours.hashAlgorithm(), Utils::getHashAlgorithm(ref));
    // These stop the function on null because ASN1_STRING_cmp reads through both of its arguments.
    ASSERT_NE(ours.notBefore(), nullptr);
    ASSERT_NE(ours.notAfter(), nullptr);
    // ASN1_STRING_cmp compares content and type, so a time kept as UTCTime where OpenSSL has
    // GeneralizedTime would fail even for the same moment.
    EXPECT_EQ(ASN1_STRING_cmp(ours.notBefore(), X509_get0_notBefore(ref)), 0);
    EXPECT_EQ(ASN1_STRING_cmp(ours.notAfter(), X509_get0_notAfter(ref)), 0);
    EXPECT_EQ(ours.isExpired(), Utils::isExpired(ref));
    EXPECT_EQ(ours.expirationDate(), Utils::expirationDate(ref));
    EXPECT_EQ(ours.keyUsage(), Utils::getKeyUsage(ref));
    EXPECT_EQ(ours.canSign(), Utils::canSign(ref));
    EXPECT_EQ(ours.isNonRepudiation(), Utils::isNonRepudiation(ref));
    EXPECT_EQ(ours.canDecrypt(), Utils::canDecrypt(ref));
    EXPECT_EQ(ours.canDerive(), Utils::canDerive(ref));
    for (const char* purpose : kPurposes)
        EXPECT_EQ(ours.checkExtendedKeyUsage(purpose), Utils::checkExtendedKeyUsage(ref, purpose)) << purpose;
    EXPECT_EQ(ours.subjectName(), Utils::getSubject(ref));
    EXPECT_EQ(ours.serialNumber(), Utils::getSerialNumber(ref));

    // The key's values as the token takes them, against OpenSSL's decoded key.
    const auto values = PublicKeyValues::ofInfo(ours.publicKeyInfoDER());
    const EVP_PKEY* key = X509_get0_pubkey(ref);
    // An RSA key whose exponent comes back empty does not enter this branch. It ends in the last
    // one, where our reader must give no key values at all.
    if (key && EVP_PKEY_is_a(key, "RSA") && !cryptotest::pkeyNumber(key, OSSL_PKEY_PARAM_RSA_E).empty()) {
        ASSERT_TRUE(values->rsa());
        EXPECT_EQ(values->modulus, cryptotest::pkeyNumber(key, OSSL_PKEY_PARAM_RSA_N));
        EXPECT_EQ(values->exponent, cryptotest::pkeyNumber(key, OSSL_PKEY_PARAM_RSA_E));
        EXPECT_EQ(values->bits, EVP_PKEY_get_bits(key));
    } else if (key && EVP_PKEY_is_a(key, "EC")) {
        char group[80] = {0};
        size_t length = 0;
        ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length), 1);
        char oid[80] = {0};
        // OpenSSL names the group, while CurveDB is asked by dotted identifier, so the name goes
        // through its NID to an object. The final 1 forces digits: prime256v1 becomes
        // 1.2.840.10045.3.1.7, not a name.
        OBJ_obj2txt(oid, sizeof oid, OBJ_nid2obj(OBJ_txt2nid(group)), 1);
        const auto curve = CurveDB::lookup(oid);
        if (!curve) {
            // OpenSSL can decode keys on curves that our database lacks, such as secp256k1. For
            // those the key values must not claim to be EC.
            EXPECT_FALSE(values->ec());
        } else {
            ASSERT_TRUE(values->ec());
            EXPECT_EQ(values->curveName, curve->name);
            // Room for an uncompressed point, which takes one byte plus two coordinates: for P-521
            // that is 1 + 2 * 66 = 133.
            unsigned char point[200];
            size_t pointLength = 0;
            ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                                      &pointLength),
                      1);
            // The token's form is uncompressed.
            if (pointLength > 0 && point[0] == 0x04) {
                // Compared when OpenSSL's own encoding is uncompressed. A point starting with 02
                // or 03 has another length and content, so only the curve and the size are
                // compared for it.
                EXPECT_EQ(values->point, Bytes(point, point + pointLength));
            }
            EXPECT_EQ(values->bits, EVP_PKEY_get_bits(key));
        }
    } else {
        // Reached by key types other than RSA and EC, such as Ed25519, and by certificates whose
        // key OpenSSL could not decode, where key is null.
        EXPECT_EQ(values->type, PublicKeyValues::Type::None);
    }
    X509_free(ref);
}

// DER building for crafted certificates.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    // Picks the shortest length form, as DER demands: 127 bytes give 7F, 200 give 81 C8, 300 give
    // 82 01 2C. Content has to stay below 65536 bytes, since two length bytes are the most written
    // here.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    // An empty part adds nothing, which is how the crafted certificates leave out optional
    // elements.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Stands both inside the signed part and beside the signature, where X.509 wants the same
// algorithm twice. Certificates with EC keys carry it too: the signature bytes here are made up,
// and reading must not depend on verifying them.
const Bytes kSha256Rsa = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), {0x05, 0x00}}));
const Bytes kCommonName = tlv(0x06, {0x55, 0x04, 0x03});

Bytes name(uint8_t stringTag, const Bytes& value) {
    // A name is a SEQUENCE of SETs of attributes, here one SET with one common name. The caller
    // picks the string tag apart from the bytes, so the two can be made to disagree.
    return tlv(0x30, tlv(0x31, tlv(0x30, cat({kCommonName, tlv(stringTag, value)}))));
}

Bytes extension(const Bytes& oid, const Bytes& value, const Bytes& critical = {}) {
    // critical is a complete BOOLEAN element or nothing, and value goes into the OCTET STRING as
    // it is. Cases can thus write flags and contents that a proper encoder would refuse.
    return tlv(0x30, cat({tlv(0x06, oid), critical, tlv(0x04, value)}));
}

const Bytes kKeyUsageOid = {0x55, 0x1D, 0x0F};
const Bytes kEkuOid = {0x55, 0x1D, 0x25};

// Each member is a complete element with its own tag and length. A case swaps or clears one, and
// der() works out the enclosing lengths again, so the damage stays where it was put. The key has
// no default and must be set, as withKey() does.
struct Parts {
    // The number is one less than the version, so 2 means version 3, which extensions require.
    Bytes version = tlv(0xA0, tlv(0x02, {0x02}));
    Bytes serial = tlv(0x02, {0x01, 0x23});
    Bytes issuer = name(0x13, text("Test CA"));
    // The two time forms are mixed on purpose of coverage: tag 17 has a two-digit year, tag 18 a
    // four-digit one, which X.509 asks for from 2050 on.
    Bytes notBefore = tlv(0x17, text("250101000000Z"));
    Bytes notAfter = tlv(0x18, text("20600101000000Z"));
    Bytes subject = name(0x0C, text("J\xC3\xB6rg"));
    Bytes spki;
    // In the key usage 07 80, seven bits are unused and the first bit, digitalSignature, is set.
    // 01 01 FF marks the extension as critical.
    Bytes extensions = tlv(0xA3, tlv(0x30, cat({extension(kKeyUsageOid, tlv(0x03, {0x07, 0x80}), {0x01, 0x01, 0xFF}),
                                               extension(kEkuOid, tlv(0x30, tlv(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05,
                                                                                      0x07, 0x03, 0x02})))})));
    Bytes signature = tlv(0x03, {0x00, 0x11, 0x22, 0x33});

    Bytes der() const {
        // The order is fixed by X.509. A cleared version or extensions member simply vanishes,
        // which is the proper encoding of an absent one.
        const Bytes tbs = tlv(0x30, cat({version, serial, kSha256Rsa, issuer, tlv(0x30, cat({notBefore, notAfter})),
                                         subject, spki, extensions}));
        return tlv(0x30, cat({tbs, kSha256Rsa, signature}));
    }
};

Parts withKey(const std::string& spkiFile) {
    Parts parts;
    parts.spki = fixture(spkiFile);
    return parts;
}

}  // namespace

TEST(CertificateDerTest, RealCertificatesReadAsOpensslReadsThem) {
    std::vector<std::string> files;
    for (const char* f : {"full.der", "expired.pem", "keyenc.pem", "decipher.pem", "ca-p384.pem", "bp256-cert.pem"})
        files.push_back(dataDir() + f);
    for (const char* f : {"pkcs11-objects/ec-p256-sha256.cert.der", "pkcs11-objects/ec-p384-sha384.cert.der",
                          "pkcs11-objects/ec-p521-sha512.cert.der", "pkcs11-objects/ec-bp256-sha256.cert.der",
                          "pkcs11-objects/rsa2048-sha256.cert.der", "framework-asn1/ec-cert.der",
                          "framework-asn1/rsa-cert.der", "framework-asn1-names/v3-cert.der",
                          "framework-asn1-names/ca-cert.der", "framework-asn1-names/v1-cert.der",
                          "cardemu/piv/9a-rsa2048-cert.der", "cardemu/piv/9c-p256-cert.der",
                          "cardemu/piv/9d-p384-cert.der", "cardemu/piv/9e-p256-cert.der"})
        files.push_back(treeData(f));
    for (const auto& file : files) {
        const Bytes der = certificateFile(file);
        ASSERT_FALSE(der.empty()) << file;
        // Checked apart from the comparison below, which would also pass if the reader gave up and
        // OpenSSL supplied the answers.
        EXPECT_TRUE(readsNatively(der)) << file;
        expectAsOpenssl(der, file);
    }
    // Ones the reader leaves to OpenSSL read as before.
    expectAsOpenssl(certificateFile(dataDir() + "ed25519-cert.pem"), "Ed25519");
}

TEST(CertificateDerTest, CertificatesOpensslMakesReadAsItReadsThem) {
    TempDir dir;
    struct Made {
        const char* what;
        std::string key;   // openssl genpkey arguments
        std::string args;  // openssl req arguments
    };
    // The rows aim at edge cases: 20000 days run past 2050 and so need a four-digit year, and the
    // long serial number starts with FF once its leading zero is dropped, so its DER form needs a
    // 00 in front to stay positive.
    const Made made[] = {
        {"RSA 3072, exponent 3, UTF-8 names, far end date", "-algorithm RSA -pkeyopt rsa_keygen_bits:3072 -pkeyopt rsa_keygen_pubexp:3",
         "-utf8 -subj '/CN=J\xC3\xB6rg M\xC3\xBCller/O=\xC3\x9C\x62\x65r/emailAddress=j@example.com' -days 20000 "
         "-addext 'keyUsage=critical,keyEncipherment,dataEncipherment' "
         "-addext 'extendedKeyUsage=1.3.6.1.4.1.311.20.2.2,clientAuth'"},
        {"P-521, SHA-512, no extensions", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521",
         "-sha512 -subj '/C=DE/CN=p521' -days 10 -set_serial 0x00ff00ff00ff00ff00ff"},
        {"brainpool P-384, key agreement", "-algorithm EC -pkeyopt ec_paramgen_curve:brainpoolP384r1",
         "-sha384 -subj '/CN=bp384' -days 10 -set_serial 1 -addext 'keyUsage=keyAgreement,decipherOnly'"},
        {"secp256k1 (outside the curve database)", "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1",
         "-subj '/CN=k1' -days 10"},
    };
    for (const auto& m : made) {
        // The same two files are overwritten for each row, so the exit codes are asserted: a
        // failed command could otherwise leave the previous row's certificate to be read.
        const std::string key = dir.file("key.pem"), cert = dir.file("cert.der");
        ASSERT_EQ(run("openssl genpkey " + m.key + " -out " + key + " 2>/dev/null"), 0) << m.what;
        ASSERT_EQ(run("openssl req -x509 -new -key " + key + " -outform DER -out " + cert + " " + m.args + " 2>/dev/null"),
                  0)
            << m.what;
        const Bytes der = readFile(cert);
        ASSERT_FALSE(der.empty()) << m.what;
        expectAsOpenssl(der, m.what);
        // The expectation hangs on the row's label, so rewording it to lose "secp256k1" would
        // change what is expected.
        const bool outsideDatabase = std::string(m.what).find("secp256k1") != std::string::npos;
        EXPECT_EQ(readsNatively(der), !outsideDatabase) << m.what;
    }
}

// Crafted certificates: what the reader takes, and what it leaves to OpenSSL, which then gives the
// answers it always gave (a certificate, or none where its decoder fails).
TEST(CertificateDerTest, CraftedCertificatesReadAsOpensslReadsThem) {
    const Parts rsa = withKey("rsa2048-pub.der");
    Parts ec = withKey("ec-prime256v1.spki.der");
    // native says whether our own reader takes the bytes. False does not mean that the certificate
    // is invalid, for OpenSSL may still accept it.
    struct Case {
        const char* what;
        Bytes der;
        bool native;
    };
    std::vector<Case> cases;
    cases.push_back({"RSA, UTF-8 subject, generalized time", rsa.der(), true});
    cases.push_back({"P-256", ec.der(), true});
    // The value returned must end with the certificate, without the three extra bytes, because
    // OpenSSL's side is encoded from the decoded certificate.
    cases.push_back({"trailing bytes after the certificate", cat({rsa.der(), {0x00, 0x01, 0x02}}), true});
    {
        Parts p = rsa;
        p.version.clear();
        p.extensions.clear();
        cases.push_back({"version 1 left out, no extensions", p.der(), true});
    }
    {
        Parts p = rsa;
        // Version 1 is the default, and DER leaves defaults out, so writing it is not the
        // canonical form.
        p.version = tlv(0xA0, tlv(0x02, {0x00}));
        p.extensions.clear();
        cases.push_back({"version 1 written out", p.der(), false});
    }
    {
        Parts p = rsa;
        // FF 7F is -129 in its shortest form: without the FF, 7F would read as 127. In 00 01
        // below, by contrast, the zero changes nothing and may not be there.
        p.serial = tlv(0x02, {0xFF, 0x7F});
        cases.push_back({"negative serial number", p.der(), true});
        p.serial = tlv(0x02, {0x00, 0x01});
        cases.push_back({"serial number with a needless leading zero", p.der(), false});
        p.serial = tlv(0x02, {});
        cases.push_back({"empty serial number", p.der(), false});
    }
    {
        Parts p = rsa;
        // C3 announces a two-byte character, but 28 is no continuation byte. C0 AF in the next
        // case spells "/" (2F) in two bytes where one is enough.
        p.subject = name(0x0C, {0x4A, 0xC3, 0x28});
        cases.push_back({"subject not UTF-8", p.der(), false});
        p.subject = name(0x0C, {0xC0, 0xAF});
        cases.push_back({"subject with an overlong UTF-8 form", p.der(), false});
        p.subject = name(0x13, text("a@b"));
        cases.push_back({"printable string with '@'", p.der(), false});
        p.subject = name(0x1E, {0x00, 0x41, 0x00});
        cases.push_back({"BMP string of odd length", p.der(), false});
        // Well formed, the letter A in two bytes, and still left to OpenSSL, so the odd length
        // above is not what decides.
        p.subject = name(0x1E, {0x00, 0x41});
        cases.push_back({"BMP string", p.der(), false});
        p.subject = tlv(0x30, {});
        cases.push_back({"empty subject", p.der(), true});
    }
    {
        Parts p = rsa;
        p.notBefore = tlv(0x17, text("251301000000Z"));
        cases.push_back({"month 13", p.der(), false});
        // DER times carry seconds and end in Z, so this one and the offset below are left to
        // OpenSSL.
        p.notBefore = tlv(0x17, text("2501010000Z"));
        cases.push_back({"UTC time without seconds", p.der(), false});
        p.notBefore = tlv(0x18, text("20250101000000+0100"));
        cases.push_back({"generalized time with an offset", p.der(), false});
    }
    {
        Parts p = rsa;
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x07, 0x80}), {0x01, 0x01, 0x00})));
        cases.push_back({"critical FALSE written out", p.der(), false});
        // DER has one spelling for TRUE, the byte FF, although looser encodings take any nonzero
        // byte.
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x07, 0x80}), {0x01, 0x01, 0x01})));
        cases.push_back({"critical as 01", p.der(), false});
        p.extensions = tlv(0xA3, tlv(0x30, cat({extension(kKeyUsageOid, tlv(0x03, {0x07, 0x80})),
                                                extension(kKeyUsageOid, tlv(0x03, {0x05, 0x20}))})));
        cases.push_back({"key usage twice", p.der(), false});
        // From here on some extension contents are odd while the certificate around them is well
        // formed. The reader still takes these certificates, and its usage answers must match
        // OpenSSL's.
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, cat({tlv(0x03, {0x07, 0x80}), {0x05, 0x00}}))));
        cases.push_back({"key usage followed by other bytes", p.der(), true});
        // The low bit of 81 lies among the seven bits declared unused, so it must not change the
        // usage.
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x07, 0x81}))));
        cases.push_back({"key usage with unused bits set", p.der(), true});
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x00}))));
        cases.push_back({"empty key usage", p.der(), true});
        // Bits count from the top of the first byte, so 00 80 sets bit 8, decipherOnly, which a
        // reader of just one byte would miss.
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x00, 0x00, 0x80}))));
        cases.push_back({"key usage in two bytes", p.der(), true});
        p.extensions = tlv(0xA3, tlv(0x30, extension(kEkuOid, tlv(0x30, tlv(0x06, {0x2B, 0x80, 0x01})))));
        cases.push_back({"extended key usage with a bad object identifier", p.der(), true});
        p.extensions = tlv(0xA3, tlv(0x30, {}));
        cases.push_back({"empty extension list", p.der(), false});
        // The number 1 means version 2, which has no extensions.
        p.version = tlv(0xA0, tlv(0x02, {0x01}));
        p.extensions = tlv(0xA3, tlv(0x30, extension(kKeyUsageOid, tlv(0x03, {0x07, 0x80}))));
        cases.push_back({"extensions in a version 2 certificate", p.der(), false});
    }
    {
        Parts p = ec;
        Bytes spki = p.spki;
        // The key information ends with the point's y coordinate, so flipping its last bit keeps
        // every length right and spoils only the point.
        spki.back() ^= 0x01;
        p.spki = spki;
        cases.push_back({"EC point off the curve", p.der(), false});
        cases.push_back({"compressed EC point", withKey("ec-prime256v1-compressed.spki.der").der(), false});
        cases.push_back({"explicit EC parameters", withKey("ec-prime256v1-explicit.spki.der").der(), false});
        cases.push_back({"brainpool P-160", withKey("ec-brainpoolP160r1.spki.der").der(), true});
        cases.push_back({"secp521r1", withKey("ec-secp521r1.spki.der").der(), true});
        cases.push_back({"secp256k1", withKey("ec-secp256k1.spki.der").der(), false});
    }
    {
        // RSA keys: n and e as INTEGERs inside the BIT STRING.
        auto rsaKey = [](const Bytes& n, const Bytes& e, const Bytes& params = {0x05, 0x00}) {
            // params is raw bytes: by default a NULL element, and with {} nothing at all, for the
            // case that leaves it out.
            const Bytes algorithm = tlv(0x30, cat({tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}), params}));
            const Bytes key = tlv(0x30, cat({tlv(0x02, n), tlv(0x02, e)}));
            return tlv(0x30, cat({algorithm, tlv(0x03, cat({{0x00}, key}))}));
        };
        // 128 bytes of C5 make 1024 bits. C5 has its top bit set, so the 00 in front keeps the
        // INTEGER positive, and dropping it below turns the modulus negative.
        Bytes modulus(129, 0xC5);
        modulus[0] = 0x00;
        Parts p = rsa;
        p.spki = rsaKey(modulus, {0x01, 0x00, 0x01});
        cases.push_back({"RSA 1024 built here", p.der(), true});
        p.spki = rsaKey(Bytes(modulus.begin() + 1, modulus.end()), {0x01, 0x00, 0x01});
        cases.push_back({"negative modulus", p.der(), false});
        p.spki = rsaKey(modulus, {0x00});
        cases.push_back({"exponent zero", p.der(), false});
        p.spki = rsaKey(modulus, {0x01, 0x00, 0x01}, {});
        cases.push_back({"RSA without NULL parameters", p.der(), false});
    }
    {
        const Bytes good = rsa.der();
        Bytes truncated(good.begin(), good.end() - 1);
        cases.push_back({"truncated", truncated, false});
        // Rewrites the header 30 82 hh ll as 30 83 00 hh ll: the same length in three bytes. This
        // and the next case copy from offset 4, so they need the outer length to be in the
        // two-byte form.
        Bytes longForm = {0x30, 0x83, 0x00, good[2], good[3]};
        longForm.insert(longForm.end(), good.begin() + 4, good.end());
        cases.push_back({"length in a longer form than needed", longForm, false});
        Bytes indefinite = {0x30, 0x80};
        indefinite.insert(indefinite.end(), good.begin() + 4, good.end());
        // Two zero bytes end an element of indefinite length, which BER allows and DER does not.
        indefinite.insert(indefinite.end(), {0x00, 0x00});
        cases.push_back({"indefinite length", indefinite, false});
        Bytes overlong = good;
        overlong[3] = static_cast<uint8_t>(overlong[3] + 1);
        cases.push_back({"length past the end", overlong, false});
        Parts p = rsa;
        // One bit is declared unused, but the last byte, 33, has its lowest bit set, where DER
        // wants zero. The next case declares 8, beyond the highest count of 7.
        p.signature = tlv(0x03, {0x01, 0x11, 0x22, 0x33});
        cases.push_back({"signature with unused bits set", p.der(), false});
        p.signature = tlv(0x03, {0x08, 0x11});
        cases.push_back({"signature with 8 unused bits", p.der(), false});
        cases.push_back({"nothing", {}, false});
        cases.push_back({"a lone SEQUENCE", {0x30, 0x00}, false});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(readsNatively(c.der), c.native) << c.what;
        expectAsOpenssl(c.der, c.what);
    }
}

TEST(CertificateDerTest, ObjectIdentifiersAsDottedText) {
    struct Case {
        Bytes content;
        std::string dotted;
    };
    // In 88 37 the first arc pair spans two bytes: 8 * 128 + 55 = 1079, less 80 gives 2.999. The
    // last row holds 2 * 2^63 = 2^64, the first value too large for 64 bits. Malformed content
    // gives empty text, as does no content.
    const Case cases[] = {
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, "1.2.840.10045.3.1.7"},
        {{0x55, 0x1D, 0x25}, "2.5.29.37"},
        {{0x00}, "0.0"},
        {{0x88, 0x37}, "2.999"},
        {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02}, "1.3.6.1.4.1.311.20.2.2"},
        {{0x2B, 0x80, 0x01}, ""},   // a leading 0x80 in an arc
        {{0x2B, 0x86}, ""},         // ends inside an arc
        {{}, ""},
        {{0x2B, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, ""},  // over 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(oidText(c.content.data(), c.content.size()), c.dotted);
}

namespace {

// A self-signed P-256 certificate of its own key, in DER, and its public key information.
std::pair<Bytes, Bytes> freshCertificate(long serial) {
    // A new key on each call, so certificates with different serial numbers also differ in their
    // key information and cannot share key values.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    Bytes der, spki;
    if (key && x) {
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("gone"), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key);
        // Signing comes last because it covers the fields set above. If any of this fails, both
        // results stay empty, which the callers assert against for the certificate.
        if (X509_sign(x, key, EVP_sha256()) > 0) {
            unsigned char* out = nullptr;
            const int n = i2d_X509(x, &out);
            if (n > 0) der.assign(out, out + n);
            OPENSSL_free(out);
            // Must be null again, or i2d_PUBKEY would write into the buffer just freed instead of
            // allocating one.
            out = nullptr;
            const int m = i2d_PUBKEY(key, &out);
            if (m > 0) spki.assign(out, out + m);
            OPENSSL_free(out);
        }
    }
    X509_free(x);
    EVP_PKEY_free(key);
    return {der, spki};
}

}  // namespace

// A decoded certificate and its key's values are shared while something holds them; once none
// does they go after a few other decodings (a certificate another program destroyed leaves
// nothing behind in a long-lived process), and the next asking decodes them again.
TEST(CertificateDerTest, DecodedCertificatesGoOnceNothingHoldsThem) {
    const auto [der, spki] = freshCertificate(1);
    ASSERT_FALSE(der.empty());
    auto held = decodedCertificate(der.data(), der.size());
    ASSERT_TRUE(held);
    // Compares pointers, not contents: the second request must give the very same object.
    EXPECT_EQ(decodedCertificate(der.data(), der.size()), held) << "decoded again while held";
    auto values = PublicKeyValues::ofInfo(spki);
    ASSERT_TRUE(values->ec());
    EXPECT_EQ(held->fields()->key, values) << "the certificate's key values are not shared";

    // Weak pointers watch the objects without keeping them alive. The certificate's fields hold
    // the key values as well, so both strong pointers have to be let go before the values can
    // expire.
    const std::weak_ptr<const DecodedCertificate> gone = held;
    const std::weak_ptr<const PublicKeyValues> goneValues = values;
    held.reset();
    values.reset();
    std::vector<std::shared_ptr<const DecodedCertificate>> others;
    for (long serial = 2; serial < 40; ++serial) {
        const auto [other, otherInfo] = freshCertificate(serial);
        ASSERT_FALSE(other.empty());
        // These 38 certificates stay held, which shows further down that clearing out drops unheld
        // entries and not simply the oldest.
        others.push_back(decodedCertificate(other.data(), other.size()));
        ASSERT_TRUE(PublicKeyValues::ofInfo(otherInfo)->ec());
    }
    EXPECT_TRUE(gone.expired()) << "a certificate nothing holds is kept";
    EXPECT_TRUE(goneValues.expired()) << "the key values of a certificate nothing holds are kept";
    // The ones still held are still shared.
    for (long i = 0; i < 3; ++i) {
        const auto& kept = others[static_cast<std::size_t>(i)];
        // A copy at another address, so the match has to come from the contents and not from where
        // the bytes lie.
        const Bytes bytes = kept->bytes();
        EXPECT_EQ(decodedCertificate(bytes.data(), bytes.size()), kept);
    }
    const auto again = decodedCertificate(der.data(), der.size());
    ASSERT_TRUE(again);
    // Bytes are compared here, since the first object is gone and there is no pointer left to
    // match.
    EXPECT_EQ(again->bytes(), der);
}
