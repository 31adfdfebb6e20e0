// The vendor functions' own checks, and C_SetPaceCredential. The work on the card's credentials
// is the token's (operationNotBuilt until the token layer provides it).
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

namespace {

// Password credential kinds a change can start from.
bool isOldTypeValid(CK_ULONG type) {
    return type == CKC_CREDENTIAL_PIN || type == CKC_CREDENTIAL_PUK || type == CKC_CREDENTIAL_SIGNATURE_PIN ||
           type == CKC_CREDENTIAL_SIGNATURE_PUK || type == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN ||
           type == CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK;
}

}  // namespace

CK_RV Cryptoki::setPaceCredential(CK_SLOT_ID slotID, CK_ULONG ulType, Secret value, CK_BBOOL bDefault) {
    LibraryLock lock(m_lock);
    const Managers m = managers();
    if (!m.context) return CKR_GENERAL_ERROR;
    if (ulType < 1 || ulType > 6) return CKR_ARGUMENTS_BAD;
    const char* name = CtxManager::paceCredentialName(static_cast<int64_t>(ulType));
    const auto kind = static_cast<PaceCredential>(ulType);
    const bool given = value && value->getSize() > 0;
    // The run-time kind of the settings follows the secret: set with bDefault, cleared with it.
    auto updateDefault = [&] {
        if (!gSettings) return;
        if (given && bDefault)
            gSettings->setPaceCredential(kind);
        else if (!given && gSettings->getPaceCredential() == kind)
            gSettings->setPaceCredential(PaceCredential::None);
    };
    if (slotID == 0) {
        if (given)
            m.context->setPaceCredential(kind, std::move(value));
        else
            m.context->setPaceCredential(PaceCredential::None, nullptr);
        updateDefault();
        return CKR_OK;
    }
    const std::shared_ptr<Slot> slot = m.slots ? m.slots->getSlot(slotID) : nullptr;
    if (!slot) return CKR_SLOT_ID_INVALID;
    const std::string reader = slot->reader(false);
    const bool stored = given ? m.context->addCredential(reader, name, *value, false)
                              : m.context->removeCredential(reader, name);
    if (!stored) return CKR_GENERAL_ERROR;
    updateDefault();
    return CKR_OK;
}

CK_RV Cryptoki::changeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_ULONG ulOldType, Secret,
                                    CK_ULONG ulNewType, Secret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulMode > 1 || !isOldTypeValid(ulOldType)) return CKR_ARGUMENTS_BAD;
    if (ulNewType > CKC_CREDENTIAL_BIOMETRIC_FACE && ulNewType != CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN &&
        ulNewType != CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK)
        return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::credentialList(CK_SLOT_ID slotID, CK_CREDENTIAL_PTR, CK_ULONG_PTR pulCount, bool) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSlot(*managers().slots, slotID, use);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::credentialStatus(CK_SESSION_HANDLE hSession, CK_ULONG, CK_CREDENTIAL_STATUS_INFO_PTR pStatus) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (pStatus == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::credentialInfo(CK_SESSION_HANDLE hSession, CK_ULONG, CK_CREDENTIAL_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::transmitApdu(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen, CK_BYTE_PTR,
                             CK_ULONG_PTR pulResponseLen, CK_BBOOL) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulCommandLen == 0 || pCommand == nullptr || pulResponseLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::getAuthenticationChallenge(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR,
                                           CK_ULONG_PTR pulChallengeLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulCredentialId == 0 || pulChallengeLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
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
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

}  // namespace corvex::pkcs11
