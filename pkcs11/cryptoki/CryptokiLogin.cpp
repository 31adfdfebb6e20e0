// Token administration and log-in: the engine's checks, and log-out. Verifying, changing and
// initialising PINs is the token's work (operationNotBuilt until the token layer provides it);
// the secrets handed in are erased when these return.
#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

CK_RV Cryptoki::initToken(CK_SLOT_ID slotID, Secret, CK_UTF8CHAR_PTR) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSlot(*managers().slots, slotID, use);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::initPIN(CK_SESSION_HANDLE hSession, Secret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    return rv != CKR_OK ? rv : operationNotBuilt();
}

CK_RV Cryptoki::setPIN(CK_SESSION_HANDLE hSession, Secret, Secret) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    if (rv != CKR_OK) return rv;
    const CK_STATE state = use.session->getState(use.token.get());
    if (state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS) return CKR_SESSION_READ_ONLY;
    return operationNotBuilt();
}

CK_RV Cryptoki::login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, Secret) {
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
    const CK_RV rv = checkSlot(*m.slots, found.session->getSlotID(), use);
    return rv != CKR_OK ? rv : operationNotBuilt();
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
    token->logout();
    return CKR_OK;
}

}  // namespace corvex::pkcs11
