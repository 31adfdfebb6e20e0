// Sessions: opening, closing, information, and the operation state that is not kept.
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

CK_RV Cryptoki::openSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                            CK_SESSION_HANDLE_PTR phSession) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    // Tested before the unknown bits, so flags without CKF_SERIAL_SESSION get this answer whatever
    // else they hold: CKF_RW_SESSION alone ends here, not at CKR_ARGUMENTS_BAD.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // Only the serial and read-write bits may be set; one further bit refuses the call before a
    // slot is looked at.
    if (flags & ~(CKF_SERIAL_SESSION | CKF_RW_SESSION)) return CKR_ARGUMENTS_BAD;
    // Taken once, so the slot check and the opening work on the same set of managers.
    const Managers m = managers();
    InUse use;
    const CK_RV rv = checkSlot(*m.slots, slotID, use);
    if (rv != CKR_OK) return rv;
    return m.sessions->openSession(slotID, flags, pApplication, Notify, phSession);
}

CK_RV Cryptoki::closeSession(CK_SESSION_HANDLE hSession) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Zero is never a session handle, so it is refused without asking the session manager.
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    // An expired session, or one whose card has gone, can still be closed.
    return managers().sessions->closeSession(hSession);
}

CK_RV Cryptoki::closeAllSessions(CK_SLOT_ID slotID) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    InUse use;
    // A slot that fails the check returns its error here, and the session manager is not asked to
    // close anything.
    const CK_RV rv = checkSlot(*m.slots, slotID, use);
    if (rv != CKR_OK) return rv;
    return m.sessions->closeAllSessions(slotID);
}

CK_RV Cryptoki::getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    const Managers m = managers();
    // The session's state: a session of a card that went is closed.
    if (m.slots) m.slots->catchUp();
    return m.sessions->getSessionInfo(hSession, pInfo);
}

// The state buffer and its length are unnamed because nothing is written to them: a caller must
// not expect a size back, even from a size query. The session is still checked first, so a bad
// handle gets its own error.
CK_RV Cryptoki::getOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, false);
    return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_SUPPORTED;
}

// The counterpart of getOperationState: the state and both key handles are ignored, and the
// session's current operation is not replaced.
CK_RV Cryptoki::setOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                                  CK_OBJECT_HANDLE) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, false);
    return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace corvex::pkcs11
