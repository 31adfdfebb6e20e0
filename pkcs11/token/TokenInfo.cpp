// Token information: CK_TOKEN_INFO (its fields that do not change are read once per token),
// the mechanism table, the virtual slots a card offers, the applet versions and the platform
// information of the card manager.
#include <algorithm>
#include <cstring>

#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/records/PanInfo.h"
#include "chipcore/iso7816/tlv/Aid.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using chipcore::card::CardCapabilities;
using Purpose = dm::Credential::SecretPurpose;
using SecretType = dm::Credential::SecretType;

namespace {

void copyField(CK_UTF8CHAR* field, std::size_t size, const std::string& text) {
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

std::string serialText(const std::vector<uint8_t>& bytes, uint32_t format) {
    std::string h = chipcore::core::hexToString(bytes);
    auto last16 = [](const std::string& s) { return s.size() <= 16 ? s : s.substr(s.size() - 16); };
    switch (format) {
        case 1: {
            chipcore::iso7816::PANInfo pan;
            pan.init(bytes);
            const std::vector<uint8_t> serial = pan.getSerialNumber();
            if (!serial.empty()) h = chipcore::core::hexToString(serial);
            return last16(h);
        }
        case 2:
            return last16(h);
        case 3:
            return h.substr(0, 16);
        default:
            return {};
    }
}

dm::Credential* byPurpose(const Token::CredentialMap& map, Purpose purpose) {
    for (const auto& [id, c] : map)
        if (c && c->getSecretPurpose() == purpose) return c.get();
    return nullptr;
}

// Mechanisms left out when deprecated algorithms are disabled.
bool isDeprecated(CK_MECHANISM_TYPE t) {
    if ((t >= 3 && t <= 8) || t == 12 || t == 14 || t == 18) return true;
    if ((t >= 0x100 && t <= 0x105) || t == 0x110 || t == 0x111) return true;
    if ((t >= 0x120 && t <= 0x125) || t == 0x130 || t == 0x150 || t == 0x151) return true;
    if ((t >= 0x210 && t <= 0x212) || t == 0x1042 || t == 0x1100 || t == 0x1101) return true;
    return false;
}

// RSA mechanisms whose minimum key size is raised to 2048.
bool isStrengthenedRsa(CK_MECHANISM_TYPE t) {
    return t <= 2 || (t >= 9 && t <= 11) || t == 13 || (t >= 0x40 && t <= 0x47) || (t >= 0x60 && t <= 0x67);
}

}  // namespace

void Token::invalidateTokenInfo() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_staticInfo.reset();
    // A changed, unblocked or initialised PIN has a new state: it is read again.
    credentialInfos.clear();
    takeServiceCredentialStates();
}

// The slot's copies of the PINs take the state the card service keeps of them (the time of the
// last change), so the must-be-changed checks see what the card now holds. In place: callers
// may hold a copy's address.
void Token::takeServiceCredentialStates() {
    if (!cardService || slotCredentials.empty()) return;
    const CredentialMap& service = cardService->getCredentials();
    for (auto& [id, copy] : slotCredentials) {
        const auto found = service.find(id);
        if (found == service.end() || !copy) continue;
        const auto* from = dynamic_cast<const dm::PasswordCredential*>(found->second.get());
        auto* to = dynamic_cast<dm::PasswordCredential*>(copy.get());
        if (from && to && from != to) *to = *from;
    }
}

bool Token::readCapabilities(CardCapabilities& caps) {
    caps = CardCapabilities{};
    if (!cardService) return false;
    if (m_staticInfo && m_staticInfo->capabilitiesRead) {
        caps = m_staticInfo->capabilities;
        return true;
    }
    return cardService->getCardCapabilities(caps) == Service::kOk;
}

// Label to capabilities: what stays the same while the card is in the reader.
std::unique_ptr<Token::StaticInfo> Token::readStaticInfo(CK_RV& rv) {
    rv = CKR_OK;
    auto s = std::make_unique<StaticInfo>();
    CK_TOKEN_INFO& info = s->info;
    std::memset(info.label, ' ', sizeof info.label);
    std::memset(info.manufacturerID, ' ', sizeof info.manufacturerID);
    std::memset(info.model, ' ', sizeof info.model);
    std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
    Pkcs11Settings* settings = gSettings.get();

    std::string text;
    Status st = cardService->getTokenLabel(text);
    if (st == Service::kSecureMessagingObjects) {
        rv = CKR_FUNCTION_FAILED;
        return s;
    }
    if (st == Service::kOk)
        copyField(info.label, sizeof info.label, chipcore::core::wstring_to_utf8(chipcore::core::toWString(text)));

    text.clear();
    if (cardService->getManufacturerID(text) != Service::kOk || text.empty()) text = "Varnel";
    copyField(info.manufacturerID, sizeof info.manufacturerID, text);

    text.clear();
    st = cardService->getCardModel(text);
    if (st == Service::kSecureMessagingObjects) {
        rv = CKR_FUNCTION_FAILED;
        return s;
    }
    if (st == Service::kOk) copyField(info.model, sizeof info.model, text);

    std::vector<uint8_t> serial;
    auto format = chipcore::card::SerialNumberFormatType::Default;
    const auto origin = static_cast<chipcore::card::SerialNumberOrigin>(
        settings ? static_cast<uint32_t>(settings->getSerialNumberOrigin()) : 0);
    st = cardService->getSerialNumber(serial, format, origin);
    const uint32_t cardFormat = static_cast<uint32_t>(format);
    if (st == Service::kSecureMessagingObjects) {
        rv = CKR_FUNCTION_FAILED;
        return s;
    }
    if (st == Service::kOk && !serial.empty()) {
        const uint32_t configured = settings ? static_cast<uint32_t>(settings->getSerialNumberFormat()) : 0;
        copyField(info.serialNumber, sizeof info.serialNumber, serialText(serial, configured ? configured : cardFormat));
    }

    uint32_t version = 0;
    st = cardService->getAppletVersion(version);
    if (st == Service::kSecureMessagingObjects) {
        rv = CKR_FUNCTION_FAILED;
        return s;
    }
    if (st == Service::kOk) {
        info.hardwareVersion.major = static_cast<CK_BYTE>(version / 100);
        info.hardwareVersion.minor = static_cast<CK_BYTE>(version % 100);
    }

    info.ulTotalPrivateMemory = info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info.ulTotalPublicMemory = info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    if (settings && settings->isGetFreeMemoryEnabled()) {
        uint32_t total = 0, freeMemory = 0;
        st = cardService->getMemoryInfo(total, freeMemory);
        if (st == Service::kOk) {
            info.ulTotalPrivateMemory = total;
            info.ulFreePrivateMemory = freeMemory;
            info.ulTotalPublicMemory = total;
            info.ulFreePublicMemory = 0;
        } else if (st == Service::kSecureMessagingObjects) {
            rv = CKR_FUNCTION_FAILED;
            return s;
        }
    }

    std::memcpy(info.utcTime, "0000000000000000", sizeof info.utcTime);
    std::vector<uint8_t> lastUpdate;
    if (cardService->getLastUpdate(lastUpdate, false) == Service::kOk && !lastUpdate.empty())
        std::memcpy(info.utcTime, lastUpdate.data(), std::min<std::size_t>(14, lastUpdate.size()));

    s->capabilitiesRead = cardService->getCardCapabilities(s->capabilities) == Service::kOk;
    return s;
}

Token::Status Token::tokenLocation() {
    if (adfPath.adfList.empty() && adfPath.id == 0) return Service::kOk;
    return cardService->goToLocation(adfPath, true);
}

Token::Status Token::enterLocation(bool again) {
    const std::vector<uint8_t> place = SmApduStackMgr::placeOf(adfPath);
    if (place.empty() || !smStackMgr) return tokenLocation();
    if (!again && smStackMgr->atPlace(place)) return Service::kOk;
    const Status l = tokenLocation();
    if (l == Service::kOk) smStackMgr->markSelection(place);
    return l;
}

Token::Status Token::enterDirectory(const dm::CardPath& path, bool again) {
    const std::vector<uint8_t> place = SmApduStackMgr::placeOf(path);
    if (!place.empty() && place == SmApduStackMgr::placeOf(adfPath)) return enterLocation(again);
    return cardService->goToLocation(path, true);
}

// The key of a credential's counter in the selection claim: its kind of secret and its card
// reference (what a status read names); none for a credential the service does not have.
bool Token::counterKey(uint8_t id, uint16_t& key) {
    if (!cardService || !smStackMgr) return false;
    auto& map = cardService->getCredentials();
    const auto found = map.find(id);
    if (found == map.end() || !found->second) return false;
    key = static_cast<uint16_t>((static_cast<uint16_t>(found->second->getSecretType()) << 8) |
                                found->second->getCardCredentialID());
    return true;
}

bool Token::knownTries(uint8_t id, uint8_t& tries) {
    uint16_t key = 0;
    return counterKey(id, key) && smStackMgr->knownCounter(key, tries);
}

void Token::keepTries(uint8_t id, uint8_t tries) {
    if (tries != chipcore::card::CredentialInfo::kNoCounter) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        uint8_t& highest = m_highestTries[id];
        highest = std::max(highest, tries);
    }
    uint16_t key = 0;
    if (counterKey(id, key)) smStackMgr->keepCounter(key, tries);
}

void Token::notePinAnswer(uint8_t id, Status status) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (status == Service::kWrongPin || status == Service::kCredentialBlocked)
        m_wrongPinSinceSuccess.insert(id);
    else if (status == Service::kOk)
        m_wrongPinSinceSuccess.erase(id);
    // The card took the secret: it may hold the credential as verified until the log-out.
    if (status == Service::kOk) m_cardAuthenticated.insert(id);
}

void Token::keepVerification(uint8_t id, uint64_t changes, Status status, uint8_t tries) {
    // The card has been asked to verify something: a challenge given before is no longer the
    // one C_InitToken may answer.
    m_adminChallenge.reset();
    notePinAnswer(id, status);
    uint16_t key = 0;
    if (!smStackMgr) return;
    if (!counterKey(id, key)) {
        smStackMgr->forgetSelection();
        return;
    }
    // The card answered: its answer is the credential's state.
    const bool answered = status == Service::kOk || status == Service::kWrongPin || status == Service::kCredentialBlocked;
    smStackMgr->verificationAnswered(key, answered, tries, changes);
}

void Token::forgetCounter(uint8_t id, uint64_t changes) {
    uint16_t key = 0;
    if (!smStackMgr) return;
    if (!counterKey(id, key)) {
        smStackMgr->forgetSelection();
        return;
    }
    smStackMgr->verificationAnswered(key, false, 0, changes);
}

Token::Status Token::pinLocation(uint8_t id) {
    if (!cardService) return Service::kGeneralError;
    auto& map = cardService->getCredentials();
    const auto found = map.find(id);
    return pinDirectory(found != map.end() && found->second ? found->second->getPath() : dm::CardPath{});
}

Token::Status Token::pinDirectory(const dm::CardPath& path) {
    if (SmApduStackMgr::placeOf(path).empty()) return enterLocation(true);
    return enterDirectory(path, true);
}

// The status of credential id: the try counter only when an earlier full read can be reused.
Token::Status Token::readCredentialStatus(uint8_t id, bool location, chipcore::card::CredentialInfo& out,
                                          credentialInfo& entry, bool kept) {
    auto known = credentialInfos.find(id);
    const bool reuse = known != credentialInfos.end() && known->second.status != 3;
    // A verified credential comes back without a counter: unknown, not 0 (locked).
    out = chipcore::card::CredentialInfo{};
    out.remainingTries = chipcore::card::CredentialInfo::kNoCounter;
    uint8_t tries = 0;
    // The log-in reads the credential's state itself before its PIN goes: the counter known
    // under the claim, or none, with the state of the earlier full read.
    // A credential refused since its last success may have been blocked meanwhile (a change with
    // a wrong current PIN, the claim given up since): without a known counter it is read.
    if (kept && reuse) {
        const bool counted = knownTries(id, tries);
        if (counted || !m_wrongPinSinceSuccess.count(id)) {
            if (counted) out.remainingTries = tries;
            entry = known->second;
            return Service::kOk;
        }
    }
    // A caller that takes known counters may have skipped the location step a read relies on.
    if (kept) location = true;
    const Status st = callCardServiceUserMode([&] {
        // The counters need the token's application selected: not again when it still is.
        if (location) {
            const Status l = enterLocation(false);
            if (l != Service::kOk) return l;
        }
        out = chipcore::card::CredentialInfo{};
        out.remainingTries = chipcore::card::CredentialInfo::kNoCounter;
        return cardService->getCredentialInfo(id, out, reuse);
    });
    if (st != Service::kOk) return st;
    keepTries(id, out.remainingTries);
    if (reuse) {
        entry = known->second;
    } else {
        entry = {out.mustChange, out.initialized, out.maxTries, static_cast<int32_t>(out.state)};
        credentialInfos[id] = entry;
    }
    return st;
}

bool Token::modelHasPin(uint8_t id) {
    bool mustChange = false, initialized = false;
    return cardService && cardService->getCredentialStatus(id, mustChange, initialized) == Service::kOk && initialized;
}

CK_RV Token::getTokenInfo(CK_TOKEN_INFO* info) { return fillTokenInfo(info, false); }

CK_RV Token::getTokenInfoForLogin(CK_TOKEN_INFO* info) { return fillTokenInfo(info, true); }

CK_RV Token::fillTokenInfo(CK_TOKEN_INFO* info, bool kept) {
    if (!info) return CKR_ARGUMENTS_BAD;
    std::memset(info, 0, sizeof *info);
    std::memset(info->label, ' ', sizeof info->label);
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memset(info->model, ' ', sizeof info->model);
    std::memset(info->serialNumber, ' ', sizeof info->serialNumber);
    // A state that could not be read because a call on the card failed (the card went, though the
    // service may not have said so yet) says nothing of the PINs: the token answers as gone. A
    // connection already seen without its card sends nothing, so no call fails on it.
    chipcore::iso7816::SCardReader* cardReader = smStackMgr ? smStackMgr->getReader() : nullptr;
    const uint64_t failures = cardReader ? cardReader->handleFailures() : 0;
    auto cardWent = [&] {
        return cardReader && (cardReader->handleFailures() != failures || cardReader->cardRemoved());
    };
    Transaction transaction(smStackMgr.get());
    if (!cardService) return CKR_OK;
    Pkcs11Settings* settings = gSettings.get();

    if (!m_staticInfo) {
        CK_RV rv = CKR_OK;
        std::unique_ptr<StaticInfo> read = readStaticInfo(rv);
        if (rv != CKR_OK) {
            *info = read->info;
            return rv;
        }
        m_staticInfo = std::move(read);
    }
    *info = m_staticInfo->info;
    // C_GenerateRandom answers on every token: from the card's generator where it has one, else
    // from the library's own (OpenSSL's CSPRNG).
    if (!m_staticInfo->capabilitiesRead) {
        info->flags = CKF_WRITE_PROTECTED | CKF_RNG;
        return CKR_OK;
    }
    const CardCapabilities& caps = m_staticInfo->capabilities;
    info->flags |= CKF_RNG;
    if (caps.flags[CardCapabilities::tokenInitialized]) info->flags |= CKF_TOKEN_INITIALIZED;
    if (caps.flags[CardCapabilities::readOnly] || readOnly) info->flags |= CKF_WRITE_PROTECTED;
    if (caps.flags[CardCapabilities::loginRequired]) info->flags |= CKF_LOGIN_REQUIRED;

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CredentialMap& map = getCredentials(false);
    if (map.empty()) {
        if (cardWent() || m_contentMissed) return CKR_DEVICE_REMOVED;
        // Left empty because its card refused the secure channel, or its code was not given: the
        // card has its PIN all the same, and the log-in sets the channel up to read the rest.
        if (m_contentSkipped && (isChannelRefused() || channelNotSetUp()))
            info->flags |= CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
        return CKR_OK;
    }
    // A credential list read after the token was described (its first read missed): the log-in
    // states follow it.
    if (!entryOf(CKU_USER)) initCredentials();
    if (loginStates.empty()) return CKR_FUNCTION_FAILED;

    dm::Credential* first = nullptr;
    if (mainCredentialId != 0) {
        auto it = map.find(mainCredentialId);
        if (it != map.end()) first = it->second.get();
    } else {
        first = byPurpose(map, Purpose::UserPin);
    }
    const bool foundFirst = first != nullptr;
    if (!first) first = byPurpose(map, Purpose::SignaturePin);
    const bool signaturePukRule = !foundFirst || (first && first->getSecretPurpose() == Purpose::SignaturePin);

    dm::Credential* user = nullptr;
    if (const credentialCacheAndState* entry = entryOf(CKU_USER)) {
        auto it = map.find(entry->credentialId);
        if (it != map.end()) user = it->second.get();
    } else {
        user = first;
    }
    if (user) {
        const auto* password = dynamic_cast<const dm::PasswordCredential*>(user);
        if (password) {
            info->ulMinPinLen = password->minSize();
            info->ulMaxPinLen = password->maxSize();
        } else {
            info->ulMinPinLen = info->ulMaxPinLen = CK_UNAVAILABLE_INFORMATION;
        }
        chipcore::card::CredentialInfo state;
        credentialInfo entry;
        if (readCredentialStatus(user->getCredentialID(), true, state, entry, kept) == Service::kOk) {
            bool indication = false;
            if (pinChangeCheckPending) {
                if (settings && settings->eBadgeFeaturesEnabled()) {
                    bool special = false;
                    if (cardService->getCardStatus(special) == Service::kOk) indication = special;
                } else {
                    indication = entry.status == 3;
                }
                if (!indication) pinChangeCheckPending = false;
            }
            const bool forcedChangeDisabled = settings && settings->isForcedPINChangeDisabled();
            if (!forcedChangeDisabled && (entry.mustBeChanged || indication)) info->flags |= CKF_USER_PIN_TO_BE_CHANGED;
            if (entry.initialized) info->flags |= CKF_USER_PIN_INITIALIZED;
            const uint8_t r = state.remainingTries;
            const uint8_t m = entry.maxTries;
            if (r == 0) info->flags |= CKF_USER_PIN_LOCKED;
            if (r == 1) info->flags |= CKF_USER_PIN_FINAL_TRY;
            if ((r != 0 && m > r && r != chipcore::card::CredentialInfo::kNoCounter) ||
                m_wrongPinSinceSuccess.count(user->getCredentialID()))
                info->flags |= CKF_USER_PIN_COUNT_LOW;
        } else if (cardWent()) {
            return CKR_DEVICE_REMOVED;
        } else if (modelHasPin(user->getCredentialID())) {
            // The card did not give the state (its secure channel not set up, a card that answered
            // in error): the PIN is there as the card's content has it, its tries unknown.
            info->flags |= CKF_USER_PIN_INITIALIZED;
        }
        const bool pinPadOn = settings && settings->isPinPadEnabled() && pinPad;
        const bool biometric = dm::Credential::isBiometricCredential(user->getSecretType());
        const bool sso = !pinPad && user->getSecretType() == SecretType::Password && settings &&
                         settings->isSSOEnabled() && isGlobalCredentialSet(kUserPinLabel);
        if (pinPadOn || biometric || sso) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    }

    dm::Credential* admin = signaturePukRule ? byPurpose(map, Purpose::SignaturePuk) : nullptr;
    if (!admin) admin = dm::getAdminPinCredential(&map);
    if (!admin) return CKR_OK;
    chipcore::card::CredentialInfo state;
    credentialInfo entry;
    if (readCredentialStatus(admin->getCredentialID(), false, state, entry, kept) == Service::kOk) {
        if (entry.mustBeChanged) info->flags |= CKF_SO_PIN_TO_BE_CHANGED;
        const uint8_t r = state.remainingTries;
        if (r == 0) info->flags |= CKF_SO_PIN_LOCKED;
        if (r == 1) info->flags |= CKF_SO_PIN_FINAL_TRY;
        if ((r != 0 && entry.maxTries > r && r != chipcore::card::CredentialInfo::kNoCounter) ||
            m_wrongPinSinceSuccess.count(admin->getCredentialID()))
            info->flags |= CKF_SO_PIN_COUNT_LOW;
    } else if (cardWent()) {
        return CKR_DEVICE_REMOVED;
    }
    if (settings && settings->isPinPadEnabled() && pinPad) info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    return CKR_OK;
}

namespace {

bool sameMechanisms(const chipcore::card::CardServiceInterface::MechanismMap& a,
                    const chipcore::card::CardServiceInterface::MechanismMap& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.minKeySize == y.second.minKeySize &&
               x.second.maxKeySize == y.second.maxKeySize &&
               x.second.mechanismCapabilities == y.second.mechanismCapabilities;
    });
}

}  // namespace

std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> Token::getMechanisms() {
    Pkcs11Settings* settings = gSettings.get();
    const bool deprecatedOff = settings && settings->disableDeprecatedCryptographicAlgorithms();
    std::lock_guard<std::mutex> lock(m_mechanismsMutex);
    static const chipcore::card::CardServiceInterface::MechanismMap none;
    const auto& card = cardService ? cardService->getCryptoMechanisms() : none;
    if (m_mechanisms.made && m_mechanisms.deprecatedOff == deprecatedOff && sameMechanisms(m_mechanisms.card, card))
        return m_mechanisms.list;
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> map = toPkcs11Mechanisms(card);
    for (const auto& [type, info] : softMechanismlist) map.emplace(type, info);
    for (const auto& [type, info] : softMechanismlist) map[type].flags |= info.flags;
    if (deprecatedOff) {
        for (auto it = map.begin(); it != map.end();) {
            if (isDeprecated(it->first)) {
                it = map.erase(it);
                continue;
            }
            if (isStrengthenedRsa(it->first) && it->second.ulMinKeySize <= 2048) it->second.ulMinKeySize = 2048;
            ++it;
        }
    }
    m_mechanisms = {true, deprecatedOff, card, map};
    return map;
}

std::vector<CK_MECHANISM_TYPE> Token::getMechanismTypes() {
    std::vector<CK_MECHANISM_TYPE> types;
    for (const auto& [type, info] : getMechanisms()) types.push_back(type);
    return types;
}

std::vector<slotDescription> Token::getSlotDescription() {
    std::vector<slotDescription> out;
    Pkcs11Settings* settings = gSettings.get();
    const bool captureRule = settings ? settings->isBiometricDisabledWhenCaptureNotAvailable() : true;
    dm::SmartCard* card = cardService ? cardService->getCardObjects() : nullptr;
    if (!card || card->getApplications().empty()) return out;
    auto counts = [&](const dm::Credential& c) {
        const Purpose p = c.getSecretPurpose();
        if (p != Purpose::UserPin && p != Purpose::SignaturePin && p != Purpose::DigitalSignaturePin) return false;
        if (c.getSecretType() == SecretType::Password) return true;
        return dm::Credential::isBiometricCredential(c.getSecretType()) && isBiometricEnabled(captureRule, &c);
    };
    auto describe = [&](dm::Application& a, const dm::Credential& c) {
        out.push_back({a.getName(), c.getLabel(), c.getCredentialID(), a.getAid(), a.getPath()});
    };
    dm::Application& firstApplication = *card->getApplications().front();
    for (auto& c : card->getCredentials())
        if (c && counts(*c)) describe(firstApplication, *c);
    for (auto& a : card->getApplications())
        if (a)
            for (auto& c : a->getCredentials())
                if (c && counts(*c)) describe(*a, *c);
    return out;
}

CK_RV Token::getVersion(CK_VERSION* version, CK_BYTE* commercial, CK_ULONG* commercialLength, CK_BYTE* internal,
                        CK_ULONG* internalLength) {
    if (!cardService) return CKR_FUNCTION_FAILED;
    CK_RV rv = CKR_OK;
    // What the card gives is written; what it does not have is 0.0 or length 0. A card that has
    // none of what was asked answers the card service's refusal.
    bool given = false;
    Status refusal = Service::kOk;
    auto answered = [&](Status s) {
        if (s == Service::kOk)
            given = true;
        else if (refusal == Service::kOk)
            refusal = s;
        return s == Service::kOk;
    };
    uint32_t value = 0;
    if (version) {
        *version = CK_VERSION{0, 0};
        if (answered(cardService->getAppletVersion(value))) {
            version->major = static_cast<CK_BYTE>(value / 100);
            version->minor = static_cast<CK_BYTE>(value % 100);
        }
    }
    auto give = [&rv](const std::vector<uint8_t>& bytes, CK_BYTE* out, CK_ULONG* length) {
        if (out && *length >= bytes.size())
            std::copy(bytes.begin(), bytes.end(), out);
        else
            rv = CKR_BUFFER_TOO_SMALL;
        *length = bytes.size();
    };
    std::vector<uint8_t> bytes;
    if (commercialLength) {
        if (answered(cardService->getAppletCommencialVersion(bytes)))
            give(bytes, commercial, commercialLength);
        else
            *commercialLength = 0;
    }
    bytes.clear();
    if (internalLength) {
        if (answered(cardService->getAppletInternalVersion(bytes)))
            give(bytes, internal, internalLength);
        else
            *internalLength = 0;
    }
    if (!given && refusal != Service::kOk)
        return refusal == Service::kOperationNotSupported || refusal == Service::kFunctionNotSupported
                   ? CKR_FUNCTION_NOT_SUPPORTED
                   : CKR_FUNCTION_FAILED;
    return rv;
}

CK_RV Token::getPlatformInfo(CK_BYTE* cplc, CK_ULONG* cplcLength, CK_BYTE* cid, CK_ULONG* cidLength, CK_BYTE* version,
                             CK_ULONG* versionLength) {
    if (!cardService) return CKR_FUNCTION_FAILED;
    Transaction transaction(smStackMgr.get());
    Status st = cardService->selectApplet(chipcore::iso7816::CARD_MANAGER_AID, true);
    if (st == Service::kNotFound) st = cardService->selectApplet(chipcore::iso7816::LEGACY_CARD_MANAGER_AID, true);
    if (st != Service::kOk) {
        cardService->selectApplet(false);
        return CKR_FUNCTION_FAILED;
    }
    CK_RV rv = CKR_OK;
    if (cplcLength || cidLength || versionLength) {
        std::vector<uint8_t> a, b, c;
        if (cardService->getPlatformInfo(a, b, c) != Service::kOk) {
            cardService->selectApplet(false);
            return CKR_FUNCTION_FAILED;
        }
        // A value that does not fit is reported, never cut short.
        auto give = [&rv](const std::vector<uint8_t>& bytes, CK_BYTE* out, CK_ULONG* length) {
            if (!length) return;
            if (out) {
                if (*length < bytes.size())
                    rv = CKR_BUFFER_TOO_SMALL;
                else
                    std::copy(bytes.begin(), bytes.end(), out);
            }
            *length = bytes.size();
        };
        give(a, cplc, cplcLength);
        give(b, cid, cidLength);
        give(c, version, versionLength);
    }
    cardService->selectApplet(false);
    return rv;
}

}  // namespace corvex::pkcs11
