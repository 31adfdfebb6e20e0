// Random numbers, the slot-event wait, cancelling, and the functions that only answer.
#include "chipcore/framework-crypto/SecureRandom.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

namespace {

// The flag of C_SessionCancel that ends each operation.
CK_FLAGS cancelFlagOf(Session::Operation operation) {
    // An operation that has no flag here falls to the default and gets 0. Masked with the caller's
    // flags that is still 0, so sessionCancel leaves such an operation running.
    switch (operation) {
    case Session::Encrypt: return CKF_ENCRYPT;
    case Session::Decrypt: return CKF_DECRYPT;
    case Session::Digest: return CKF_DIGEST;
    case Session::Sign: return CKF_SIGN;
    case Session::SignRecover: return CKF_SIGN_RECOVER;
    case Session::Verify: return CKF_VERIFY;
    case Session::VerifyRecover: return CKF_VERIFY_RECOVER;
    case Session::MessageEncrypt: return CKF_MESSAGE_ENCRYPT;
    case Session::MessageDecrypt: return CKF_MESSAGE_DECRYPT;
    case Session::MessageSign: return CKF_MESSAGE_SIGN;
    case Session::MessageVerify: return CKF_MESSAGE_VERIFY;
    default: return 0;
    }
}

}  // namespace

// Seeding is refused, but only after the library, argument and session checks, so a bad handle
// gets its own error and not the answer about seeds. The seed bytes are not read.
CK_RV Cryptoki::seedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pSeed == nullptr || ulSeedLen == 0) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, false);
    return rv != CKR_OK ? rv : CKR_RANDOM_SEED_NOT_SUPPORTED;
}

CK_RV Cryptoki::generateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // A null buffer is an error only when bytes are asked for; null with length 0 goes on to the
    // session check.
    if (pRandomData == nullptr && ulRandomLen != 0) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, true);
    if (rv != CKR_OK) return rv;
    // Placed after checkSession, so a request for no bytes still reports a bad session, and no
    // generator is started for it.
    if (ulRandomLen == 0) return CKR_OK;
    EngineToken* token = engineToken(use);
    // The token's own generator is used when there is an engine token and it reports a hardware
    // one, and its result code goes to the caller unchanged. In the other cases the library's
    // software generator fills the buffer.
    if (token != nullptr && token->isHardwareRandomGenerator()) return token->generateRandom(pRandomData, ulRandomLen);
    chipcore::crypto::SecureRandom::generate(pRandomData, ulRandomLen);
    return CKR_OK;
}

// The answer is fixed for a good session; an error from checkSession takes precedence over it.
CK_RV Cryptoki::getFunctionStatus(CK_SESSION_HANDLE hSession) {
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, false);
    return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_PARALLEL;
}

CK_RV Cryptoki::cancelFunction(CK_SESSION_HANDLE hSession) { return getFunctionStatus(hSession); }

CK_RV Cryptoki::waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Without the library lock: the slot manager is held for the whole wait, so a C_Initialize
    // that replaces it meanwhile does not pull it away.
    const std::shared_ptr<SlotManager> slots = managers().slots;
    // The initialized flag was read without the lock, so the pointer is tested on its own before
    // it is used.
    if (!slots) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return slots->waitForSlotEvent(flags, pSlot, pReserved);
}

// Ends the session's current operation if its flag is among those given. With a signature active,
// CKF_SIGN | CKF_DIGEST resets it; CKF_DIGEST alone leaves it running, and both calls answer
// CKR_OK.
CK_RV Cryptoki::sessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    const CK_RV rv = checkSession(managers(), hSession, use, false);
    if (rv != CKR_OK) return rv;
    if (flags == 0) return CKR_OK;
    // A search is not cancelled here.
    if (cancelFlagOf(use.session->getOperation()) & flags) use.session->resetOperation();
    return CKR_OK;
}

// One body for the four combined calls, which share a parameter list. The buffers are unnamed
// because none is touched: a good session gets CKR_FUNCTION_NOT_SUPPORTED, a bad one its own
// error.
#define CORVEX_DUAL_FUNCTION_(method)                                                                     \
    CK_RV Cryptoki::method(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { \
        if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;                                          \
        InUse use;                                                                                        \
        const CK_RV rv = checkSession(managers(), hSession, use, false);                                  \
        return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_SUPPORTED;                                            \
    }
CORVEX_DUAL_FUNCTION_(digestEncryptUpdate)
CORVEX_DUAL_FUNCTION_(decryptDigestUpdate)
CORVEX_DUAL_FUNCTION_(signEncryptUpdate)
CORVEX_DUAL_FUNCTION_(decryptVerifyUpdate)
#undef CORVEX_DUAL_FUNCTION_

}  // namespace corvex::pkcs11
