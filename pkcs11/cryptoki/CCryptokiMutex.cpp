/*
 * Turns the mutex arguments of C_Initialize into one process-wide set of four functions, and wraps
 * a single mutex made with that set. The built-in set at the end of the file is backed by pthread
 * mutexes. Each lock object copies the functions it will need when it creates its handle, so a
 * later change of the choice does not affect a handle that already exists. An object picks up a
 * new choice only through init(), which therefore has to follow initialize().
 */
#include "pkcs11/cryptoki/CCryptokiMutex.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace corvex::pkcs11 {

namespace {

struct Choice {
    CK_CREATEMUTEX create = nullptr;
    CK_DESTROYMUTEX destroy = nullptr;
    CK_LOCKMUTEX lock = nullptr;
    CK_UNLOCKMUTEX unlock = nullptr;
};

// Written only inside C_Initialize, before the library counts as initialised.
Choice choice;
bool enabled = false;
CK_FLAGS flags = 0;

void installBuiltIn() { choice = {&C_CreateMutex, &C_DestroyMutex, &C_LockMutex, &C_UnlockMutex}; }

}  // namespace

CK_RV CCryptokiMutex::initialize(const CK_C_INITIALIZE_ARGS& args) {
    enabled = false;
    const bool others = args.DestroyMutex != nullptr || args.LockMutex != nullptr || args.UnlockMutex != nullptr;
    const bool all = args.DestroyMutex != nullptr && args.LockMutex != nullptr && args.UnlockMutex != nullptr;
    if (args.CreateMutex != nullptr) {
        if (!all) return CKR_ARGUMENTS_BAD;
        if (args.flags & CKF_OS_LOCKING_OK)
            installBuiltIn();
        else
            choice = {args.CreateMutex, args.DestroyMutex, args.LockMutex, args.UnlockMutex};
        enabled = true;
    } else {
        // Without CreateMutex a lone callback is a partial set too: LockMutex alone is refused.
        // With no callbacks and no CKF_OS_LOCKING_OK, locking stays off.
        if (others) return CKR_ARGUMENTS_BAD;
        if (args.flags & CKF_OS_LOCKING_OK) {
            installBuiltIn();
            enabled = true;
        }
    }
    flags = args.flags;
    return CKR_OK;
}

bool CCryptokiMutex::isEnabled() { return enabled; }
CK_FLAGS CCryptokiMutex::storedFlags() { return flags; }

void CCryptokiMutex::resetChoice() {
    enabled = false;
    flags = 0;
    choice = {};
}

CCryptokiMutex::CCryptokiMutex() {
    if (enabled) {
        m_destroy = choice.destroy;
        m_lock = choice.lock;
        m_unlock = choice.unlock;
        // A failure leaves the object without a mutex, so lock() and unlock() succeed without
        // excluding anyone; init() reports such a failure.
        if (choice.create(&m_handle) != CKR_OK) m_handle = nullptr;
    }
}

CCryptokiMutex::~CCryptokiMutex() { release(); }

CK_RV CCryptokiMutex::release() {
    if (m_handle == nullptr) return CKR_OK;
    // The set that created the handle releases it.
    const CK_RV rv = m_destroy(m_handle);
    // After a failed release the handle stays paired with its own functions, so a later call can
    // try again.
    if (rv == CKR_OK) m_handle = nullptr;
    return rv;
}

CK_RV CCryptokiMutex::init() {
    // Must come before the pointers change, since the old handle needs the destroy function of its
    // own set.
    const CK_RV rv = release();
    if (rv != CKR_OK) return rv;
    m_destroy = nullptr;
    m_lock = nullptr;
    m_unlock = nullptr;
    if (!enabled) return CKR_OK;
    m_destroy = choice.destroy;
    m_lock = choice.lock;
    m_unlock = choice.unlock;
    // A local keeps m_handle null if a failing callback has written something here.
    void* handle = nullptr;
    const CK_RV created = choice.create(&handle);
    if (created == CKR_OK) m_handle = handle;
    return created;
}

CK_RV CCryptokiMutex::reset() { return release(); }

void CCryptokiMutex::abandon() { m_handle = nullptr; }

CK_RV CCryptokiMutex::lock() { return m_handle ? m_lock(m_handle) : CKR_OK; }

CK_RV CCryptokiMutex::unlock() { return m_handle ? m_unlock(m_handle) : CKR_OK; }

}  // namespace corvex::pkcs11

extern "C" {

CK_RV C_CreateMutex(CK_VOID_PTR_PTR ppMutex) {
    if (ppMutex == nullptr) return CKR_ARGUMENTS_BAD;
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    if (mutex == nullptr) return CKR_HOST_MEMORY;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    // Recursive, so a thread that holds the lock can take it again; it must unlock as many times
    // as it locked.
    ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) {
        delete mutex;
        return CKR_HOST_MEMORY;
    }
    *ppMutex = mutex;
    return CKR_OK;
}

CK_RV C_DestroyMutex(CK_VOID_PTR pMutex) {
    if (pMutex == nullptr) return CKR_ARGUMENTS_BAD;
    auto* mutex = static_cast<pthread_mutex_t*>(pMutex);
    if (pthread_mutex_destroy(mutex) != 0) return CKR_MUTEX_BAD;
    delete mutex;
    return CKR_OK;
}

CK_RV C_LockMutex(CK_VOID_PTR pMutex) {
    if (pMutex == nullptr) return CKR_ARGUMENTS_BAD;
    return pthread_mutex_lock(static_cast<pthread_mutex_t*>(pMutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}

CK_RV C_UnlockMutex(CK_VOID_PTR pMutex) {
    if (pMutex == nullptr) return CKR_ARGUMENTS_BAD;
    return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(pMutex)) == 0 ? CKR_OK : CKR_MUTEX_BAD;
}
}
