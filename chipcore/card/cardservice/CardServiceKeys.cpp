// Object deletion and key generation, and the key-creation hooks that families fill.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/cardservice/PublicKeyInfo.h"

namespace chipcore::card {

using namespace datamodel;
using Card = Iso7816CardInterface;

using Bytes = CardServiceInterface::Bytes;

namespace {

Bytes firstElement(const CardPath& path) {
    return path.adfList.empty() ? Bytes() : path.adfList.front();
}

const Bytes kDefaultExponent = {0x01, 0x00, 0x01};

}  // namespace

CardService::Status CardService::deleteObject(ObjectType type, CardPath path) {
    bool current = false;
    Application* application = getApplication(firstElement(path), current);
    if (static_cast<uint32_t>(type) > 4) return kFunctionNotSupported;
    const Status s = deleteFile(path);
    if (s != kOk) return s;
    if (application) {
        switch (type) {
            case ObjectType::OpaqueData: application->removeOpaqueDataObject(path); break;
            case ObjectType::X509Certificate:
            case ObjectType::AttributeCertificate: application->removeCertificate(path); break;
            case ObjectType::TrustedCertificate: application->removeTrustedCertificate(path); break;
            default: application->removeUsefulCertificate(path); break;
        }
    }
    updateLastUpdate(firstElement(path));
    return kOk;
}

CardService::Status CardService::deleteKey(ObjectType type, KeyType keyType, CardPath path) {
    bool current = false;
    Application* application = getApplication(firstElement(path), current);
    if (type != ObjectType::PublicKey && type != ObjectType::PrivateKey && type != ObjectType::SecretKey)
        return kFunctionNotSupported;
    const Status s = destroyKey(type, keyType, path);
    if (s != kOk) return s;
    if (application) {
        if (type == ObjectType::PublicKey) application->removePublicKey(path, keyType);
        if (type == ObjectType::PrivateKey) application->removePrivateKey(path, keyType);
        if (type == ObjectType::SecretKey) application->removeSecretKey(path, keyType);
    }
    updateLastUpdate(firstElement(path));
    return kOk;
}

CardService::Status CardService::destroyKey(ObjectType type, KeyType keyType, CardPath path) {
    if (!card()) return kGeneralError;
    Card::Status s;
    switch (type) {
        case ObjectType::SecretKey: s = card()->deleteKey(path.id, keyType); break;
        case ObjectType::PrivateKey: s = card()->deleteKeyPair(path.id, keyType, true, false); break;
        case ObjectType::PublicKey: s = card()->deleteKeyPair(path.id, keyType, false, true); break;
        default: return kFunctionNotSupported;
    }
    updateLastUpdate(firstElement(path));
    return convertStatus(s);
}

CardService::Status CardService::generateKeyPair(PrivateKeyObject* privateKey, PublicKeyObject* publicKey, uint8_t,
                                                 crypto::SecureBuffer*) {
    if (!privateKey || !publicKey || privateKey->keyType() != publicKey->keyType()) return kGeneralError;
    uint16_t reference = 0;
    if (!firstKeyIndex(privateKey, reference)) return kNotEnoughMemory;
    for (KeyObject* key : {static_cast<KeyObject*>(publicKey), static_cast<KeyObject*>(privateKey)}) {
        CardPath p = key->getPath();
        p.id = reference;
        key->setPath(p);
        key->setNative(NativeValue::Native);
        key->setKeyProperty(KeyProperty::CardGenerated, true);
    }
    const auto keyId = static_cast<uint8_t>(privateKey->getPath().id & 0xFF);
    // Clears what a failed generation may have left under the reference.
    auto undo = [&](KeyType type) {
        card()->deleteKeyPair(reference, type, false, true);
        card()->deleteKeyPair(reference, type, true, true);
    };
    if (!card()) return kGeneralError;

    if (privateKey->keyType() == KeyType::Rsa) {
        privateKey->setKeyGenMechanism(KeyGenType::RsaKeyPair);
        publicKey->setKeyGenMechanism(KeyGenType::RsaKeyPair);
        auto* rsaPrivate = dynamic_cast<RsaPrivateKeyObject*>(privateKey);
        auto* rsaPublic = dynamic_cast<RsaPublicKeyObject*>(publicKey);
        if (!rsaPrivate || !rsaPublic) return kGeneralError;
        rsaPrivate->setKeySize(rsaPublic->getKeySize());
        // The exponent the pair is generated with: the one the objects ask for, else the card's
        // default 65537.
        Bytes exponent = rsaPublic->getPublicExponent();
        if (exponent.empty()) exponent = rsaPrivate->getPublicExponent();
        if (exponent.empty()) exponent = kDefaultExponent;
        rsaPublic->setPublicExponent(exponent);
        // A family whose pair creation fails removes what it wrote itself; deleting by
        // reference here could take a pair the card held before.
        Status s = createRsaKeyPair(rsaPrivate, rsaPublic);
        if (s != kOk) return s;
        s = generateRsaKeyPair(keyId);
        if (s != kOk) {
            undo(KeyType::Rsa);
            return s;
        }
        Bytes modulus;
        s = readRsaPublicKey(keyId, modulus);
        const Bytes info = s == kOk ? keyinfo::rsa(modulus, exponent) : Bytes();
        if (s == kOk && info.empty()) s = kGeneralError;
        if (s != kOk) {
            // No orphan pair on the card.
            undo(KeyType::Rsa);
            return s;
        }
        if (rsaPrivate->getId().empty()) rsaPrivate->setId(keyinfo::identifier(info));
        rsaPublic->setId(rsaPrivate->getId());
        rsaPrivate->setPublicModulus(modulus);
        rsaPrivate->setPublicExponent(exponent);
        rsaPrivate->setPublicKeyInfo(info);
        rsaPublic->setPublicModulus(modulus);
        rsaPublic->setPublicKeyInfo(info);
    } else if (privateKey->keyType() == KeyType::Ec) {
        privateKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        publicKey->setKeyGenMechanism(KeyGenType::EcKeyPair);
        auto* ecPrivate = dynamic_cast<EcPrivateKeyObject*>(privateKey);
        auto* ecPublic = dynamic_cast<EcPublicKeyObject*>(publicKey);
        if (!ecPrivate || !ecPublic) return kGeneralError;
        const auto curve = keyinfo::curveOf(ecPublic->getEcParams());
        if (!curve) return kWrongParameters;
        ecPrivate->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPublic->setKeySize(static_cast<unsigned long>(curve->bits));
        ecPrivate->setEcParams(ecPublic->getEcParams());
        Status s = createEccKeyPair(ecPrivate, ecPublic);
        if (s != kOk) return s;
        s = generateEccKeyPair(keyId);
        if (s != kOk) {
            undo(KeyType::Ec);
            return s;
        }
        Bytes point;
        s = readEccPublicKey(keyId, point);
        const Bytes info = s == kOk ? keyinfo::ec(ecPublic->getEcParams(), point) : Bytes();
        if (s == kOk && info.empty()) s = kGeneralError;
        if (s != kOk) {
            undo(KeyType::Ec);
            return s;
        }
        if (ecPrivate->getId().empty()) ecPrivate->setId(keyinfo::identifier(info));
        ecPublic->setId(ecPrivate->getId());
        ecPrivate->setPublicKeyInfo(info);
        ecPublic->setEcPoint(point);
        ecPublic->setPublicKeyInfo(info);
    } else {
        return kGeneralError;
    }

    CardPath location = privateKey->getPath();
    if (location.adfList.empty()) {
        Bytes aid;
        getGenericApplicationAid(aid);
        location.adfList.push_back(aid);
    }
    publicKey->setPath(location);
    addObject(publicKey);
    privateKey->setPath(location);
    addObject(privateKey);
    updateLastUpdate(firstElement(location));
    return kOk;
}

CardService::Status CardService::generateSecretKey(SecretKeyObject* key) {
    uint16_t reference = 0;
    if (!key || !firstKeyIndex(key, reference)) return kGeneralError;
    CardPath path = key->getPath();
    path.id = reference;
    key->setPath(path);
    key->setId({static_cast<uint8_t>(reference & 0xFF), static_cast<uint8_t>(key->keyType())});
    key->setNative(NativeValue::Native);
    key->setKeyProperty(KeyProperty::CardGenerated, true);
    if (key->keyType() == KeyType::Aes) {
        key->setKeyGenMechanism(KeyGenType::AesKey);
    } else if (key->keyType() == KeyType::Des) {
        // The size in bytes; sizes from 64 up are bit counts.
        const uint32_t size = key->getKeySize();
        switch (size >= 64 ? size / 8 : size) {
            case 8: key->setKeyGenMechanism(KeyGenType::DesKey); break;
            case 16: key->setKeyGenMechanism(KeyGenType::Des2Key); break;
            case 24: key->setKeyGenMechanism(KeyGenType::Des3Key); break;
            default: return kGeneralError;
        }
    }
    const Status s = generateKey(key);
    if (s != kOk) return s;
    Bytes lastUpdate;
    if (!path.adfList.empty()) {
        lastUpdate = path.adfList.front();
    } else {
        // A generic application without an identifier adds none: an empty one would make the
        // key's path one that its unique identifier does not give back (its deletion would then
        // leave it in the model and in the directory written from it).
        Bytes aid;
        getGenericApplicationAid(aid);
        if (!aid.empty()) path.adfList.push_back(aid);
    }
    key->setPath(path);
    addObject(key);
    updateLastUpdate(lastUpdate);
    return kOk;
}

CardService::Status CardService::createRsaKey(RsaPrivateKeyObject*, uint8_t, crypto::SecureBuffer*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createRsaKey(RsaPublicKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createEccKey(EcPrivateKeyObject*, uint8_t, crypto::SecureBuffer*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createEccKey(EcPublicKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createRsaKeyPair(RsaPrivateKeyObject*, RsaPublicKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createEccKeyPair(EcPrivateKeyObject*, EcPublicKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::createSecretKey(SecretKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::generateKey(SecretKeyObject*) {
    return kOperationNotSupported;
}
CardService::Status CardService::buildEFControlProperties(const FileAccessConditions&, const CardPath&, uint16_t,
                                                          Bytes&) {
    return kOk;
}
CardService::Status CardService::buildDFControlProperties(const DirAccessConditions&, const CardPath&, Bytes&) {
    return kOk;
}

}  // namespace chipcore::card
