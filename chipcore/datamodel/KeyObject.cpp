#include "chipcore/datamodel/KeyObject.h"

namespace chipcore::datamodel {

namespace {

constexpr std::size_t kKeyOperationBits = KeyOperationSet().size();

const AccessCondition kVerified(1, 0, 0);

KeyOperation keyOperationAt(std::size_t bit) {
    return static_cast<KeyOperation>(bit);
}

// Kind 2 with the credential and a distinct non-zero alternative when priv; always otherwise.
AccessCondition credentialCondition(bool priv, uint8_t credentialId, uint8_t altCredentialId) {
    if (!priv) return AccessCondition::always;
    const uint8_t alt = (altCredentialId != 0 && altCredentialId != credentialId) ? altCredentialId : 0;
    return AccessCondition(2, credentialId, alt);
}

template <class Key, class Container>
Key* findById(Container& keys, const std::vector<uint8_t>& id) {
    for (auto& key : keys) {
        if (key && key->getId() == id) return key.get();
    }
    return nullptr;
}

}  // namespace

KeyObject::KeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable)
    : DataObject(label, priv, modifiable, copyable, destroyable) {}

void KeyObject::initialise(const std::vector<uint8_t>& id, const CardPath& path,
                           const KeyPropertySet& properties, const KeyOperationSet& operations) {
    setId(id);
    setPath(path);
    setKeyProperties(properties);
    setKeyOperations(operations);
}

void KeyObject::addAccessConditionRules(const std::vector<AccessConditionRule>& rules) {
    DataObject::addAccessConditionRules(rules);
    const bool rsa = keyType() == KeyType::Rsa;
    for (const auto& rule : accessConditionRules) {
        KeyOperationSet granted;
        operationsToKeyOperations(rsa, rule.getOperations(), granted);
        const AccessCondition condition = rule.getAccessCondition();
        for (std::size_t k = 0; k < kKeyOperationBits; ++k) {
            if (!granted.test(k)) continue;
            auto entry = keyOperationAccess.find(keyOperationAt(k));
            if (entry != keyOperationAccess.end()) entry->second = condition;
        }
    }
}

void KeyObject::setKeyOperations(const KeyOperationSet& operations) {
    keyOperations = operations;
    if (!accessConditionRules.empty()) return;
    for (std::size_t k = 0; k < kKeyOperationBits; ++k) {
        if (operations.test(k)) keyOperationAccess.emplace(keyOperationAt(k), kVerified);
    }
}

void KeyObject::setKeyOperation(KeyOperation operation, bool enabled) {
    setKeyOperation(operation, kVerified, enabled);
}

void KeyObject::setKeyOperations(const KeyOperationSet& operations, const AccessCondition& condition) {
    keyOperations = operations;
    for (std::size_t k = 0; k < kKeyOperationBits; ++k) {
        if (operations.test(k)) keyOperationAccess.emplace(keyOperationAt(k), condition);
    }
}

void KeyObject::setKeyOperation(KeyOperation operation, const AccessCondition& condition, bool enabled) {
    keyOperations.set(bitOf(operation), enabled);  // std::out_of_range from 12 on, before any change
    keyOperationAccess.emplace(operation, condition);
}

void KeyObject::updateKeyOperation(KeyOperation operation, const AccessCondition& condition) {
    auto entry = keyOperationAccess.find(operation);
    if (entry != keyOperationAccess.end()) entry->second = condition;
}

void KeyObject::setAllowedMechanisms(const std::vector<CryptoMechanism>& mechanisms) {
    allowedMechanisms.insert(allowedMechanisms.end(), mechanisms.begin(), mechanisms.end());
}

uint8_t KeyObject::getDefaultCryptoOperationCredentialID() const {
    static constexpr KeyOperation kOrder[] = {KeyOperation::NonRepudiation, KeyOperation::Sign,
                                              KeyOperation::Decipher, KeyOperation::KeyDecipher,
                                              KeyOperation::Derive};
    for (KeyOperation op : kOrder) {
        auto entry = keyOperationAccess.find(op);
        if (entry != keyOperationAccess.end()) return entry->second.credentialID;
    }
    return defaultCredentialId;
}

void KeyObject::operationsToKeyOperations(bool rsa, const OperationSet& operations,
                                          KeyOperationSet& keyOperations) {
    const bool cds = operations.test(bitOf(OperationValue::PsoCds));
    const bool decipher = operations.test(bitOf(OperationValue::PsoDecipher));
    const bool encipher = operations.test(bitOf(OperationValue::PsoEncipher));
    const bool intAuth = operations.test(bitOf(OperationValue::IntAuth));
    auto add = [&keyOperations](KeyOperation op) { keyOperations.set(bitOf(op)); };
    if (cds) add(KeyOperation::NonRepudiation);
    if (decipher) {
        if (rsa) {
            add(KeyOperation::Decipher);
            add(KeyOperation::KeyDecipher);
        } else {
            add(KeyOperation::Derive);
        }
    }
    if (encipher) {
        if (rsa) {
            add(KeyOperation::Encipher);
            add(KeyOperation::KeyEncipher);
        } else {
            add(KeyOperation::Derive);
        }
    }
    if (intAuth) add(KeyOperation::Sign);
    if (!cds && !decipher && !encipher && !intAuth && operations.test(bitOf(OperationValue::Execute))) {
        add(KeyOperation::Sign);
        add(KeyOperation::NonRepudiation);
        if (rsa) {
            add(KeyOperation::Decipher);
            add(KeyOperation::KeyDecipher);
        } else {
            add(KeyOperation::Derive);
        }
    }
}

PublicKeyObject::PublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                 bool destroyable)
    : KeyObject(label, priv, modifiable, copyable, destroyable) {}

RsaPublicKeyObject::RsaPublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                       bool destroyable)
    : PublicKeyObject(label, priv, modifiable, copyable, destroyable) {
    _keyType = KeyType::Rsa;
}

RsaPublicKeyObject::RsaPublicKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                                       const KeyPropertySet& keyProperties,
                                       const KeyOperationSet& keyOperations, const std::string& label,
                                       bool priv, bool modifiable, bool copyable, bool destroyable)
    : PublicKeyObject(label, priv, modifiable, copyable, destroyable) {
    initialise(id, path, keyProperties, keyOperations);
    _keyType = KeyType::Rsa;
}

EcPublicKeyObject::EcPublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                     bool destroyable)
    : PublicKeyObject(label, priv, modifiable, copyable, destroyable) {
    _keyType = KeyType::Ec;
}

EcPublicKeyObject::EcPublicKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                                     const KeyPropertySet& keyProperties,
                                     const KeyOperationSet& keyOperations,
                                     const std::vector<uint8_t>& ecParams, const std::string& label,
                                     bool priv, bool modifiable, bool copyable, bool destroyable)
    : PublicKeyObject(label, priv, modifiable, copyable, destroyable) {
    setEcParams(ecParams);
    initialise(id, path, keyProperties, keyOperations);
    _keyType = KeyType::Ec;
}

PrivateKeyObject::PrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                   bool destroyable)
    : KeyObject(label, priv, modifiable, copyable, destroyable) {}

RsaPrivateKeyObject::RsaPrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                         bool destroyable)
    : PrivateKeyObject(label, priv, modifiable, copyable, destroyable) {
    _keyType = KeyType::Rsa;
}

RsaPrivateKeyObject::RsaPrivateKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                                         const KeyPropertySet& keyProperties,
                                         const KeyOperationSet& keyOperations, const std::string& label,
                                         bool priv, bool modifiable, bool copyable, bool destroyable)
    : PrivateKeyObject(label, priv, modifiable, copyable, destroyable) {
    initialise(id, path, keyProperties, keyOperations);
    _keyType = KeyType::Rsa;
}

EcPrivateKeyObject::EcPrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                       bool destroyable)
    : PrivateKeyObject(label, priv, modifiable, copyable, destroyable) {
    _keyType = KeyType::Ec;
}

EcPrivateKeyObject::EcPrivateKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                                       const KeyPropertySet& keyProperties,
                                       const KeyOperationSet& keyOperations,
                                       const std::vector<uint8_t>& ecParams, const std::string& label,
                                       bool priv, bool modifiable, bool copyable, bool destroyable)
    : PrivateKeyObject(label, priv, modifiable, copyable, destroyable) {
    setEcParams(ecParams);
    initialise(id, path, keyProperties, keyOperations);
    _keyType = KeyType::Ec;
}

SecretKeyObject::SecretKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                                 bool destroyable)
    : KeyObject(label, priv, modifiable, copyable, destroyable) {}

OperationValue keyOperationToOperations(KeyOperation operation) {
    switch (operation) {
        case KeyOperation::Encipher:
        case KeyOperation::KeyEncipher:
            return OperationValue::PsoEncipher;
        // A key agreement runs as a decipherment on the card (the rules of a derive key say so).
        case KeyOperation::Decipher:
        case KeyOperation::KeyDecipher:
        case KeyOperation::Derive:
            return OperationValue::PsoDecipher;
        case KeyOperation::NonRepudiation:
            return OperationValue::PsoCds;
        default:
            return OperationValue::IntAuth;
    }
}

std::vector<AccessConditionRule> buildKeyAc(bool priv, bool modifiable, const OperationSet& operations,
                                            uint8_t credentialId, uint8_t altCredentialId) {
    const AccessCondition condition = credentialCondition(priv, credentialId, altCredentialId);
    std::vector<AccessConditionRule> rules;
    rules.emplace_back(OperationSet().set(bitOf(OperationValue::Read)), AccessCondition::always);
    if (modifiable) {
        rules.emplace_back(
            OperationSet().set(bitOf(OperationValue::Update)).set(bitOf(OperationValue::Delete)), condition);
    }
    if (operations.any()) rules.emplace_back(operations, condition);
    return rules;
}

KeyOperationAccess buildKeyOperationAccess(bool priv, bool modifiable, const KeyOperationSet& keyOperations,
                                           const OperationSet& operations, uint8_t credentialId,
                                           uint8_t altCredentialId) {
    const auto rules = buildKeyAc(priv, modifiable, operations, credentialId, altCredentialId);
    KeyOperationAccess access;
    for (std::size_t k = 0; k < kKeyOperationBits; ++k) {
        const KeyOperation op = keyOperationAt(k);
        if (!keyOperations.test(k) || op == KeyOperation::Verify || op == KeyOperation::VerifyRecover)
            continue;
        const OperationValue cardOperation = keyOperationToOperations(op);
        AccessCondition condition = kVerified;
        for (const auto& rule : rules) {
            if (rule.getOperations().test(bitOf(cardOperation))) {
                condition = rule.getAccessCondition();
                break;
            }
        }
        access.emplace(op, condition);
    }
    return access;
}

PrivateKeyObject* getPrivateKeyFromId(std::vector<std::unique_ptr<PrivateKeyObject>>& keys,
                                      const std::vector<uint8_t>& id) {
    return findById<PrivateKeyObject>(keys, id);
}

PublicKeyObject* getPublicKeyFromId(std::vector<std::unique_ptr<PublicKeyObject>>& keys,
                                    const std::vector<uint8_t>& id) {
    return findById<PublicKeyObject>(keys, id);
}

SecretKeyObject* getSecretKeyFromId(std::list<std::unique_ptr<SecretKeyObject>>* keys,
                                    const std::vector<uint8_t>& id) {
    return keys ? findById<SecretKeyObject>(*keys, id) : nullptr;
}

}  // namespace chipcore::datamodel
