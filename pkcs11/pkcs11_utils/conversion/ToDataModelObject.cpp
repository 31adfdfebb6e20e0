#include "chipcore/datamodel/Builders.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"

namespace corvex::pkcs11 {

using dm::KeyOperation;
using dm::OperationValue;

namespace {

bool isTrue(Pkcs11Object* o, CK_ATTRIBUTE_TYPE type) {
    const auto a = o->getAttribute(type);
    return a && a->asBool();
}

CK_ULONG integer(Pkcs11Object* o, CK_ATTRIBUTE_TYPE type) {
    const auto a = o->getAttribute(type);
    return a ? a->asInteger() : CK_UNAVAILABLE_INFORMATION;
}

dm::CertificateCategory categoryOf(CK_ULONG category) {
    if (category == CK_CERTIFICATE_CATEGORY_AUTHORITY) return dm::CertificateCategory::Authority;
    if (category == CK_CERTIFICATE_CATEGORY_OTHER_ENTITY) return dm::CertificateCategory::OtherEntity;
    return dm::CertificateCategory::TokenUser;
}

template <class B>
B& common(B& b, StorageObject* o) {
    b.label(o->getLabel()).priv(o->isPrivate()).modifiable(o->isModifiable()).copyable(o->isCopyable())
        .destroyable(o->isDestroyable());
    return b;
}

template <class B>
B& keyCommon(B& b, KeyObject* k, uint8_t c, uint8_t a) {
    common(b, k);
    b.defaultCredentialId(k->isPrivate() ? c : 0).accessConditionRules(buildKeyAc(k, c, a));
    b.id(k->getId());
    return b;
}

dm::KeyPropertySet privateProperties(PrivateKeyObject* k) {
    dm::KeyPropertySet p;
    p.set(dm::bitOf(dm::KeyProperty::Sensitive), k->isSensitive());
    p.set(dm::bitOf(dm::KeyProperty::AlwaysSensitive), k->isAlwaysSensitive());
    p.set(dm::bitOf(dm::KeyProperty::Extractable), k->isExtractable());
    p.set(dm::bitOf(dm::KeyProperty::NeverExtractable), k->isNeverExtractable());
    return p;
}

dm::KeyPropertySet extractableOnly(KeyObject* k) {
    dm::KeyPropertySet p;
    p.set(dm::bitOf(dm::KeyProperty::Extractable), k->isExtractable());
    return p;
}

std::unique_ptr<dm::DataObject> publicKey(PublicKeyObject* o, uint8_t c, uint8_t a) {
    const CK_ULONG type = integer(o, CKA_KEY_TYPE);
    if (type == CKK_RSA) {
        auto* k = dynamic_cast<RSAPublicKeyObject*>(o);
        if (!k) return nullptr;
        dm::RsaPublicKeyObjectBuilder b;
        keyCommon(b, k, c, a).keySize(static_cast<uint32_t>(k->getModulusBits())).keyProperties(extractableOnly(k));
        b.publicModulus(k->getModulus()).publicExponent(k->getPublicExponent()).keyOperations(toKeyOperations(o));
        b.keyOperationAccess(buildKeyOperationAccess(k, c, a));
        return b.build();
    }
    if (type == CKK_EC) {
        auto* k = dynamic_cast<ECPublicKeyObject*>(o);
        if (!k) return nullptr;
        const auto stored = k->getECPoint();
        std::vector<uint8_t> point;
        if (!stored.empty()) point = chipcore::openssl::asn1::berDecodeOctetString(stored.data(), stored.size());
        dm::EcPublicKeyObjectBuilder b;
        keyCommon(b, k, c, a).keySize(static_cast<uint32_t>(k->fieldSize())).keyProperties(extractableOnly(k));
        b.ecParams(k->getECParams()).ecPoint(point).keyOperations(toKeyOperations(o));
        b.keyOperationAccess(buildKeyOperationAccess(k, c, a));
        return b.build();
    }
    return nullptr;
}

std::unique_ptr<dm::DataObject> privateKey(PrivateKeyObject* o, uint8_t c, uint8_t a) {
    const CK_ULONG type = integer(o, CKA_KEY_TYPE);
    const auto mechanisms = toMechanisms(o->allowMechanisms());
    const uint8_t consent = o->isAlwaysAuthenticate() ? 1 : 0;
    if (type == CKK_RSA) {
        auto* k = dynamic_cast<RSAPrivateKeyObject*>(o);
        if (!k) return nullptr;
        dm::RsaPrivateKeyObjectBuilder b;
        keyCommon(b, k, c, a).keySize(k->getModulusBits()).keyProperties(privateProperties(k));
        b.keyOperations(toKeyOperations(o)).userConsent(consent).allowedMechanisms(mechanisms);
        b.publicModulus(k->getModulus()).publicExponent(k->getPublicExponent()).primeP(k->getPrimeP())
            .primeQ(k->getPrimeQ()).exponentP(k->getExponentP()).exponentQ(k->getExponentQ())
            .coefficient(k->getCoefficient()).publicKeyInfo(k->getPublicKeyInfo());
        b.keyOperationAccess(buildKeyOperationAccess(k, c, a));
        return b.build();
    }
    if (type == CKK_EC) {
        auto* k = dynamic_cast<ECPrivateKeyObject*>(o);
        if (!k) return nullptr;
        dm::EcPrivateKeyObjectBuilder b;
        keyCommon(b, k, c, a).keySize(static_cast<uint32_t>(k->fieldSize())).keyProperties(privateProperties(k));
        b.keyOperations(toKeyOperations(o)).userConsent(consent).allowedMechanisms(mechanisms);
        b.ecParams(k->getECParams()).value(k->getKeyValue()).publicKeyInfo(k->getPublicKeyInfo());
        b.keyOperationAccess(buildKeyOperationAccess(k, c, a));
        return b.build();
    }
    return nullptr;
}

}  // namespace

dm::OperationSet toOperations(KeyObject* k) {
    dm::OperationSet ops;
    if (!k) return ops;
    if (isTrue(k, CKA_ENCRYPT)) ops.set(dm::bitOf(OperationValue::PsoEncipher));
    if (isTrue(k, CKA_DECRYPT)) ops.set(dm::bitOf(OperationValue::PsoDecipher));
    if (isTrue(k, CKA_SIGN))
        ops.set(dm::bitOf(isTrue(k, CKA_ALWAYS_AUTHENTICATE) ? OperationValue::PsoCds : OperationValue::IntAuth));
    if (isTrue(k, CKA_WRAP)) ops.set(dm::bitOf(OperationValue::PsoEncipher));
    if (isTrue(k, CKA_UNWRAP)) ops.set(dm::bitOf(OperationValue::PsoDecipher));
    if (isTrue(k, CKA_DERIVE)) ops.set(dm::bitOf(OperationValue::PsoDecipher));
    return ops;
}

dm::KeyOperationSet toKeyOperations(PublicKeyObject* k) {
    dm::KeyOperationSet s;
    if (!k) return s;
    s.set(dm::bitOf(KeyOperation::Encipher), k->canEncrypt());
    s.set(dm::bitOf(KeyOperation::Derive), k->canDerive());
    s.set(dm::bitOf(KeyOperation::KeyDecipher), k->canUnWrap());
    s.set(dm::bitOf(KeyOperation::KeyEncipher), k->canWrap());
    s.set(dm::bitOf(KeyOperation::Verify), k->canVerify());
    s.set(dm::bitOf(KeyOperation::VerifyRecover), k->canVerifyRecover());
    return s;
}

dm::KeyOperationSet toKeyOperations(PrivateKeyObject* k) {
    dm::KeyOperationSet s;
    if (!k) return s;
    s.set(dm::bitOf(KeyOperation::Decipher), k->canDecrypt());
    s.set(dm::bitOf(KeyOperation::Derive), k->canDerive());
    s.set(dm::bitOf(KeyOperation::KeyDecipher), k->canUnWrap());
    s.set(dm::bitOf(KeyOperation::KeyEncipher), k->canWrap());
    if (k->canSign()) s.set(dm::bitOf(k->isAlwaysAuthenticate() ? KeyOperation::NonRepudiation : KeyOperation::Sign));
    s.set(dm::bitOf(KeyOperation::SignRecover), k->canSignRecover());
    return s;
}

dm::KeyOperationSet toKeyOperations(SecretKeyObject* k) {
    dm::KeyOperationSet s;
    if (!k) return s;
    s.set(dm::bitOf(KeyOperation::Encipher), k->canEncrypt());
    s.set(dm::bitOf(KeyOperation::Decipher), k->canDecrypt());
    s.set(dm::bitOf(KeyOperation::Sign), k->canSign());
    s.set(dm::bitOf(KeyOperation::Verify), k->canVerify());
    s.set(dm::bitOf(KeyOperation::KeyEncipher), k->canWrap());
    s.set(dm::bitOf(KeyOperation::KeyDecipher), k->canUnWrap());
    return s;
}

dm::KeyOperationSet toKeyOperations(KeyObject* k) {
    if (!k) return {};
    switch (k->getClass()) {
        case CKO_PRIVATE_KEY:
            return toKeyOperations(dynamic_cast<PrivateKeyObject*>(k));
        case CKO_PUBLIC_KEY:
            return toKeyOperations(dynamic_cast<PublicKeyObject*>(k));
        case CKO_SECRET_KEY:
            return toKeyOperations(dynamic_cast<SecretKeyObject*>(k));
        default:
            return {};
    }
}

std::vector<dm::AccessConditionRule> buildKeyAc(KeyObject* k, uint8_t c, uint8_t a) {
    if (!k) return {};
    return dm::buildKeyAc(k->isPrivate(), k->isModifiable(), toOperations(k), c, a);
}

dm::KeyOperationAccess buildKeyOperationAccess(KeyObject* k, uint8_t c, uint8_t a) {
    if (!k) return {};
    return dm::buildKeyOperationAccess(k->isPrivate(), k->isModifiable(), toKeyOperations(k), toOperations(k), c, a);
}

std::unique_ptr<dm::DataObject> toDataModelObject(Pkcs11Object* o, uint8_t c, uint8_t a) {
    if (!o) return nullptr;
    switch (o->getClass()) {
        case CKO_DATA: {
            auto* d = dynamic_cast<DataObject*>(o);
            if (!d) return nullptr;
            dm::OpaqueDataObjectBuilder b;
            common(b, d).accessConditionRules(dm::buildAc(d->isPrivate(), c, a));
            b.application(d->getApplication()).value(d->getValue()).applicationOID(d->getObjectId());
            return b.build();
        }
        case CKO_CERTIFICATE: {
            auto* cert = dynamic_cast<CertificateObject*>(o);
            if (!cert || cert->getCertificateType() != CKC_X_509) return nullptr;
            auto* x = dynamic_cast<X509CertificateObject*>(o);
            if (!x) return nullptr;
            dm::X509CertificateObjectBuilder b;
            common(b, x).accessConditionRules(dm::buildAc(x->isPrivate(), c, a));
            b.trusted(x->isTrusted()).value(x->getValue()).id(x->getId())
                .category(categoryOf(x->getCertificateCategory()));
            return b.build();
        }
        case CKO_PUBLIC_KEY: {
            auto* k = dynamic_cast<PublicKeyObject*>(o);
            return k ? publicKey(k, c, a) : nullptr;
        }
        case CKO_PRIVATE_KEY: {
            auto* k = dynamic_cast<PrivateKeyObject*>(o);
            return k ? privateKey(k, c, a) : nullptr;
        }
        case CKO_SECRET_KEY: {
            auto* k = dynamic_cast<SecretKeyObject*>(o);
            if (!k) return nullptr;
            dm::SecretKeyObjectBuilder b;
            keyCommon(b, k, c, a).keyProperties(extractableOnly(k)).keySize(static_cast<uint32_t>(k->keySize() * 8));
            b.keyOperations(toKeyOperations(k)).value(k->getKeyValue());
            b.keyType(k->getKeyType() == CKK_AES ? dm::KeyType::Aes : dm::KeyType::Des);
            return b.build();
        }
        default:
            return nullptr;
    }
}

dm::ObjectType toObjectType(Pkcs11Object* o) {
    if (!o) return dm::ObjectType::Other;
    switch (o->getClass()) {
        case CKO_DATA: return dm::ObjectType::OpaqueData;
        case CKO_PUBLIC_KEY: return dm::ObjectType::PublicKey;
        case CKO_PRIVATE_KEY: return dm::ObjectType::PrivateKey;
        case CKO_SECRET_KEY: return dm::ObjectType::SecretKey;
        case CKO_CERTIFICATE: {
            auto* cert = dynamic_cast<CertificateObject*>(o);
            if (!cert) return dm::ObjectType::Other;
            if (cert->getCertificateType() == CKC_X_509_ATTR_CERT) return dm::ObjectType::AttributeCertificate;
            if (cert->getCertificateType() != CKC_X_509) return dm::ObjectType::Other;
            const CK_ULONG category = cert->getCertificateCategory();
            if (category == CK_CERTIFICATE_CATEGORY_AUTHORITY) return dm::ObjectType::TrustedCertificate;
            if (category == CK_CERTIFICATE_CATEGORY_OTHER_ENTITY) return dm::ObjectType::UsefulCertificate;
            return dm::ObjectType::X509Certificate;
        }
        default: return dm::ObjectType::Other;
    }
}

dm::KeyType toKeyType(Pkcs11Object* o) {
    if (!o) return dm::KeyType::Undefined;
    const CK_ULONG cls = o->getClass();
    if (cls == CKO_SECRET_KEY) {
        auto* k = dynamic_cast<SecretKeyObject*>(o);
        if (!k) return dm::KeyType::Undefined;
        const CK_ULONG t = k->getKeyType();
        if (t == CKK_DES || t == CKK_DES2 || t == CKK_DES3) return dm::KeyType::Des;
        return t == CKK_AES ? dm::KeyType::Aes : dm::KeyType::Undefined;
    }
    if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
        auto* k = dynamic_cast<KeyObject*>(o);
        if (!k || !(dynamic_cast<PublicKeyObject*>(o) || dynamic_cast<PrivateKeyObject*>(o)))
            return dm::KeyType::Undefined;
        const CK_ULONG t = k->getKeyType();
        if (t == CKK_RSA) return dm::KeyType::Rsa;
        return t == CKK_EC ? dm::KeyType::Ec : dm::KeyType::Undefined;
    }
    return dm::KeyType::Undefined;
}

dm::CertificateCategory toCertificateCategory(X509CertificateObject* certificate) {
    if (!certificate) return dm::CertificateCategory::Unspecified;
    return categoryOf(certificate->getCertificateCategory());
}

bool updateModelObject(dm::DataObject* m, Pkcs11Object* o, bool& contentChanged) {
    if (!m || !o) return false;
    bool changed = false;
    auto label = [&](StorageObject* s) {
        if (s->getLabel() != m->getLabel()) {
            m->setLabel(s->getLabel());
            changed = true;
        }
    };
    auto keyId = [&](KeyObject* k, dm::KeyObject* mk) {
        if (k->getId() != mk->getId()) {
            mk->setId(k->getId());
            changed = true;
        }
    };
    switch (o->getClass()) {
        case CKO_DATA: {
            auto* d = dynamic_cast<DataObject*>(o);
            auto* md = dynamic_cast<dm::OpaqueDataObject*>(m);
            if (!d || !md || m->getObjectType() != dm::ObjectType::OpaqueData) return false;
            label(d);
            if (d->getApplication() != md->getApplication()) {
                md->setApplication(d->getApplication());
                changed = true;
            }
            if (d->getObjectId() != md->getApplicationOID()) {
                md->setApplicationOID(d->getObjectId());
                changed = true;
            }
            // A card object whose value was never read holds no value to copy.
            if (d->isReady() && d->getValue() != md->getValue()) {
                md->setValue(d->getValue());
                changed = true;
                contentChanged = true;
            }
            return changed;
        }
        case CKO_CERTIFICATE: {
            auto* x = dynamic_cast<X509CertificateObject*>(o);
            auto* mx = dynamic_cast<dm::X509CertificateObject*>(m);
            if (!x || x->getCertificateType() != CKC_X_509 || !mx ||
                m->getObjectType() != dm::ObjectType::X509Certificate)
                return false;
            label(x);
            if (x->getId() != mx->getId()) {
                mx->setId(x->getId());
                changed = true;
            }
            return changed;
        }
        case CKO_PUBLIC_KEY: {
            auto* k = dynamic_cast<PublicKeyObject*>(o);
            auto* mk = dynamic_cast<dm::PublicKeyObject*>(m);
            if (!k || !mk || m->getObjectType() != dm::ObjectType::PublicKey) return false;
            label(k);
            keyId(k, mk);
            return changed;
        }
        case CKO_PRIVATE_KEY: {
            auto* k = dynamic_cast<PrivateKeyObject*>(o);
            auto* mk = dynamic_cast<dm::PrivateKeyObject*>(m);
            if (!k || !mk || m->getObjectType() != dm::ObjectType::PrivateKey) return false;
            label(k);
            keyId(k, mk);
            return changed;
        }
        case CKO_SECRET_KEY: {
            auto* k = dynamic_cast<SecretKeyObject*>(o);
            if (!k || m->getObjectType() != dm::ObjectType::SecretKey) return false;
            label(k);
            return changed;
        }
        default:
            return false;
    }
}

}  // namespace corvex::pkcs11
