// The vendor credential functions: the card's credentials listed, read, verified, changed,
// unblocked and enrolled through the token, with the PIN dialogs where the caller gave no
// secret; raw APDUs, version and platform data.
#include <cstring>

#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

using chipcore::crypto::SecureBuffer;
using chipcore::datamodel::ChallengeResponseCredential;
using chipcore::datamodel::Credential;
using chipcore::datamodel::PasswordCredential;
using Purpose = Credential::SecretPurpose;
using Type = Credential::SecretType;

namespace {

// An extended-length response with its status word.
constexpr CK_ULONG kLargestResponse = 65536 + 2;

bool given(const Secret& s) { return s && s->getSize() > 0; }

// The vendor type code of a credential, rows tried in the table's order.
CK_ULONG credentialTypeOf(const Credential& c) {
    const Purpose p = c.getSecretPurpose();
    const Type t = c.getSecretType();
    if (p == Purpose::UserPin && t == Type::Fingerprint) return CKC_CREDENTIAL_BIOMETRIC_FINGER;
    if (p == Purpose::UserPin && t == Type::Iris) return CKC_CREDENTIAL_BIOMETRIC_IRIS;
    if (p == Purpose::UserPin && t == Type::FacialImage) return CKC_CREDENTIAL_BIOMETRIC_FACE;
    if (t == Type::Password) {
        switch (p) {
        case Purpose::Administrator:
        case Purpose::Puk: return CKC_CREDENTIAL_PUK;
        case Purpose::SignaturePin: return CKC_CREDENTIAL_SIGNATURE_PIN;
        case Purpose::SignaturePuk: return CKC_CREDENTIAL_SIGNATURE_PUK;
        case Purpose::DigitalSignaturePin: return CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN;
        case Purpose::DigitalSignaturePuk: return CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK;
        default: return CKC_CREDENTIAL_PIN;
        }
    }
    if (t == Type::ChallengeResponse) return CKC_CREDENTIAL_ADMIN_KEY;
    return CKC_CREDENTIAL_UNKNOWN;
}

bool isPasswordCode(CK_ULONG code) {
    return code == CKC_CREDENTIAL_PIN || code == CKC_CREDENTIAL_PUK || code == CKC_CREDENTIAL_SIGNATURE_PIN ||
           code == CKC_CREDENTIAL_SIGNATURE_PUK || code == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN ||
           code == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK;
}

void fillRecord(uint8_t id, const Credential& c, CK_CREDENTIAL& r) {
    std::memset(&r, 0, sizeof r);
    r.ulCredentialId = id;
    r.ulCredentialType = credentialTypeOf(c);
    const std::string label = c.getLabel();
    std::memcpy(r.label, label.data(), std::min(label.size(), sizeof r.label));
    const auto* password = dynamic_cast<const PasswordCredential*>(&c);
    const auto* challenge = dynamic_cast<const ChallengeResponseCredential*>(&c);
    if (password != nullptr && isPasswordCode(r.ulCredentialType)) {
        r.ulMinLength = password->minSize();
        r.ulMaxLength = password->maxSize();
        r.ulPinBlockSize = password->reservedSize();
        r.ulPinFormat = static_cast<CK_ULONG>(static_cast<CK_LONG>(static_cast<int32_t>(password->format())));
        r.bCaseSensitive = password->isCaseSensitive() ? 1 : 0;
        r.bPadded = password->isPadded() ? 1 : 0;
        r.padChar = password->paddingChar();
    } else if (challenge != nullptr && r.ulCredentialType == CKC_CREDENTIAL_ADMIN_KEY) {
        r.ulMinLength = challenge->size();
        r.ulMaxLength = challenge->size();
        r.ulPinFormat = static_cast<CK_ULONG>(challenge->keyAlgo());
    }
    const std::vector<uint8_t> unblock = c.getUnblockCredentialIDs();
    r.ulUnblockCredentialId = unblock.empty() ? 0 : unblock.front();
    r.bVirtual = c.isVirtualCredential() ? 1 : 0;
}

// The words of the authentication-failure event by authenticator type.
const char* authenticatorWord(CK_ULONG type) {
    switch (type) {
    case CKC_CREDENTIAL_PIN: return "PIN";
    case CKC_CREDENTIAL_PUK: return "PUK";
    case CKC_CREDENTIAL_SIGNATURE_PIN: return "Signature PIN";
    case CKC_CREDENTIAL_SIGNATURE_PUK: return "Signature PUK";
    case CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN: return "Digital Signature PIN";
    case CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK: return "Digital Signature PUK";
    default: return nullptr;
    }
}

bool isTargetType(CK_ULONG type) {
    return type <= CKC_CREDENTIAL_BIOMETRIC_FACE || type == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN ||
           type == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK;
}

Credential* credentialOf(EngineToken& token, CK_ULONG id) {
    if (id > 0xFF) return nullptr;
    auto& map = token.getCredentials(true);
    const auto it = map.find(static_cast<uint8_t>(id));
    return it == map.end() ? nullptr : it->second.get();
}


}  // namespace

CK_RV Cryptoki::changeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_ULONG ulOldType, Secret oldSecret,
                                    CK_ULONG ulNewType, Secret newSecret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulMode > 1 || authenticatorWord(ulOldType) == nullptr || !isTargetType(ulNewType) || !oldSecret)
        return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (ulMode == 0 && !newSecret) return CKR_ARGUMENTS_BAD;
    const CK_RV rv = token->changeAuthenticatorEx(ulMode, ulOldType, std::move(oldSecret), ulNewType,
                                                  std::move(newSecret));
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED) {
        CK_TOKEN_INFO info{};
        if (token->getTokenInfo(&info) != CKR_OK) {
            std::memset(info.label, ' ', sizeof info.label);
            std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
        }
        authenticationFailureEvent(rv, authenticatorWord(ulOldType), info);
    }
    return rv;
}

CK_RV Cryptoki::credentialList(CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount,
                               bool full) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSlot(*managers().slots, slotID, use); rv != CKR_OK) return rv;
    EngineToken* token = engineToken(use);
    if (token == nullptr) return operationNotBuilt();
    const bool virtualSlots = gSettings && gSettings->useVirtualSlot();
    auto& credentials = token->getCredentials(full || !virtualSlots);
    const CK_ULONG count = credentials.size();
    if (pCredentialList == nullptr) {
        *pulCount = count;
        return CKR_OK;
    }
    if (*pulCount < count) {
        *pulCount = count;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG i = 0;
    for (const auto& [id, credential] : credentials) fillRecord(id, *credential, pCredentialList[i++]);
    *pulCount = count;
    return CKR_OK;
}

CK_RV Cryptoki::credentialStatus(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId,
                                 CK_CREDENTIAL_STATUS_INFO_PTR pStatus) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (pStatus == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    std::memset(pStatus, 0, sizeof *pStatus);
    pStatus->ulLifeCycleState = 2;
    pStatus->bValidated = 0;
    // A state that could not be read because the card went answers so.
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures,
                      token->credentialStatusInfo(static_cast<uint8_t>(ulCredentialId), pStatus, nullptr, false));
}

CK_RV Cryptoki::credentialInfo(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_CREDENTIAL_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->ulLifeCycleState = 2;
    const uint64_t failures = cardFailures(use);
    return cardGoneOr(use, failures,
                      token->credentialStatusInfo(static_cast<uint8_t>(ulCredentialId), nullptr, pInfo, false));
}

// The PIN dialog for a password credential the caller gave no secret for: CKR_CANCEL as the
// dialog answers it, CKR_ARGUMENTS_BAD when no dialog may be shown or nothing was entered.
CK_RV Cryptoki::enterCredentialPin(const Managers& m, EngineToken& token, Credential& credential, uint8_t id,
                                   Secret& entered) {
    if (!gSettings || !gSettings->allowUI() || !m.ui) return CKR_ARGUMENTS_BAD;
    CK_CREDENTIAL_STATUS_INFO status{};
    status.ulLifeCycleState = 2;
    const int remaining = token.credentialStatusInfo(id, &status, nullptr, true) == CKR_OK
                              ? static_cast<int>(status.ulTryCounterLeft)
                              : -1;
    UIManager::Secret pin;
    const CK_RV shown = m.ui->pinAuthenticationUI(&credential, pin, remaining);
    if (shown == CKR_CANCEL) return shown;
    if (shown != CKR_OK || pin.empty()) return CKR_ARGUMENTS_BAD;
    entered = secretOf(pin);
    return CKR_OK;
}

CK_RV Cryptoki::verifyCredentialLocked(const Managers& m, const InUse&, EngineToken& token, uint8_t id, Secret secret,
                                       CK_ULONG_PTR pStatus) {
    Credential* credential = credentialOf(token, id);
    if (credential == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    const Type type = credential->getSecretType();
    if (!given(secret) && type != Type::Password && type != Type::Fingerprint) return CKR_ARGUMENTS_BAD;
    uint8_t tries = 0;
    CK_RV rv = CKR_OK;
    if (given(secret)) {
        rv = token.verifyCredential(id, std::move(secret), tries);
    } else if (!gSettings || !gSettings->allowUI() || !m.ui) {
        // No secret and no dialog: nothing is verified.
        rv = CKR_ARGUMENTS_BAD;
    } else if (type == Type::Fingerprint) {
        rv = token.isBiometricEnabled(false, credential) ? token.authenticateBio(CKU_USER) : CKR_GENERAL_ERROR;
    } else {
        Secret entered;
        rv = enterCredentialPin(m, token, *credential, id, entered);
        if (rv == CKR_OK) rv = token.verifyCredential(id, std::move(entered), tries);
    }
    if (pStatus != nullptr && (rv == CKR_OK || rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED)) *pStatus = tries;
    return rv;
}

CK_RV Cryptoki::verifyCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret secret,
                                 CK_ULONG_PTR pulTriesLeft) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    const Managers m = managers();
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(m, hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    return verifyCredentialLocked(m, use, *token, static_cast<uint8_t>(ulCredentialId), std::move(secret),
                                  pulTriesLeft);
}

CK_RV Cryptoki::changeCredentialLocked(const Managers& m, const InUse&, EngineToken& token, uint8_t id,
                                       Secret oldSecret, Secret newSecret) {
    Credential* credential = credentialOf(token, id);
    if (credential == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    const bool password = credential->getSecretType() == Type::Password;
    if (!password && (!given(oldSecret) || !given(newSecret))) return CKR_ARGUMENTS_BAD;
    if (gSettings && gSettings->allowUI() && m.ui && password && !given(oldSecret) && !given(newSecret)) {
        UIManager::Secret oldPin, newPin;
        const CK_RV shown = m.ui->pinChangeUI(credential, oldPin, newPin);
        if (shown != CKR_OK) return shown;
        if (oldPin.empty() || newPin.empty()) return CKR_ARGUMENTS_BAD;
        return token.changeCredential(id, secretOf(oldPin), secretOf(newPin));
    }
    return token.changeCredential(id, std::move(oldSecret), std::move(newSecret));
}

CK_RV Cryptoki::changeCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret oldSecret,
                                 Secret newSecret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (!oldSecret || !newSecret) return CKR_ARGUMENTS_BAD;
    const Managers m = managers();
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(m, hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    return changeCredentialLocked(m, use, *token, static_cast<uint8_t>(ulCredentialId), std::move(oldSecret),
                                  std::move(newSecret));
}

// The target changes only in the token operation that verifies the unblocking secret first, in
// one card transaction: a secret the caller did not give is entered in the PIN dialog and goes
// to that operation, never verified on its own beforehand.
CK_RV Cryptoki::unblockCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret secret,
                                  CK_ULONG ulTargetId, Secret newSecret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(m, hSession, use, token); rv != CKR_OK) return rv;
    Credential* unblocking = credentialOf(*token, ulCredentialId);
    Credential* target = credentialOf(*token, ulTargetId);
    if (unblocking == nullptr || target == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    const auto unblockId = static_cast<uint8_t>(ulCredentialId);
    const auto targetId = static_cast<uint8_t>(ulTargetId);
    if (!given(secret)) {
        const CK_RV rv = unblocking->getSecretType() == Type::Password
                             ? enterCredentialPin(m, *token, *unblocking, unblockId, secret)
                             : verifyCredentialLocked(m, use, *token, unblockId, nullptr, nullptr);
        if (rv != CKR_OK) return rv;
        // A verification without a secret (biometric) leaves nothing the unblock could present.
        if (!given(secret)) return CKR_ARGUMENTS_BAD;
    }
    if (given(newSecret)) return token->unblockCredential(unblockId, std::move(secret), targetId, std::move(newSecret));
    switch (target->getSecretType()) {
    case Type::Fingerprint:
    case Type::FacialImage:
    case Type::Iris: return token->unblockCredential(unblockId, std::move(secret), targetId, nullptr);
    case Type::Password: {
        // A wrong unblocking secret ends the call before any dialog.
        uint8_t tries = 0;
        if (const CK_RV rv = token->verifyCredential(unblockId, std::make_unique<SecureBuffer>(*secret), tries);
            rv != CKR_OK)
            return rv;
        if (!gSettings || !gSettings->allowUI() || !m.ui) return CKR_ARGUMENTS_BAD;
        UIManager::Secret entered;
        const CK_RV shown = m.ui->pinInitUI(target, entered);
        if (shown != CKR_OK) return shown;
        if (entered.empty()) return CKR_ARGUMENTS_BAD;
        return token->unblockCredential(unblockId, std::move(secret), targetId, secretOf(entered));
    }
    // Nothing to unblock without a new secret.
    default: return CKR_ARGUMENTS_BAD;
    }
}

CK_RV Cryptoki::enrollBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret auth,
                                    CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference, Secret data) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (!auth || !data) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr || credentialOf(*token, ulBioCredentialId) == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    return token->enrollBioCredential(static_cast<uint8_t>(ulCredentialId), std::move(auth),
                                      static_cast<uint8_t>(ulBioCredentialId),
                                      static_cast<Credential::eBioSubType>(ulBioReference), std::move(data));
}

CK_RV Cryptoki::deleteBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret auth,
                                    CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (!auth) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (credentialOf(*token, ulCredentialId) == nullptr || credentialOf(*token, ulBioCredentialId) == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    return token->deleteBioCredential(static_cast<uint8_t>(ulCredentialId), std::move(auth),
                                      static_cast<uint8_t>(ulBioCredentialId),
                                      static_cast<Credential::eBioSubType>(ulBioReference));
}

CK_RV Cryptoki::transmitApdu(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen,
                             CK_BYTE_PTR pResponse, CK_ULONG_PTR pulResponseLen, CK_BBOOL bDirect) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulCommandLen == 0 || pCommand == nullptr || pulResponseLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // Raw commands reach past every access rule: only when configured, and only after a log-in.
    if (!gSettings || !gSettings->isTransmitApduEnabled()) return CKR_FUNCTION_NOT_SUPPORTED;
    if (!token->isUserLoggedIn() && !token->isSOLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    // A size query never sends the command: it gets the largest response a card can give.
    if (pResponse == nullptr) {
        *pulResponseLen = kLargestResponse;
        return CKR_OK;
    }
    return token->transmitApdu(pCommand, ulCommandLen, pResponse, pulResponseLen, bDirect != CK_FALSE);
}

CK_RV Cryptoki::getVersion(CK_SESSION_HANDLE hSession, CK_VERSION_PTR pAppletVersion, CK_BYTE_PTR pCommercialVersion,
                           CK_ULONG_PTR pulCommercialVersionLen, CK_BYTE_PTR pInternalVersion,
                           CK_ULONG_PTR pulInternalVersionLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    return token->getVersion(pAppletVersion, pCommercialVersion, pulCommercialVersionLen, pInternalVersion,
                             pulInternalVersionLen);
}

CK_RV Cryptoki::getAuthenticationChallenge(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId,
                                           CK_BYTE_PTR pChallenge, CK_ULONG_PTR pulChallengeLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulCredentialId == 0 || ulCredentialId > 0xFF || pulChallengeLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    return token->getAuthenticationChallenge(static_cast<uint8_t>(ulCredentialId), pChallenge, pulChallengeLen);
}

CK_RV Cryptoki::getPlatformInfo(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pInfo1, CK_ULONG_PTR pulInfo1Len,
                                CK_BYTE_PTR pInfo2, CK_ULONG_PTR pulInfo2Len, CK_BYTE_PTR pInfo3,
                                CK_ULONG_PTR pulInfo3Len) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if ((pInfo1 && !pulInfo1Len) || (pInfo2 && !pulInfo2Len) || (pInfo3 && !pulInfo3Len) ||
        (!pulInfo1Len && !pulInfo2Len && !pulInfo3Len))
        return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    return token->getPlatformInfo(pInfo1, pulInfo1Len, pInfo2, pulInfo2Len, pInfo3, pulInfo3Len);
}

}  // namespace corvex::pkcs11
