// The token's object list on the bench: session-object handles, removal and the objects of a
// closed session; values read from the card once; public key values from the certificate of
// the same CKA_ID; the public session keys offered for private keys without a public key.
#include <openssl/x509.h>

#include "TokenCryptoBench.h"
#include "pkcs11/objects/CertificateObjects.h"

using namespace cryptotest;
using namespace corvex::pkcs11;

namespace {

constexpr CK_SESSION_HANDLE kS1 = 11, kS2 = 12;
const Bytes kId = bytes("A1 B2 C3");

Bytes selfSigned(const cardemu::PKey& key) {
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key.get(), EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    return out;
}

std::unique_ptr<Pkcs11Object> dataObject() {
    auto o = std::make_unique<DataObject>();
    o->addAttribute(CKA_TOKEN, false);
    return o;
}

TEST(TokenObjects, SessionObjectsTakeCounterHandlesAndGoWithTheirSession) {
    CryptoBench b;
    const CK_ULONG base = b.token->getIndexToken();
    CK_OBJECT_HANDLE h1 = 0, h2 = 0, h3 = 0;
    ASSERT_EQ(b.token->addObject(dataObject(), &h1, kS1), CKR_OK);
    ASSERT_EQ(b.token->addObject(dataObject(), &h2, kS1), CKR_OK);
    ASSERT_EQ(b.token->addObject(dataObject(), &h3, kS2), CKR_OK);
    EXPECT_EQ(h1, 0x80000000 + base);
    EXPECT_EQ(h2, h1 + 1);
    EXPECT_EQ(b.token->removeObject(h1, kS1), CKR_OK);
    CK_OBJECT_HANDLE h4 = 0;
    ASSERT_EQ(b.token->addObject(dataObject(), &h4, kS1), CKR_OK);
    EXPECT_EQ(h4, h3 + 1);  // never reused
    EXPECT_EQ(b.token->removeObject(0x80001234, kS1), CKR_OK);
    // A card object the list does not hold is not deleted: its handle is not valid.
    EXPECT_EQ(b.token->removeObject(0x1234, 0), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(b.token->addObject(dataObject(), nullptr, kS1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(b.token->addObject(nullptr, &h1, kS1), CKR_GENERAL_ERROR);

    b.token->removeSessionObjects(kS1);
    EXPECT_FALSE(b.token->getObject(h2));
    EXPECT_FALSE(b.token->getObject(h4));
    EXPECT_TRUE(b.token->getObject(h3));
}

TEST(TokenObjects, ValuesAreReadFromTheCardOnce) {
    CryptoBench b;
    const Bytes certificate = selfSigned(b.rsa);
    b.bench.card->addEf({0x5000}, 0x0101, certificate);

    X509CertificateObject cert;
    cert.addAttribute(CKA_TOKEN, true);
    cert.addAttribute(CKA_ID, kId);
    {
        chipcore::datamodel::CardPath path;
        path.adfList.push_back(kApplet);
        path.id = 0x0101;
        const std::string t = toUniqueID(CKO_CERTIFICATE, path);
        cert.addAttribute(CKA_UNIQUE_ID, Bytes(t.begin(), t.end()));
    }
    cert.setReady(false);
    const int reads0 = b.bench.card->count(0xB0);
    b.service->fileReads = 0;
    bool publicValues = true;
    EXPECT_EQ(b.token->checkObjectReady(cert, publicValues), CKR_OK);
    EXPECT_FALSE(publicValues);
    EXPECT_TRUE(cert.isReady());
    EXPECT_EQ(cert.getPublicKeyInfo(), cardemu::publicKeyDer(b.rsa));
    const int reads1 = b.bench.card->count(0xB0);
    EXPECT_GT(reads1, reads0);
    EXPECT_EQ(b.token->checkObjectReady(cert, publicValues), CKR_OK);
    EXPECT_EQ(b.bench.card->count(0xB0), reads1);
    EXPECT_EQ(b.service->fileReads, 1);

    // A file that is not there: not ready, tried again at the next need.
    DataObject missing;
    chipcore::datamodel::CardPath path;
    path.adfList.push_back(kApplet);
    path.id = 0x0109;
    const std::string t = toUniqueID(CKO_DATA, path);
    missing.addAttribute(CKA_TOKEN, true);
    missing.addAttribute(CKA_UNIQUE_ID, Bytes(t.begin(), t.end()));
    missing.setReady(false);
    EXPECT_EQ(b.token->checkObjectReady(missing, publicValues), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(missing.isReady());
}

// A certificate listed on the token, as content analysis lists it.
void listCertificate(CryptoBench& b, const cardemu::PKey& key, CK_SESSION_HANDLE owner) {
    auto cert = std::make_unique<X509CertificateObject>();
    cert->addAttribute(CKA_TOKEN, false);
    cert->addAttribute(CKA_ID, kId);
    cert->addAttribute(CKA_VALUE, selfSigned(key));
    cert->setReady(true);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(b.token->addObject(std::move(cert), &h, owner), CKR_OK);
}

TEST(TokenObjects, PublicKeyValuesComeFromTheCertificate) {
    CryptoBench b;
    listCertificate(b, b.rsa, 99);
    RSAPublicKeyObject key;
    key.addAttribute(CKA_ID, kId);
    key.setReady(false);
    const int sent = b.bench.sent();
    bool publicValues = false;
    EXPECT_EQ(b.token->checkObjectReady(key, publicValues), CKR_OK);
    EXPECT_TRUE(publicValues);
    EXPECT_EQ(key.getModulus(), rsaModulus(b.rsa));
    EXPECT_EQ(key.getPublicExponent(), bytes("01 00 01"));
    EXPECT_EQ(b.bench.sent(), sent);

    // No certificate of that id: a failure, and the next need tries again.
    RSAPublicKeyObject orphan;
    orphan.addAttribute(CKA_ID, bytes("FF"));
    orphan.setReady(false);
    EXPECT_EQ(b.token->checkObjectReady(orphan, publicValues), CKR_FUNCTION_FAILED);
    EXPECT_FALSE(orphan.isReady());
    EXPECT_TRUE(orphan.getModulus().empty());
}

std::unique_ptr<RSAPrivateKeyObject> privateKey(const std::string& label) {
    auto key = std::make_unique<RSAPrivateKeyObject>();
    key->addAttribute(CKA_TOKEN, false);
    key->addAttribute(CKA_ID, kId);
    key->addAttribute(CKA_LABEL, Bytes(label.begin(), label.end()));
    return key;
}

std::vector<RSAPublicKeyObject*> publicKeys(Token& token) {
    std::vector<RSAPublicKeyObject*> out;
    for (const auto& [h, view] : token.getObjects())
        if (auto* k = dynamic_cast<RSAPublicKeyObject*>(Token::objectOf(view))) out.push_back(k);
    return out;
}

TEST(TokenObjects, PublicSessionKeysForPrivateKeysWithoutPublicKey) {
    struct Case {
        const char* label;
        const char* expected;
    } cases[] = {
        {"My Private Key", "My Public Key"},
        {"private and Private", "public and Public"},
        {"PRIVATE", "PRIVATE"},
        {"", "RSA Session Public Key"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildPublicKeyLabel(c.label, true), c.expected) << c.label;
    EXPECT_EQ(buildPublicKeyLabel("", false), "EC Session Public Key");

    CryptoBench b;
    listCertificate(b, b.rsa, 99);
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(b.token->addObject(privateKey("Signing Private Key"), &h, 99), CKR_OK);

    b.token->createPublicSessionKey(kS1);
    auto keys = publicKeys(*b.token);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->getLabel(), "Signing Public Key");
    EXPECT_EQ(keys[0]->getModulus(), rsaModulus(b.rsa));
    EXPECT_EQ(keys[0]->getPublicExponent(), bytes("01 00 01"));
    EXPECT_EQ(keys[0]->getModulusBits(), static_cast<CK_ULONG>(EVP_PKEY_get_bits(b.rsa.get())));
    EXPECT_EQ(keys[0]->getId(), kId);
    EXPECT_FALSE(keys[0]->isToken());
    EXPECT_EQ(keys[0]->getSession(), kS1);

    // While the first session's key exists the second session gets none; after it closes, the
    // next one does.
    b.token->createPublicSessionKey(kS2);
    EXPECT_EQ(publicKeys(*b.token).size(), 1u);
    b.token->removeSessionObjects(kS1);
    EXPECT_EQ(publicKeys(*b.token).size(), 0u);
    b.token->createPublicSessionKey(kS2);
    ASSERT_EQ(publicKeys(*b.token).size(), 1u);
    EXPECT_EQ(publicKeys(*b.token)[0]->getSession(), kS2);
    // Built once for the token's content: the later session takes the key the first one had.
    EXPECT_EQ(publicKeys(*b.token)[0], keys[0]);

    // The keys come at the first walk after the opening: a session that closed before any walk
    // leaves none behind, and one that opens then gets them.
    b.token->removeSessionObjects(kS2);
    b.token->createPublicSessionKey(kS1);
    b.token->removeSessionObjects(kS1);
    EXPECT_EQ(publicKeys(*b.token).size(), 0u);
    b.token->createPublicSessionKey(kS2);
    ASSERT_EQ(publicKeys(*b.token).size(), 1u);
    EXPECT_EQ(publicKeys(*b.token)[0]->getSession(), kS2);

    // The private key goes: so does its public session key, from the session that lists it.
    ASSERT_EQ(b.token->removeObject(h, 99), CKR_OK);
    EXPECT_EQ(publicKeys(*b.token).size(), 0u);
}

}  // namespace
