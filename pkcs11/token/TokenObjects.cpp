// The token's object list: adding and removing objects, the objects of a closed session, the
// values read from the card on first need, and the public keys offered for card private keys
// that have no public key object.
#include <openssl/crypto.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using chipcore::core::toByteBuffer;
using chipcore::core::toByteVector;

namespace {

constexpr CK_OBJECT_HANDLE kSessionHandles = 0x80000000;

std::vector<uint8_t> attributeBytes(const Pkcs11Object& object, CK_ATTRIBUTE_TYPE type) {
    const Pkcs11Attribute* a = object.getAttribute(type);
    return a ? a->asVector() : std::vector<uint8_t>();
}

bool isX509Certificate(const Pkcs11Object& object) {
    const auto* cert = dynamic_cast<const CertificateObject*>(&object);
    return cert && cert->getCertificateType() == CKC_X_509;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The SubjectPublicKeyInfo of the first X.509 certificate with this CKA_ID; read completes a
// certificate whose value is still on the card.
std::vector<uint8_t> certificateKeyInfo(Token& token, const std::vector<uint8_t>& id, bool read) {
    for (const auto& [handle, view] : token.getObjects()) {
        Pkcs11Object* object = Token::objectOf(view);
        if (!object || object->getClass() != CKO_CERTIFICATE || !isX509Certificate(*object)) continue;
        if (attributeBytes(*object, CKA_ID) != id) continue;
        auto* cert = static_cast<CertificateObject*>(object);
        if (read && !cert->isReady()) {
            bool publicValues = false;
            token.checkObjectReady(*cert, publicValues);
        }
        return cert->getPublicKeyInfo();
    }
    return {};
}

// The CKA_PUBLIC_KEY_INFO of the first public key object with this CKA_ID, completed first.
std::vector<uint8_t> publicKeyObjectInfo(Token& token, const std::vector<uint8_t>& id) {
    for (const auto& [handle, view] : token.getObjects()) {
        Pkcs11Object* object = Token::objectOf(view);
        auto* key = dynamic_cast<PublicKeyObject*>(object);
        if (!key || key->getId() != id) continue;
        if (!key->isReady()) {
            bool publicValues = false;
            token.checkObjectReady(*key, publicValues);
        }
        return key->getPublicKeyInfo();
    }
    return {};
}

bool rsaValues(const std::vector<uint8_t>& spki, std::vector<uint8_t>& modulus, std::vector<uint8_t>& exponent) {
    if (spki.empty()) return false;
    auto key = chipcore::crypto::RSAPublicKey::importKey(toByteBuffer(spki));
    if (!key) return false;
    modulus = toByteVector(key->modulus());
    exponent = toByteVector(key->publicExponent());
    return !modulus.empty() && !exponent.empty();
}

std::vector<uint8_t> ecPointOf(const std::vector<uint8_t>& spki) {
    if (spki.empty()) return {};
    auto key = chipcore::crypto::ECPublicKey::importKey(toByteBuffer(spki));
    return key ? key->publicKey() : std::vector<uint8_t>();
}

std::vector<uint8_t> octetString(const std::vector<uint8_t>& v) {
    return chipcore::openssl::asn1::berEncodeOctetString(v.data(), v.size());
}

}  // namespace

std::string buildPublicKeyLabel(std::string label, bool rsa) {
    if (label.empty()) return rsa ? "RSA Session Public Key" : "EC Session Public Key";
    replaceAll(label, "Private", "Public");
    replaceAll(label, "private", "public");
    return label;
}

CK_RV Token::addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle, CK_SESSION_HANDLE session) {
    if (!handle) return CKR_ARGUMENTS_BAD;
    if (!object || !dynamic_cast<StorageObject*>(object.get())) return CKR_GENERAL_ERROR;
    object->setSession(session);
    if (session == 0) return createObject(std::move(object), handle);
    const CK_OBJECT_HANDLE h = kSessionHandles + indexToken++;
    *handle = h;
    insertObject(h, std::move(object));
    return CKR_OK;
}

// Writing objects to the card needs the card service's object creation, which this card layer
// does not offer yet: nothing reaches the card and nothing is listed.
CK_RV Token::createObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle) {
    Transaction transaction(smStackMgr.get());
    if (!handle) return CKR_ARGUMENTS_BAD;
    if (!object || !dynamic_cast<StorageObject*>(object.get())) return CKR_GENERAL_ERROR;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Writing changed attributes back needs the card service's object update, which this card layer
// does not offer yet: the card is not touched.
CK_RV Token::updateObject(Pkcs11Object* object) {
    Transaction transaction(smStackMgr.get());
    if (!object || !dynamic_cast<StorageObject*>(object)) return CKR_GENERAL_ERROR;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV Token::removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session) {
    if (session == 0) return deleteObject(handle);
    objects.erase(handle);
    return CKR_OK;
}

CK_RV Token::deleteObject(CK_OBJECT_HANDLE handle) {
    Transaction transaction(smStackMgr.get());
    auto it = objects.find(handle);
    if (it == objects.end()) return CKR_OK;
    if (!dynamic_cast<StorageObject*>(it->second.get())) return CKR_GENERAL_ERROR;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV Token::checkObjectReady(const std::shared_ptr<TokenObject>& object, bool& publicValues) {
    publicValues = false;
    auto* storage = dynamic_cast<StorageObject*>(objectOf(object));
    if (!storage) return object ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
    return checkObjectReady(*storage, publicValues);
}

CK_RV Token::checkObjectReady(StorageObject& object, bool& publicValues) {
    Transaction transaction(smStackMgr.get());
    publicValues = false;
    if (object.isReady()) return CKR_OK;
    dm::CardPath path;
    toPath(object.getUniqueId(), path);

    switch (object.getClass()) {
        case CKO_DATA:
        case CKO_CERTIFICATE: {
            const auto* data = dynamic_cast<const DataObject*>(&object);
            // Key-storage wrapped values need the service's unwrapping read, which this card
            // layer does not offer: such an object stays not ready rather than show the wrapping.
            if (data && data->getApplication() == "MiniDriver") return CKR_FUNCTION_FAILED;
            std::vector<uint8_t> value;
            if (!cardService || cardService->readFile(path, value, false, false) != Service::kOk) {
                OPENSSL_cleanse(value.data(), value.size());
                return CKR_FUNCTION_FAILED;
            }
            if (!value.empty()) object.addAttribute(CKA_VALUE, value);
            object.setReady(true);
            return CKR_OK;
        }
        case CKO_PRIVATE_KEY: {
            auto* key = dynamic_cast<PrivateKeyObject*>(&object);
            if (!key) break;
            std::vector<uint8_t> info = certificateKeyInfo(*this, key->getId(), false);
            if (info.empty()) info = publicKeyObjectInfo(*this, key->getId());
            if (key->getKeyType() == CKK_RSA) {
                // No modulus without its true exponent: the card's bare modulus is not used.
                std::vector<uint8_t> modulus, exponent;
                if (!info.empty()) {
                    key->addAttribute(CKA_PUBLIC_KEY_INFO, info);
                    if (rsaValues(info, modulus, exponent)) {
                        key->addAttribute(CKA_MODULUS, modulus);
                        key->addAttribute(CKA_PUBLIC_EXPONENT, exponent);
                    }
                }
            } else if (key->getKeyType() == CKK_EC) {
                if (!info.empty()) key->addAttribute(CKA_PUBLIC_KEY_INFO, info);
            }
            object.setReady(true);
            return CKR_OK;
        }
        case CKO_PUBLIC_KEY: {
            auto* key = dynamic_cast<PublicKeyObject*>(&object);
            if (!key) break;
            const std::vector<uint8_t> certInfo = certificateKeyInfo(*this, key->getId(), false);
            if (auto* ec = dynamic_cast<ECPublicKeyObject*>(key)) {
                if (!ec->getECPoint().empty()) {
                    object.setReady(true);
                    publicValues = true;
                    return CKR_OK;
                }
                std::vector<uint8_t> point = ecPointOf(certInfo);
                if (point.empty()) {
                    const std::vector<uint8_t> read = certificateKeyInfo(*this, key->getId(), true);
                    if (read.empty()) return CKR_FUNCTION_FAILED;
                    point = ecPointOf(read);
                }
                if (point.empty()) return CKR_OK;
                ec->setECPoint(octetString(point));
                object.setReady(true);
                publicValues = true;
                return CKR_OK;
            }
            if (auto* rsa = dynamic_cast<RSAPublicKeyObject*>(key)) {
                if (!rsa->getModulus().empty()) {
                    object.setReady(true);
                    publicValues = true;
                    return CKR_OK;
                }
                std::vector<uint8_t> modulus, exponent;
                if (!rsaValues(certInfo, modulus, exponent)) {
                    const std::vector<uint8_t> read = certificateKeyInfo(*this, key->getId(), true);
                    if (read.empty()) return CKR_FUNCTION_FAILED;
                    if (!rsaValues(read, modulus, exponent)) return CKR_OK;
                }
                rsa->setModulus(modulus);
                rsa->setPublicExponent(exponent);
                object.setReady(true);
                publicValues = true;
                return CKR_OK;
            }
            break;
        }
        default:
            break;
    }
    object.setReady(true);
    return CKR_OK;
}

CK_RV Token::createPublicSessionKey(CK_SESSION_HANDLE session) {
    struct Need {
        PrivateKeyObject* key;
        CertificateObject* certificate;
    };
    std::vector<Need> needs;
    for (const auto& [handle, view] : getObjects()) {
        auto* key = dynamic_cast<PrivateKeyObject*>(objectOf(view));
        if (!key || key->getClass() != CKO_PRIVATE_KEY) continue;
        const std::vector<uint8_t> id = key->getId();
        bool publicKey = false;
        CertificateObject* certificate = nullptr;
        for (const auto& [h, other] : getObjects()) {
            Pkcs11Object* o = objectOf(other);
            if (!o || attributeBytes(*o, CKA_ID) != id) continue;
            if (o->getClass() == CKO_PUBLIC_KEY) publicKey = true;
            if (o->getClass() == CKO_CERTIFICATE && isX509Certificate(*o)) certificate = static_cast<CertificateObject*>(o);
        }
        if (!publicKey) needs.push_back({key, certificate});
    }

    for (const Need& need : needs) {
        PrivateKeyObject* key = need.key;
        const bool rsa = key->getKeyType() == CKK_RSA;
        auto* rsaKey = dynamic_cast<RSAPrivateKeyObject*>(key);
        auto* ecKey = dynamic_cast<ECPrivateKeyObject*>(key);
        if ((rsa && !rsaKey) || (!rsa && (key->getKeyType() != CKK_EC || !ecKey))) continue;
        bool publicValues = false;
        std::vector<uint8_t> info;
        if (need.certificate) {
            checkObjectReady(*need.certificate, publicValues);
            info = need.certificate->getPublicKeyInfo();
        } else {
            checkObjectReady(*key, publicValues);
            info = key->getPublicKeyInfo();
        }
        if (info.empty()) continue;

        Pkcs11ObjectBuilder builder;
        if (rsa) {
            std::vector<uint8_t> modulus, exponent;
            if (!rsaValues(info, modulus, exponent)) continue;
            builder.objectClass(CKO_PUBLIC_KEY)
                .keyType(CKK_RSA)
                .modulus(modulus)
                .publicExponent(exponent)
                .token(false)
                .id(key->getId())
                .privateObj(false)
                .modifiable(false)
                .copyable(false)
                .destroyable(true)
                .label(buildPublicKeyLabel(key->getLabel(), true))
                .encrypt(key->canDecrypt())
                .verify(key->canSign())
                .verifyRecover(key->canSignRecover())
                .derive(key->canDerive())
                .wrap(key->canUnWrap())
                .modulusBits(rsaKey->getModulusBits())
                .keyGenMechanism(key->getKeyGenMechanism());
        } else {
            const std::vector<uint8_t> point = ecPointOf(info);
            if (point.empty()) continue;
            builder.objectClass(CKO_PUBLIC_KEY)
                .keyType(CKK_EC)
                .token(false)
                .ecPoint(octetString(point))
                .ecParams(ecKey->getECParams())
                .id(key->getId())
                .privateObj(false)
                .modifiable(false)
                .copyable(false)
                .destroyable(true)
                .label(buildPublicKeyLabel(key->getLabel(), false))
                .encrypt(key->canDecrypt())
                .verify(key->canSign())
                .verifyRecover(key->canSignRecover())
                .derive(key->canDerive())
                .wrap(key->canUnWrap())
                .keyGenMechanism(key->getKeyGenMechanism());
        }
        std::unique_ptr<Pkcs11Object> object = builder.build();
        if (!object) continue;
        object->setSession(session);
        insertObject(kSessionHandles + indexToken++, std::move(object));
    }
    return CKR_OK;
}

void Token::removeSessionObjects(CK_SESSION_HANDLE session) {
    for (auto it = objects.begin(); it != objects.end();) {
        const auto* storage = dynamic_cast<const StorageObject*>(it->second.get());
        if (storage && !storage->isToken() && it->second->getSession() == session)
            it = objects.erase(it);
        else
            ++it;
    }
}

}  // namespace corvex::pkcs11
