// Credentials: dispatch by secret kind, PIN checks and PIN blocks, verification, change,
// unblock and reset, and the credential state queries.
#include <algorithm>

#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/iso7816card/SecretValue.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/PinFormat.h"
#include "chipcore/core/Time.h"
#include "chipcore/iso7816/records/BiometricTemplate.h"
#include "chipcore/pcsc2/PinPad.h"

namespace chipcore::card {

using datamodel::BiometricCredential;
using datamodel::ChallengeResponseCredential;
using datamodel::Credential;
using datamodel::PasswordCredential;
using Card = Iso7816CardInterface;
using CardStatus = Iso7816CardInterface::Status;
using Type = Credential::SecretType;

namespace {

std::size_t lengthOf(const crypto::SecureBuffer* v) {
    return v ? static_cast<std::size_t>(v->getSize()) : 0;
}

// The card's PIN block of the value under the credential's PIN policy.
bool encodePin(PasswordCredential& credential, crypto::SecureBuffer& value, core::ByteBuffer& block) {
    core::ByteBuffer pin;
    if (!clearSecret(value, pin)) return false;
    std::vector<uint8_t> encoded;
    const bool ok = core::PinFormat::encode(pin, encoded, datamodel::buildPinPolicy(credential));
    block.moveFrom(std::move(encoded));
    return ok && !block.empty();
}

// A BCD PIN block holds digits only.
bool digitsAsFormatNeeds(PasswordCredential& credential, crypto::SecureBuffer& value) {
    if (credential.format() != datamodel::PinFormat::Bcd) return true;
    core::ByteBuffer pin;
    if (!clearSecret(value, pin)) return false;
    return std::all_of(pin.begin(), pin.end(), [](uint8_t c) { return c >= '0' && c <= '9'; });
}

bool holdsNul(crypto::SecureBuffer& value) {
    core::ByteBuffer pin;
    if (!clearSecret(value, pin)) return false;
    return std::find(pin.begin(), pin.end(), uint8_t(0)) != pin.end();
}

// A PIN the credential's format can take, checked before anything is sent (no try spent): its
// length in the credential's bounds and without a NUL (kPinLengthRange), its characters those
// of the format (kPinValueRefused).
CardService::Status pinAcceptable(PasswordCredential& credential, crypto::SecureBuffer* value) {
    if (!credential.checkSizeRequirement(lengthOf(value))) return CardService::kPinLengthRange;
    if (!hasSecret(value)) return CardService::kGeneralError;
    if (holdsNul(*value)) return CardService::kPinLengthRange;
    if (!digitsAsFormatNeeds(credential, *value)) return CardService::kPinValueRefused;
    return CardService::kOk;
}

Card::Secret secretOf(const core::ByteBuffer& block) {
    return std::make_unique<crypto::SecureBuffer>(block);
}

bool isBiometric(Type t) {
    return t == Type::Fingerprint || t == Type::FacialImage || t == Type::Iris;
}

// The credential of the id when its kind of secret is one the dispatchers know; null otherwise.
Credential* dispatchable(datamodel::CredentialMap& map, uint8_t id) {
    const auto found = map.find(id);
    if (found == map.end() || !found->second) return nullptr;
    const auto type = static_cast<int32_t>(found->second->getSecretType());
    return type >= 0 && type <= 4 ? found->second.get() : nullptr;
}

}  // namespace

CardService::Status CardService::authenticateCredential(uint8_t id, crypto::SecureBuffer* value, uint8_t& tries) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    if (value == nullptr) return kWrongParameters;
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        return p ? authenticatePinCredential(*p, value, tries) : kWrongParameters;
    }
    if (type == Type::ChallengeResponse) {
        auto* c = dynamic_cast<ChallengeResponseCredential*>(&credential);
        return c ? authenticateChallengeResponseCredential(*c, value, tries) : kWrongParameters;
    }
    auto* b = dynamic_cast<BiometricCredential*>(&credential);
    return b ? authenticateBioCredential(*b, value, tries) : kWrongParameters;
}

CardService::Status CardService::deAuthenticateCredential(uint8_t id) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        return p ? deAuthenticatePinCredential(*p) : kWrongParameters;
    }
    if (type == Type::ChallengeResponse) {
        auto* c = dynamic_cast<ChallengeResponseCredential*>(&credential);
        return c ? deAuthenticateChallengeResponseCredential(*c) : kWrongParameters;
    }
    auto* b = dynamic_cast<BiometricCredential*>(&credential);
    return b ? deAuthenticateBioCredential(*b) : kWrongParameters;
}

CardService::Status CardService::changeCredential(uint8_t id, crypto::SecureBuffer* oldValue,
                                                  crypto::SecureBuffer* newValue) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        return p ? changePinCredential(*p, oldValue, newValue) : kWrongParameters;
    }
    if (type == Type::ChallengeResponse) {
        auto* c = dynamic_cast<ChallengeResponseCredential*>(&credential);
        return c ? changeKeyCredential(*c, newValue) : kWrongParameters;
    }
    return kOperationNotSupported;
}

CardService::Status CardService::changeCredentialBiometric(uint8_t id, Credential::eBioSubType finger,
                                                           crypto::SecureBuffer* value) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    auto* b = isBiometric(type) ? dynamic_cast<BiometricCredential*>(&credential) : nullptr;
    return b ? changeBioCredential(*b, finger, value) : kWrongParameters;
}

CardService::Status CardService::deleteCredentialBiometric(uint8_t id, Credential::eBioSubType finger) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    auto* b = isBiometric(type) ? dynamic_cast<BiometricCredential*>(&credential) : nullptr;
    return b ? deleteBioCredential(*b, finger) : kWrongParameters;
}

CardService::Status CardService::unblockCredential(uint8_t id) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        return p ? unblockPinCredential(*p) : kWrongParameters;
    }
    if (type == Type::ChallengeResponse) return kOperationNotSupported;
    auto* b = dynamic_cast<BiometricCredential*>(&credential);
    return b ? unblockBioCredential(*b) : kWrongParameters;
}

CardService::Status CardService::resetInitCredential(uint8_t id, crypto::SecureBuffer* newValue) {
    Credential* found = dispatchable(m_credentials, id);
    if (!found) return kWrongParameters;
    Credential& credential = *found;
    const Type type = credential.getSecretType();
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        return p ? resetInitPinCredential(*p, newValue) : kWrongParameters;
    }
    if (type == Type::ChallengeResponse) return kOperationNotSupported;
    auto* b = dynamic_cast<BiometricCredential*>(&credential);
    return b ? resetInitBiometricCredential(*b, newValue) : kWrongParameters;
}

CardService::Status CardService::authenticatePinCredential(PasswordCredential& credential,
                                                           crypto::SecureBuffer* value, uint8_t& tries) {
    if (!card()) return kGeneralError;
    if (const Status acceptable = pinAcceptable(credential, value); acceptable != kOk) return acceptable;
    core::ByteBuffer block;
    // What the checks let through and the block cannot hold is too long for its field.
    if (!encodePin(credential, *value, block)) return kPinLengthRange;
    const uint8_t reference = credential.getCardCredentialID();
    CardStatus s = card()->verifyPIN(reference, secretOf(block), tries);
    if (s == Card::kConditionsNotSatisfied) {
        selectApplication(false);
        s = card()->verifyPIN(reference, secretOf(block), tries);
    }
    return convertStatus(s);
}

CardService::Status CardService::authenticateBioCredential(BiometricCredential& credential,
                                                           crypto::SecureBuffer* value, uint8_t& tries) {
    if (!card()) return kGeneralError;
    if (!hasSecret(value)) return kWrongParameters;
    if (credential.getSecretType() != Type::Fingerprint) return kFunctionNotSupported;
    core::ByteBuffer sample;
    if (!clearSecret(*value, sample)) return kGeneralError;
    const auto bioTemplate =
        iso7816::BiometricDataTemplate::fromInputData(sample, iso7816::BiometricType::Fingerprint);
    if (!bioTemplate) return kGeneralError;
    const core::ByteBuffer data = bioTemplate->encoded();
    const uint8_t reference = credential.getCardCredentialID();
    CardStatus s = card()->verifyBiometric(reference, secretOf(data), tries);
    if (s == Card::kWrongParameters) {
        selectApplet(true);
        s = card()->verifyBiometric(reference, secretOf(data), tries);
    }
    return convertStatus(s);
}

CardService::Status CardService::authenticateChallengeResponseCredential(ChallengeResponseCredential& credential,
                                                                         crypto::SecureBuffer* value,
                                                                         uint8_t& tries) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->authenticateChallenge(credential.getCardCredentialID(), 0, value, tries));
}

CardService::Status CardService::deAuthenticatePinCredential(PasswordCredential& credential) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->devalidatePIN(credential.getCardCredentialID()));
}

CardService::Status CardService::deAuthenticateBioCredential(BiometricCredential& credential) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->devalidateBiometric(credential.getCardCredentialID()));
}

CardService::Status CardService::deAuthenticateChallengeResponseCredential(ChallengeResponseCredential&) {
    return kOperationNotSupported;
}

CardService::Status CardService::changePinCredential(PasswordCredential& credential, crypto::SecureBuffer* oldValue,
                                                     crypto::SecureBuffer* newValue) {
    if (!card()) return kGeneralError;
    if (oldValue == nullptr || newValue == nullptr) return kWrongParameters;
    if (const Status acceptable = pinAcceptable(credential, oldValue); acceptable != kOk) return acceptable;
    if (const Status acceptable = pinAcceptable(credential, newValue); acceptable != kOk) return acceptable;
    core::ByteBuffer newBlock, oldBlock;
    if (!encodePin(credential, *newValue, newBlock)) return kPinLengthRange;
    if (!encodePin(credential, *oldValue, oldBlock)) return kPinLengthRange;
    const Status s = convertStatus(
        card()->changeReferenceData(credential.getCardCredentialID(), secretOf(oldBlock), secretOf(newBlock)));
    if (s != kOk) return s;
    // The PIN's age starts again only once the card took the new one. The change is the card's
    // answer: a description that cannot be rewritten now is written again later.
    credential.setLastUpdate(core::Time::toLocalTime(core::Time::now()));
    writePinDescription(credential, std::bitset<3>().set(1));
    return kOk;
}

CardService::Status CardService::writePinDescription(PasswordCredential& credential, std::bitset<3> what) {
    uint8_t id = credential.getCredentialID();
    for (const auto& [key, entry] : m_credentials)
        if (entry.get() == &credential) id = key;
    auto pending = m_pendingDescriptions.find(id);
    if (pending != m_pendingDescriptions.end()) what |= pending->second;
    m_writingDescription = true;
    Status s = kGeneralError;
    try {
        s = updateCredentialPinDescription(credential, what);
    } catch (...) {
        s = kGeneralError;
    }
    m_writingDescription = false;
    if (s == kOk)
        m_pendingDescriptions.erase(id);
    else
        m_pendingDescriptions[id] = what;
    return s;
}

void CardService::retryPendingDescriptions() {
    if (m_writingDescription || m_pendingDescriptions.empty()) return;
    const auto pending = m_pendingDescriptions;
    for (const auto& [id, what] : pending) {
        auto found = m_credentials.find(id);
        auto* password = found == m_credentials.end() ? nullptr
                                                      : dynamic_cast<PasswordCredential*>(found->second.get());
        if (password == nullptr) {
            m_pendingDescriptions.erase(id);
            continue;
        }
        writePinDescription(*password, what);
    }
}

CardService::Status CardService::changeBioCredential(BiometricCredential&, Credential::eBioSubType,
                                                     crypto::SecureBuffer*) {
    return kOperationNotSupported;
}

CardService::Status CardService::deleteBioCredential(BiometricCredential&, Credential::eBioSubType) {
    return kOperationNotSupported;
}

CardService::Status CardService::changeKeyCredential(ChallengeResponseCredential&, crypto::SecureBuffer*) {
    return kOperationNotSupported;
}

CardService::Status CardService::unblockPinCredential(PasswordCredential& credential) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->resetRetryCounter(credential.getCardCredentialID(), nullptr));
}

CardService::Status CardService::unblockBioCredential(BiometricCredential& credential) {
    if (!card()) return kGeneralError;
    return convertStatus(card()->resetRetryCounterBiometric(credential.getCardCredentialID(), nullptr));
}

CardService::Status CardService::resetInitPinCredential(PasswordCredential& credential,
                                                        crypto::SecureBuffer* newValue) {
    if (!card() || !m_content) return kGeneralError;
    const auto guid = CardProfileGuidMap.find(core::toUpper(m_content->getProfileGuid()));
    if (guid != CardProfileGuidMap.end() && guid->second == CardProfileGuid::Guid5 &&
        credential.getLabel() == "User PIN") {
        datamodel::CardPath path;
        getGenericApplicationPath(path);
        goToLocation(path, true);
    }
    // Without a value nothing would be reset: never a success.
    if (!hasSecret(newValue)) return kWrongParameters;
    if (!credential.checkSizeRequirement(lengthOf(newValue))) return kPinLengthRange;
    if (!digitsAsFormatNeeds(credential, *newValue)) return kPinValueRefused;
    core::ByteBuffer block;
    if (!encodePin(credential, *newValue, block)) return kGeneralError;
    return convertStatus(card()->resetRetryCounter(credential.getCardCredentialID(), secretOf(block)));
}

CardService::Status CardService::resetInitBiometricCredential(BiometricCredential& credential,
                                                              crypto::SecureBuffer* newValue) {
    if (!card()) return kGeneralError;
    if (!hasSecret(newValue)) return kGeneralError;
    core::ByteBuffer value;
    if (!clearSecret(*newValue, value)) return kGeneralError;
    return convertStatus(card()->resetRetryCounterBiometric(credential.getCardCredentialID(), secretOf(value)));
}

CardService::Status CardService::updateCredentialPinDescription(PasswordCredential&, std::bitset<3>) {
    return kOk;
}

CardStatus CardService::counter(const Credential& credential, uint8_t& tries,
                                const std::vector<CardStatus>& reselectOn) {
    const uint8_t reference = credential.getCardCredentialID();
    const Type type = credential.getSecretType();
    CardStatus s = card()->getCredentialCounter(reference, type, tries);
    const bool reselect = std::find(reselectOn.begin(), reselectOn.end(), s) != reselectOn.end();
    if (s == Card::kNotFound || reselect) {
        if (reselect) selectApplet(true);
        if (credential.isLocal()) goToLocation(credential.getPath(), false);
        s = card()->getCredentialCounter(reference, type, tries);
    }
    return s;
}

CardService::Status CardService::getCredentialCounter(uint8_t id, uint8_t& tries) {
    const auto found = m_credentials.find(id);
    if (found == m_credentials.end() || !found->second) return kWrongParameters;
    if (!card()) return kGeneralError;
    return convertStatus(counter(*found->second, tries,
                                 {Card::kSelectionFailed, Card::kWrongParameters, Card::kWrongVerificationLength}));
}

CardService::Status CardService::credentialInfo(uint8_t id, CredentialInfo& info) {
    const auto found = m_credentials.find(id);
    if (found == m_credentials.end() || !found->second) return kWrongParameters;
    if (!card()) return kOk;
    info.state = 2;
    info.verified = false;
    info.maxUses = CredentialInfo::kUsesUnknown;
    info.remainingUses = CredentialInfo::kUsesUnknown;
    uint8_t tries = CredentialInfo::kNoCounter;
    const CardStatus s = counter(
        *found->second, tries, {Card::kConditionsNotSatisfied, Card::kWrongParameters, Card::kWrongVerificationLength});
    if (s == 0 && tries == CredentialInfo::kNoCounter)
        info.verified = true;
    else if (tries != CredentialInfo::kNoCounter)
        info.remainingTries = tries;
    return convertStatus(s);
}

CardService::Status CardService::getCredentialStatus(uint8_t id, bool& mustChange, bool& initialized) {
    const auto found = m_credentials.find(id);
    if (found == m_credentials.end() || !found->second) return kWrongParameters;
    Credential& credential = *found->second;
    const Type type = credential.getSecretType();
    if (type == Type::Password) {
        auto* p = dynamic_cast<PasswordCredential*>(&credential);
        if (!p) return kGeneralError;
        initialized = p->isInitialized();
        mustChange = p->needToBeChange();
        return kOk;
    }
    if (isBiometric(type)) {
        mustChange = false;
        initialized = true;
        return kOk;
    }
    return kGeneralError;
}

CardService::Status CardService::getCredentialInfo(uint8_t id, CredentialInfo& info, bool pinPad) {
    Status s;
    if (!pinPad) {
        s = credentialInfo(id, info);
    } else {
        const bool padReader = stack() && pcsc2::isPinPad(*stack());
        s = getCredentialCounter(id, info.remainingTries);
        if (padReader && s != kOk) {
            s = credentialInfo(id, info);
            if (info.remainingTries != 0 && info.remainingTries != CredentialInfo::kNoCounter) return kOk;
        }
    }
    if (s != kOk) return s;
    return getCredentialStatus(id, info.mustChange, info.initialized);
}

CardService::Status CardService::getBiometricInfo(std::vector<CredentialBioInfo>&) {
    return kOperationNotSupported;
}

CardService::Status CardService::getPinHistory(Bytes&) {
    return kOperationNotSupported;
}

CardService::Status CardService::getCardStatus(bool& special) {
    special = false;
    return kOk;
}

}  // namespace chipcore::card
