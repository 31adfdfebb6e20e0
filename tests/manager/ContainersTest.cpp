// The PKCS#12 and PKCS#7 import containers over fixtures made by openssl pkcs12, crl2pkcs7 and
// smime (tests/manager/make-fixtures.sh).
#include <gtest/gtest.h>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "manager/Containers.h"
#include "tests/manager/ManagerTestSupport.h"

namespace chipcore::crypto {
namespace {

using corvex::manager::secretOf;
using corvex::manager::test::dataPath;
using corvex::manager::test::readFile;

// Checks what the PKCS#12 and PKCS#7 containers yield from fixture files: key, certificate and
// chain for a given password, and which signatures verify. The tests load a file's bytes, build a
// container on them, call parse() and then compare certificates by common name. Contents are read
// after a failed parse too, since a container is expected to answer then with no key, an empty
// certificate object and an empty chain rather than null pointers.
std::vector<std::uint8_t> fixture(const std::string& name) {
    return readFile(dataPath("containers/" + name));
}

// An empty certificate object gives an empty name, so that failed parses and files without a leaf
// certificate fit the same comparison as the others.
std::string cn(const X509Certificate& c) {
    return c.hasCertificate() ? c.commonName() : "";
}

TEST(Pkcs12, WhatEachFileGives) {
    const struct Case {
        const char* file;
        const char* password;
        bool parses;
        Key::KeyAlgo key;  // RSA, EC, or DH for "no key"
        const char* certificate;
        std::vector<std::string> chain;
    } cases[] = {
        {"rsa-chain.p12",
         "test",
         true,
         Key::RSA,
         "Corvex Test rsa",
         {"Corvex Test Import Sub CA", "Corvex Test Import Root"}},
        {"ec.p12", "test", true, Key::EC, "Corvex Test ec", {}},
        {"brainpool.p12", "test", true, Key::EC, "Corvex Test brainpool", {}},
        {"legacy.p12", "test", true, Key::RSA, "Corvex Test rsa", {}},
        // No integrity MAC: the password opens it, a wrong one does not.
        {"nomac.p12", "test", true, Key::RSA, "Corvex Test rsa", {}},
        {"nomac.p12", "wrong", false, Key::DH, "", {}},
        // RSA-PSS is neither RSA nor EC here: no key, but the certificate.
        {"pss.p12", "test", true, Key::DH, "Corvex Test pss", {}},
        {"certs-only.p12",
         "test",
         true,
         Key::DH,
         "",
         {"Corvex Test Import Sub CA", "Corvex Test Import Root"}},
        {"rsa-chain.p12", "wrong", false, Key::DH, "", {}},
        {"rsa-chain.p12", "", false, Key::DH, "", {}},
        {"rsa.der", "test", false, Key::DH, "", {}},
    };
    // For example, rsa-chain.p12 with "test" gives an RSA key, the leaf "Corvex Test rsa" and the
    // sub CA before the root; with "wrong" the same file gives false, no key, an empty name and an
    // empty chain.
    for (const Case& c : cases) {
        Pkcs12 p12(fixture(c.file));
        EXPECT_EQ(p12.parse(secretOf(c.password)), c.parses) << c.file << " " << c.password;
        if (c.key == Key::DH) {
            EXPECT_EQ(p12.getKey(), nullptr) << c.file;
        } else {
            // Fatal, because the next check dereferences the key.
            ASSERT_NE(p12.getKey(), nullptr) << c.file;
            EXPECT_EQ(p12.getKey()->algorithm(), c.key) << c.file;
        }
        EXPECT_EQ(cn(*p12.getCertificate()), c.certificate) << c.file;
        std::vector<std::string> chain;
        // Collected in a vector and not a set, so that order and duplicates count in the
        // comparison.
        for (const auto& ca : *p12.getCaCertificates()) chain.push_back(cn(*ca));
        // OpenSSL's stack order is the file's.
        EXPECT_EQ(chain, c.chain) << c.file;
    }
}

TEST(Pkcs12, WrongThenRightPasswordAndTheKeyItGives) {
    Pkcs12 p12(fixture("rsa-chain.p12"));
    EXPECT_TRUE(p12.hasMac());
    // The same object is parsed again below: a refused password must leave no key behind, yet keep
    // the file's bytes for the next attempt.
    EXPECT_FALSE(p12.parse(secretOf("nope")));
    EXPECT_EQ(p12.getKey(), nullptr);
    ASSERT_TRUE(p12.parse(secretOf("test")));
    EXPECT_TRUE(p12.keyMatchesCertificate());
    // The cast gives null for another kind of key; the key stays owned by p12 and is not deleted
    // here.
    auto* rsa = dynamic_cast<RSAKey*>(p12.getKey());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->bitLength(), 2048u);
    Pkcs12 nomac(fixture("nomac.p12"));
    EXPECT_FALSE(nomac.hasMac());
    // Without a MAC there is no integrity check to refuse the password, so the refusal has to come
    // from opening the contents.
    EXPECT_FALSE(nomac.parse(secretOf("nope")));
    EXPECT_TRUE(nomac.parse(secretOf("test")));
    Pkcs12 empty(std::vector<std::uint8_t>{});
    EXPECT_FALSE(empty.parse(secretOf("test")));
    EXPECT_EQ(cn(*empty.getCertificate()), "");
    EXPECT_TRUE(empty.getCaCertificates()->empty());
}

TEST(Pkcs7, BundlesAndSignatures) {
    Pkcs7 bundle(fixture("bundle.p7b"));
    ASSERT_TRUE(bundle.parse());
    std::vector<std::string> names;
    for (const auto& c : *bundle.getCertificates()) names.push_back(cn(*c));
    EXPECT_EQ(names, (std::vector<std::string>{"Corvex Test rsa", "Corvex Test Import Sub CA",
                                               "Corvex Test Import Root"}));
    Pkcs7 empty(std::vector<std::uint8_t>{});
    EXPECT_FALSE(empty.parse());
    EXPECT_TRUE(empty.getCertificates()->empty());
    // The PEM form is not DER: the content import tries it another way.
    Pkcs7 pem(fixture("bundle-pem.p7b"));
    EXPECT_FALSE(pem.parse());

    const std::vector<std::uint8_t> content = fixture("content.txt");
    Pkcs7 attached(fixture("signed.p7"));
    ASSERT_TRUE(attached.parse());
    // The content travels inside this signature, so an empty vector is passed; the detached one
    // below needs it from outside.
    EXPECT_TRUE(attached.verify({}, Pkcs7::VERIFY_SIGNATURE_ONLY));
    EXPECT_TRUE(attached.verify({}, Pkcs7::VERIFY_CHAIN));
    // The callback has the last word on the signer: its false fails a signature that verified
    // without it just above.
    EXPECT_FALSE(attached.verify({}, Pkcs7::VERIFY_SIGNATURE_ONLY,
                                 [](const std::vector<std::uint8_t>&) { return false; }));
    std::vector<std::uint8_t> seen;
    EXPECT_TRUE(attached.verify({}, Pkcs7::VERIFY_SIGNATURE_ONLY, [&](const std::vector<std::uint8_t>& der) {
        seen = der;
        return true;
    }));
    // What the callback receives is the signer's certificate in DER, here byte for byte the one in
    // rsa.der.
    EXPECT_EQ(seen, X509Certificate(dataPath("containers/rsa.der")).getValue());

    Pkcs7 detached(fixture("detached.p7"));
    ASSERT_TRUE(detached.parse());
    EXPECT_TRUE(detached.verify(content, Pkcs7::VERIFY_SIGNATURE_ONLY));
    std::vector<std::uint8_t> altered = content;
    // One flipped bit in the first byte is enough to break the signature, which shows that the
    // passed content is really what is checked.
    altered[0] ^= 1;
    EXPECT_FALSE(detached.verify(altered, Pkcs7::VERIFY_SIGNATURE_ONLY));
    // Chain mode needs the certificates that make the chain: the detached one carries only the signer.
    EXPECT_FALSE(detached.verify(content, Pkcs7::VERIFY_CHAIN));
    EXPECT_FALSE(bundle.verify({}, Pkcs7::VERIFY_SIGNATURE_ONLY));  // no signer in a bundle
}

}  // namespace
}  // namespace chipcore::crypto
