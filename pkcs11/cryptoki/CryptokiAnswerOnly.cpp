// Functions the library does not offer: recovery signatures and the
// message-based functions answer CKR_FUNCTION_NOT_SUPPORTED once the library is initialised;
// C_LoginUser always does.
#include "pkcs11/cryptoki/Cryptoki.h"

namespace corvex::pkcs11 {

// Answers calls for functions that exist in the interface but do no work here. Each public method
// except loginUser passes straight to lockedNotSupported, which takes the library lock, tests
// m_initialized and picks one of two error codes. The parameters are left unnamed because none of
// them is looked at: a wrong handle or a null pointer gets the same answer as a good one. No
// session is looked up and no operation is started, so the calls need no order among themselves.
CK_RV Cryptoki::lockedNotSupported() {
    // The lock comes before the test, so that m_initialized is read under m_lock. The order also
    // decides the answer: before initialisation the caller learns CKR_CRYPTOKI_NOT_INITIALIZED,
    // not that the function is unsupported.
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Takes neither the lock nor the initialised test, so its answer does not depend on the library's
// state. The PIN buffer arrives by value and is destroyed with the parameter, unread.
CK_RV Cryptoki::loginUser(CK_SESSION_HANDLE, CK_USER_TYPE, chipcore::crypto::SecureBuffer, CK_UTF8CHAR_PTR,
                          CK_ULONG) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV Cryptoki::signRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return lockedNotSupported(); }
// The output length behind the last pointer is not written, so a caller that asks for the length
// first must go by the return code.
CK_RV Cryptoki::signRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return lockedNotSupported();
}
CK_RV Cryptoki::verifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return lockedNotSupported();
}
CK_RV Cryptoki::verifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return lockedNotSupported();
}

CK_RV Cryptoki::messageEncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return lockedNotSupported();
}
CK_RV Cryptoki::encryptMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG,
                               CK_BYTE_PTR, CK_ULONG_PTR) {
    return lockedNotSupported();
}
CK_RV Cryptoki::encryptMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return lockedNotSupported();
}
CK_RV Cryptoki::encryptMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                   CK_ULONG_PTR, CK_FLAGS) {
    return lockedNotSupported();
}
// Answers the same as the init function does; with no message operation ever begun here, there is
// no state to end.
CK_RV Cryptoki::messageEncryptFinal(CK_SESSION_HANDLE) { return lockedNotSupported(); }
CK_RV Cryptoki::messageDecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return lockedNotSupported();
}
CK_RV Cryptoki::decryptMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG,
                               CK_BYTE_PTR, CK_ULONG_PTR) {
    return lockedNotSupported();
}
CK_RV Cryptoki::decryptMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return lockedNotSupported();
}
CK_RV Cryptoki::decryptMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                   CK_ULONG_PTR, CK_FLAGS) {
    return lockedNotSupported();
}
CK_RV Cryptoki::messageDecryptFinal(CK_SESSION_HANDLE) { return lockedNotSupported(); }
CK_RV Cryptoki::messageSignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return lockedNotSupported(); }
CK_RV Cryptoki::signMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                            CK_ULONG_PTR) {
    return lockedNotSupported();
}
CK_RV Cryptoki::signMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG) { return lockedNotSupported(); }
CK_RV Cryptoki::signMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                CK_ULONG_PTR) {
    return lockedNotSupported();
}
CK_RV Cryptoki::messageSignFinal(CK_SESSION_HANDLE) { return lockedNotSupported(); }
CK_RV Cryptoki::messageVerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return lockedNotSupported();
}
// Nothing is compared. The answer must stay an error code, since CKR_OK would tell the caller that
// the signature is valid.
CK_RV Cryptoki::verifyMessage(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return lockedNotSupported();
}
CK_RV Cryptoki::verifyMessageBegin(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG) { return lockedNotSupported(); }
CK_RV Cryptoki::verifyMessageNext(CK_SESSION_HANDLE, CK_VOID_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                  CK_ULONG) {
    return lockedNotSupported();
}
CK_RV Cryptoki::messageVerifyFinal(CK_SESSION_HANDLE) { return lockedNotSupported(); }

}  // namespace corvex::pkcs11
