// The built-in mutex functions and the lock object over the chosen functions.
#include <gtest/gtest.h>

#include <thread>

#include "pkcs11/cryptoki/CCryptokiMutex.h"

namespace corvex::pkcs11 {
namespace {

TEST(BuiltInMutexTest, RecursiveAndCheckedForNull) {
    EXPECT_EQ(C_CreateMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_DestroyMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_LockMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_UnlockMutex(nullptr), CKR_ARGUMENTS_BAD);

    void* mutex = nullptr;
    ASSERT_EQ(C_CreateMutex(&mutex), CKR_OK);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(C_LockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_LockMutex(mutex), CKR_OK) << "a holder may take it again";
    bool otherGotIt = true;
    std::thread([&] {
        otherGotIt = pthread_mutex_trylock(static_cast<pthread_mutex_t*>(mutex)) == 0;
        if (otherGotIt) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
    }).join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_OK);
    EXPECT_EQ(C_UnlockMutex(mutex), CKR_MUTEX_BAD) << "not held";
    EXPECT_EQ(C_DestroyMutex(mutex), CKR_OK);
}

int creates = 0;
int destroys = 0;
CK_RV failingCreate(CK_VOID_PTR_PTR) {
    ++creates;
    return CKR_HOST_MEMORY;
}
CK_RV countingDestroy(CK_VOID_PTR) {
    ++destroys;
    return CKR_OK;
}
CK_RV noop(CK_VOID_PTR) { return CKR_OK; }

TEST(LibraryLockTest, LockObjectFollowsTheChoice) {
    CCryptokiMutex::resetChoice();
    {
        CCryptokiMutex none;
        EXPECT_EQ(none.init(), CKR_OK);
        EXPECT_EQ(none.lock(), CKR_OK);
        EXPECT_EQ(none.unlock(), CKR_OK);
    }
    CK_C_INITIALIZE_ARGS os = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(CCryptokiMutex::initialize(os), CKR_OK);
    EXPECT_TRUE(CCryptokiMutex::isEnabled());
    {
        CCryptokiMutex lock;
        EXPECT_EQ(lock.init(), CKR_OK);
        EXPECT_EQ(lock.lock(), CKR_OK);
        EXPECT_EQ(lock.unlock(), CKR_OK);
        EXPECT_EQ(lock.unlock(), CKR_MUTEX_BAD);
        EXPECT_EQ(lock.reset(), CKR_OK);
        EXPECT_EQ(lock.unlock(), CKR_OK) << "no mutex after reset";
    }
    // A creation failure is reported by init (C_Initialize answers CKR_CANT_LOCK).
    CK_C_INITIALIZE_ARGS app = {failingCreate, countingDestroy, noop, noop, 0, nullptr};
    ASSERT_EQ(CCryptokiMutex::initialize(app), CKR_OK);
    creates = destroys = 0;
    {
        CCryptokiMutex lock;
        EXPECT_EQ(lock.init(), CKR_HOST_MEMORY);
        EXPECT_EQ(lock.lock(), CKR_OK);
    }
    EXPECT_EQ(creates, 2);
    EXPECT_EQ(destroys, 0) << "nothing was created, nothing is released";

    CK_C_INITIALIZE_ARGS partial = {nullptr, countingDestroy, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    EXPECT_EQ(CCryptokiMutex::initialize(partial), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(CCryptokiMutex::isEnabled());
    EXPECT_EQ(CCryptokiMutex::storedFlags(), 0u) << "a rejected structure keeps the old flags";
    CCryptokiMutex::resetChoice();
}

}  // namespace
}  // namespace corvex::pkcs11
