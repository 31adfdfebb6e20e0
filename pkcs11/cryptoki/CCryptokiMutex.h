// The library lock: the process-wide choice of mutex functions made from the application's
// C_Initialize arguments (its own callbacks, the built-in recursive mutexes, or none), and one
// lock object built on that choice.
#pragma once

#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class CCryptokiMutex {
public:
    // Chooses the mutex functions: CKR_ARGUMENTS_BAD for a partial set of callbacks (locking then
    // stays off); CKF_OS_LOCKING_OK selects the built-in functions, even over a full set of the
    // application's.
    static CK_RV initialize(const CK_C_INITIALIZE_ARGS& args);

    // Whether the lock objects use mutex functions at all; the stored flags of the last accepted
    // arguments.
    static bool isEnabled();
    static CK_FLAGS storedFlags();
    // Back to the state at load: no locking.
    static void resetChoice();

    // Creates a mutex when locking is on (the result is not examined).
    CCryptokiMutex();
    virtual ~CCryptokiMutex();
    CCryptokiMutex(const CCryptokiMutex&) = delete;
    CCryptokiMutex& operator=(const CCryptokiMutex&) = delete;

    // Releases the current mutex (a failing release is returned and the mutex kept), then creates
    // one under the current choice.
    CK_RV init();
    // Releases the current mutex and leaves the object without one.
    CK_RV reset();
    // Forgets the mutex without releasing it: after fork it may be held by a thread that the
    // child does not have.
    void abandon();

    // CKR_OK without effect when there is no mutex.
    CK_RV lock();
    CK_RV unlock();

private:
    CK_RV release();

    void* m_handle = nullptr;
    CK_DESTROYMUTEX m_destroy = nullptr;
    CK_LOCKMUTEX m_lock = nullptr;
    CK_UNLOCKMUTEX m_unlock = nullptr;
};

// Holds the library lock for a scope.
class LibraryLock {
public:
    explicit LibraryLock(CCryptokiMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~LibraryLock() { m_mutex.unlock(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    CCryptokiMutex& m_mutex;
};

}  // namespace corvex::pkcs11

extern "C" {
// The built-in mutex functions: recursive POSIX mutexes.
CK_RV C_CreateMutex(CK_VOID_PTR_PTR ppMutex);
CK_RV C_DestroyMutex(CK_VOID_PTR pMutex);
CK_RV C_LockMutex(CK_VOID_PTR pMutex);
CK_RV C_UnlockMutex(CK_VOID_PTR pMutex);
}
