// Login and logout: the credential of each user type, PIN, PIN-pad, context-specific and
// biometric logins, the PIN time-out, and the questions asked before an operation (must a PIN
// be changed, may the PIN pad be used, what the card can do, does a login grant an access).
#include <openssl/crypto.h>

#include <chrono>

#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/pcsc2/PinPad.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"
#include "pkcs11/token/TokenPinPad.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using chipcore::card::CardCapabilities;
using SecretType = dm::Credential::SecretType;

namespace {

bool emptySecret(const Token::Secret& secret) { return !secret || secret->getSize() == 0; }

// The PC/SC disposition that resets the card.
constexpr uint32_t kResetCard = 1;
// A token without a stack: no card to reset (SCARD_E_UNKNOWN_READER).
constexpr uint32_t kNoStack = 0x80100009;

// The credential of virtualId was made up by the card's profile to stand for the card credential
// of id (the same card reference and secret type), and for that one only.
bool emulates(const Token::CredentialMap& map, uint8_t virtualId, uint8_t id) {
    if (virtualId == id) return false;
    const dm::Credential* made = dm::getCredentialFromId(&map, virtualId);
    if (!made || !made->isVirtualCredential()) return false;
    const dm::Credential* target = dm::getEmulatedCredentialFromId(&map, virtualId);
    return target && !target->isVirtualCredential() && target->getCredentialID() == id;
}

}  // namespace

CK_RV verificationResult(Token::Status s) {
    using S = chipcore::card::CardServiceInterface;
    if (s == S::kOk) return CKR_OK;
    if (s == S::kWrongPin) return CKR_PIN_INCORRECT;
    // Refused before anything was sent: a length or characters the PIN's format cannot take.
    if (s == S::kPinLengthRange) return CKR_PIN_LEN_RANGE;
    if (s == S::kPinValueRefused) return CKR_PIN_INVALID;
    if (s == S::kCredentialBlocked) return CKR_PIN_LOCKED;
    return CKR_FUNCTION_FAILED;
}

// The checks of a PIN login on the credential's state, then the verification (under the full
// wrapper when wrapped), whose answer is kept as the credential's state.
CK_RV Token::checkAndVerify(uint8_t id, const chipcore::card::CredentialInfo& info, const Secret& pin, bool wrapped,
                            Status* verified) {
    if (info.mustChange) return CKR_PIN_EXPIRED;
    if (info.remainingTries == 0) return CKR_PIN_LOCKED;
    if (emptySecret(pin)) return CKR_FUNCTION_FAILED;
    uint8_t tries = 0;
    const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
    auto verify = [&] { return cardService->authenticateCredential(id, pin.get(), tries); };
    const Status s = wrapped ? callCardServiceUserMode(verify) : verify();
    keepVerification(id, changes, s, tries);
    if (verified) *verified = s;
    return verificationResult(s);
}

Token::Status Token::stateBeforeVerification(uint8_t id, chipcore::card::CredentialInfo& info) {
    info = chipcore::card::CredentialInfo{};
    uint8_t tries = 0;
    // A known 0 is read again: only the card may say the PIN is blocked without a try.
    if (knownTries(id, tries) && tries != 0) {
        info.remainingTries = tries;
        return cardService->getCredentialStatus(id, info.mustChange, info.initialized);
    }
    const Status s = cardService->getCredentialInfo(id, info, true);
    if (s == Service::kOk) keepTries(id, info.remainingTries);
    return s;
}

dm::Credential* Token::getCredential(uint8_t id) {
    CredentialMap& map = getCredentials(false);
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second.get();
}

dm::Credential* Token::getUserCredential(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const credentialCacheAndState* entry = entryOf(userType);
    return entry ? getCredential(entry->credentialId) : nullptr;
}

int Token::getUserCredentialType(CK_USER_TYPE userType) {
    const dm::Credential* c = getUserCredential(userType);
    return c ? static_cast<int>(c->getSecretType()) : 0;
}

uint8_t Token::getCredentialID(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const credentialCacheAndState* entry = entryOf(userType);
    return entry ? entry->credentialId : 0;
}

bool Token::checkUserPinMustBeChanged() {
    if (gSettings && gSettings->isForcedPINChangeDisabled()) return false;
    const dm::PasswordCredential* pin = dm::getUserPinCredential(&getCredentials(false));
    return pin && pin->needToBeChange();
}

bool Token::checkSOPinMustBeChanged() {
    if (gSettings && gSettings->isForcedPINChangeDisabled()) return false;
    const dm::PasswordCredential* pin = dm::getAdminPinCredential(&getCredentials(false));
    return pin && pin->needToBeChange();
}

bool Token::checkCredentialMustBeChanged(CK_USER_TYPE userType) {
    if (userType == CKU_SO) return checkSOPinMustBeChanged();
    if (userType == CKU_USER) return checkUserPinMustBeChanged();
    return false;
}

void Token::startPinTimer(std::unique_ptr<chipcore::core::Timer>& retired) {
    if (!gSettings || gSettings->getPinTimeout() == 0) return;
    const uint64_t generation = ++m_timerGeneration;
    auto timer = std::make_unique<chipcore::core::Timer>(
        std::chrono::milliseconds(static_cast<int64_t>(gSettings->getPinTimeout()) * 1000),
        [this, generation] { pinTimeout(generation); }, true, gLogger.get());
    // The old timer is stopped and joined by the caller once the token's lock is released.
    retired = std::move(pinTimer);
    pinTimer = std::move(timer);
    pinTimer->start();
}

// On the timer's thread. A timer that was replaced meanwhile does nothing.
void Token::pinTimeout(uint64_t generation) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (generation != m_timerGeneration) return;
    if (credentialCacheAndState* entry = entryOf(CKU_USER)) {
        // The operations and context-specific log-ins begun under the log-in end with it.
        if (entry->loggedIn) {
            ++m_loginSerial;
            ++m_loginGeneration;
        }
        clearEntry(*entry);
    }
    if (ctxManager) {
        ctxManager->removeCredential(readerName, kUserPinLabel);
        // The identifier computed at creation; the card is not asked from this thread.
        if (!cardIdentifier.empty()) ctxManager->removeSsoCredential(readerName, cardIdentifier, kUserPinLabel);
    }
}

CK_RV Token::authenticate(CK_USER_TYPE userType, Secret pin) {
    std::unique_ptr<chipcore::core::Timer> retired;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    chipcore::card::CredentialInfo info;

    if (userType != CKU_SO && userType != CKU_USER) return CKR_GENERAL_ERROR;
    credentialCacheAndState* entry = entryOf(userType);
    if (!entry) return CKR_GENERAL_ERROR;
    clearEntry(*entry);
    const uint8_t id = entry->credentialId;
    bool located = false;
    const Status read = callCardServiceUserMode([&] {
        // The PIN follows: the token's application is selected again in this transaction, whatever
        // the selection claim says (another program may have selected elsewhere).
        const Status l = enterLocation(true);
        if (l != Service::kOk) return l;
        located = true;
        return stateBeforeVerification(id, info);
    });
    // The card has no such credential (6A88): a security officer this token does not have.
    if (userType == CKU_SO && located && read == Service::kNotFound) return CKR_USER_TYPE_INVALID;
    if (read != Service::kOk) return CKR_FUNCTION_FAILED;
    // Read before the PIN goes: a change another process makes after it moves the mark.
    const std::vector<uint8_t> mark = pinMark(id);
    Status verified = Service::kOk;
    if (const CK_RV rv = checkAndVerify(id, info, pin, true, &verified); rv != CKR_OK)
        return userType == CKU_SO && verified == Service::kNotFound ? CKR_USER_TYPE_INVALID : rv;

    if (userType == CKU_USER) {
        m_heldPinMark = mark;
        const dm::PasswordCredential* userPin = dm::getUserPinCredential(&getCredentials(false));
        if (userPin && !pinPad && userPin->getSecretType() == SecretType::Password) publishUserPin(*pin);
        lastVerifiedCredentialId = id;
    } else {
        m_soPinMark = mark;
    }
    entry->secret = std::move(pin);
    entry->loggedIn = true;
    startPinTimer(retired);
    return CKR_OK;
}

// The verification is the session's operation's: held there, never in the token, so that no
// other session's operation ends or uses it.
CK_RV Token::authenticateContext(Session& session, Secret pin) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    chipcore::card::CredentialInfo info;
    Session::ContextLogin& login = session.contextLogin();
    dm::Credential* credential = dm::getCredentialFromId(&getCredentials(false), login.credentialId);
    if (!credential) return CKR_FUNCTION_FAILED;
    const uint8_t id = credential->getCredentialID();
    const Status read = callCardServiceUserMode([&] {
        if (credential->isLocal()) {
            dm::CardPath path;
            dm::SmartCard* card = cardService->getCardObjects();
            bool cardLevel = false;
            if (card) {
                for (auto& c : card->getCredentials())
                    if (c && c->getCredentialID() == id) cardLevel = true;
                if (!cardLevel)
                    for (auto& a : card->getApplications()) {
                        bool holds = false;
                        for (auto& c : a->getCredentials())
                            if (c && c->getCredentialID() == id) holds = true;
                        if (holds) {
                            if (!a->getAid().empty()) path.adfList.push_back(a->getAid());
                            break;
                        }
                    }
            }
            // The PIN follows: its application is selected again in this transaction.
            const Status l = enterDirectory(path, true);
            if (l != Service::kOk) return l;
        }
        return stateBeforeVerification(id, info);
    });
    if (read != Service::kOk) return CKR_FUNCTION_FAILED;
    login.endVerification();
    // Read before the PIN goes: a change another process makes after it moves the mark.
    std::vector<uint8_t> mark = pinMark(id);
    if (const CK_RV rv = checkAndVerify(id, info, pin, true); rv != CKR_OK) return rv;
    login.verifiedId = id;
    login.pin = std::move(pin);
    login.generation = m_loginGeneration;
    login.pinMark = std::move(mark);
    noteContextVerification(session);
    return CKR_OK;
}

void Token::noteContextVerification(Session& session) {
    if (!smStackMgr) return;
    Session::ContextLogin& login = session.contextLogin();
    login.changesAfter = smStackMgr->changes();
    login.othersAfter = smStackMgr->othersSeen();
}

CK_RV Token::reAuthenticate(Session& session, Secret pin) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry || !cardService) return CKR_GENERAL_ERROR;
    clearEntry(*entry);
    // The PIN goes only to the token's application, selected in the same transaction.
    Transaction transaction(smStackMgr.get());
    if (enterLocation(true) != Service::kOk) return CKR_FUNCTION_FAILED;
    chipcore::card::CredentialInfo info;
    if (stateBeforeVerification(entry->credentialId, info) != Service::kOk) return CKR_FUNCTION_FAILED;
    Session::ContextLogin& login = session.contextLogin();
    login.endVerification();
    const std::vector<uint8_t> mark = pinMark(entry->credentialId);
    if (const CK_RV rv = checkAndVerify(entry->credentialId, info, pin, false); rv != CKR_OK) return rv;
    login.verifiedId = entry->credentialId;
    login.pin = std::make_unique<chipcore::crypto::SecureBuffer>(*pin);
    login.generation = m_loginGeneration;
    login.pinMark = mark;
    m_heldPinMark = mark;
    noteContextVerification(session);
    entry->secret = std::move(pin);
    entry->loggedIn = true;
    return CKR_OK;
}

CK_RV Token::authenticateContextPinPad(Session& session) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Session::ContextLogin& login = session.contextLogin();
    login.endVerification();
    const CK_RV rv = authenticatePinPad(CKU_USER);
    const credentialCacheAndState* entry = entryOf(CKU_USER);
    if (rv != CKR_OK || !entry) return rv;
    login.verifiedId = entry->credentialId;
    login.generation = m_loginGeneration;
    return CKR_OK;
}

CK_RV Token::authenticatePinPad(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    m_adminChallenge.reset();
    if (!cardService) return CKR_GENERAL_ERROR;
    // A token that knows no PIN of the user (its card's content could not be read, as a travel
    // document's without its CAN) has nothing the pad could verify: its information shows no
    // user PIN, and the log-in says so as a typed PIN's does.
    if (userType == CKU_USER && !entryOf(CKU_USER)) return CKR_USER_PIN_NOT_INITIALIZED;
    Transaction transaction(smStackMgr.get());
    if (userType != CKU_SO && userType != CKU_USER) return CKR_GENERAL_ERROR;
    credentialCacheAndState* entry = entryOf(userType);
    if (!entry) return CKR_GENERAL_ERROR;
    entry->loggedIn = false;
    const uint8_t id = entry->credentialId;
    const dm::Credential* credential = getCredential(id);
    chipcore::pcsc2::CredentialInfo pad = pinPadCredentialInfo(credential, true);
    const std::vector<uint8_t> apdu = pinPadTemplate(credential, PinPadCommand::Verify);
    chipcore::iso7816::ApduStack& card = *smStackMgr->getStack();
    Pkcs11Settings* settings = gSettings.get();
    // The PIN typed on the pad goes to the token's application.
    if (enterLocation(true) != Service::kOk) return CKR_GENERAL_ERROR;
    if (const CK_RV rv = pinPadPastChannel(id); rv != CKR_OK) return rv;
    // The PIN pad verifies past the reader's count: nothing known of the card holds afterwards.
    smStackMgr->forgetSelection();

    auto succeed = [&] {
        entry->loggedIn = true;
        m_cardAuthenticated.insert(id);
        if (userType == CKU_USER) lastVerifiedCredentialId = id;
    };
    UIManager* ui = ctxManager ? ctxManager->getUIManager() : nullptr;
    if (settings && settings->allowUI() && ui) {
        chipcore::iso7816::KeepTransactionActive keep(card.getCardHandle());
        chipcore::pcsc2::Settings first = pinPadSettings();
        UIManager::PinPadInfo information = [&](uint8_t& triesLeft) -> uint32_t {
            chipcore::card::CredentialInfo state;
            callCardServiceUserMode([&] {
                state = chipcore::card::CredentialInfo{};
                return cardService->getCredentialInfo(id, state, true);
            });
            triesLeft = state.remainingTries;
            return 0;
        };
        UIManager::PinPadVerify verify = [&](uint16_t& sw) -> uint32_t {
            std::vector<uint8_t> response;
            chipcore::pcsc2::Settings once = std::move(first);
            return chipcore::pcsc2::verify(card, apdu, pad, response, sw, once);
        };
        const CK_RV rv = ui->pinPadAuthenticationUI(information, verify);
        if (rv == CKR_OK) succeed();
        return rv;
    }
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    if (chipcore::pcsc2::verify(card, apdu, pad, response, sw, pinPadSettings()) != 0) return CKR_GENERAL_ERROR;
    const CK_RV rv = UIManager::pinPadResult(sw);
    if (rv == CKR_OK) succeed();
    return rv;
}

CK_RV Token::authenticateBio(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_adminChallenge.reset();
    if (userType != CKU_USER) return CKR_GENERAL_ERROR;
    const credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry || !cardService) return CKR_GENERAL_ERROR;
    const dm::Credential* credential = getCredential(entry->credentialId);
    if ((!credential || credential->getSecretType() != SecretType::Fingerprint) && gSettings &&
        !gSettings->useVirtualSlot()) {
        dm::SmartCard* card = cardService->getCardObjects();
        if (card) credential = dm::getFingerBiometricCredential(card->getCredentials());
    }
    if (!credential || credential->getSecretType() != SecretType::Fingerprint) return CKR_GENERAL_ERROR;
    return CKR_USER_NOT_LOGGED_IN;
}

CK_RV Token::popBioAuthentication(const dm::Credential* credential) {
    if (!credential || credential->getSecretType() != SecretType::Fingerprint) return CKR_GENERAL_ERROR;
    return CKR_USER_NOT_LOGGED_IN;
}

CK_RV Token::logout() {
    std::set<uint8_t> authenticated;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        lastVerifiedCredentialId = 0xFF;
        m_adminChallenge.reset();
        // Every session's context-specific log-in and every operation begun under the log-in
        // end with it.
        ++m_loginGeneration;
        ++m_loginSerial;
        // The held PINs go with the login: nothing is presented for a user who logged out.
        for (auto& [type, entry] : loginStates) {
            if (entry.loggedIn) authenticated.insert(entry.credentialId);
            clearEntry(entry);
        }
        authenticated.insert(m_cardAuthenticated.begin(), m_cardAuthenticated.end());
        m_cardAuthenticated.clear();
        std::vector<std::shared_ptr<Pkcs11Object>> queue;
        std::lock_guard<std::recursive_mutex> objectsLock(objectsMutex);
        for (auto it = objects.begin(); it != objects.end();) {
            if (it->second->isPrivate()) {
                queue.push_back(it->second);
                it = objects.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& object : queue) {
            const CK_OBJECT_HANDLE handle = indexToken++;
            if (!objects.count(handle)) objects.emplace(handle, std::move(object));
        }
    }
    removeGlobalCredential(kUserPinLabel);
    // What this application verified on the card ends there too; another process still logged
    // in presents its own PIN again when the card asks for it. The log-out itself holds either
    // way: a card whose authentication could not be ended is given up (the token is made again).
    return endCardAuthentications(authenticated) ? CKR_OK : CKR_DEVICE_ERROR;
}

bool Token::endCardAuthentications(const std::set<uint8_t>& ids) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (ids.empty() || !cardService || !smStackMgr) return true;
    // A challenge given before is not the one the card answers after these commands.
    m_adminChallenge.reset();
    bool reset = false;
    Transaction transaction(smStackMgr.get());
    for (const uint8_t id : ids) {
        // No secret goes with it: the card's place as the selection claim knows it will do.
        const Status s = callCardService([&] {
            const auto& map = cardService->getCredentials();
            const auto found = map.find(id);
            const Status l =
                enterDirectory(found != map.end() && found->second ? found->second->getPath() : dm::CardPath{}, false);
            return l != Service::kOk ? l : cardService->deAuthenticateCredential(id);
        });
        // A card reset under the command lost every authentication already.
        if (s == Service::kOk || s == Service::kCardWasReset) continue;
        // The family has no de-authentication of that kind of credential (an administration
        // key), or the card refused it: the card's security state ends with a reset.
        reset = true;
        if (s != Service::kOperationNotSupported && s != Service::kFunctionNotSupported)
            chipcore::core::Logger::warning(gLogger.get(),
                                            "The card refused to end the authentication of credential %u (0x%08X); "
                                            "the card is reset",
                                            static_cast<unsigned>(id), static_cast<unsigned>(s));
    }
    chipcore::iso7816::ApduStack* stack = smStackMgr->getStack();
    if (!reset) return true;
    // Other programs' connections, and this one's claims, find the card reset; the reader keeps
    // a transaction held around it.
    const uint32_t rv = stack ? stack->reset(kResetCard) : kNoStack;
    if (stack) stack->resetSm();
    smStackMgr->forgetSelection();
    if (rv == 0) return true;
    // Nothing of this token may use the card in that state: its handle goes, resetting the card
    // when the service lets it, and the token is made again at its next use.
    chipcore::iso7816::SCardReader* reader = smStackMgr->getReader();
    const bool dropped = reader && reader->abandonConnection();
    chipcore::core::Logger::error(gLogger.get(),
                                  "The card could not be reset to end an authentication (0x%08X); its connection "
                                  "was given up %s",
                                  static_cast<unsigned>(rv),
                                  dropped ? "with a reset of the card" : "and the card is reset at the next connection");
    return false;
}

CK_RV Token::getCredentialInfo(CK_USER_TYPE, chipcore::card::CredentialInfo& info) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry || !cardService) return CKR_FUNCTION_FAILED;
    const uint8_t id = entry->credentialId;
    const Status s = callCardServiceUserMode([&] {
        const Status l = enterLocation(false);
        if (l != Service::kOk) return l;
        return cardService->getCredentialInfo(id, info, true);
    });
    return s == Service::kOk ? CKR_OK : CKR_FUNCTION_FAILED;
}

Token::Status Token::getCredentialInfo(uint8_t id, chipcore::card::CredentialInfo& info) {
    if (!cardService) return Service::kGeneralError;
    return callCardServiceUserMode([&] { return cardService->getCredentialInfo(id, info, true); });
}

bool Token::isChannelRefused() {
    return smStackMgr && smStackMgr->channelRefused();
}

bool Token::retryRefusedChannel() {
    if (!isChannelRefused()) {
        // A content the card did not give for failed calls is read now, as a refused channel's.
        if (m_contentMissed.exchange(false)) {
            Transaction transaction(smStackMgr.get());
            startAnalyseCardContent();
            invalidateTokenInfo();
            m_contentRead = true;
        }
        return true;
    }
    Transaction transaction(smStackMgr.get());
    if (!smStackMgr->retryRefusedChannel()) return false;
    // A token left empty for the refusal (the card away for a moment then) reads its card now:
    // without it, its PINs would look as if they were not set. Its slot then takes the
    // content (takeContentRead).
    if (m_contentSkipped.exchange(false)) {
        startAnalyseCardContent();
        m_contentRead = true;
    }
    // What the card would not tell without the channel (its PINs' states) is read again.
    invalidateTokenInfo();
    return true;
}

bool Token::isPinPadEnabled() {
    if (!gSettings || !gSettings->isPinPadEnabled() || !pinPad) return false;
    chipcore::iso7816::ApduStack* stack = smStackMgr ? smStackMgr->getStack() : nullptr;
    if (!stack) return true;
    // The pad's command passes by the secure channel: never while one is on. A channel that is
    // required is set up now; when it cannot be, the pad's login answers the channel's error.
    if (!stack->isSmOn() && stack->channelRequired()) {
        Transaction transaction(smStackMgr.get());
        smStackMgr->initStack();
    }
    return !stack->isSmOn();
}

CK_RV Token::pinPadPastChannel(uint8_t id) {
    chipcore::iso7816::ApduStack* stack = smStackMgr ? smStackMgr->getStack() : nullptr;
    if (!stack || !stack->channelRequired()) return CKR_OK;
    // The state read goes through the channel as a typed PIN's log-in would, and fails as it does.
    chipcore::card::CredentialInfo state;
    const Status read = callCardServiceUserMode([&] { return stateBeforeVerification(id, state); });
    if (read != Service::kOk) return CKR_FUNCTION_FAILED;
    // With the channel up the pad cannot be used; without it nothing secret goes to the card.
    return stack->isSmOn() ? CKR_FUNCTION_NOT_SUPPORTED : CKR_FUNCTION_FAILED;
}

bool Token::isBiometricEnabled(bool flag, const dm::Credential* credential) {
    if (!credential || !dm::Credential::isBiometricCredential(credential->getSecretType())) return false;
    if (!gSettings || !gSettings->isBiometricEnabled()) return false;
    CardCapabilities caps;
    if (!readCapabilities(caps) && !caps.flags[CardCapabilities::biometricCapture]) return false;
    const auto* bio = dynamic_cast<const dm::BiometricCredential*>(credential);
    if (!bio || flag) return false;
    for (const auto& entry : bio->getBioInfoList())
        if (static_cast<uint32_t>(entry.bioSubType) != 0xFFFFFFFF) return true;
    return false;
}

bool Token::capabilityFlag(CardCapabilities::Flag flag) {
    CardCapabilities caps;
    return readCapabilities(caps) && caps.flags[flag];
}

bool Token::isReadOnly() {
    CardCapabilities caps;
    if (!readCapabilities(caps) || caps.flags[CardCapabilities::readOnly]) return true;
    return readOnly;
}

// A card whose secure channel is required but not up (a travel document read without its CAN,
// a refused OPACITY channel) takes no command: its generator is not used, and C_GenerateRandom
// answers from the library's, as CKF_RNG tells.
bool Token::isHardwareRandomGenerator() {
    if (!capabilityFlag(CardCapabilities::hardwareRandomGenerator) || isChannelRefused()) return false;
    chipcore::iso7816::ApduStack* stack = smStackMgr ? smStackMgr->getStack() : nullptr;
    return !stack || stack->isSmOn() || !stack->channelRequired();
}
bool Token::isHardwareSeedRandom() { return capabilityFlag(CardCapabilities::hardwareSeedRandom); }
bool Token::isQualifiedECDSASignatureOnCardHash() {
    return capabilityFlag(CardCapabilities::qualifiedECDSASignatureOnCardHash);
}
bool Token::isQualifiedRSASignatureOnCardHash() {
    return capabilityFlag(CardCapabilities::qualifiedRSASignatureOnCardHash);
}
bool Token::isPaddingPerformedOnCardForQualifiedRSASignature() {
    return capabilityFlag(CardCapabilities::paddingPerformedOnCardForQualifiedRSASignature);
}

bool Token::isAcGranted(const dm::AccessCondition& condition) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!cardService) return false;
    CredentialMap& map = cardService->getCredentials();
    const bool virtualSlots = gSettings && gSettings->useVirtualSlot();
    for (const auto& [type, entry] : loginStates) {
        if (!entry.loggedIn) continue;
        if (entry.credentialId == condition.credentialID) return true;
        if (virtualSlots) {
            // A slot logged in with a PIN that stands for a card credential has verified that one.
            if (emulates(map, entry.credentialId, condition.credentialID)) return true;
            const uint8_t ac = condition.acByte;
            const uint8_t kind = (ac == 0x00 || ac == 0xFF) ? 0 : (ac & 0x0F);
            if (kind == 2 || kind == 5 || kind == 8 || kind == 10) {
                auto it = map.find(entry.credentialId);
                if (it != map.end() && it->second && it->second->getSecretType() == SecretType::Fingerprint)
                    return true;
            }
        } else {
            uint8_t emulated = 0;
            if (map.count(condition.credentialID))
                if (const dm::Credential* e = dm::getEmulatedCredentialFromId(&map, condition.credentialID))
                    emulated = e->getCredentialID();
            if (entry.credentialId == emulated) return true;
        }
    }
    return false;
}

dm::Credential* Token::getConditionCredential(uint8_t id) {
    if (dm::Credential* own = getCredential(id)) return own;
    if (!gSettings || !gSettings->useVirtualSlot() || !cardService) return nullptr;
    const CredentialMap& all = cardService->getCredentials();
    for (auto& [slotId, credential] : getCredentials(false))
        if (credential && emulates(all, slotId, id)) return credential.get();
    return nullptr;
}

bool Token::getUserRoleCredentialID(uint8_t& pinId, uint8_t& bioId) {
    pinId = 0;
    bioId = 0;
    if (!cardService) return false;
    CredentialMap& map = cardService->getCredentials();
    bool anyUserPin = false;
    for (const auto& [id, c] : map) {
        if (c && c->getSecretPurpose() == dm::Credential::SecretPurpose::UserPin &&
            c->getSecretType() == SecretType::Password) {
            anyUserPin = true;
            pinId = dynamic_cast<const dm::PasswordCredential*>(c.get()) ? id : 0;
            break;
        }
    }
    if (!anyUserPin) {
        const dm::Credential* sig = dm::getSignaturePinCredential(&map);
        pinId = sig ? sig->getCredentialID() : 0;
    }
    dm::Application* generic = cardService->getGenericApplication();
    if (generic && generic->getCredObjectCreationPolicy() == dm::credentialObjectCreationPolicy::FingerprintAsUser) {
        for (const auto& [id, c] : map) {
            if (c && c->getSecretPurpose() == dm::Credential::SecretPurpose::UserPin &&
                c->getSecretType() == SecretType::Fingerprint) {
                bioId = dynamic_cast<const dm::BiometricCredential*>(c.get()) ? id : 0;
                break;
            }
        }
    }
    if (bioId != 0 && pinId == 0) {
        pinId = bioId;
        bioId = 0;
    }
    if (pinId != 0 && (mainCredentialId == 0 || mainCredentialId == pinId)) return true;
    return bioId != 0 && bioId == mainCredentialId;
}

}  // namespace corvex::pkcs11
