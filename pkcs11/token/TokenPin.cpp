// PIN change, initialisation and unblock: with the old PIN, by credential type, on the PIN pad,
// the user PIN set by the security officer, the re-initialisation of the token, and the PIN
// history and age of the cards that keep them.
#include <openssl/crypto.h>

#include <algorithm>

#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/core/Logger.h"
#include "chipcore/pcsc2/PinPad.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"
#include "pkcs11/token/TokenPinPad.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;
using SecretType = dm::Credential::SecretType;

namespace {

bool emptySecret(const Token::Secret& secret) { return !secret || secret->getSize() == 0; }

void release(Token::Secret& secret) {
    if (secret) secret->clean();
    secret.reset();
}

// Change, unblock and reset through the card: the mapping of the credential operations.
CK_RV changeResult(Token::Status s) {
    using S = chipcore::card::CardServiceInterface;
    if (s == S::kOk) return CKR_OK;
    if (s == S::kWrongPin || s == S::kPinLengthRange) return CKR_PIN_INCORRECT;
    if (s == S::kPinValueRefused) return CKR_PIN_INVALID;
    if (s == S::kCredentialBlocked) return CKR_PIN_LOCKED;
    return CKR_GENERAL_ERROR;
}

// The token credential a vendor credential type code selects; new: also the fingerprint.
dm::Credential* byTypeCode(Token::CredentialMap& map, CK_ULONG code, bool isNew, bool& known) {
    known = true;
    switch (code) {
        case 0:
            return dm::getUserPinCredential(&map);
        case 1:
            if (isNew) return dm::getFingerBiometricCredential(&map);
            break;
        case 2:
            return dm::getAdminPinCredential(&map);
        case 3:
            return dm::getSignaturePinCredential(&map);
        case 4:
            return dm::getSignaturePukCredential(&map);
        case 11:
            return dm::getDigitalSignaturePinCredential(&map);
        case 12:
            return dm::getDigitalSignaturePukCredential(&map);
        default:
            break;
    }
    known = false;
    return nullptr;
}

// A PIN change or a new PIN entered on the reader's PIN pad. The dialog path of a PIN-pad login
// is not offered for them: with dialogs allowed nothing is sent.
CK_RV pinPadChange(corvex::pkcs11::SmApduStackMgr& stacks, CtxManager* context, const dm::Credential* credential,
                   PinPadCommand command) {
    if (gSettings && gSettings->allowUI() && context && context->getUIManager()) return CKR_GENERAL_ERROR;
    chipcore::iso7816::ApduStack& card = *stacks.getStack();
    // The PIN pad sends past the reader's count: nothing known of the card holds afterwards.
    stacks.forgetSelection();
    const std::vector<uint8_t> apdu = pinPadTemplate(credential, command);
    const chipcore::pcsc2::CredentialInfo info = pinPadCredentialInfo(credential, false);
    std::vector<uint8_t> response;
    uint16_t sw = 0;
    const uint32_t rv = command == PinPadCommand::Change
                            ? chipcore::pcsc2::change(card, apdu, info, response, sw, pinPadSettings())
                            : chipcore::pcsc2::unblock(card, apdu, info, response, sw, pinPadSettings());
    if (rv != 0) return CKR_GENERAL_ERROR;
    return UIManager::pinPadResult(sw);
}

}  // namespace

CK_RV Token::changeAuthenticator(CK_USER_TYPE userType, Secret oldPin, Secret newPin) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    if (userType != CKU_SO && userType != CKU_USER) return CKR_GENERAL_ERROR;
    credentialCacheAndState* entry = entryOf(userType);
    if (!entry || !cardService) return CKR_GENERAL_ERROR;
    const bool wasLoggedIn = entry->loggedIn;
    clearEntry(*entry);
    // The PINs go only to the token's application, selected first in the same transaction.
    Transaction transaction(smStackMgr.get());
    if (enterLocation(true) != Service::kOk) return CKR_FUNCTION_FAILED;
    chipcore::card::CredentialInfo info;
    if (stateBeforeVerification(entry->credentialId, info) != Service::kOk) return CKR_FUNCTION_FAILED;
    if (emptySecret(oldPin) || emptySecret(newPin)) return CKR_FUNCTION_FAILED;
    const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
    const Status s = cardService->changeCredential(entry->credentialId, oldPin.get(), newPin.get());
    forgetCounter(entry->credentialId, changes);
    notePinAnswer(entry->credentialId, s);
    release(oldPin);
    switch (s) {
        case Service::kOk:
            // The other processes no longer present the old PIN; the log-in goes on with the new.
            movePinMark(entry->credentialId);
            (userType == CKU_USER ? m_heldPinMark : m_soPinMark) = pinMark(entry->credentialId);
            entry->secret = std::move(newPin);
            entry->loggedIn = wasLoggedIn;
            invalidateTokenInfo();
            noteDescriptionPending(entry->credentialId);
            return CKR_OK;
        case Service::kWrongPin:
            return CKR_PIN_INCORRECT;
        case Service::kPinLengthRange:
            return CKR_PIN_LEN_RANGE;
        case Service::kPinValueRefused:
        case Service::kPinReused:
            return CKR_PIN_INVALID;
        case Service::kCredentialBlocked:
            return CKR_PIN_LOCKED;
        default:
            return CKR_FUNCTION_FAILED;
    }
}

CK_RV Token::changeAuthenticatorEx(CK_ULONG mode, CK_ULONG oldType, Secret oldSecret, CK_ULONG newType,
                                   Secret newSecret) {
    if (!cardService || oldType > 12) return CKR_GENERAL_ERROR;
    // Each secret goes right after the selection of its credential's directory, in one transaction.
    Transaction transaction(smStackMgr.get());
    CredentialMap& map = getCredentials(false);
    bool known = false;
    dm::Credential* oldCredential = byTypeCode(map, oldType, false, known);
    if (!known) return CKR_GENERAL_ERROR;
    if (!oldCredential || oldCredential->getSecretType() != SecretType::Password) return CKR_ARGUMENTS_BAD;
    dm::Credential* newCredential = byTypeCode(map, newType, true, known);
    if (!known) return CKR_GENERAL_ERROR;
    if (!newCredential) return CKR_ARGUMENTS_BAD;
    if (mode != 0 && mode != 1) return CKR_GENERAL_ERROR;
    const uint8_t oldId = oldCredential->getCredentialID();
    const uint8_t newId = newCredential->getCredentialID();
    if (mode == 0) {
        // No secret goes out when its directory cannot be selected.
        Status s = pinDirectory(oldCredential->getPath());
        if (s == Service::kOk) {
            const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
            s = cardService->changeCredential(oldId, oldSecret.get(), newSecret.get());
            forgetCounter(oldId, changes);
            notePinAnswer(oldId, s);
        }
        release(oldSecret);
        if (s == Service::kOk) {
            movePinMark(oldId);
            followPinChange(oldId, newSecret.get());
            invalidateTokenInfo();
            noteDescriptionPending(oldId);
        }
        release(newSecret);
        return changeResult(s);
    }
    uint8_t tries = 0;
    const Status verified = callCardServiceUserMode([&] {
        const Status l = pinDirectory(oldCredential->getPath());
        return l != Service::kOk ? l : verifyKept(oldId, oldSecret.get(), tries);
    });
    release(oldSecret);
    if (verified != Service::kOk) {
        release(newSecret);
        return changeResult(verified);
    }
    const Status reset = callCardServiceUserMode([&] {
        const Status l = pinDirectory(newCredential->getPath());
        if (l != Service::kOk) return l;
        const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
        const Status r = cardService->resetInitCredential(newId, newSecret.get());
        forgetCounter(newId, changes);
        return r;
    });
    if (reset == Service::kOk) {
        movePinMark(newId);
        followPinChange(newId, newSecret.get());
    }
    release(newSecret);
    return changeResult(reset);
}

CK_RV Token::changeAuthenticatorPinPad(CK_USER_TYPE userType) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    if (userType != CKU_SO && userType != CKU_USER) return CKR_GENERAL_ERROR;
    credentialCacheAndState* entry = entryOf(userType);
    if (!entry) return CKR_GENERAL_ERROR;
    clearEntry(*entry);
    // The PINs typed on the pad go to the token's application.
    if (enterLocation(true) != Service::kOk) return CKR_GENERAL_ERROR;
    if (const CK_RV rv = pinPadPastChannel(entry->credentialId); rv != CKR_OK) return rv;
    const CK_RV rv =
        pinPadChange(*smStackMgr, ctxManager, getCredential(entry->credentialId), PinPadCommand::Change);
    if (rv == CKR_OK) movePinMark(entry->credentialId);
    return rv;
}

CK_RV Token::initPin(Secret newPin) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry || !cardService) return CKR_GENERAL_ERROR;
    clearEntry(*entry);
    // The new PIN goes only to the token's application, selected first in the same transaction.
    Transaction transaction(smStackMgr.get());
    if (enterLocation(true) != Service::kOk) return CKR_FUNCTION_FAILED;
    chipcore::card::CredentialInfo info;
    if (stateBeforeVerification(entry->credentialId, info) != Service::kOk) return CKR_FUNCTION_FAILED;
    if (emptySecret(newPin)) return CKR_FUNCTION_FAILED;
    // The security officer's secret held since the log-in (the PUK a PIV card takes with the new
    // PIN) is not sent when it may no longer be the card's: the SO's log-in ends.
    credentialCacheAndState* so = entryOf(CKU_SO);
    if (so && so->loggedIn && so->secret && heldPinMayBeWrong(so->credentialId, m_soPinMark, nullptr)) {
        chipcore::core::Logger::info(gLogger.get(), "The security officer's secret held for the log-in may no longer "
                                                    "be the card's: it is not presented again, the log-in ends");
        const uint8_t soId = so->credentialId;
        clearEntry(*so);
        m_cardAuthenticated.erase(soId);
        // What the service holds of it (a PUK kept for the unblock) goes too.
        endCardAuthentications({soId});
        return CKR_USER_NOT_LOGGED_IN;
    }
    const uint64_t changes = smStackMgr ? smStackMgr->changes() : 0;
    const Status s = cardService->resetInitCredential(entry->credentialId, newPin.get());
    forgetCounter(entry->credentialId, changes);
    // A PIN set anew has all its tries: the wrong PINs before it no longer count.
    if (s == Service::kOk) notePinAnswer(entry->credentialId, s);
    // A refusal of the security officer's secret (a PUK the card took at the log-in but not now,
    // changed meanwhile) counts against that credential, and the other processes that hold it
    // do not present it.
    if (so && (s == Service::kWrongPin || s == Service::kCredentialBlocked)) {
        notePinAnswer(so->credentialId, s);
        forgetCounter(so->credentialId, changes);
        movePinMark(so->credentialId);
    }
    switch (s) {
        case Service::kOk:
            movePinMark(entry->credentialId);
            m_heldPinMark = pinMark(entry->credentialId);
            entry->secret = std::move(newPin);
            entry->loggedIn = true;
            invalidateTokenInfo();
            return CKR_OK;
        case Service::kPinLengthRange:
            return CKR_PIN_LEN_RANGE;
        case Service::kPinValueRefused:
            return CKR_PIN_INVALID;
        case Service::kWrongPin:
            return CKR_PIN_INCORRECT;
        case Service::kCredentialBlocked:
            return CKR_PIN_LOCKED;
        default:
            return CKR_FUNCTION_FAILED;
    }
}

CK_RV Token::initPinPinPad() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UserLoginScope scope(*this);
    if (!cardService) return CKR_GENERAL_ERROR;
    Transaction transaction(smStackMgr.get());
    credentialCacheAndState* entry = entryOf(CKU_USER);
    if (!entry) return CKR_GENERAL_ERROR;
    clearEntry(*entry);
    if (enterLocation(true) != Service::kOk) return CKR_GENERAL_ERROR;
    if (const CK_RV rv = pinPadPastChannel(entry->credentialId); rv != CKR_OK) return rv;
    const CK_RV rv =
        pinPadChange(*smStackMgr, ctxManager, getCredential(entry->credentialId), PinPadCommand::SetNew);
    if (rv == CKR_OK) movePinMark(entry->credentialId);
    return rv;
}

bool Token::initialisesUnderAdminKey(const Secret& soPin) const {
    // Only an absent SO PIN: a secret given is always the SO PIN, whatever its length.
    return m_adminChallenge && m_adminChallenge->answered && emptySecret(soPin);
}

// The card content is wiped before anything else changes; the user PIN is not set to a known
// value: it stays as it is until C_InitPIN sets it.
CK_RV Token::initToken(Secret soPin, const std::string& label) {
    if (!cardService) return CKR_GENERAL_ERROR;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction transaction(smStackMgr.get());
    auto locate = [&] {
        if (!adfPath.adfList.empty() || adfPath.id != 0) return enterLocation(true);
        dm::CardPath path;
        cardService->getGenericApplicationPath(path);
        return cardService->goToLocation(path, true);
    };
    if (locate() != Service::kOk) return CKR_GENERAL_ERROR;
    CK_TOKEN_INFO info;
    getTokenInfo(&info);
    if (!(info.flags & CKF_TOKEN_INITIALIZED)) return CKR_FUNCTION_NOT_SUPPORTED;

    if (loginStates.empty() || loginStates.begin()->first != CKU_SO) return CKR_GENERAL_ERROR;
    // Without an SO PIN, right after C_VerifyCredential verified the administration key, the
    // card holds that key's authentication; otherwise the secret is the SO PIN.
    const bool underKey = initialisesUnderAdminKey(soPin);
    const uint8_t soId = underKey ? m_adminChallenge->keyId : loginStates.begin()->second.credentialId;
    m_adminChallenge.reset();
    uint8_t tries = 0;
    // The token information may have read elsewhere: the SO PIN goes right after the selection.
    if (!underKey && locate() != Service::kOk) return CKR_GENERAL_ERROR;
    const Status verified = underKey ? Service::kOk : verifyKept(soId, soPin.get(), tries);
    release(soPin);
    if (verified == Service::kWrongPin || verified == Service::kPinLengthRange) return CKR_PIN_INCORRECT;
    if (verified == Service::kCredentialBlocked) return CKR_PIN_LOCKED;
    if (verified != Service::kOk) return CKR_GENERAL_ERROR;
    const credentialCacheAndState* user = entryOf(CKU_USER);
    const uint8_t userId = user ? user->credentialId : soId;
    // The SO secret (PIN or the administration key's response) was given for the erase alone:
    // its authentication ends with it, whatever the outcome.
    struct EndAuthentications {
        Token& token;
        std::set<uint8_t> ids;
        ~EndAuthentications() {
            for (const uint8_t id : ids) token.m_cardAuthenticated.erase(id);
            token.endCardAuthentications(ids);
        }
    } end{*this, {userId, soId}};
    if (!user) return CKR_GENERAL_ERROR;
    removeGlobalCredential(kUserPinLabel);

    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        objects.clear();
    }
    invalidateTokenInfo();
    if (cardService->cleanCardContent() != Service::kOk) return CKR_GENERAL_ERROR;
    cardService->updateCardLabel(label);
    cardService->updateLastUpdate({});
    cardService->updateCacheFileKsp();
    return CKR_OK;
}

CK_RV Token::pinHistoryCheck(const chipcore::crypto::SecureBuffer* newPin) {
    if (!cardService) return CKR_GENERAL_ERROR;
    if (Secret cached = getGlobalCredential(kUserPinLabel); cached && newPin) {
        chipcore::crypto::SecureBuffer proposedCopy(*newPin);
        std::vector<uint8_t> a, b;
        const bool same = cached->getValue(a) && proposedCopy.getValue(b) && a.size() == b.size() &&
                          CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
        OPENSSL_cleanse(a.data(), a.size());
        OPENSSL_cleanse(b.data(), b.size());
        cached->clean();
        if (same) return CKR_PIN_ALREADY_EXIST;
    }
    std::vector<uint8_t> history;
    const Status s = cardService->getPinHistory(history);
    if (s == Service::kVerificationRequired) return CKR_USER_NOT_LOGGED_IN;
    if (s != Service::kOk || history.empty()) return CKR_GENERAL_ERROR;
    const std::size_t depth = gSettings ? static_cast<std::size_t>(gSettings->getMaxPinHistorySize()) : 3;
    chipcore::crypto::SecureBuffer proposed = newPin ? *newPin : chipcore::crypto::SecureBuffer();
    uint32_t found = 0;
    if (!chipcore::ebadge::isPinAlreadyUsed(history, newPin ? &proposed : nullptr, depth, found, gLogger.get()))
        return CKR_SIGNATURE_INVALID;
    return found != 0 ? CKR_PIN_ALREADY_EXIST : CKR_OK;
}

CK_RV Token::getPinInfo(bool& expired, std::string& lastUpdate) {
    if (!cardService) return CKR_GENERAL_ERROR;
    std::vector<uint8_t> history;
    const Status s = cardService->getPinHistory(history);
    if (s == Service::kVerificationRequired) return CKR_USER_NOT_LOGGED_IN;
    if (s != Service::kOk || history.empty()) return CKR_GENERAL_ERROR;
    if (!chipcore::ebadge::getLastPinUpdate(history, lastUpdate, gLogger.get())) return CKR_SIGNATURE_INVALID;
    if (lastUpdate.empty()) return CKR_OK;
    const int days = gSettings ? gSettings->getPinExpirationDays() : 0;
    bool answer = false;
    if (!chipcore::ebadge::isPinExpired(lastUpdate, static_cast<uint32_t>(std::max(days, 0)), answer))
        return CKR_SIGNATURE_INVALID;
    expired = answer;
    return CKR_OK;
}

}  // namespace corvex::pkcs11
