#include "chipcore/datamodel/Credential.h"

#include <algorithm>

namespace chipcore::datamodel {

namespace {

using Purpose = Credential::SecretPurpose;
using Type = Credential::SecretType;

template <class Pred>
Credential* findInMap(const CredentialMap* map, Pred pred) {
    if (!map) return nullptr;
    for (const auto& [id, credential] : *map) {
        if (credential && pred(id, *credential)) return credential.get();
    }
    return nullptr;
}

template <class Sequence, class Pred>
Credential* findInSequence(const Sequence& credentials, Pred pred) {
    for (const auto& credential : credentials) {
        if (credential && pred(*credential)) return credential.get();
    }
    return nullptr;
}

auto ofKind(Purpose purpose, Type type) {
    return [purpose, type](const Credential& c) {
        return c.getSecretPurpose() == purpose && c.getSecretType() == type;
    };
}

template <class Target>
Target* firstOfKind(const CredentialMap* map, Purpose purpose, Type type) {
    auto kind = ofKind(purpose, type);
    return dynamic_cast<Target*>(findInMap(map, [&kind](uint8_t, const Credential& c) { return kind(c); }));
}

bool isNeverSet(const std::tm& t) {
    return t.tm_sec == 0 && t.tm_min == 0 && t.tm_hour == 0 && t.tm_mday == 0 && t.tm_mon == 0 &&
           t.tm_year == 0 && t.tm_wday == 0 && t.tm_yday == 0 && t.tm_isdst == 0 && t.tm_gmtoff == 0 &&
           t.tm_zone == nullptr;
}

}  // namespace

Credential::Credential(SecretType type, SecretPurpose purpose, uint8_t credentialID, uint8_t cardCredentialID,
                       const std::string& label, bool local, UnblockingMode unblockMode,
                       uint8_t changeCredentialID, const std::vector<uint8_t>& unblockCredentialIDs)
    : _label(label),
      _secretType(type),
      _secretPurpose(purpose),
      _unblockMode(unblockMode),
      _credentialID(credentialID),
      _cardCredentialID(cardCredentialID),
      _changeCredentialID(changeCredentialID),
      _unblockCredentialIDs(unblockCredentialIDs),
      _local(local) {}

std::unique_ptr<Credential> Credential::clone() const {
    return std::unique_ptr<Credential>(new Credential(*this));
}

bool Credential::isBiometricCredential(SecretType type) {
    return type == SecretType::Fingerprint || type == SecretType::FacialImage || type == SecretType::Iris;
}

uint8_t Credential::toFingerPosition(eBioSubType subType) {
    switch (subType) {
        case eBioSubType::RightThumb:
            return 1;
        case eBioSubType::RightIndex:
            return 2;
        case eBioSubType::RightMiddle:
            return 3;
        case eBioSubType::RightRing:
            return 4;
        case eBioSubType::RightLittle:
            return 5;
        case eBioSubType::LeftThumb:
            return 6;
        case eBioSubType::LeftIndex:
            return 7;
        case eBioSubType::LeftMiddle:
            return 8;
        case eBioSubType::LeftRing:
            return 9;
        case eBioSubType::LeftLittle:
            return 10;
        default:
            return 0;
    }
}

PasswordCredential::PasswordCredential(SecretPurpose purpose, uint8_t credentialID, uint8_t cardCredentialID,
                                       const std::string& label, bool local, const PinAttribute& pinAttribute)
    : Credential(SecretType::Password, purpose, credentialID, cardCredentialID, label, local,
                 UnblockingMode::Default, 0, {}),
      _pinAttribute(pinAttribute) {}

std::unique_ptr<Credential> PasswordCredential::clone() const {
    return std::unique_ptr<Credential>(new PasswordCredential(*this));
}

bool PasswordCredential::checkSizeRequirement(std::size_t length) const {
    if (length < _pinAttribute.minSize) return false;
    return _pinAttribute.maxSize == 0 || length <= _pinAttribute.maxSize;
}

bool PasswordCredential::needToBeChange() const {
    if (isNeverSet(_pinAttribute.lastUpdate)) return true;
    if (_pinAttribute.changeDelay == 0 || !_pinAttribute.initialized) return false;
    std::tm last = _pinAttribute.lastUpdate;  // mktime normalises its argument
    const std::time_t changed = std::mktime(&last);
    const std::time_t now = std::time(nullptr);
    return static_cast<long long>(now) >
           static_cast<long long>(changed) + static_cast<long long>(_pinAttribute.changeDelay) * 86400LL;
}

BiometricCredential::BiometricCredential(SecretType type, SecretPurpose purpose, uint8_t credentialID,
                                         uint8_t cardCredentialID, const std::string& label, bool local)
    : Credential(type, purpose, credentialID, cardCredentialID, label, local, UnblockingMode::Default, 0,
                 {}) {}

std::unique_ptr<Credential> BiometricCredential::clone() const {
    return std::unique_ptr<Credential>(new BiometricCredential(*this));
}

ChallengeResponseCredential::ChallengeResponseCredential(SecretPurpose purpose, uint8_t credentialID,
                                                         uint8_t cardCredentialID, const std::string& label,
                                                         bool local)
    : Credential(SecretType::ChallengeResponse, purpose, credentialID, cardCredentialID, label, local,
                 UnblockingMode::Default, 0, {}) {}

std::unique_ptr<Credential> ChallengeResponseCredential::clone() const {
    return std::unique_ptr<Credential>(new ChallengeResponseCredential(*this));
}

Credential* getCredentialFromId(const CredentialMap* map, uint8_t id) {
    if (!map) return nullptr;
    auto entry = map->find(id);
    return entry == map->end() ? nullptr : entry->second.get();
}

Credential* getCredentialFromPurpose(const CredentialMap* map, Credential::SecretPurpose purpose) {
    return findInMap(map,
                     [purpose](uint8_t, const Credential& c) { return c.getSecretPurpose() == purpose; });
}

Credential* getCredentialFromCardCredentialID(const CredentialMap* map, uint8_t reference) {
    return findInMap(
        map, [reference](uint8_t, const Credential& c) { return c.getCardCredentialID() == reference; });
}

Credential* getCredentialFromCardCredentialID(const CredentialMap* map, uint8_t reference,
                                              Credential::SecretType type) {
    return findInMap(map, [reference, type](uint8_t, const Credential& c) {
        return c.getCardCredentialID() == reference && c.getSecretType() == type;
    });
}

Credential* getEmulatedCredentialFromId(const CredentialMap* map, uint8_t id) {
    const Credential* original = getCredentialFromId(map, id);
    if (!original) return nullptr;
    return findInMap(map, [id, original](uint8_t key, const Credential& c) {
        return key != id && c.getCardCredentialID() == original->getCardCredentialID() &&
               c.getSecretType() == original->getSecretType();
    });
}

PasswordCredential* getUserPinCredential(const CredentialMap* map) {
    return firstOfKind<PasswordCredential>(map, Purpose::UserPin, Type::Password);
}
Credential* getUserPinCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::UserPin, Type::Password));
}
PasswordCredential* getSignaturePinCredential(const CredentialMap* map) {
    return firstOfKind<PasswordCredential>(map, Purpose::SignaturePin, Type::Password);
}
Credential* getSignaturePinCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::SignaturePin, Type::Password));
}
PasswordCredential* getSignaturePukCredential(const CredentialMap* map) {
    return firstOfKind<PasswordCredential>(map, Purpose::SignaturePuk, Type::Password);
}
PasswordCredential* getDigitalSignaturePinCredential(const CredentialMap* map) {
    return firstOfKind<PasswordCredential>(map, Purpose::DigitalSignaturePin, Type::Password);
}
Credential* getDigitalSignaturePinCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::DigitalSignaturePin, Type::Password));
}
PasswordCredential* getDigitalSignaturePukCredential(const CredentialMap* map) {
    return firstOfKind<PasswordCredential>(map, Purpose::DigitalSignaturePuk, Type::Password);
}
PasswordCredential* getAdminPinCredential(const CredentialMap* map) {
    if (auto* admin = firstOfKind<PasswordCredential>(map, Purpose::Administrator, Type::Password))
        return admin;
    return firstOfKind<PasswordCredential>(map, Purpose::Puk, Type::Password);
}
Credential* getAdminKeyCredential(const CredentialMap* map) {
    return firstOfKind<Credential>(map, Purpose::Administrator, Type::ChallengeResponse);
}
Credential* getAdminKeyCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::Administrator, Type::ChallengeResponse));
}
Credential* getPukCredential(const CredentialMap* map) {
    return firstOfKind<Credential>(map, Purpose::Puk, Type::ChallengeResponse);
}
Credential* getPukCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::Puk, Type::ChallengeResponse));
}
BiometricCredential* getFingerBiometricCredential(const CredentialMap* map) {
    return firstOfKind<BiometricCredential>(map, Purpose::UserPin, Type::Fingerprint);
}
Credential* getFingerBiometricCredential(const CredentialList& list) {
    return findInSequence(list, ofKind(Purpose::UserPin, Type::Fingerprint));
}

Credential* getCredentialFromCredentialId(const CredentialVector& credentials, uint8_t id) {
    return findInSequence(credentials, [id](const Credential& c) { return c.getCredentialID() == id; });
}

Credential* getCredentialFromCredentialAuthId(const CredentialVector& credentials,
                                              const std::vector<uint8_t>& id) {
    return findInSequence(credentials, [&id](const Credential& c) { return c.getExtendedID() == id; });
}

Credential* getCredentialFromCredentialSE(const CredentialVector& credentials, uint8_t se) {
    return findInSequence(credentials, [se](const Credential& c) { return c.getSE() == se; });
}

core::PinPolicy buildPinPolicy(PasswordCredential& credential) {
    core::PinPolicy policy;
    switch (credential.format()) {
        case PinFormat::AsciiNumeric:
        case PinFormat::Utf8:
            policy.format = (credential.isPadded() && credential.paddingChar() == 0xFF) ? 0x10 : 0x00;
            break;
        case PinFormat::Bcd:
            policy.format = credential.isPadded() ? 0x20 : 0x00;
            break;
        default:
            policy.format = 0x00;
            break;
    }
    policy.minSize = credential.minSize();
    policy.maxSize = credential.maxSize();
    policy.reservedSize = credential.reservedSize();
    policy.caseSensitive = credential.isCaseSensitive();
    return policy;
}

bool isEqual(const std::list<Credential::BiometricInfo>& a, const std::list<Credential::BiometricInfo>& b) {
    if (a.size() != b.size()) return false;
    std::list<Credential::BiometricInfo> rest = b;
    for (const auto& info : a) {
        auto partner = std::find(rest.begin(), rest.end(), info);
        if (partner == rest.end()) return false;
        rest.erase(partner);
    }
    return true;
}

}  // namespace chipcore::datamodel
