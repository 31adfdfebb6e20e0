/*
 * Checks a recursive lock that also serves as its own guard: a Lock built from a pointer takes one
 * level of the other lock and gives it back on destruction. Exclusion is probed from a second
 * thread, because trylock succeeds in the thread that already holds the lock.
 */
#include "chipcore/core/Lock.h"

#include <gtest/gtest.h>

#include <future>

namespace core = chipcore::core;

namespace {

// trylock from another thread; gives the level back when it got one.
bool freeForOtherThread(core::Lock& lock) {
    // The async policy forces a separate thread, and get() waits for it, so the probe has finished
    // before the test goes on.
    return std::async(std::launch::async,
                      [&] {
                          if (!lock.trylock()) return false;
                          lock.unlock();
                          return true;
                      })
        .get();
}

TEST(Lock, RecursiveWithinAThreadExclusiveAcrossThreads) {
    core::Lock lock;
    EXPECT_FALSE(lock.islock());
    EXPECT_TRUE(freeForOtherThread(lock));

    lock.lock();
    EXPECT_TRUE(lock.trylock());
    EXPECT_TRUE(lock.islock());
    EXPECT_FALSE(freeForOtherThread(lock));
    lock.unlock();
    // Two levels were taken, so one unlock still leaves the lock held.
    EXPECT_TRUE(lock.islock());
    EXPECT_FALSE(freeForOtherThread(lock));
    lock.unlock();
    EXPECT_FALSE(lock.islock());
    EXPECT_TRUE(freeForOtherThread(lock));
}

TEST(Lock, GuardGivesBackExactlyItsLevel) {
    core::Lock lock;
    {
        core::Lock guard(&lock);
        EXPECT_TRUE(lock.islock());
        EXPECT_TRUE(guard.islock());
        EXPECT_FALSE(freeForOtherThread(lock));
    }
    EXPECT_FALSE(lock.islock());
    EXPECT_TRUE(freeForOtherThread(lock));

    lock.lock();
    {
        core::Lock guard(&lock);
        core::Lock inner(&lock);
    }
    // Of three levels the two guards returned theirs; the explicit one remains.
    EXPECT_TRUE(lock.islock());
    EXPECT_FALSE(freeForOtherThread(lock));
    lock.unlock();
    EXPECT_TRUE(freeForOtherThread(lock));
}

TEST(Lock, InitializeStartsAfresh) {
    core::Lock lock;
    lock.initialize();
    EXPECT_FALSE(lock.islock());
    lock.lock();
    EXPECT_FALSE(freeForOtherThread(lock));
    lock.unlock();
    EXPECT_TRUE(freeForOtherThread(lock));
}

}  // namespace
