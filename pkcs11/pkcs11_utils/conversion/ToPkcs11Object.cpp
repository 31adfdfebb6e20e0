#include "chipcore/datamodel/KeyObject.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"

namespace corvex::pkcs11 {

namespace {

void storageFlags(Pkcs11ObjectBuilder& b, const dm::DataObject& o) {
    b.privateObj(o.isPrivate()).modifiable(o.isModifiable()).copyable(o.isCopyable()).destroyable(o.isDestroyable());
}

void keySecurity(Pkcs11ObjectBuilder& b, const dm::KeyObject& k) {
    b.sensitive(k.isSensible()).extractable(k.isExtractable()).neverExtractable(k.isNeverExtractable())
        .alwaysSensitive(k.isAlwaysSensible());
}

CK_ULONG keyGen(const dm::KeyObject& k) {
    return toKeyGenMechanism(k.getKeyGenMechanism());
}

template <class K>
std::unique_ptr<Pkcs11Object> privateKey(K* k, CK_KEY_TYPE keyType) {
    if (!k) return nullptr;
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_PRIVATE_KEY).keyType(keyType).token(true).id(k->getId());
    if constexpr (std::is_same_v<K, dm::EcPrivateKeyObject>) b.ecParams(k->getEcParams());
    b.uniqueId(toUniqueID(CKO_PRIVATE_KEY, k->getPath()));
    storageFlags(b, *k);
    keySecurity(b, *k);
    b.label(k->getLabel()).publicKeyInfo(k->getPublicKeyInfo()).local(k->isCardGenerated()).keyGenMechanism(keyGen(*k));
    b.decrypt(k->canDecipher()).sign(k->canSign() || k->canNonRepudiate()).signRecover(k->cansignRecover())
        .unWrap(k->canKeyDecipher()).derive(k->canDerive())
        .alwaysAuthentiate(k->canNonRepudiate() || k->getUserConsent() != 0);
    b.ac(k->getAc()).startDate(toDate(k->getStartDate())).endDate(toDate(k->getEndDate()));
    b.allowMechanisms(toMechanisms(k->getAllowedMechanisms()));
    return b.build();
}

template <class K>
std::unique_ptr<Pkcs11Object> publicKey(K* k, CK_KEY_TYPE keyType) {
    if (!k) return nullptr;
    constexpr bool rsa = std::is_same_v<K, dm::RsaPublicKeyObject>;
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_PUBLIC_KEY).keyType(keyType).token(true).id(k->getId());
    if constexpr (!rsa) b.ecPoint(k->getEcPoint()).ecParams(k->getEcParams());
    b.uniqueId(toUniqueID(CKO_PUBLIC_KEY, k->getPath()));
    storageFlags(b, *k);
    b.label(k->getLabel()).local(k->isCardGenerated()).keyGenMechanism(keyGen(*k));
    b.encrypt(k->canEncipher()).verify(k->canVerify() || k->canNonRepudiate()).verifyRecover(k->canVerifyRecover())
        .derive(k->canDerive()).wrap(k->canKeyEncipher());
    if constexpr (rsa) b.modulusBits(k->getKeySize());
    b.ac(k->getAc());
    if constexpr (rsa) b.modulus(k->getPublicModulus()).publicExponent(k->getPublicExponent());
    b.startDate(toDate(k->getStartDate())).endDate(toDate(k->getEndDate()));
    b.allowMechanisms(toMechanisms(k->getAllowedMechanisms()));
    return b.build();
}

}  // namespace

CK_KEY_TYPE toSecretKeyType(dm::KeyType type, CK_ULONG bits) {
    if (type == dm::KeyType::Aes) return CKK_AES;
    if (type == dm::KeyType::Des) {
        if (bits == 64) return CKK_DES;
        if (bits == 128) return CKK_DES2;
        if (bits == 192) return CKK_DES3;
    }
    return CK_UNAVAILABLE_INFORMATION;
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::EcPrivateKeyObject* key) {
    return privateKey(key, CKK_EC);
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::RsaPrivateKeyObject* key) {
    auto object = privateKey(key, CKK_RSA);
    if (auto* rsa = dynamic_cast<RSAPrivateKeyObject*>(object.get())) rsa->setModulusBits(key->getKeySize());
    return object;
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::EcPublicKeyObject* key) {
    return publicKey(key, CKK_EC);
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::RsaPublicKeyObject* key) {
    return publicKey(key, CKK_RSA);
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::SecretKeyObject* k) {
    if (!k) return nullptr;
    const dm::KeyType type = k->keyType();
    const CK_ULONG bits = k->getKeySize();
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_SECRET_KEY).keyType(toSecretKeyType(type, bits));
    if (type != dm::KeyType::Des) b.keySize(bits / 8);
    b.id(k->getId()).token(true).privateObj(k->isPrivate()).uniqueId(toUniqueID(CKO_SECRET_KEY, k->getPath()));
    b.modifiable(k->isModifiable()).copyable(k->isCopyable()).destroyable(k->isDestroyable());
    keySecurity(b, *k);
    b.label(k->getLabel()).local(k->isCardGenerated()).keyGenMechanism(keyGen(*k));
    b.decrypt(k->canDecipher()).sign(k->canSign() || k->canNonRepudiate()).signRecover(k->cansignRecover())
        .unWrap(k->canKeyDecipher()).derive(k->canDerive()).encrypt(k->canEncipher()).verify(k->canVerify())
        .verifyRecover(k->canVerifyRecover()).wrap(k->canKeyEncipher());
    b.ac(k->getAc());
    return b.build();
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::DataObject* object) {
    if (!object) return nullptr;
    if (auto* k = dynamic_cast<dm::EcPrivateKeyObject*>(object)) return toPKCS11Object(k);
    if (auto* k = dynamic_cast<dm::RsaPrivateKeyObject*>(object)) return toPKCS11Object(k);
    if (auto* k = dynamic_cast<dm::EcPublicKeyObject*>(object)) return toPKCS11Object(k);
    if (auto* k = dynamic_cast<dm::RsaPublicKeyObject*>(object)) return toPKCS11Object(k);
    if (auto* k = dynamic_cast<dm::SecretKeyObject*>(object)) return toPKCS11Object(k);
    if (auto* d = dynamic_cast<dm::OpaqueDataObject*>(object)) return toPKCS11Object(d);
    if (dynamic_cast<dm::KeyObject*>(object) || dynamic_cast<dm::CertificateObject*>(object)) return nullptr;
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_DATA).token(true).uniqueId(toUniqueID(CKO_DATA, object->getPath()));
    storageFlags(b, *object);
    b.label(object->getLabel());
    return b.build();
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::OpaqueDataObject* object) {
    if (!object) return nullptr;
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_DATA).token(true).uniqueId(toUniqueID(CKO_DATA, object->getPath()));
    storageFlags(b, *object);
    b.label(object->getLabel()).application(object->getApplication()).objectId(object->getApplicationOID());
    return b.build();
}

std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::CertificateObject* certificate, bool authority, bool trusted) {
    if (!certificate) return nullptr;
    const auto type = certificate->getObjectType();
    if (type != dm::ObjectType::X509Certificate && type != dm::ObjectType::TrustedCertificate &&
        type != dm::ObjectType::UsefulCertificate)
        return nullptr;
    auto* x = dynamic_cast<dm::X509CertificateObject*>(certificate);
    if (!x) return nullptr;
    CK_ULONG category = CK_CERTIFICATE_CATEGORY_TOKEN_USER;
    if (authority || x->getCategory() == dm::CertificateCategory::Authority)
        category = CK_CERTIFICATE_CATEGORY_AUTHORITY;
    else if (x->getCategory() == dm::CertificateCategory::OtherEntity)
        category = CK_CERTIFICATE_CATEGORY_OTHER_ENTITY;
    Pkcs11ObjectBuilder b;
    b.objectClass(CKO_CERTIFICATE).certificateType(CKC_X_509).id(x->getId())
        .uniqueId(toUniqueID(CKO_CERTIFICATE, x->getPath())).token(x->isStoredInCard());
    storageFlags(b, *x);
    b.label(x->getLabel()).trusted(trusted).value(x->getValue()).certificateCategory(category);
    return b.build();
}

}  // namespace corvex::pkcs11
