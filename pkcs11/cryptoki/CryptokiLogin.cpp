// Token administration and log-in: where a PIN comes from (the caller, the PIN pad, a dialog or
// the single-sign-on cache), then the token, which verifies it with the card. Nothing is granted
// without a verification: a call that would verify nothing answers CKR_ARGUMENTS_BAD, an empty
// dialog entry CKR_FUNCTION_CANCELED. The secrets handed in are erased when these return.
#include <cstring>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

namespace {

constexpr int kPasswordType = 0;
constexpr int kFingerprintType = 1;

bool hasSecret(const Secret& secret) { return secret && secret->getSize() > 0; }

const char* credentialWord(CK_USER_TYPE userType) { return userType == CKU_USER ? "PIN" : "SOPIN"; }

bool dialogsAllowed() { return gSettings && gSettings->allowUI(); }

// The 32-byte label of C_InitToken: the caller's bytes up to a zero byte, blank-padded.
std::string initTokenLabel(const CK_UTF8CHAR* pLabel) {
    std::string label(32, ' ');
    if (pLabel == nullptr) return label;
    for (size_t i = 0; i < 32 && pLabel[i] != 0; ++i) label[i] = static_cast<char>(pLabel[i]);
    return label;
}

}  // namespace

void Cryptoki::pinFailureEvent(CK_RV rv, CK_USER_TYPE userType, EngineToken& token) {
    if (rv != CKR_PIN_INCORRECT && rv != CKR_PIN_LOCKED) return;
    CK_TOKEN_INFO info{};
    if (token.getTokenInfo(&info) != CKR_OK) {
        std::memset(info.label, ' ', sizeof info.label);
        std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
    }
    authenticationFailureEvent(rv, credentialWord(userType), info);
}

CK_RV Cryptoki::initToken(CK_SLOT_ID slotID, Secret soPin, CK_UTF8CHAR_PTR pLabel) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    if (const CK_RV rv = checkSlot(*managers().slots, slotID, use); rv != CKR_OK) return rv;
    EngineToken* token = engineToken(use);
    if (token == nullptr) return operationNotBuilt();
    // A card that went during the re-initialisation answers as gone.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        CK_TOKEN_INFO info{};
        if (token->getTokenInfo(&info) == CKR_OK && (info.flags & CKF_WRITE_PROTECTED))
            return CKR_TOKEN_WRITE_PROTECTED;
        // A key's response is no SO PIN: the PIN's state does not stop it.
        if (!token->initialisesUnderAdminKey(soPin) && token->checkSOPinMustBeChanged()) return CKR_PIN_EXPIRED;
        return token->initToken(std::move(soPin), initTokenLabel(pLabel));
    }());
}

CK_RV Cryptoki::initPIN(CK_SESSION_HANDLE hSession, Secret pin) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(m, hSession, use, token); rv != CKR_OK) return rv;
    // A card that went while the new PIN was set (typed, on the PIN pad or in the dialog) answers
    // as gone; a PIN pad's own answer (a refusal, a time-out) stays.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        if (token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        if (use.session->getState(use.token.get()) != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
        const int type = token->getUserCredentialType(CKU_USER);
        if (hasSecret(pin)) return type == kPasswordType ? token->initPin(std::move(pin)) : CKR_GENERAL_ERROR;
        if (type != kPasswordType) return CKR_ARGUMENTS_BAD;
        if (token->isPinPadEnabled()) return token->initPinPinPad();
        if (!dialogsAllowed() || !m.ui) return CKR_ARGUMENTS_BAD;
        UIManager::Secret entered;
        const CK_RV shown = m.ui->pinInitUI(token->getCredential(token->getCredentialID(CKU_USER)), entered);
        if (shown != CKR_OK) return shown;
        Secret newPin = secretOf(entered);
        if (!newPin) return CKR_FUNCTION_CANCELED;
        return token->initPin(std::move(newPin));
    }());
}

CK_RV Cryptoki::setPIN(CK_SESSION_HANDLE hSession, Secret oldPin, Secret newPin) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(m, hSession, use, token); rv != CKR_OK) return rv;
    // A card that went during the change (typed, on the PIN pad or in the dialog) answers as
    // gone; a PIN pad's own answer (a refusal, a time-out) stays.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        CK_USER_TYPE userType;
        switch (use.session->getState(use.token.get())) {
            case CKS_RW_PUBLIC_SESSION:
            case CKS_RW_USER_FUNCTIONS: userType = CKU_USER; break;
            case CKS_RW_SO_FUNCTIONS: userType = CKU_SO; break;
            default: return CKR_SESSION_READ_ONLY;
        }
        const bool wasLoggedIn = token->isLoggedIn(userType);
        const int type = token->getUserCredentialType(userType);
        Secret kept;
        CK_RV rv;
        if (hasSecret(oldPin) && hasSecret(newPin)) {
            if (type != kPasswordType) return CKR_GENERAL_ERROR;
            kept = std::make_unique<chipcore::crypto::SecureBuffer>(*newPin);
            rv = token->changeAuthenticator(userType, std::move(oldPin), std::move(newPin));
            if (userType == CKU_USER) token->removeGlobalCredential(kUserPinLabel);
        } else if (type == kPasswordType && token->isPinPadEnabled()) {
            rv = token->changeAuthenticatorPinPad(userType);
        } else if (type == kPasswordType && dialogsAllowed() && m.ui) {
            UIManager::Secret enteredOld;
            UIManager::Secret enteredNew;
            rv = m.ui->pinChangeUI(token->getCredential(token->getCredentialID(userType)), enteredOld, enteredNew);
            if (rv == CKR_OK) {
                Secret oldEntered = secretOf(enteredOld);
                Secret newEntered = secretOf(enteredNew);
                if (!oldEntered || !newEntered) return CKR_FUNCTION_CANCELED;
                kept = std::make_unique<chipcore::crypto::SecureBuffer>(*newEntered);
                rv = token->changeAuthenticator(userType, std::move(oldEntered), std::move(newEntered));
            }
        } else {
            return CKR_ARGUMENTS_BAD;
        }
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) {
            if (userType == CKU_USER) token->removeGlobalCredential(kUserPinLabel);
            pinFailureEvent(rv, userType, *token);
        }
        // The session stays logged in, now with the new PIN.
        if (rv == CKR_OK && wasLoggedIn && kept) return token->authenticate(userType, std::move(kept));
        return rv;
    }());
}

CK_RV Cryptoki::login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, Secret pin) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (userType > CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    const Managers m = managers();
    if (hSession == 0 || !m.sessions) return CKR_SESSION_HANDLE_INVALID;
    const SessionManager::InUse found = m.sessions->useSession(hSession);
    if (!found.session) return CKR_SESSION_HANDLE_INVALID;
    if (userType == CKU_SO && m.sessions->haveROSession(found.session->getSlotID()))
        return CKR_SESSION_READ_ONLY_EXISTS;
    if (found.session->isExpired()) {
        if (m_eventLog) m_eventLog->writeInformationEvent("%s", "The session was expired.");
        return CKR_SESSION_CLOSED;
    }
    InUse use;
    if (const CK_RV rv = checkSlot(*m.slots, found.session->getSlotID(), use, true); rv != CKR_OK) return rv;
    // A card pulled during the log-in answers as gone, never with a state the token does not have.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures, [&]() -> CK_RV {
        EngineToken* token = engineToken(use);
        if (token == nullptr) return operationNotBuilt();
        // A channel refused earlier (the card away for a moment then) is tried once more: the
        // log-in is the way back for a token whose commands all wait for it.
        if (!token->retryRefusedChannel()) return CKR_DEVICE_ERROR;
        if (token->takeContentRead() && use.slot) use.slot->describeToken(use.token);
        CK_TOKEN_INFO info{};
        // Flags that could not be read say nothing of the PINs.
        if (const CK_RV read = token->getTokenInfoForLogin(&info); read != CKR_OK)
            return token->isChannelRefused() ? CKR_DEVICE_ERROR : read;

        const bool given = hasSecret(pin);
        if (userType == CKU_CONTEXT_SPECIFIC) {
            CK_RV rv;
            if (gSettings && !gSettings->useVirtualSlot()) {
                if (given)
                    rv = token->authenticateContext(*found.session, std::move(pin));
                else
                    rv = token->isPinPadEnabled() ? token->authenticateContextPinPad(*found.session) : CKR_ARGUMENTS_BAD;
                // The operation that waited for this log-in may go on.
                if (rv == CKR_OK) found.session->setReAuthenticationFlag(false);
            } else {
                if (!found.session->reAuthenticationRequired()) return CKR_OPERATION_NOT_INITIALIZED;
                if (!given)
                    rv = token->isPinPadEnabled() ? token->authenticateContextPinPad(*found.session) : CKR_ARGUMENTS_BAD;
                else
                    rv = token->reAuthenticate(*found.session, std::move(pin));
                if (rv == CKR_OK) found.session->setReAuthenticationFlag(false);
            }
            pinFailureEvent(rv, userType, *token);
            return rv;
        }

        // A PIN that must be changed is still verified; the log-in then allows only C_SetPIN, and
        // private objects answer CKR_PIN_EXPIRED until it is changed.
        const bool mustChange =
            userType == CKU_USER
                ? (info.flags & CKF_USER_PIN_TO_BE_CHANGED) != 0 || token->checkUserPinMustBeChanged()
                : (info.flags & CKF_SO_PIN_TO_BE_CHANGED) != 0 || token->checkSOPinMustBeChanged();
        // A card whose secure channel failed cannot be used at all: its PIN is not the cause.
        if (token->isChannelRefused()) return CKR_DEVICE_ERROR;
        if (userType == CKU_USER && !mustChange && !token->usePinPad() && !(info.flags & CKF_USER_PIN_INITIALIZED))
            return CKR_USER_PIN_NOT_INITIALIZED;

        const CK_USER_TYPE other = userType == CKU_USER ? CKU_SO : CKU_USER;
        if (token->isLoggedIn(other)) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (token->isLoggedIn(userType)) return CKR_USER_ALREADY_LOGGED_IN;

        const int type = token->getUserCredentialType(userType);
        CK_RV rv = CKR_ARGUMENTS_BAD;
        bool decided = false;
        // A blocked PIN cannot be entered: no dialog, no PIN-pad prompt, whatever else its state.
        const CK_FLAGS locked = userType == CKU_USER ? CKF_USER_PIN_LOCKED : CKF_SO_PIN_LOCKED;
        if (!given && type == kPasswordType && (info.flags & locked)) return CKR_PIN_LOCKED;
        if (mustChange) {
            // The card checks the PIN; the log-in then holds no PIN of its own.
            if (!given) return CKR_ARGUMENTS_BAD;
            if (type != kPasswordType) return CKR_GENERAL_ERROR;
            uint8_t tries = 0;
            rv = token->verifyCredential(token->getCredentialID(userType), std::move(pin), tries);
            if (rv == CKR_OK) {
                token->setLoggedIn(userType, true);
                return CKR_OK;
            }
            decided = true;
        }
        if (!decided && userType == CKU_USER && !given) {
            const char* label = type == kPasswordType && !token->isPinPadEnabled() ? kUserPinLabel
                                : type == kFingerprintType                        ? kUserBioLabel
                                                                                   : nullptr;
            if (label != nullptr && token->isGlobalCredentialSet(label)) {
                Secret cached = token->getGlobalCredential(label);
                rv = cached ? token->authenticate(CKU_USER, std::move(cached)) : CKR_GENERAL_ERROR;
                decided = true;
            }
        }
        if (!decided) {
            if (given && type == kPasswordType) {
                rv = token->authenticate(userType, std::move(pin));
            } else if (!given && type == kPasswordType && gSettings && token->isPinPadEnabled()) {
                rv = token->authenticatePinPad(userType);
            } else if (!dialogsAllowed() || !m.ui) {
                // Nothing to verify with.
                return CKR_ARGUMENTS_BAD;
            } else if (type == kPasswordType) {
                chipcore::card::CredentialInfo credential;
                const int tries = token->getCredentialInfo(userType, credential) == CKR_OK
                                      ? credential.remainingTries
                                      : chipcore::card::CredentialInfo::kNoCounter;
                UIManager::Secret entered;
                // The dialog closes when this card goes.
                const std::string reader = use.slot ? use.slot->reader(false) : std::string();
                const CK_RV shown = m.ui->pinAuthenticationUI(token->getCredential(token->getCredentialID(userType)),
                                                              entered, tries, reader);
                if (shown == CKR_CANCEL) return CKR_CANCEL;
                Secret enteredPin = secretOf(entered);
                if (shown != CKR_OK || !enteredPin) return CKR_ARGUMENTS_BAD;
                rv = token->authenticate(userType, std::move(enteredPin));
            } else if (type == kFingerprintType && !given &&
                       token->isBiometricEnabled(false, token->getCredential(token->getCredentialID(userType)))) {
                rv = token->authenticateBio(userType);
            } else {
                rv = CKR_GENERAL_ERROR;
            }
        }
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) {
            if (userType == CKU_USER && type == kPasswordType) token->removeGlobalCredential(kUserPinLabel);
            if (userType == CKU_USER && type == kFingerprintType) token->removeGlobalCredential(kUserBioLabel);
            authenticationFailureEvent(rv, credentialWord(userType), info);
        }
        return rv;
    }());
}

CK_RV Cryptoki::logout(CK_SESSION_HANDLE hSession) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    if (hSession == 0 || !m.sessions) return CKR_SESSION_HANDLE_INVALID;
    const SessionManager::InUse found = m.sessions->useSession(hSession);
    if (!found.session) return CKR_SESSION_HANDLE_INVALID;
    const std::shared_ptr<Slot> slot = m.slots->getSlot(found.session->getSlotID());
    if (!slot) return CKR_SLOT_ID_INVALID;
    const std::shared_ptr<SlotToken> token = slot->getToken();
    if (!token) return CKR_TOKEN_NOT_PRESENT;
    if (!token->isUserLoggedIn() && !token->isSOLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    return token->logout();
}

}  // namespace corvex::pkcs11
