// Shared helpers of the cache tests: a per-run name prefix and the fixed protection setting.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "chipcore/framework-crypto-secure/MemoryProtection.h"

namespace cachetest {

inline std::string runPrefix() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = "t";
    prefix += std::to_string(getpid());
    prefix += '_';
    prefix += info->name();
    prefix += '_';
    return prefix;
}

// "<tag><who>_<i>", built by appending (GCC 12 warns falsely on chains of operator+).
inline std::string entryKey(char tag, int who, int i) {
    std::string key(1, tag);
    key += std::to_string(who);
    key += '_';
    key += std::to_string(i);
    return key;
}

class ProtectedTest : public ::testing::Test {
protected:
    void SetUp() override {
        chipcore::crypto::setMemoryProtectionSetting(
            "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B2B0D0E0F10111213",
            "F0E1D2C3B4A5968778695A4B3C2D1E0F");
        prefix = runPrefix();
    }
    void TearDown() override { chipcore::crypto::resetMemoryProtectionSetting(); }
    std::string prefix;
};

// Runs `body` in a child process; its exit status is the result (0 = good).
template <class Body>
pid_t spawn(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

// Runs `body` in a child process and returns once the child has called the
// function `body` is given: the child stays there until it is killed. -1 when
// the child ended without calling it.
template <class Body>
pid_t spawnHolding(Body body) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = spawn([&] {
        return body([&] {
            char c = 'x';
            if (write(ready[1], &c, 1) == 1)
                for (;;) pause();
        });
    });
    close(ready[1]);
    char c = 0;
    const bool held = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!held) {
        int status = 0;
        waitpid(pid, &status, 0);
        return -1;
    }
    return pid;
}

inline int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace cachetest
