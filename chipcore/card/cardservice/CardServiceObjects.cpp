// Object creation and update: where an object goes on the card, the files and keys written for
// it, its identifier, and the copy added to the card content.
#include <type_traits>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/cardservice/PublicKeyInfo.h"

namespace chipcore::card {

using namespace datamodel;

using Bytes = CardServiceInterface::Bytes;

namespace {

Bytes firstElement(const CardPath& path) {
    return path.adfList.empty() ? Bytes() : path.adfList.front();
}

// The common members a model copy of a key carries over.
void copyKeyCommon(const KeyObject& from, KeyObject& to) {
    to.setStartDate(from.getStartDate());
    to.setEndDate(from.getEndDate());
    to.setAllowedMechanisms(from.getAllowedMechanisms());
    to.setDefaultCredentialId(from.getDefaultCredentialId());
    to.setUserConsent(from.getUserConsent());
    to.addAccessConditionRules(from.getAccessConditionRules());
    to.setNative(from.getNative());
    to.setKeyGenMechanism(from.getKeyGenMechanism());
    to.setKeySize(from.getKeySize());
    to.setDirectValue(from.isDirectValue());
}

// A model copy of a key: identifier, path, properties, operations, the curve of EC keys, label
// and flags, then the common members and the public-key information.
template <class T>
std::unique_ptr<T> keyCopy(const T& k) {
    std::unique_ptr<T> copy;
    if constexpr (std::is_same_v<T, EcPublicKeyObject> || std::is_same_v<T, EcPrivateKeyObject>)
        copy = std::make_unique<T>(k.getId(), k.getPath(), k.getKeyProperties(), k.getKeyOperations(), k.getEcParams(),
                                   k.getLabel(), k.isPrivate(), k.isModifiable(), k.isCopyable(), k.isDestroyable());
    else
        copy = std::make_unique<T>(k.getId(), k.getPath(), k.getKeyProperties(), k.getKeyOperations(), k.getLabel(),
                                   k.isPrivate(), k.isModifiable(), k.isCopyable(), k.isDestroyable());
    copyKeyCommon(k, *copy);
    copy->setPublicKeyInfo(k.getPublicKeyInfo());
    return copy;
}

// The first identifier of the range not in use; the end of the range when all are.
bool firstFree(const std::set<uint16_t>& used, CardServiceInterface::IndexBounds bounds, uint16_t& index) {
    for (uint32_t id = bounds.first; id < bounds.second && id <= 0xFFFF; ++id) {
        if (!used.count(static_cast<uint16_t>(id))) {
            index = static_cast<uint16_t>(id);
            return true;
        }
    }
    index = static_cast<uint16_t>(bounds.second);
    return false;
}

std::unique_ptr<X509CertificateObject> copyCertificate(const X509CertificateObject& c) {
    auto copy = std::make_unique<X509CertificateObject>(c.getId(), c.getPath(), c.getLabel(), c.isPrivate(),
                                                        c.isModifiable(), c.isCopyable(), c.isDestroyable());
    copy->addAccessConditionRules(c.getAccessConditionRules());
    copy->setValue(c.getValue());
    copy->setCategory(c.getCategory());
    copy->trusted(c.isTrusted());
    return copy;
}

// The identifier of a key created without one: the SHA-1 of its public key, with the key's own
// public exponent.
Bytes keyIdentifier(DataObject* object) {
    if (auto* k = dynamic_cast<RsaPublicKeyObject*>(object))
        return keyinfo::identifier(keyinfo::rsa(k->getPublicModulus(), k->getPublicExponent()));
    if (auto* k = dynamic_cast<RsaPrivateKeyObject*>(object))
        return keyinfo::identifier(keyinfo::rsa(k->getPublicModulus(), k->getPublicExponent()));
    if (auto* k = dynamic_cast<EcPublicKeyObject*>(object))
        return keyinfo::identifier(keyinfo::ec(k->getEcParams(), k->getEcPoint()));
    if (auto* k = dynamic_cast<EcPrivateKeyObject*>(object)) {
        const auto curve = keyinfo::curveOf(k->getEcParams());
        if (curve) return keyinfo::identifier(keyinfo::ecFromPrivate(*curve, k->getValue()));
    }
    return {};
}

}  // namespace

CardService::Status CardService::freeFileIdentifier(Application* application, IndexBounds bounds, uint16_t& index) {
    if (!application) return kGeneralError;
    return firstFree(usedFileIdentifiers(*application), bounds, index) ? kOk : kNotEnoughMemory;
}

std::set<uint16_t> CardService::usedFileIdentifiers(Application& application) {
    std::set<uint16_t> used;
    auto add = [&](const auto& list) {
        for (const auto& o : list) used.insert(o->getPath().id);
    };
    add(application.getOpaqueDataObjects());
    add(application.getCertificates());
    add(application.getTrustedCertificates());
    add(application.getUsefulCertificates());
    add(application.getPublicKeys());
    add(application.getPrivateKeys());
    add(application.getSecretKeys());
    for (const auto& [name, file] : application.getRoot().getFiles()) used.insert(file.id());
    for (const char* name : {"OD", "CIAinfo", "lastUpdate", "PrKD", "PuKD", "SKD", "CD", "TrustedCD", "UsefulCD",
                             "DCOD", "AOD", "AOD+"}) {
        const CardPath p = application.getTechnicalPath(name);
        if (p.id != 0) used.insert(p.id);
    }
    return used;
}

bool CardService::getFirstFreeDataIndex(uint16_t& index) {
    index = static_cast<uint16_t>(dataIndexBounds().second);
    return freeFileIdentifier(getCurrentApplication(), dataIndexBounds(), index) == kOk;
}

bool CardService::getFirstFreeCertificatIndex(const CardPath& path, uint16_t& index) {
    bool current = false;
    Application* application = getApplication(firstElement(path), current);
    if (!application) return false;
    index = static_cast<uint16_t>(certificateIndexBounds().second);
    return freeFileIdentifier(application, certificateIndexBounds(), index) == kOk;
}

bool CardService::getFirstFreeDFIndex(uint16_t& index) {
    const IndexBounds bounds = dfIndexBounds();
    index = static_cast<uint16_t>(bounds.first);
    Application* application = getCurrentApplication();
    if (!application) return bounds.first < bounds.second;
    std::set<uint16_t> used;
    for (const auto& [name, d] : application->getRoot().getDirectories()) used.insert(d.id());
    return firstFree(used, bounds, index);
}

bool CardService::getFirstFreeFileIndex(uint16_t directoryId, uint16_t& index) {
    const IndexBounds bounds = fileIndexBounds();
    index = static_cast<uint16_t>(bounds.first);
    Application* application = getCurrentApplication();
    if (!application) return bounds.first < bounds.second;
    Directory* directory = &application->getRoot();
    if (directoryId != 0) directory = directory->getDir(directoryId);
    if (!directory) return false;
    std::set<uint16_t> used;
    for (const auto& [name, f] : directory->getFiles()) used.insert(f.id());
    return firstFree(used, bounds, index);
}

CardService::Status CardService::buildFileAccessConditions(DataObject* object, FileAccessConditions& c) {
    static const AccessCondition kUser{2, 0, 0};
    static const AccessCondition kNever{6, 0, 0};
    const bool priv = object->isPrivate();
    auto rule = [&](bool allowed) { return !allowed ? kNever : priv ? kUser : AccessCondition::always; };
    c.read = priv ? kUser : AccessCondition::always;
    c.update = rule(object->isModifiable());
    c.deletion = rule(object->isDestroyable());
    c.copyable = rule(object->isCopyable());
    return kOk;
}

CardService::Status CardService::createFile(DataObject* object, Bytes data) {
    FileAccessConditions conditions;
    conditions.read = conditions.update = conditions.deletion = conditions.copyable = AccessCondition::always;
    buildFileAccessConditions(object, conditions);
    const CardPath path = object->getPath();
    if (data.size() > 0xFFFF) return kDataTooLong;
    const Status created = createFile(path, static_cast<uint16_t>(data.size()), conditions);
    if (created != kOk) return created;
    const Status written = updateFile(path, data, kNoMaximumSize, false, false);
    if (written != kOk) {
        deleteFile(path);
        return written;
    }
    return kOk;
}

CardService::Status CardService::create(DataObject* object, uint8_t keyReference, crypto::SecureBuffer* secret) {
    if (!object) return kWrongParameters;
    if (!card()) return kGeneralError;
    const ObjectType type = object->getObjectType();
    CardPath location = object->getPath();
    if (location.adfList.empty()) getGenericApplicationPath(location);
    bool current = false;
    Status result = kOk;

    switch (type) {
        case ObjectType::OpaqueData:
        case ObjectType::X509Certificate:
        case ObjectType::TrustedCertificate:
        case ObjectType::UsefulCertificate: {
            const bool data = type == ObjectType::OpaqueData;
            std::vector<uint8_t> value;
            if (data) {
                auto* o = dynamic_cast<OpaqueDataObject*>(object);
                if (!o) return kGeneralError;
                value = o->getValue();
            } else {
                auto* c = dynamic_cast<X509CertificateObject*>(object);
                if (!c) return kGeneralError;
                value = c->getValue();
            }
            // Every EF of the target application counts; a full range writes nothing.
            Application* target = getApplication(firstElement(location), current);
            uint16_t id = 0;
            const Status free = freeFileIdentifier(target, data ? dataIndexBounds() : certificateIndexBounds(), id);
            if (free != kOk) return free;
            location.id = id;
            object->setPath(location);
            const Status written = createFile(object, value);
            if (written != kOk) return written;
            break;
        }
        case ObjectType::PublicKey:
        case ObjectType::PrivateKey: {
            auto* key = dynamic_cast<KeyObject*>(object);
            if (!key || (type == ObjectType::PublicKey ? !dynamic_cast<PublicKeyObject*>(object)
                                                       : !dynamic_cast<PrivateKeyObject*>(object)))
                return kGeneralError;
            if (object->getPath().id != 0) {
                location = object->getPath();
            } else {
                getAssociatedKeyPairId(key);
                if (object->getPath().id != 0) {
                    location = object->getPath();
                } else {
                    firstKeyIndex(key, location.id);
                    object->setPath(location);
                }
            }
            Status hook = kOperationNotSupported;
            const KeyType keyType = key->keyType();
            if (auto* k = dynamic_cast<EcPublicKeyObject*>(object)) {
                if (k->getEcPoint().empty() || !keyinfo::curveOf(k->getEcParams())) return kWrongParameters;
                hook = createEccKey(k);
            } else if (auto* k = dynamic_cast<RsaPublicKeyObject*>(object)) {
                if (k->getPublicModulus().empty() || k->getPublicExponent().empty()) return kWrongParameters;
                hook = createRsaKey(k);
            } else if (auto* k = dynamic_cast<EcPrivateKeyObject*>(object)) {
                if (!keyinfo::curveOf(k->getEcParams()) || k->getValue().empty()) return kWrongParameters;
                hook = createEccKey(k, keyReference, secret);
            } else if (auto* k = dynamic_cast<RsaPrivateKeyObject*>(object)) {
                if (k->getPublicModulus().empty() || k->getPublicExponent().empty() || k->getPrimeP().empty() ||
                    k->getPrimeQ().empty() || k->getExponentP().empty() || k->getExponentQ().empty() ||
                    k->getCoefficient().empty())
                    return kWrongParameters;
                hook = createRsaKey(k, keyReference, secret);
            } else {
                result = kOperationNotSupported;
                break;
            }
            if (hook != kOk) {
                deleteKey(type, keyType, location);
                return hook;
            }
            if (key->getId().empty()) key->setId(keyIdentifier(object));
            break;
        }
        case ObjectType::SecretKey: {
            auto* key = dynamic_cast<SecretKeyObject*>(object);
            if (!key) return kGeneralError;
            uint16_t index = 0;
            if (!firstKeyIndex(key, index)) return kGeneralError;
            location = object->getPath();
            location.id = index;
            object->setPath(location);
            key->setId({static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(key->keyType())});
            const Status written = createSecretKey(key);
            if (written != kOk) return written;
            break;
        }
        default:
            result = kFunctionNotSupported;
            break;
    }

    if (result == kOk) {
        object->setPath(location);
        addObject(object);
    }
    updateLastUpdate(firstElement(location));
    return result;
}

CardService::Status CardService::update(DataObject* object, bool writeValue) {
    if (!object) return kWrongParameters;
    if (!card()) return kGeneralError;
    switch (object->getObjectType()) {
        case ObjectType::OpaqueData: {
            auto* o = dynamic_cast<OpaqueDataObject*>(object);
            if (!o) return kGeneralError;
            if (!writeValue) return kOk;
            if (o->getApplication() == "MiniDriver") return updateFileKsp(o->getPath(), o->getValue());
            return updateFile(o->getPath(), o->getValue(), kNoMaximumSize, false, false);
        }
        case ObjectType::X509Certificate:
        case ObjectType::TrustedCertificate:
        case ObjectType::UsefulCertificate: {
            if (!writeValue) return kOk;
            auto* c = dynamic_cast<X509CertificateObject*>(object);
            if (!c) return kGeneralError;
            return updateFile(c->getPath(), c->getValue(), kNoMaximumSize, false, false);
        }
        case ObjectType::PublicKey:
            if (!dynamic_cast<PublicKeyObject*>(object)) return kGeneralError;
            return writeValue ? kSecurityRefusal : kOk;
        case ObjectType::PrivateKey:
            if (!dynamic_cast<PrivateKeyObject*>(object)) return kGeneralError;
            return writeValue ? kSecurityRefusal : kOk;
        default:
            return kFunctionNotSupported;
    }
}

bool CardService::addObject(DataObject* object) {
    if (!object) return true;
    bool current = false;
    Application* application = getApplication(firstElement(object->getPath()), current);
    const ObjectType type = object->getObjectType();
    if (type == ObjectType::AttributeCertificate || static_cast<uint32_t>(type) >= 8) return false;
    // Without an application there is nowhere to add the copy.
    if (!application) return false;

    if (type == ObjectType::OpaqueData) {
        auto* o = dynamic_cast<OpaqueDataObject*>(object);
        if (!o) return false;
        auto copy = std::make_unique<OpaqueDataObject>(o->getPath(), o->getApplication(), o->getLabel(), o->isPrivate(),
                                                       o->isModifiable(), o->isCopyable(), o->isDestroyable());
        copy->addAccessConditionRules(o->getAccessConditionRules());
        copy->setValue(o->getValue());
        copy->setApplicationOID(o->getApplicationOID());
        application->addOpaqueDataObject(std::move(copy));
        return true;
    }
    if (type == ObjectType::X509Certificate || type == ObjectType::TrustedCertificate ||
        type == ObjectType::UsefulCertificate) {
        auto* c = dynamic_cast<X509CertificateObject*>(object);
        if (!c) return false;
        auto copy = copyCertificate(*c);
        if (type == ObjectType::X509Certificate) {
            application->addCertificate(std::move(copy));
        } else if (type == ObjectType::TrustedCertificate) {
            copy->trusted(true);
            application->addTrustedCertificate(std::move(copy));
        } else {
            application->addUsefulCertificate(std::move(copy));
        }
        return true;
    }
    if (type == ObjectType::SecretKey) {
        auto* k = dynamic_cast<SecretKeyObject*>(object);
        if (!k) return false;
        auto copy = std::make_unique<SecretKeyObject>(k->getLabel(), k->isPrivate(), k->isModifiable(),
                                                      k->isCopyable(), k->isDestroyable());
        copy->addAccessConditionRules(k->getAccessConditionRules());
        copy->setKeyProperties(k->getKeyProperties());
        copy->setKeyOperations(k->getKeyOperations());
        copy->setPath(k->getPath());
        copy->setNative(k->getNative());
        copy->setValue(k->getValue());
        copy->setKeyType(k->keyType());
        copy->setKeySize(k->getKeySize());
        copy->setId(k->getId());
        application->addSecretKey(std::move(copy));
        return true;
    }
    // Private keys come without key material: the public parts only.
    if (auto* k = dynamic_cast<EcPublicKeyObject*>(object)) {
        auto copy = keyCopy(*k);
        copy->setEcPoint(k->getEcPoint());
        application->addPublicKey(std::move(copy));
    } else if (auto* k = dynamic_cast<RsaPublicKeyObject*>(object)) {
        auto copy = keyCopy(*k);
        copy->setPublicExponent(k->getPublicExponent());
        copy->setPublicModulus(k->getPublicModulus());
        application->addPublicKey(std::move(copy));
    } else if (auto* k = dynamic_cast<RsaPrivateKeyObject*>(object)) {
        application->addPrivateKey(keyCopy(*k));
    } else if (auto* k = dynamic_cast<EcPrivateKeyObject*>(object)) {
        application->addPrivateKey(keyCopy(*k));
    }
    return true;
}

}  // namespace chipcore::card
