#include "pkcs11/cryptokihelpers/ObjectSync.h"

#include "chipcore/framework-crypto/X509Certificate.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/slot/EngineToken.h"

namespace corvex::pkcs11 {

namespace {

// A missing attribute reads as an empty value.
std::vector<uint8_t> bytesOf(const Pkcs11Object& object, CK_ATTRIBUTE_TYPE type) {
    const auto a = object.getAttribute(type);
    return a ? a->asVector() : std::vector<uint8_t>();
}

bool isReady(const Pkcs11Object& object) {
    const auto* storage = dynamic_cast<const StorageObject*>(&object);
    return storage == nullptr || storage->isReady();
}

// Calls visit(handle, view, object) for the token's objects in handle order until it returns true.
template <class Visit>
void walk(EngineToken& token, Visit visit) {
    for (const auto& [handle, view] : token.getObjects()) {
        const std::shared_ptr<Pkcs11Object> object = token.getObject(handle);
        if (object != nullptr && visit(view, *object)) return;
    }
}

// Reads the values of an object that stay on the card; a failed read leaves it as it is.
void makeReady(EngineToken& token, const std::shared_ptr<TokenObject>& view, const Pkcs11Object& object) {
    if (isReady(object)) return;
    bool publicValues = false;
    token.checkObjectReady(view, publicValues);
}

// The first certificate object in handle order when it is an X.509 one, with its entry.
X509CertificateObject* firstCertificate(EngineToken& token, std::shared_ptr<TokenObject>& entry) {
    X509CertificateObject* first = nullptr;
    walk(token, [&](const std::shared_ptr<TokenObject>& view, Pkcs11Object& object) {
        if (object.getClass() != CKO_CERTIFICATE) return false;
        first = dynamic_cast<X509CertificateObject*>(&object);
        entry = view;
        return true;
    });
    return first;
}

}  // namespace

void syncPrivateObject(Pkcs11Object* object, Session*, EngineToken* token) {
    if (token == nullptr || object == nullptr || object->getClass() != CKO_PUBLIC_KEY || !isReady(*object)) return;
    auto* publicKey = dynamic_cast<PublicKeyObject*>(object);
    // Done once per object: later reads would walk the objects for the same values.
    if (publicKey == nullptr || publicKey->isSyncedToPrivateKey()) return;
    const CK_KEY_TYPE keyType = publicKey->getKeyType();
    if (keyType != CKK_RSA && keyType != CKK_EC) return;
    const std::vector<uint8_t> id = bytesOf(*object, CKA_ID);
    PrivateKeyObject* privateKey = nullptr;
    walk(*token, [&](const std::shared_ptr<TokenObject>&, Pkcs11Object& candidate) {
        if (candidate.getClass() != CKO_PRIVATE_KEY || bytesOf(candidate, CKA_ID) != id) return false;
        privateKey = dynamic_cast<PrivateKeyObject*>(&candidate);
        return true;
    });
    // A private key of another type is another key: it gets nothing of this one.
    if (privateKey == nullptr || privateKey->getKeyType() != keyType) return;
    if (keyType == CKK_RSA) {
        const auto* rsaPublic = dynamic_cast<const RSAPublicKeyObject*>(publicKey);
        auto* rsaPrivate = dynamic_cast<RSAPrivateKeyObject*>(privateKey);
        if (rsaPublic == nullptr || rsaPrivate == nullptr) return;
        if (rsaPrivate->getModulus().empty()) {
            rsaPrivate->setModulus(rsaPublic->getModulus());
            rsaPrivate->setPublicExponent(rsaPublic->getPublicExponent());
        }
    }
    const std::vector<uint8_t> info = publicKey->getPublicKeyInfo();
    if (!info.empty()) privateKey->addAttribute(CKA_PUBLIC_KEY_INFO, info);
    publicKey->setSyncedToPrivateKey();
}

X509CertificateObject* getFirstCertificate(EngineToken* token) {
    std::shared_ptr<TokenObject> view;
    return token ? firstCertificate(*token, view) : nullptr;
}

std::string firstCertificateCommonName(EngineToken* token) {
    if (token == nullptr) return {};
    std::shared_ptr<TokenObject> view;
    X509CertificateObject* first = firstCertificate(*token, view);
    if (first == nullptr) return {};
    makeReady(*token, view, *first);
    const std::vector<uint8_t> value = first->getValue();
    if (value.empty()) return {};
    const chipcore::crypto::X509Certificate certificate(value);
    return certificate.hasCertificate() ? certificate.commonName() : std::string();
}

bool checkIDAAlreadyExist(Pkcs11Object* object, EngineToken* token) {
    if (token == nullptr || object == nullptr) return false;
    const auto own = object->getAttribute(CKA_ID);
    if (own == nullptr) return false;
    const std::vector<uint8_t> id = own->asVector();
    bool exists = false;
    walk(*token, [&](const std::shared_ptr<TokenObject>&, Pkcs11Object& other) {
        const auto otherId = other.getAttribute(CKA_ID);
        exists = other.getClass() == object->getClass() && otherId != nullptr && otherId->asVector() == id;
        return exists;
    });
    return exists;
}

void updateCKAID(Pkcs11Object* object, EngineToken* token) {
    if (token == nullptr || object == nullptr) return;
    // An empty value (a certificate that did not decode) names no key.
    const std::vector<uint8_t> info = bytesOf(*object, CKA_PUBLIC_KEY_INFO);
    if (info.empty()) return;
    uint8_t sameKey = 0;
    walk(*token, [&](const std::shared_ptr<TokenObject>&, Pkcs11Object& other) {
        if (other.getClass() == object->getClass() && bytesOf(other, CKA_PUBLIC_KEY_INFO) == info) ++sameKey;
        return false;
    });
    std::vector<uint8_t> id = bytesOf(*object, CKA_ID);
    if (sameKey == 0 || id.empty()) return;
    id.push_back(sameKey);
    object->setAttribute(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size()));
}

}  // namespace corvex::pkcs11
