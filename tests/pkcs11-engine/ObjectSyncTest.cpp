// Object synchronisation through the exported functions: a public key read from the card passes
// its public values to its private key (attribute read, search, session keys), and objects made
// without CKA_ID on a key that another object of their class already carries get distinct ones.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "SoftToken.h"
#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/cryptokihelpers/ObjectSync.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/StorageObject.h"

namespace enginetest {
namespace {

using corvex::pkcs11::Pkcs11ObjectBuilder;
using corvex::pkcs11::StorageObject;

// A file that can't be opened gives an empty result rather than an error, since the stream
// iterator then equals the end iterator at once. The certificate and EC tests check the size
// before they use the bytes.
Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(CORVEX_OBJECT_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The modulus and public exponent of the RSA key of the fixtures, read by OpenSSL.
struct RsaKey {
    // Initialised before the constructor body runs, which parses these bytes to fill n and e.
    Bytes spki = fixture("rsa2048.spki.der");
    Bytes n, e;
    RsaKey() {
        // d2i_PUBKEY moves the pointer it is given past what it parsed, so it gets a copy.
        const unsigned char* p = spki.data();
        EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
        // Null pointers make EVP_PKEY_get_bn_param allocate the numbers, so they are freed here as
        // well as the key.
        BIGNUM *bn = nullptr, *be = nullptr;
        EVP_PKEY_get_bn_param(key, "n", &bn);
        EVP_PKEY_get_bn_param(key, "e", &be);
        // BN_num_bytes counts no leading zero bytes and BN_bn2bin writes big-endian, so n is 256
        // bytes for the 2048-bit key. The tests compare it byte for byte with CKA_MODULUS.
        n.resize(BN_num_bytes(bn));
        e.resize(BN_num_bytes(be));
        BN_bn2bin(bn, n.data());
        BN_bn2bin(be, e.data());
        BN_free(bn);
        BN_free(be);
        EVP_PKEY_free(key);
    }
};

// The DER subject name of a certificate, read by OpenSSL.
Bytes subjectOf(const Bytes& certificate) {
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (cert == nullptr) return {};
    unsigned char* der = nullptr;
    // With der null, i2d_X509_NAME allocates the output, which OPENSSL_free releases. The name
    // itself belongs to cert and is not freed apart. A negative result becomes length 0, which
    // gives an empty vector.
    const int n = i2d_X509_NAME(X509_get_subject_name(cert), &der);
    Bytes out(der, der + std::max(n, 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

// The identifier is taken by value, so the caller's copy keeps its length and can be extended
// again with another byte.
Bytes withByte(Bytes id, uint8_t last) {
    id.push_back(last);
    return id;
}

// Asks the object itself, not C_GetAttributeValue, so that a check does not start the
// synchronisation it is meant to observe. A missing attribute and an empty one both come back as
// empty bytes.
Bytes valueOf(Pkcs11Object& object, CK_ATTRIBUTE_TYPE type) {
    const auto a = object.getAttribute(type);
    return a ? a->asVector() : Bytes();
}

// Objects are placed straight into the token's map under handles the test chooses, because the
// handle decides which object is found first. The exported functions or the helpers then run on
// that map, and the tests look at the same objects through the references put returned.
class ObjectSyncTest : public EngineBench {
protected:
    // A token object of the card; a key whose values are read on first use is not ready.
    Pkcs11Object& put(CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS cls, CK_KEY_TYPE type, const Bytes& id, bool ready,
                      std::vector<CK_ATTRIBUTE> more = {}) {
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_TOKEN, kTrue),
                                       attr(CKA_ID, id)};
        t.insert(t.end(), more.begin(), more.end());
        std::shared_ptr<Pkcs11Object> object(Pkcs11ObjectBuilder::create(t));
        EXPECT_TRUE(object);
        // An unchecked downcast: the attributes must make the builder return a StorageObject, as
        // they do for the keys used here.
        if (!ready) static_cast<StorageObject&>(*object).setReady(false);
        // The map keeps the object alive, so the returned reference is valid until its entry is
        // erased, replaced or cleared. Using a handle a second time replaces the object stored
        // there.
        token->objects[handle] = object;
        return *object;
    }
    // The card gives the fixture key's public values to the public key it reads.
    void cardHasTheKey() {
        // The values are taken from the fixture's key when the callback runs, not when it is
        // installed. An object of another class gets nothing, so public values found on a private
        // key must have come from the synchronisation.
        token->cardValues = [this](Pkcs11Object& object) {
            if (object.getClass() != CKO_PUBLIC_KEY) return false;
            object.addAttribute(CKA_MODULUS, key.n);
            object.addAttribute(CKA_PUBLIC_EXPONENT, key.e);
            return true;
        };
    }
    // The simulated card supplies the modulus and exponent but no CKA_PUBLIC_KEY_INFO. A match
    // with key.spki therefore also shows that the information was built from those two values with
    // exactly the encoding OpenSSL reads.
    bool hasTheKey(Pkcs11Object& privateKey) {
        return valueOf(privateKey, CKA_MODULUS) == key.n && valueOf(privateKey, CKA_PUBLIC_EXPONENT) == key.e &&
               valueOf(privateKey, CKA_PUBLIC_KEY_INFO) == key.spki;
    }

    RsaKey key;
};

TEST_F(ObjectSyncTest, PublicValuesReachThePrivateKeyWhenTheCardIsRead) {
    const Bytes id = {0x45}, other = {0x46};
    cardHasTheKey();
    Pkcs11Object& pub = put(10, CKO_PUBLIC_KEY, CKK_RSA, id, false);
    Pkcs11Object& priv = put(11, CKO_PRIVATE_KEY, CKK_RSA, id, true);
    Pkcs11Object& second = put(12, CKO_PRIVATE_KEY, CKK_RSA, id, true);
    Pkcs11Object& unrelated = put(13, CKO_PRIVATE_KEY, CKK_RSA, other, true);

    // A label needs no card read: nothing moves.
    CK_BYTE buffer[512];
    CK_ATTRIBUTE label{CKA_LABEL, buffer, sizeof buffer};
    ASSERT_EQ(f->C_GetAttributeValue(session, 10, &label, 1), CKR_OK);
    EXPECT_FALSE(static_cast<StorageObject&>(pub).isReady());
    EXPECT_TRUE(valueOf(priv, CKA_MODULUS).empty());

    // The modulus is missing until the card is read, so this request starts the whole chain: the
    // callback fills the public key, then its values go to the private key with identifier 0x45.
    CK_ATTRIBUTE modulus{CKA_MODULUS, buffer, sizeof buffer};
    ASSERT_EQ(f->C_GetAttributeValue(session, 10, &modulus, 1), CKR_OK);
    // The call replaces the 512 given in ulValueLen with the real length, so the unused rest of
    // the buffer stays out of the comparison.
    EXPECT_EQ(Bytes(buffer, buffer + modulus.ulValueLen), key.n);
    EXPECT_TRUE(hasTheKey(priv));
    // Only the first private key with the identifier, in handle order.
    EXPECT_TRUE(valueOf(second, CKA_MODULUS).empty());
    EXPECT_TRUE(valueOf(unrelated, CKA_MODULUS).empty());
    EXPECT_TRUE(valueOf(unrelated, CKA_PUBLIC_KEY_INFO).empty());
}

TEST_F(ObjectSyncTest, SearchThatReadsAKeySyncsIt) {
    const Bytes id = {0x45};
    cardHasTheKey();
    put(10, CKO_PUBLIC_KEY, CKK_RSA, id, false);
    Pkcs11Object& priv = put(11, CKO_PRIVATE_KEY, CKK_RSA, id, true);
    const CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    // The public key has no modulus yet, so it can match this template only if the search reads it
    // from the card first. The class keeps out the private key, which carries the same modulus
    // once synchronised.
    CK_ATTRIBUTE t[] = {attr(CKA_CLASS, cls), attr(CKA_MODULUS, key.n)};
    ASSERT_EQ(f->C_FindObjectsInit(session, t, 2), CKR_OK);
    CK_OBJECT_HANDLE found[4];
    // There is room for four handles, so a wrong extra match would show as a count above 1.
    CK_ULONG count = 0;
    ASSERT_EQ(f->C_FindObjects(session, found, 4, &count), CKR_OK);
    ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0], 10u);
    EXPECT_TRUE(hasTheKey(priv));
}

TEST_F(ObjectSyncTest, SessionPublicKeySyncsOnRead) {
    const Bytes id = {0x47};
    Pkcs11Object& priv = put(11, CKO_PRIVATE_KEY, CKK_RSA, id, true);
    const CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    const CK_KEY_TYPE rsa = CKK_RSA;
    const CK_OBJECT_HANDLE pub = create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, rsa), attr(CKA_ID, id),
                                         attr(CKA_MODULUS, key.n), attr(CKA_PUBLIC_EXPONENT, key.e)});
    // Creating the public key copies nothing to the private key; the first attribute read does.
    EXPECT_TRUE(valueOf(priv, CKA_MODULUS).empty());
    CK_BYTE buffer[64];
    CK_ATTRIBUTE label{CKA_LABEL, buffer, sizeof buffer};
    // A label is enough here, unlike for the unread card key in the first test, because this
    // object has had its values since it was created.
    ASSERT_EQ(f->C_GetAttributeValue(session, pub, &label, 1), CKR_OK);
    EXPECT_TRUE(hasTheKey(priv));
}

// The rules of the copy, on the helper itself.
TEST_F(ObjectSyncTest, WhatTheCopyTakes) {
    const Bytes id = {0x45};
    // As long as the real modulus but with other bytes, so an overwrite can't go unnoticed.
    const Bytes kept(256, 0xAB);
    struct Case {
        const char* name;
        bool publicReady;
        CK_KEY_TYPE privateType;
        bool privateHasModulus;
        bool modulusCopied;
        bool infoCopied;
    } const cases[] = {
        {"RSA pair", true, CKK_RSA, false, true, true},
        {"modulus already there: kept, information still copied", true, CKK_RSA, true, false, true},
        {"public key not read yet", false, CKK_RSA, false, false, false},
        {"a private key of another type", true, CKK_EC, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses handles 10 and 11 again, so the objects of the previous case must go
        // first; references to them end here.
        token->objects.clear();
        std::vector<CK_ATTRIBUTE> values;
        // An unread public key is also built without its values, as it would be before the card is
        // read.
        if (c.publicReady) values = {attr(CKA_MODULUS, key.n), attr(CKA_PUBLIC_EXPONENT, key.e)};
        Pkcs11Object& pub = put(10, CKO_PUBLIC_KEY, CKK_RSA, id, c.publicReady, values);
        std::vector<CK_ATTRIBUTE> own;
        if (c.privateHasModulus) own.push_back(attr(CKA_MODULUS, kept));
        Pkcs11Object& priv = put(11, CKO_PRIVATE_KEY, c.privateType, id, true, own);
        corvex::pkcs11::syncPrivateObject(&pub, nullptr, token.get());
        // Three outcomes: the copied modulus, the private key's own, or none. In the second case
        // modulusCopied is false and privateHasModulus true, so the 256 bytes of 0xAB are expected
        // while the information below is still key.spki.
        EXPECT_EQ(valueOf(priv, CKA_MODULUS), c.modulusCopied ? key.n : c.privateHasModulus ? kept : Bytes());
        EXPECT_EQ(valueOf(priv, CKA_PUBLIC_KEY_INFO), c.infoCopied ? key.spki : Bytes());
    }
    // An EC pair: the public-key information alone.
    token->objects.clear();
    const Bytes ecSpki = fixture("ec-p256.spki.der");
    // Guards the step back of 65 bytes from the end of the fixture, which would leave the buffer
    // if the file were missing or short.
    ASSERT_GT(ecSpki.size(), 65u);
    const Bytes params = hex("06 08 2A 86 48 CE 3D 03 01 07");
    // The uncompressed point ends the information; CKA_EC_POINT wraps it in an OCTET STRING.
    Bytes point(67, 0x04);
    point[1] = 0x41;
    std::copy(ecSpki.end() - 65, ecSpki.end(), point.begin() + 2);
    Pkcs11Object& ecPublic =
        put(10, CKO_PUBLIC_KEY, CKK_EC, id, true, {attr(CKA_EC_PARAMS, params), attr(CKA_EC_POINT, point)});
    Pkcs11Object& ecPrivate = put(11, CKO_PRIVATE_KEY, CKK_EC, id, true);
    corvex::pkcs11::syncPrivateObject(&ecPublic, nullptr, token.get());
    EXPECT_EQ(valueOf(ecPrivate, CKA_PUBLIC_KEY_INFO), ecSpki);

    // Nothing to work on.
    corvex::pkcs11::syncPrivateObject(nullptr, nullptr, token.get());
    // Neither call has a result to compare; the test passes if both return with a null argument.
    corvex::pkcs11::syncPrivateObject(token->objects[10].get(), nullptr, nullptr);
}

TEST_F(ObjectSyncTest, CertificatesOfOneKeyGetDistinctIds) {
    const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    // Two certificates of the fixture key.
    const Bytes first = fixture("rsa2048-sha1.cert.der"), second = fixture("rsa2048-sha256.cert.der");
    ASSERT_FALSE(first.empty() || second.empty());
    // The identifier expected for an object made without one: the SHA-1 of the whole public-key
    // information, 20 bytes long.
    const Bytes keyId = chipcore::crypto::Hash::SHA1(key.spki);
    auto idOf = [&](CK_OBJECT_HANDLE h) {
        CK_BYTE buffer[64];
        CK_ATTRIBUTE a{CKA_ID, buffer, sizeof buffer};
        EXPECT_EQ(f->C_GetAttributeValue(session, h, &a, 1), CKR_OK);
        return Bytes(buffer, buffer + a.ulValueLen);
    };
    const Bytes subject = subjectOf(first);
    // CKA_ID is left out on purpose, so that the engine has to derive it from the key in the
    // certificate.
    auto certificate = [&](const Bytes& value) {
        return create({attr(CKA_CLASS, cls), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_SUBJECT, subject),
                       attr(CKA_VALUE, value)});
    };
    // The order matters, since each object stays on the token and takes its identifier. The first
    // gets the bare 20-byte hash, the second the hash followed by 01, and the third the hash
    // followed by 02 because 01 is taken. The third repeats the first certificate's value and
    // still counts as a new object.
    EXPECT_EQ(idOf(certificate(first)), keyId);
    EXPECT_EQ(idOf(certificate(second)), withByte(keyId, 0x01));
    EXPECT_EQ(idOf(certificate(first)), withByte(keyId, 0x02));
    // An identifier the application gives stays as it is.
    EXPECT_EQ(idOf(create({attr(CKA_CLASS, cls), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_SUBJECT, subject),
                           attr(CKA_VALUE, second), attr(CKA_ID, keyId)})),
              keyId);
    // A public key of the same key is of another class: it keeps the key's identifier.
    const CK_OBJECT_CLASS pubClass = CKO_PUBLIC_KEY;
    const CK_KEY_TYPE rsa = CKK_RSA;
    EXPECT_EQ(idOf(create({attr(CKA_CLASS, pubClass), attr(CKA_KEY_TYPE, rsa), attr(CKA_MODULUS, key.n),
                           attr(CKA_PUBLIC_EXPONENT, key.e)})),
              keyId);
}

TEST_F(ObjectSyncTest, IdentifierClashRules) {
    using corvex::pkcs11::checkIDAAlreadyExist;
    using corvex::pkcs11::updateCKAID;
    const Bytes id = {0x01, 0x02};
    Pkcs11Object& stored = put(10, CKO_PRIVATE_KEY, CKK_RSA, id, true);
    const CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY, pub = CKO_PUBLIC_KEY, data = CKO_DATA;
    const CK_KEY_TYPE rsa = CKK_RSA;
    // Builds an object without storing it, so it is compared with the token's objects but is not
    // one of them. Where the result is a temporary, it lives until the end of the full expression,
    // long enough for the pointer from get().
    auto make = [&](CK_OBJECT_CLASS cls, const Bytes& objectId) {
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, rsa), attr(CKA_ID, objectId)};
        return Pkcs11ObjectBuilder::create(t);
    };
    EXPECT_TRUE(checkIDAAlreadyExist(make(priv, id).get(), token.get()));
    EXPECT_TRUE(checkIDAAlreadyExist(&stored, token.get())) << "a stored object counts itself";
    EXPECT_FALSE(checkIDAAlreadyExist(make(priv, {0x09}).get(), token.get()));
    EXPECT_FALSE(checkIDAAlreadyExist(make(pub, id).get(), token.get())) << "another class";
    const std::vector<CK_ATTRIBUTE> note = {attr(CKA_CLASS, data)};
    EXPECT_FALSE(checkIDAAlreadyExist(Pkcs11ObjectBuilder::create(note).get(), token.get())) << "no CKA_ID";
    EXPECT_FALSE(checkIDAAlreadyExist(nullptr, token.get()));
    EXPECT_FALSE(checkIDAAlreadyExist(&stored, nullptr));

    // Without public-key information there is no key to tell the objects by.
    auto clash = make(priv, id);
    // The same identifier was reported as a clash above, so what leaves it at 01 02 here is the
    // missing key information, not the lack of a clash.
    updateCKAID(clash.get(), token.get());
    EXPECT_EQ(valueOf(*clash, CKA_ID), id);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// The common name of a certificate's subject, read by OpenSSL.
std::string commonNameOf(const Bytes& certificate) {
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (cert == nullptr) return {};
    // Zeroed so that a subject without a common name yields an empty string. At most 255
    // characters fit before the terminator.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
}

// The first certificate in handle order, read from the card for its name when needed; a first
// certificate of another type ends the search.
TEST_F(ObjectSyncTest, FirstCertificateAndItsName) {
    using corvex::pkcs11::firstCertificateCommonName;
    using corvex::pkcs11::getFirstCertificate;
    const Bytes value = fixture("rsa2048-sha256.cert.der");
    const std::string expected = commonNameOf(value);
    // A failed lookup also answers an empty string, so an empty expected name would make the later
    // comparisons pass for nothing.
    ASSERT_FALSE(expected.empty());
    const CK_OBJECT_CLASS data = CKO_DATA, cls = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509, wtls = CKC_WTLS;
    auto add = [&](CK_OBJECT_HANDLE h, std::vector<CK_ATTRIBUTE> t, bool ready) -> Pkcs11Object& {
        std::shared_ptr<Pkcs11Object> object(Pkcs11ObjectBuilder::create(t));
        EXPECT_TRUE(object);
        if (!ready) static_cast<StorageObject&>(*object).setReady(false);
        token->objects[h] = object;
        return *object;
    };
    int reads = 0;
    // Counts the card reads and supplies the certificate. It refers to locals of this test, so it
    // must not be called once the test body has ended.
    token->cardValues = [&](Pkcs11Object& object) {
        ++reads;
        object.addAttribute(CKA_VALUE, value);
        return false;
    };
    EXPECT_EQ(getFirstCertificate(token.get()), nullptr);
    EXPECT_EQ(firstCertificateCommonName(token.get()), "");
    // The data object has the lowest handle, so the search has to pass over an object of another
    // class to reach 11.
    add(10, {attr(CKA_CLASS, data), attr(CKA_TOKEN, kTrue)}, true);
    Pkcs11Object& first = add(11, {attr(CKA_CLASS, cls), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_TOKEN, kTrue)}, false);
    add(12, {attr(CKA_CLASS, cls), attr(CKA_CERTIFICATE_TYPE, x509), attr(CKA_TOKEN, kTrue)}, true);
    EXPECT_EQ(static_cast<Pkcs11Object*>(getFirstCertificate(token.get())), &first);
    // Finding the certificate needs just its class and type; the value is fetched when the name is
    // asked for.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(firstCertificateCommonName(token.get()), expected);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(firstCertificateCommonName(token.get()), expected);
    EXPECT_EQ(reads, 1) << "read once";

    // Destroys the object that first refers to, so that reference must not be used from here on.
    // The X.509 certificate at 12 stays.
    token->objects.erase(11);
    // Handle 9 comes before 12, so the search meets the WTLS certificate first and answers null
    // instead of going on to the X.509 one.
    add(9, {attr(CKA_CLASS, cls), attr(CKA_CERTIFICATE_TYPE, wtls), attr(CKA_TOKEN, kTrue)}, true);
    EXPECT_EQ(getFirstCertificate(token.get()), nullptr);
    EXPECT_EQ(firstCertificateCommonName(token.get()), "");
    EXPECT_EQ(getFirstCertificate(nullptr), nullptr);
}

}  // namespace
}  // namespace enginetest
