// X.509 certificate objects against the openssl command's view of the
// fixture certificates.
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"

using namespace corvex::pkcs11;
using objtest::hex;

namespace {

// Builds an X.509 object from DER bytes plus optional attributes the caller wants preset. The
// template is taken by value, so the entries added here do not show up in the caller's copy. The
// result is null if the builder makes nothing or another type.
std::unique_ptr<X509CertificateObject> certificate(const std::vector<uint8_t>& der, objtest::Tmpl extra = {}) {
    extra.ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).add(CKA_VALUE, der);
    auto object = Pkcs11ObjectBuilder::create(extra.data(), extra.count());
    return std::unique_ptr<X509CertificateObject>(dynamic_cast<X509CertificateObject*>(object.release()));
}

}  // namespace

// Runs one certificate per key type and digest through the builder with only CKA_VALUE given, so
// that the subject, issuer, dates, hashes and identifier read below have to be derived from the
// DER.
TEST(X509Certificate, DerivedAttributesMatchOpenssl) {
    struct Case {
        const char* cert;
        // Names the key fixture whose public key the certificate carries. Both RSA certificates
        // share rsa2048, so they are expected to give the same identifier.
        const char* key;
        CK_MECHANISM_TYPE nameHash;
        // In bytes, matching the digest in nameHash: 20 for SHA-1, 32 for SHA-256, 48 for SHA-384,
        // 64 for SHA-512.
        size_t subjectHashLength;
    } cases[] = {
        {"rsa2048-sha256", "rsa2048", CKM_SHA256, 32}, {"rsa2048-sha1", "rsa2048", CKM_SHA_1, 20},
        {"ec-p256-sha256", "ec-p256", CKM_SHA256, 32}, {"ec-p384-sha384", "ec-p384", CKM_SHA384, 48},
        {"ec-p521-sha512", "ec-p521", CKM_SHA512, 64}, {"ec-bp256-sha256", "ec-bp256", CKM_SHA256, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        const auto der = objtest::fixture(std::string(c.cert) + ".cert.der");
        const auto spki = objtest::fixture(std::string(c.key) + ".spki.der");
        auto cert = certificate(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(cert->getValue(), der);
        // asn1parse children of tbsCertificate: 1 serial, 3 issuer, 5 subject, 6 key.
        EXPECT_EQ(cert->getSerialNumber(), objtest::tbsElement(c.cert, 1));
        // The skipped positions are the version at 0, the signature algorithm at 2 and the
        // validity at 4, whose dates are checked separately.
        EXPECT_EQ(cert->getIssuer(), objtest::tbsElement(c.cert, 3));
        EXPECT_EQ(cert->getSubject(), objtest::tbsElement(c.cert, 5));
        EXPECT_EQ(cert->getPublicKeyInfo(), spki);
        // No CKA_ID was given, so the identifier is the SHA-1 of the whole SubjectPublicKeyInfo,
        // whatever digest the certificate is signed with.
        EXPECT_EQ(cert->getId(), chipcore::crypto::Hash::SHA1(spki));
        EXPECT_EQ(cert->getHashSubjectPublicKey().size(), c.subjectHashLength);
        EXPECT_EQ(cert->getHashMechanism(), c.nameHash);
        const auto sha1 = chipcore::crypto::Hash::SHA1(der);
        // The check value is the first three bytes of the certificate's SHA-1, also for the
        // SHA-384 and SHA-512 rows.
        EXPECT_EQ(cert->getCheckValue(), std::vector<uint8_t>(sha1.begin(), sha1.begin() + 3));
        EXPECT_EQ(objtest::dateText(cert->getStartDate()), objtest::x509Date(c.cert, "notBefore"));
        EXPECT_EQ(objtest::dateText(cert->getEndDate()), objtest::x509Date(c.cert, "notAfter"));
    }
    // The P-521 certificate runs past 2049: its notAfter is a GeneralizedTime.
    EXPECT_EQ(objtest::x509Date("ec-p521-sha512", "notAfter").substr(0, 2), "20");
    // UTCTime ends with 2049, so a year from 2050 on proves the other encoding. This checks the
    // fixture itself: one made again with a shorter validity would leave the four-digit year in
    // the loop above untested.
    EXPECT_GE(std::stoi(objtest::x509Date("ec-p521-sha512", "notAfter").substr(0, 4)), 2050);
}

// Values given in the template survive the build, and computeAttributes(true) then overwrites the
// subject and the start date from the certificate.
TEST(X509Certificate, FlagDecidesWhatIsRecomputed) {
    const auto der = objtest::fixture("rsa2048-sha256.cert.der");
    const auto subject = objtest::tbsElement("rsa2048-sha256", 5);
    CK_DATE start;
    // CK_DATE is eight characters, four for the year and two each for month and day, with no
    // terminating null, hence a copy of exactly 8 bytes.
    std::memcpy(&start, "19991231", 8);
    objtest::Tmpl given;
    given.add(CKA_SUBJECT, hex("300B3109300706035504030C0078")).add(CKA_ID, hex("0102"))
        .add(CKA_START_DATE, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&start), reinterpret_cast<uint8_t*>(&start) + 8));
    auto cert = certificate(der, given);
    EXPECT_EQ(cert->getSubject(), hex("300B3109300706035504030C0078"));
    EXPECT_EQ(objtest::dateText(cert->getStartDate()), "19991231");
    cert->computeAttributes(true);
    EXPECT_EQ(cert->getSubject(), subject);
    EXPECT_EQ(objtest::dateText(cert->getStartDate()), objtest::x509Date("rsa2048-sha256", "notBefore"));
    EXPECT_EQ(cert->getId(), hex("0102"));  // an identifier given stays
}

TEST(X509Certificate, TrailingBytesAreTrimmedAndCheckValueFollows) {
    const auto der = objtest::fixture("ec-p256-sha256.cert.der");
    auto padded = der;
    // The extra bytes lie after the end of the outer DER SEQUENCE, so the length in its header
    // tells where the certificate stops.
    padded.insert(padded.end(), {0xDE, 0xAD});
    auto cert = certificate(padded);
    EXPECT_EQ(cert->getValue(), der);
    // The stored value is already trimmed at this point, yet the check value still covers the
    // input with its two extra bytes. Only the forced recomputation below brings the two into
    // line.
    const auto before = chipcore::crypto::Hash::SHA1(padded);
    EXPECT_EQ(cert->getCheckValue(), std::vector<uint8_t>(before.begin(), before.begin() + 3));
    cert->computeAttributes(true);
    const auto after = chipcore::crypto::Hash::SHA1(der);
    EXPECT_EQ(cert->getCheckValue(), std::vector<uint8_t>(after.begin(), after.begin() + 3));

    // Well-formed DER, a SEQUENCE of three bytes holding the INTEGER 1, but not a certificate. The
    // object is still made, with an empty value and subject, so callers can't take a non-null
    // result as proof of a parsed certificate.
    auto garbage = certificate(hex("3003020101"));
    EXPECT_TRUE(garbage->getValue().empty());
    EXPECT_TRUE(garbage->getSubject().empty());
}

TEST(X509Certificate, TrustedCertificateRefusesChangesAndReadyRecomputes) {
    auto cert = certificate(objtest::fixture("rsa2048-sha256.cert.der"));
    objtest::Tmpl label;
    label.text(CKA_LABEL, "x");
    EXPECT_EQ(cert->checkModificationConsistency(label.data(), label.count(), false), CKR_OK);
    // From here on the same label change that was accepted above is refused as read-only.
    cert->setAttribute(CKA_TRUSTED, true);
    EXPECT_EQ(cert->checkModificationConsistency(label.data(), label.count(), true), CKR_ATTRIBUTE_READ_ONLY);

    // Removing the attribute shows the fallback to SHA-1. It also makes the later SHA-256
    // meaningful, since that value can then come only from recomputing.
    cert->deleteAttribute(CKA_NAME_HASH_ALGORITHM);
    EXPECT_EQ(cert->getHashMechanism(), CKM_SHA_1);
    // Emptied for the same reason: a subject found after setReady(true) must have been read from
    // the certificate again.
    cert->setAttribute(CKA_SUBJECT, nullptr, 0);
    cert->addAttribute(CKA_TOKEN, true);
    cert->setReady(true);
    EXPECT_TRUE(cert->isReady());
    EXPECT_EQ(cert->getSubject(), objtest::tbsElement("rsa2048-sha256", 5));
    EXPECT_EQ(cert->getHashMechanism(), CKM_SHA256);
}

// The check value's digest is taken at its first read (a listing never reads it), once, and a
// value stored before that read stands; a search by it and a copy of the attributes read it too.
TEST(X509Certificate, CheckValueIsComputedAtItsFirstRead) {
    // Counts the digest runs through the virtual computeCheckSum and passes the work on to the
    // base class, so the values stay real.
    struct Counting : X509CertificateObject {
        int sums = 0;
        std::vector<uint8_t> computeCheckSum(std::vector<uint8_t> value) override {
            ++sums;
            return X509CertificateObject::computeCheckSum(std::move(value));
        }
    };
    const auto der = objtest::fixture("rsa2048-sha256.cert.der");
    const auto sha1 = chipcore::crypto::Hash::SHA1(der);
    const std::vector<uint8_t> expected(sha1.begin(), sha1.begin() + 3);
    // Made directly, because the builder would create the base class and not the counting one.
    // setReady(true) takes the builder's place in deriving the attributes, so it has to follow
    // CKA_VALUE.
    auto built = [&] {
        auto cert = std::make_unique<Counting>();
        cert->addAttribute(CKA_VALUE, der);
        cert->setReady(true);
        return cert;
    };

    auto cert = built();
    EXPECT_EQ(cert->getSubject(), objtest::tbsElement("rsa2048-sha256", 5));
    // The subject has been derived by now, so the zero shows that the digest was put off and not
    // that nothing was computed.
    EXPECT_EQ(cert->sums, 0);
    // The attribute counts as present even though no digest was taken before this call.
    EXPECT_TRUE(cert->isAttributeDefined(CKA_CHECK_VALUE));
    EXPECT_EQ(cert->getCheckValue(), expected);
    EXPECT_EQ(cert->getCheckValue(), expected);
    EXPECT_EQ(cert->sums, 1);

    // A new object starts its count at zero again; the earlier one holds its computed value.
    cert = built();
    objtest::Tmpl search;
    search.add(CKA_CHECK_VALUE, expected);
    EXPECT_TRUE(cert->isAttributesMatch(search.data(), search.count()));
    EXPECT_EQ(cert->sums, 1);

    cert = built();
    std::vector<CK_ATTRIBUTE> all = cert->getAttributes(true);
    bool found = false;
    // The length is tested first, so std::equal reads three bytes only where three exist. The
    // comparison is made here because the values must be read before cleanTemplate gets the list.
    for (const CK_ATTRIBUTE& a : all)
        if (a.type == CKA_CHECK_VALUE)
            found = a.ulValueLen == 3 && std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(a.pValue));
    cleanTemplate(all);
    EXPECT_TRUE(found);

    cert = built();
    cert->setAttribute(CKA_CHECK_VALUE, "\x01\x02\x03", 3);
    EXPECT_EQ(cert->getCheckValue(), hex("010203"));
    // Storing a value cancels the pending computation: the read returns the stored bytes and no
    // digest is run.
    EXPECT_EQ(cert->sums, 0);
}

// The digest of the subject's public key too is taken at its first read, not when the object is
// built (a listing never reads it); a search by it reads it.
TEST(X509Certificate, PublicKeyHashIsComputedAtItsFirstRead) {
    // Gives the test a way to ask whether a value is still pending, which an ordinary read can't
    // show because the read itself ends that state.
    struct Deferring : X509CertificateObject {
        bool deferred(CK_ATTRIBUTE_TYPE type) const { return isAttributeDeferred(type); }
    };
    const auto der = objtest::fixture("ec-p384-sha384.cert.der");
    const auto spki = objtest::fixture("ec-p384.spki.der");
    // SHA-384 because this certificate is signed with it; the public key hash follows that
    // algorithm.
    const auto expected = chipcore::crypto::Hash::SHA384(spki);
    // Reading and searching each need an object of their own, as the first access settles the
    // value.
    for (const bool bySearch : {false, true}) {
        SCOPED_TRACE(bySearch ? "search" : "read");
        Deferring cert;
        cert.addAttribute(CKA_VALUE, der);
        cert.setReady(true);
        EXPECT_TRUE(cert.deferred(CKA_HASH_OF_SUBJECT_PUBLIC_KEY));
        if (bySearch) {
            objtest::Tmpl search;
            search.add(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, expected);
            EXPECT_TRUE(cert.isAttributesMatch(search.data(), search.count()));
        } else {
            EXPECT_EQ(cert.getHashSubjectPublicKey(), expected);
        }
        EXPECT_FALSE(cert.deferred(CKA_HASH_OF_SUBJECT_PUBLIC_KEY));
        // After a search this shows that the value was kept, not just computed for the comparison.
        EXPECT_EQ(cert.getHashSubjectPublicKey(), expected);
    }
}
