/*
 * Checks the certificate class and its static helpers against a second source: the text dump
 * stored beside a fixture, the raw DER bytes, or the openssl command run on the spot. The fixtures
 * are opened by path or handed over as bytes, and both ways must lead to the same values. Further
 * tests fix what a caller gets when nothing can be decoded, when a certificate has no key usage
 * extension, and when several objects hold the same decoded certificate. The dump helpers return
 * an empty string when a label is absent, so a missing line shows up as a failed comparison.
 */
#include "chipcore/framework-crypto/X509Certificate.h"

#include <gtest/gtest.h>

#include <memory>

#include "CryptoFixtures.h"
#include "CryptoVectors.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"

using namespace chipcore::crypto;
using namespace cryptotest;

namespace {

using Utils = OpenSSLCertificateUtils;

// The name is appended to dataDir() as it stands. A file that can't be read as a certificate gives
// an object without one, not an exception, so tests assert hasCertificate() where it matters.
X509Certificate load(const std::string& name) {
    return X509Certificate(dataDir() + name);
}

// A line of the fixture's `openssl x509 -text` dump after a label.
std::string dumpLine(const std::string& name, const std::string& label, int after = 0) {
    std::vector<uint8_t> text = fixture(name + ".txt");
    std::string dump(text.begin(), text.end());
    size_t at = dump.find(label);
    if (at == std::string::npos) return "";
    // Each round moves to the start of the following line, so after = 1 yields the line below the
    // label. The serial number needs this, because the dump prints it under its heading.
    for (int i = 0; i < after; ++i) at = dump.find('\n', at) + 1;
    size_t end = dump.find('\n', at);
    std::string line = dump.substr(at, end - at);
    // Only the label's own line still holds the label; a later line is taken whole.
    if (after == 0) line = line.substr(label.size());
    size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first);
}

// "C = DE, O = X" as the dump writes names, in OpenSSL's one-line form.
std::string compact(std::string text) {
    // Every replacement shortens the text by two characters and leaves no " = " behind at that
    // place, so the loop ends: "C = DE, O = X" becomes "C=DE, O=X".
    for (size_t at; (at = text.find(" = ")) != std::string::npos;) text.replace(at, 3, "=");
    return text;
}

}  // namespace

TEST(X509CertificateTest, PemAndDerFilesLoadAlike) {
    X509Certificate pem = load("full.pem"), der = load("full.der");
    ASSERT_TRUE(pem.hasCertificate());
    ASSERT_TRUE(der.hasCertificate());
    EXPECT_EQ(pem.getValue(), der.getValue());
    // getValue() is the DER form even when the object was loaded from PEM.
    EXPECT_EQ(pem.getValue(), fixture("full.der"));
    X509Certificate fromBytes(fixture("full.der"));
    EXPECT_EQ(fromBytes.getValue(), fixture("full.der"));
    std::vector<uint8_t> pemText = fixture("full.pem");
    // The comparison covers the whole file, so line breaks and the header and footer lines must
    // match as well.
    EXPECT_EQ(Utils::convertInPem(der.get()), std::string(pemText.begin(), pemText.end()));
}

TEST(X509CertificateTest, AccessorsAgreeWithTheOpensslDump) {
    X509Certificate cert = load("full.pem");
    EXPECT_EQ(cert.version(), 3);
    EXPECT_EQ(cert.subjectName(), compact(dumpLine("full", "Subject: ")));
    EXPECT_EQ(cert.issuerName(), compact(dumpLine("full", "Issuer: ")));
    EXPECT_EQ(cert.subjectName(), "C=DE, O=Corvex Test, OU=A, OU=B, CN=First Name, CN=Second Name");
    // The subject has two common names, and the last one wins.
    EXPECT_EQ(cert.commonName(), "Second Name");
    EXPECT_EQ(Utils::getCommonNameIssuer(cert.get()), "Second Name");
    // A map has room for one value per key, so of OU=A and OU=B only the later B remains, and
    // likewise for CN.
    std::map<std::string, std::string> split{
        {"C", "DE"}, {"O", "Corvex Test"}, {"OU", "B"}, {"CN", "Second Name"}};
    EXPECT_EQ(Utils::getSplitSubject(cert.get()), split);
    EXPECT_EQ(Utils::getSplitIssuer(cert.get()), split);

    // A 20-byte serial: 40 digits, too large for 64 bits.
    std::string serial = dumpLine("full", "Serial Number:", 1);
    serial.erase(std::remove(serial.begin(), serial.end(), ':'), serial.end());
    EXPECT_EQ(cert.serialNumber(), chipcore::core::toUpper(serial));
    EXPECT_EQ(cert.serialNumber().size(), 40u);
    // A serial number that does not fit yields 0, so 0 can't be used to identify a certificate.
    EXPECT_EQ(cert.serialNumberInt(), 0u);
    // 02 is the DER tag for INTEGER and 14 hex is the length, 20 bytes. No 00 byte is put in
    // front, which DER would require if the first serial byte were 80 hex or more.
    EXPECT_EQ(cert.serialNumberDER(), chipcore::core::concat(hx("0214"), hx(serial)));

    EXPECT_EQ(cert.signatureAlgorithm(), dumpLine("full", "Signature Algorithm: "));
    EXPECT_EQ(cert.signatureAlgorithm(), "sha256WithRSAEncryption");
    EXPECT_EQ(cert.hashAlgorithm(), Hash::HASH_SHA256);
    EXPECT_EQ(cert.keyType(), "rsa");
    EXPECT_EQ(cert.publicKeyInfoDER(), fixture("rsa2048-pub.der"));
    EXPECT_FALSE(cert.isCaCertificate());
    EXPECT_FALSE(cert.isExpired());
    // The dump writes dates as "Jan  1 00:00:00 2021 GMT": month, day and time with their blanks
    // take 16 characters, and the year follows at index 16.
    EXPECT_EQ(cert.expirationDate().substr(0, 4), dumpLine("full", "Not After : ").substr(16, 4));
    EXPECT_NE(cert.notBefore(), nullptr);

    std::string fingerprint;
    ASSERT_EQ(run("openssl x509 -in " + dataDir() + "full.pem -noout -fingerprint -sha1", &fingerprint), 0);
    // The tool prints a title, '=' and colon-separated pairs; the helper returns bare hex digits,
    // so title, colons and the final newline go.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(
        std::remove_if(fingerprint.begin(), fingerprint.end(), [](char c) { return c == ':' || c == '\n'; }),
        fingerprint.end());
    EXPECT_EQ(Utils::getThumbPrint(cert.get()), fingerprint);

    std::vector<uint8_t> subject = cert.subjectNameDER();
    ASSERT_FALSE(subject.empty());
    // 30 hex is the DER tag of a SEQUENCE, the outer element of an encoded name.
    EXPECT_EQ(subject[0], 0x30);
    EXPECT_EQ(cert.issuerNameDER(), subject);
}

TEST(X509CertificateTest, ExtensionLists) {
    X509Certificate cert = load("full.pem");
    // IPv6 is left out; the rest in certificate order.
    EXPECT_EQ(Utils::getSubjectAltNames(cert.get()),
              std::vector<std::string>({"host.example.com", "192.0.2.17", "https://www.example.com/path",
                                        "user@example.com", "second.example.com"}));
    EXPECT_EQ(Utils::getOCSPUrls(cert.get()),
              std::vector<std::string>({"http://ocsp.example.com/a", "http://ocsp2.example.com/b"}));
    // The list is not limited to URLs: a bare host name and a plain text name come back too, so
    // callers can't take each entry for an address they can fetch.
    EXPECT_EQ(Utils::getCRLUrls(cert.get()),
              std::vector<std::string>({"http://crl.example.com/one.crl", "crl.example.com", "CRL Part Two",
                                        "ldap://ldap.example.com/cn=crl"}));
    X509Certificate plain = load("ed25519-cert.pem");
    EXPECT_TRUE(Utils::getSubjectAltNames(plain.get()).empty());
    EXPECT_TRUE(Utils::getOCSPUrls(plain.get()).empty());
    EXPECT_TRUE(Utils::getCRLUrls(plain.get()).empty());

    // A purpose can be given as a dotted OID or as OpenSSL's long name for it.
    EXPECT_TRUE(cert.checkExtendedKeyUsage("1.3.6.1.5.5.7.3.4"));
    EXPECT_TRUE(cert.checkExtendedKeyUsage("E-mail Protection"));
    EXPECT_TRUE(cert.checkExtendedKeyUsage("TLS Web Client Authentication"));
    EXPECT_FALSE(cert.checkExtendedKeyUsage("1.3.6.1.5.5.7.3.1"));
    // This is the parent of the OID that matched above; a leading part is not enough.
    EXPECT_FALSE(cert.checkExtendedKeyUsage("1.3.6.1.5.5.7.3"));
    EXPECT_FALSE(plain.checkExtendedKeyUsage("1.3.6.1.5.5.7.3.4"));
}

TEST(X509CertificateTest, KeyUsageRules) {
    struct Case {
        const char* file;
        uint32_t keyUsage;
        // Expected answers for the can...() questions. With 0x00C0 (0x80 digital signature, 0x40
        // non-repudiation) only those two rights are granted. Without the extension keyUsage() has
        // all bits set, yet every right is refused, so testing bits of keyUsage() alone would give
        // the opposite answer.
        bool extension, sign, nonRepudiation, decrypt, derive;
    } cases[] = {
        {"full.pem", 0x00C0, true, true, true, false, false},
        {"keyenc.pem", 0x0020, true, false, false, true, false},
        {"decipher.pem", 0x8008, true, false, false, true, true},
        {"ca-p384.pem", 0xFFFFFFFF, false, false, false, false, false},
        {"ed25519-cert.pem", 0xFFFFFFFF, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        X509Certificate cert = load(c.file);
        ASSERT_TRUE(cert.hasCertificate());
        EXPECT_EQ(cert.keyUsage(), c.keyUsage);
        EXPECT_EQ(cert.hasKeyUsageExtension(), c.extension);
        EXPECT_EQ(cert.canSign(), c.sign);
        EXPECT_EQ(cert.isNonRepudiation(), c.nonRepudiation);
        EXPECT_EQ(cert.canDecrypt(), c.decrypt);
        EXPECT_EQ(cert.canUnwrap(), c.decrypt);
        EXPECT_EQ(cert.canDerive(), c.derive);
    }
}

TEST(X509CertificateTest, KeyTypesDigestsAndDates) {
    struct Case {
        const char* file;
        const char* keyType;
        // Ed25519 has no separate digest to name, and hashAlgorithm() then reports SHA-1; its key
        // type is an empty string.
        Hash::Algorithm hash;
        bool ca;
    } cases[] = {{"keyenc.pem", "ecc", Hash::HASH_SHA384, false},
                 {"decipher.pem", "ecc", Hash::HASH_SHA384, false},
                 {"bp256-cert.pem", "ecc", Hash::HASH_SHA256, true},
                 {"ed25519-cert.pem", "", Hash::HASH_SHA1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        X509Certificate cert = load(c.file);
        EXPECT_EQ(cert.keyType(), c.keyType);
        EXPECT_EQ(cert.hashAlgorithm(), c.hash);
        EXPECT_EQ(cert.isCaCertificate(), c.ca);
    }
    EXPECT_EQ(load("decipher.pem").checkExtendedKeyUsage("1.3.6.1.5.5.7.3.4"), true);
    EXPECT_EQ(load("ed25519-cert.pem").signatureAlgorithm(), "ED25519");
    X509Certificate expired = load("expired.pem");
    EXPECT_TRUE(expired.isExpired());
    EXPECT_EQ(expired.expirationDate(), "2021-01-01");
    EXPECT_EQ(expired.serialNumberInt(), 6u);
    // The text form keeps two digits per byte, hence "06" for 6.
    EXPECT_EQ(expired.serialNumber(), "06");
}

TEST(X509CertificateTest, UnreadableCertificatesGrantNothing) {
    X509Certificate missing(dataDir() + "no-such-file.pem");
    X509Certificate notACertificate(dataDir() + "rsa2048.pem");
    X509Certificate garbage(hx("3003020101"));
    X509Certificate empty;
    // Only the two objects made from paths are checked here. The one made from bytes answers
    // hasCertificate() differently, as tested at the end.
    for (const X509Certificate* cert : {&missing, &notACertificate}) {
        EXPECT_FALSE(cert->hasCertificate());
        EXPECT_EQ(cert->version(), 0);
        EXPECT_EQ(cert->commonName(), "");
        EXPECT_EQ(cert->serialNumber(), "");
        EXPECT_EQ(cert->keyUsage(), 0xFFFFFFFFu);
        EXPECT_EQ(cert->notAfter(), nullptr);
        EXPECT_EQ(cert->expirationDate(), "");
        EXPECT_TRUE(cert->getValue().empty());
        // Without a certificate there is no end date, and the answer is false; "not expired"
        // therefore says nothing until hasCertificate() has been checked.
        EXPECT_FALSE(cert->isExpired());
    }
    for (const X509Certificate* cert : {&missing, &notACertificate, &garbage, &empty}) {
        EXPECT_FALSE(cert->hasKeyUsageExtension());
        EXPECT_FALSE(cert->canSign());
        EXPECT_FALSE(cert->isNonRepudiation());
        EXPECT_FALSE(cert->canDecrypt());
        EXPECT_FALSE(cert->canUnwrap());
        EXPECT_FALSE(cert->canDerive());
        EXPECT_FALSE(cert->checkExtendedKeyUsage("1.3.6.1.5.5.7.3.4"));
    }
    // For bytes in memory, hasCertificate() is true even though no name can be read from them, so
    // it does not prove that they decode.
    EXPECT_TRUE(garbage.hasCertificate());
    EXPECT_EQ(garbage.commonName(), "");
}

TEST(X509CertificateTest, CopiesOutliveTheirSource) {
    auto source = std::make_unique<X509Certificate>(dataDir() + "full.der");
    X509Certificate copy(*source);
    X509Certificate assigned;
    assigned = *source;
    // Self-assignment must not release the certificate before taking it over again.
    assigned = assigned;
    // The source goes before the copies are read, so a copy that merely borrowed its pointer would
    // fail here.
    source.reset();
    EXPECT_EQ(copy.commonName(), "Second Name");
    EXPECT_EQ(assigned.getValue(), fixture("full.der"));
    EXPECT_TRUE(copy.canSign());
}

TEST(X509CertificateTest, TheSameBytesAreDecodedOncePerProcess) {
    const std::vector<uint8_t> der = fixture("full.der");
    X509Certificate first(der), second(der);
    ASSERT_TRUE(first.hasCertificate());
    // One decoded certificate, shared: each holder keeps its own reference.
    EXPECT_EQ(first.get(), second.get());
    {
        // The third holder gives up its reference at the end of this block; the checks after it
        // read through the other two, which must still be valid.
        X509Certificate third(der);
        EXPECT_EQ(third.get(), first.get());
    }
    EXPECT_EQ(second.subjectNameDER(), first.subjectNameDER());
    EXPECT_EQ(first.getValue(), der);
    // Other bytes are another certificate; bytes that are none give none.
    X509Certificate other(load("expired.pem").getValue());
    ASSERT_TRUE(other.hasCertificate());
    EXPECT_NE(other.get(), first.get());
    EXPECT_TRUE(X509Certificate(std::vector<uint8_t>{0x30, 0x03, 0x02, 0x01, 0x00}).getValue().empty());
}
