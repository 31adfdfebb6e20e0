#include "chipcore/core/NamedMutex.h"

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "chipcore/core/IPCMutex.h"
#include "chipcore/core/IpcName.h"
#include "core/ChildProcess.h"

namespace core = chipcore::core;
using chipcore::test::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool setExists(int id) {
    struct semid_ds ds {};
    return semctl(id, 0, IPC_STAT, &ds) == 0;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// One round of a process that churns a name: 0, or the step that failed
// (a failed create gives its code divided by -10).
int createLockReleaseDestroy(const std::string& name) {
    core::NamedMutexHandle mine = nullptr;
    int rc = core::NamedMutex_Create(&mine, name.c_str());
    if (rc != 0) return -rc / 10;
    if (core::NamedMutex_GetMutex_WithDelay(mine, 20000) != 0) return 2;
    if (core::NamedMutex_ReleaseMutex(mine) != 0) return 3;
    if (core::NamedMutex_Destroy(&mine) != 0) return 4;
    return 0;
}

// The key a key file names: its one byte, the first key without it.
int recordedProject(const std::string& path) {
    unsigned char b = 0;
    std::ifstream in(path, std::ios::binary);
    return in.read(reinterpret_cast<char*>(&b), 1) && b != 0 ? b : 1;
}

// A uid of no account whose key folder does not exist yet: a second user of this test alone, whose
// folder and sets no other test (of this or another run on the machine) meets.
uid_t spareUid(uid_t from) {
    for (uid_t u = from + static_cast<uid_t>(getpid() % 1000) * 2; u < from + 4000; ++u) {
        struct stat st {};
        if (getpwuid(u) == nullptr && lstat(("/tmp/corvex-" + std::to_string(u)).c_str(), &st) != 0) return u;
    }
    return 0;
}

// Result code as one byte for the channel.
char code(int rc) {
    return static_cast<char>(-rc / 10);
}

class NamedMutexTest : public ::testing::Test {
protected:
    std::string make(const std::string& base = "mtx") {
        names_.push_back(chipcore::test::uniqueName(base));
        return names_.back();
    }

    void TearDown() override {
        for (const auto& name : names_) {
            const std::string path = core::IpcName::mutexKeyPath(name);
            if (!fileExists(path)) continue;
            key_t key = ftok(path.c_str(), recordedProject(path));
            int id = key == -1 ? -1 : semget(key, 0, 0);
            if (id >= 0) semctl(id, 0, IPC_RMID);
            unlink(path.c_str());
        }
    }

    std::vector<std::string> names_;
};

TEST_F(NamedMutexTest, BadArgumentsAreRefused) {
    core::NamedMutexHandle h = nullptr;
    EXPECT_EQ(core::NamedMutex_Create(nullptr, "x"), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_Create(&h, nullptr), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_Create(&h, ""), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_Create(&h, std::string(256, 'n').c_str()), core::kNamedMutexBadArgument);
    EXPECT_EQ(h, nullptr);

    EXPECT_EQ(core::NamedMutex_Destroy(nullptr), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_GetMutex(nullptr), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(nullptr, 10), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(nullptr), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_EnterCriticalSection(-1), core::kNamedMutexBadArgument);
    EXPECT_EQ(core::NamedMutex_LeaveCriticalSection(-1), core::kNamedMutexBadArgument);

    std::string longest = make();
    longest.resize(255, 'n');
    names_.push_back(longest);
    ASSERT_EQ(core::NamedMutex_Create(&h, longest.c_str()), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 0), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
    EXPECT_EQ(h, nullptr);
}

TEST_F(NamedMutexTest, KeyFilesArePrivateAndStayInTheUserDirectory) {
    const std::string dir = core::IpcName::userDirectory();
    const std::string base = make();
    const std::vector<std::string> names = {base + "/a", base + "%2Fa", "../../" + base,
                                            base + std::string(200, '/'), base + std::string(200, '.')};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        names_.push_back(name);
        core::NamedMutexHandle h = nullptr;
        ASSERT_EQ(core::NamedMutex_Create(&h, name.c_str()), core::kNamedMutexOk) << name;
        const std::string& path = h->path;
        EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
        const std::string file = path.substr(dir.size() + 1);
        EXPECT_EQ(file.find('/'), std::string::npos) << path;
        EXPECT_EQ(file.find(".."), std::string::npos) << path;
        EXPECT_LE(file.size(), core::IpcName::kMaxComponent);
        for (const auto& other : paths) EXPECT_NE(path, other);
        paths.push_back(path);

        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        struct semid_ds ds {};
        ASSERT_EQ(semctl(h->semId, 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
        EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
    }
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, PlantedKeyFilesAreRefused) {
    ASSERT_TRUE(core::IpcName::ensureUserDirectory());
    const std::string target = core::IpcName::userDirectory() + "/" + chipcore::test::uniqueName("target");
    std::ofstream(target) << "keep";

    const std::string linked = make();
    const std::string linkPath = core::IpcName::mutexKeyPath(linked);
    ASSERT_EQ(symlink(target.c_str(), linkPath.c_str()), 0);
    const std::string open = make();
    const std::string openPath = core::IpcName::mutexKeyPath(open);
    std::ofstream(openPath).put('x');
    ASSERT_EQ(chmod(openPath.c_str(), 0666), 0);

    core::NamedMutexHandle h = nullptr;
    EXPECT_EQ(core::NamedMutex_Create(&h, linked.c_str()), core::kNamedMutexKeyFile);
    EXPECT_EQ(core::NamedMutex_Create(&h, open.c_str()), core::kNamedMutexKeyFile);
    EXPECT_EQ(h, nullptr);
    std::string content;
    std::ifstream(target) >> content;
    EXPECT_EQ(content, "keep");
    unlink(linkPath.c_str());
    unlink(openPath.c_str());
    unlink(target.c_str());
}

TEST_F(NamedMutexTest, OnlyTheLastHandleRemovesKeyFileAndSet) {
    const std::string name = make();
    core::NamedMutexHandle first = nullptr, second = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&first, name.c_str()), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_Create(&second, name.c_str()), core::kNamedMutexOk);
    const int id = first->semId;
    const std::string path = first->path;
    EXPECT_EQ(second->semId, id);

    // A handle held by another process counts as well.
    ChildProcess child([&](const ChildProcess::Channel& ch) {
        core::NamedMutexHandle h = nullptr;
        if (core::NamedMutex_Create(&h, name.c_str()) != 0 || h->semId != id) return 1;
        ch.send('o');
        if (ch.receive() != 'q') return 2;
        return core::NamedMutex_Destroy(&h) == 0 ? 0 : 3;
    });
    ASSERT_EQ(child.receive(), 'o');

    EXPECT_EQ(core::NamedMutex_Destroy(&first), core::kNamedMutexOk);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(setExists(id));
    child.send('q');
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(setExists(id));

    EXPECT_EQ(core::NamedMutex_Destroy(&second), core::kNamedMutexOk);
    EXPECT_FALSE(fileExists(path));
    EXPECT_FALSE(setExists(id));
}

// The parent takes three levels; the child sees the mutex taken until the
// third release, and cannot release what it does not own.
TEST_F(NamedMutexTest, RecursionCountsPerProcess) {
    const std::string name = make();
    core::NamedMutexHandle h = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&h, name.c_str()), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_GetMutex(h), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 0), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_GetMutex(h), core::kNamedMutexOk);

    ChildProcess child([&](const ChildProcess::Channel& ch) {
        core::NamedMutexHandle mine = nullptr;
        if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 1;
        ch.send(code(core::NamedMutex_ReleaseMutex(mine)));
        for (char c = ch.receive(); c == 't'; c = ch.receive()) {
            int rc = core::NamedMutex_GetMutex_WithDelay(mine, 0);
            ch.send(code(rc));
            if (rc == 0) {
                ch.receive();
                ch.send(code(core::NamedMutex_ReleaseMutex(mine)));
            }
        }
        return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 2;
    });
    EXPECT_EQ(child.receive(), code(core::kNamedMutexSemaphore));  // release by a non-owner
    for (int level = 3; level > 1; --level) {
        child.send('t');
        EXPECT_EQ(child.receive(), code(core::kNamedMutexTimeout)) << level;
        EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    }
    child.send('t');
    EXPECT_EQ(child.receive(), code(core::kNamedMutexTimeout));
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    child.send('t');
    EXPECT_EQ(child.receive(), code(core::kNamedMutexOk));

    // Now the child owns it.
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexSemaphore);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 0), core::kNamedMutexTimeout);
    child.send('r');
    EXPECT_EQ(child.receive(), code(core::kNamedMutexOk));
    child.send('x');
    EXPECT_EQ(child.wait(), 0);

    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 0), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexSemaphore);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
}

TEST_F(NamedMutexTest, TimedLockSleepsOnTheWallClock) {
    const std::string name = make();
    ChildProcess holder([&](const ChildProcess::Channel& ch) {
        core::NamedMutexHandle mine = nullptr;
        if (core::NamedMutex_Create(&mine, name.c_str()) != 0 || core::NamedMutex_GetMutex(mine) != 0)
            return 1;
        ch.send('h');
        ch.receive();
        return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 2;
    });
    ASSERT_EQ(holder.receive(), 'h');
    core::NamedMutexHandle h = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&h, name.c_str()), core::kNamedMutexOk);

    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const auto t0 = Clock::now();
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 300), core::kNamedMutexTimeout);
    const long long wall = msSince(t0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpuMs = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    EXPECT_GE(wall, 300);
    EXPECT_LT(wall, 2000);
    EXPECT_LT(cpuMs, 100.0) << "the wait must not spin";

    holder.send('x');
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
}

// The owner dies holding three levels: the waiter gets the mutex at once, and
// the dead process's levels are gone (the new owner's count starts afresh).
TEST_F(NamedMutexTest, KilledOwnerReleasesTheMutex) {
    const std::string name = make();
    ChildProcess owner([&](const ChildProcess::Channel& ch) {
        core::NamedMutexHandle mine = nullptr;
        if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 1;
        for (int i = 0; i < 3; ++i)
            if (core::NamedMutex_GetMutex(mine) != 0) return 2;
        ch.send('h');
        for (;;) pause();
    });
    ASSERT_EQ(owner.receive(), 'h');
    core::NamedMutexHandle h = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&h, name.c_str()), core::kNamedMutexOk);

    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        owner.kill(SIGKILL);
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(h, 10000), core::kNamedMutexOk);
    EXPECT_LT(msSince(t0), 5000);
    killer.join();
    EXPECT_EQ(owner.wait(), 128 + SIGKILL);

    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexSemaphore);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
    EXPECT_FALSE(fileExists(core::IpcName::mutexKeyPath(name)));
}

// Unprotected read-modify-write of a shared counter: only exclusion keeps every increment.
TEST_F(NamedMutexTest, ProcessesExcludeEachOther) {
    const std::string name = make();
    struct Shared {
        volatile int counter;
        volatile int inside;
        volatile int overlaps;
    };
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto* shared = new (mem) Shared{0, 0, 0};
    constexpr int kChildren = 4, kRounds = 200;

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < kChildren; ++c) {
        children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Channel& ch) {
            core::NamedMutexHandle mine = nullptr;
            if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 1;
            ch.send('r');
            ch.receive();
            for (int i = 0; i < kRounds; ++i) {
                int rc = (i % 2) ? core::NamedMutex_GetMutex(mine)
                                 : core::NamedMutex_GetMutex_WithDelay(mine, 20000);
                if (rc != 0) return 2;
                const int in = shared->inside;
                if (in != 0) shared->overlaps = shared->overlaps + 1;
                shared->inside = in + 1;
                int v = shared->counter;
                sched_yield();
                shared->counter = v + 1;
                shared->inside = shared->inside - 1;
                if (core::NamedMutex_ReleaseMutex(mine) != 0) return 3;
            }
            return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 4;
        }));
    }
    for (auto& c : children) ASSERT_EQ(c->receive(), 'r');
    for (auto& c : children) c->send('g');
    for (auto& c : children) EXPECT_EQ(c->wait(), 0);
    EXPECT_EQ(shared->counter, kChildren * kRounds);
    EXPECT_EQ(shared->overlaps, 0);
    munmap(mem, sizeof(Shared));
    EXPECT_FALSE(fileExists(core::IpcName::mutexKeyPath(name)));
}

// Handles come and go in several processes at once: a creator that meets a set
// being removed starts over, so every create and lock works.
TEST_F(NamedMutexTest, CreateAndDestroyRace) {
    const std::string name = make();
    constexpr int kChildren = 4, kRounds = 100;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < kChildren; ++c) {
        children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Channel& ch) {
            ch.receive();
            for (int i = 0; i < kRounds; ++i)
                if (int rc = createLockReleaseDestroy(name); rc != 0) return rc;
            return 0;
        }));
    }
    for (auto& c : children) c->send('g');
    for (auto& c : children) EXPECT_EQ(c->wait(), 0);
    EXPECT_FALSE(fileExists(core::IpcName::mutexKeyPath(name)));
}

// Many processes create, lock, release and destroy a few names for some
// seconds. Key files of different names reuse each other's inodes, so a
// creator meets sets of other names being made and removed: it must still
// get its own mutex every time.
TEST_F(NamedMutexTest, CreationSurvivesChurn) {
    constexpr int kNames = 12, kPerName = 2;
    constexpr auto kRun = std::chrono::seconds(3);
    std::vector<std::string> names;
    for (int n = 0; n < kNames; ++n) names.push_back(make());
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < kNames * kPerName; ++c) {
        const std::string& name = names[c % kNames];
        children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Channel& ch) {
            ch.receive();
            const auto end = Clock::now() + kRun;
            while (Clock::now() < end)
                if (int rc = createLockReleaseDestroy(name); rc != 0) return rc;
            return 0;
        }));
    }
    for (auto& c : children) c->send('g');
    for (auto& c : children) EXPECT_EQ(c->wait(), 0);
    for (const auto& name : names) EXPECT_FALSE(fileExists(core::IpcName::mutexKeyPath(name)));
}

// A process that forks while one of its threads creates or destroys a handle:
// the child gets no share of the lock those take, so it can create handles
// itself, and so can the parent once the child is gone or still running.
TEST_F(NamedMutexTest, ForkDuringCreationLeavesTheLockFree) {
    const std::string busy = make(), other = make();
    struct Churn {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Churn() {
            stop = true;
            thread.join();
        }
    } churn;
    churn.thread = std::thread([&] {
        while (!churn.stop) {
            core::NamedMutexHandle h = nullptr;
            if (core::NamedMutex_Create(&h, busy.c_str()) == 0) core::NamedMutex_Destroy(&h);
        }
    });
    for (int i = 0; i < 40; ++i) {
        ChildProcess child([&](const ChildProcess::Channel& ch) {
            core::NamedMutexHandle h = nullptr;
            if (core::NamedMutex_Create(&h, other.c_str()) != 0) return 1;
            ch.send('c');
            ch.receive();
            return core::NamedMutex_Destroy(&h) == 0 ? 0 : 2;
        });
        ASSERT_EQ(child.receive(), 'c') << "round " << i;
        core::NamedMutexHandle h = nullptr;
        ASSERT_EQ(core::NamedMutex_Create(&h, other.c_str()), core::kNamedMutexOk);
        EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
        child.send('x');
        EXPECT_EQ(child.wait(), 0);
    }
}

// Process ids above the largest semaphore value: two owners whose ids differ
// only above bit 14 must still be told apart.
TEST_F(NamedMutexTest, OwnerKeepsTheFullProcessId) {
    const std::string name = make();
    core::NamedMutexHandle a = nullptr, b = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&a, name.c_str()), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_Create(&b, name.c_str()), core::kNamedMutexOk);
    a->pid = 4194303;
    b->pid = 4194303 - 32768;

    EXPECT_EQ(core::NamedMutex_GetMutex(a), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(b, 0), core::kNamedMutexTimeout);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(b), core::kNamedMutexSemaphore);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(a, 0), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(a), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(b, 0), core::kNamedMutexTimeout);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(a), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_GetMutex_WithDelay(b, 0), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(a), core::kNamedMutexSemaphore);
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(b), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Destroy(&a), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Destroy(&b), core::kNamedMutexOk);
}

// Another user opening the same name gets an object of its own and cannot
// reach this user's set or key file.
TEST_F(NamedMutexTest, OtherUsersGetTheirOwnMutex) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const uid_t kOther = spareUid(64000);
    ASSERT_NE(kOther, 0u);
    const std::string name = make();
    core::NamedMutexHandle h = nullptr;
    ASSERT_EQ(core::NamedMutex_Create(&h, name.c_str()), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_GetMutex(h), core::kNamedMutexOk);
    const key_t key = h->key;
    const std::string path = h->path;
    const std::string otherDir = "/tmp/corvex-" + std::to_string(kOther);

    ChildProcess other([&](const ChildProcess::Channel&) {
        if (setgid(kOther) != 0 || setuid(kOther) != 0) return 1;
        if (semget(key, 0, 0600) != -1 || errno != EACCES) return 2;
        if (::open(path.c_str(), O_RDONLY) != -1) return 3;
        core::NamedMutexHandle mine = nullptr;
        if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 4;
        if (mine->path.rfind(otherDir + "/", 0) != 0) return 5;
        if (core::NamedMutex_GetMutex_WithDelay(mine, 0) != 0) return 6;
        if (core::NamedMutex_ReleaseMutex(mine) != 0) return 7;
        return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 8;
    });
    EXPECT_EQ(other.wait(), 0);
    rmdir(otherDir.c_str());
    EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
}

// Semaphore keys are machine-wide: another user who takes the keys a new key file would give
// (here those near the inode the directory hands out next) neither stops this user's mutex
// nor gives two processes of this user different sets.
TEST_F(NamedMutexTest, KeysTakenByAnotherUserDoNotStopTheMutex) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    constexpr uid_t kOther = 65534;
    constexpr int kWindow = 64;
    constexpr int kBoundMs = 60000;
    bool hit = false;
    for (int round = 0; round < 5 && !hit; ++round) {
        const std::string name = make("squat");
        const std::string path = core::IpcName::mutexKeyPath(name);
        // The inode the next file of the directory is likely to get.
        struct stat probe {};
        {
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fstat(fd, &probe), 0);
            ::close(fd);
            unlink(path.c_str());
        }
        auto keyOf = [&](ino_t ino) {
            return static_cast<key_t>((1u << 24) | ((probe.st_dev & 0xFFu) << 16) | (ino & 0xFFFFu));
        };
        // Removes the sets it made, and only those: other tests' sets may lie among these keys.
        ChildProcess squatter([&](const ChildProcess::Channel& ch) {
            if (setgid(kOther) != 0 || setuid(kOther) != 0) return 1;
            std::vector<int> made;
            for (int d = -kWindow; d <= kWindow; ++d)
                if (const int id = semget(keyOf(probe.st_ino + static_cast<ino_t>(d)), 1, IPC_CREAT | IPC_EXCL | 0600);
                    id >= 0)
                    made.push_back(id);
            ch.send('s');
            const bool told = ch.receive(kBoundMs) == 'q';
            for (const int id : made) semctl(id, 0, IPC_RMID);
            return told ? 0 : 2;
        });
        ASSERT_EQ(squatter.receive(), 's');

        core::NamedMutexHandle h = nullptr;
        const int rc = core::NamedMutex_Create(&h, name.c_str());
        struct stat st {};
        const bool fileMade = lstat(path.c_str(), &st) == 0;
        // The old first key of the file was one the other user holds: the case this test is for.
        const key_t first = fileMade ? ftok(path.c_str(), 1) : -1;
        struct semid_ds ds {};
        hit = first != -1 && semctl(semget(first, 0, 0), 0, IPC_STAT, &ds) == 0 && ds.sem_perm.uid == kOther;
        EXPECT_EQ(rc, core::kNamedMutexOk);
        if (rc == core::kNamedMutexOk) {
            // The file got another inode than the one expected (another test made a file in the
            // directory meanwhile): its first key may be free.
            if (hit) {
                EXPECT_NE(h->key, first);
            }
            ASSERT_EQ(core::NamedMutex_GetMutex(h), core::kNamedMutexOk);
            // Another process of this user finds the same set, and waits for it.
            ChildProcess peer([&](const ChildProcess::Channel&) {
                core::NamedMutexHandle mine = nullptr;
                if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 1;
                if (mine->semId != h->semId) return 2;
                if (core::NamedMutex_GetMutex_WithDelay(mine, 0) == 0) return 3;
                return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 4;
            });
            EXPECT_EQ(peer.wait(), 0);
            EXPECT_EQ(core::NamedMutex_ReleaseMutex(h), core::kNamedMutexOk);
            EXPECT_EQ(core::NamedMutex_Destroy(&h), core::kNamedMutexOk);
        }
        squatter.send('q');
        EXPECT_EQ(squatter.wait(), 0);
    }
    if (!hit) GTEST_SKIP() << "the directory never gave the inode expected: no key of the other user was met";
}

// Creating the handle waits for no other process here: a bound far above what a busy machine takes.
constexpr long long kNoWaitMs = 10000;

// Three processes in turn open `name`, each holding the mutex while this process's handle (opened
// beside the first) cannot take it: each opens at once. 0, or what went wrong.
std::string threeProcessesInTurn(const std::string& name) {
    core::NamedMutexHandle mine = nullptr;
    for (int turn = 0; turn < 3; ++turn) {
        ChildProcess user([&](const ChildProcess::Channel& ch) {
            core::NamedMutexHandle h = nullptr;
            const auto start = Clock::now();
            if (core::NamedMutex_Create(&h, name.c_str()) != 0) return 1;
            if (msSince(start) > kNoWaitMs) return 2;
            if (core::NamedMutex_GetMutex_WithDelay(h, 0) != 0) return 3;
            ch.send('h');
            if (ch.receive() != 'r') return 4;
            if (core::NamedMutex_ReleaseMutex(h) != 0) return 5;
            return core::NamedMutex_Destroy(&h) == 0 ? 0 : 6;
        });
        const std::string at = "turn " + std::to_string(turn) + ": ";
        if (user.receive() != 'h') return at + "process failed with " + std::to_string(user.wait());
        if (mine == nullptr) {
            const auto start = Clock::now();
            if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return at + "no handle here";
            if (msSince(start) > kNoWaitMs) return at + "waited for the handle";
        }
        if (core::NamedMutex_GetMutex_WithDelay(mine, 0) != core::kNamedMutexTimeout)
            return at + "not excluded";
        user.send('r');
        if (const int rc = user.wait(); rc != 0) return at + "process ended with " + std::to_string(rc);
        if (core::NamedMutex_GetMutex_WithDelay(mine, 1000) != 0) return at + "not free after the release";
        core::NamedMutex_ReleaseMutex(mine);
    }
    return core::NamedMutex_Destroy(&mine) == 0 ? "" : "destroy failed";
}

// A creator killed after it made the set but before the set's first operation, with its key file
// still empty or already naming the key: the processes after it neither wait for that set nor go
// on without the mutex, which excludes between them.
TEST_F(NamedMutexTest, SetOfACreatorKilledBeforeItsFirstOperationIsMadeAgain) {
    ASSERT_TRUE(core::IpcName::ensureUserDirectory());
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "key recorded" : "empty key file");
        // Keys are machine-wide: the first key of a new key file may be another's set (another
        // test's, another user's), and then this stand-in creator would be no creator. Such a
        // name is given up for another one.
        std::string name;
        std::string path;
        int stale = -1;
        for (int attempt = 0; attempt < 20 && stale < 0; ++attempt) {
            name = make("killed");
            path = core::IpcName::mutexKeyPath(name);
            // A creator's steps up to the set's first operation; there it is killed.
            ChildProcess creator([&](const ChildProcess::Channel& ch) {
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                if (fd < 0) return 1;
                if (semget(ftok(path.c_str(), 1), 6, IPC_CREAT | IPC_EXCL | 0600) < 0) {
                    if (errno != EEXIST) return 2;
                    ch.send('t');
                    return 0;
                }
                const unsigned char first = 1;
                if (recorded && ::write(fd, &first, 1) != 1) return 3;
                ch.send('m');
                pause();
                return 0;
            });
            const char step = creator.receive();
            if (step == 't') {
                ASSERT_EQ(creator.wait(), 0);
                unlink(path.c_str());
                continue;
            }
            ASSERT_EQ(step, 'm') << "the creator failed with " << creator.wait();
            creator.kill(SIGKILL);
            ASSERT_EQ(creator.wait(), 128 + SIGKILL);
            stale = semget(ftok(path.c_str(), 1), 0, 0);
            ASSERT_GE(stale, 0);
        }
        ASSERT_GE(stale, 0) << "every key file met a key taken by someone else";

        EXPECT_EQ(threeProcessesInTurn(name), "");
        EXPECT_FALSE(setExists(stale));
        EXPECT_FALSE(fileExists(path));
    }
}

// One round of a key file whose set went away (a reboot, ipcrm) and whose recorded key was taken
// since: `plant` takes the key and gives the id of the set it put there (-1 when this process
// cannot reach it, -2 when planting failed). 0, or the sum of what failed.
int recordedKeyTaken(const std::string& name, const std::function<int(key_t)>& plant) {
    core::NamedMutexHandle gone = nullptr;
    if (core::NamedMutex_Create(&gone, name.c_str()) != 0) return 1;
    const key_t key = gone->key;
    const std::string path = gone->path;
    const int project = recordedProject(path);
    // Removed as ipcrm does; the key file stays.
    semctl(gone->semId, 0, IPC_RMID);
    delete gone;
    const int planted = plant(key);
    if (planted == -2) return 2;
    core::NamedMutexHandle h = nullptr;
    if (core::NamedMutex_Create(&h, name.c_str()) != 0) return 4;
    int failed = 0;
    if (h->key == key) failed |= 8;
    if (recordedProject(path) == project) failed |= 16;
    if (planted >= 0 && h->semId == planted) failed |= 32;
    if (core::NamedMutex_GetMutex(h) != 0) return failed | 64;
    // Another process of this user finds the same set, and is kept out.
    ChildProcess peer([&](const ChildProcess::Channel&) {
        core::NamedMutexHandle mine = nullptr;
        if (core::NamedMutex_Create(&mine, name.c_str()) != 0) return 1;
        if (mine->semId != h->semId) return 2;
        if (core::NamedMutex_GetMutex_WithDelay(mine, 0) != core::kNamedMutexTimeout) return 3;
        return core::NamedMutex_Destroy(&mine) == 0 ? 0 : 4;
    });
    if (peer.wait() != 0) failed |= 128;
    if (core::NamedMutex_ReleaseMutex(h) != 0 || core::NamedMutex_Destroy(&h) != 0) failed |= 64;
    return failed;
}

// The recorded key held by a set of this user that the key file did not make, or by a set of
// another user (here root's, met by a user without privileges): the file takes the next free key
// and records it, the set found there is left alone, and the user's processes meet in one set
// that excludes.
TEST_F(NamedMutexTest, RecordedKeyHeldByAnotherSetIsReplaced) {
    {
        SCOPED_TRACE("a set of this user");
        int planted = -1;
        EXPECT_EQ(recordedKeyTaken(
                      make("taken"),
                      [&](key_t key) {
                          planted = semget(key, 6, IPC_CREAT | IPC_EXCL | 0600);
                          // Initialised, as another name's set is.
                          sembuf init[6] = {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 0, 0}, {5, 0, 0}};
                          return planted >= 0 && semop(planted, init, 6) == 0 ? planted : -2;
                      }),
                  0);
        EXPECT_TRUE(setExists(planted));
        semctl(planted, 0, IPC_RMID);
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    SCOPED_TRACE("another user's set");
    const uid_t kUser = spareUid(64001);
    ASSERT_NE(kUser, 0u);
    const std::string name = make("taken");
    ChildProcess user([&](const ChildProcess::Channel& ch) {
        if (setgid(kUser) != 0 || setuid(kUser) != 0) return 99;
        return recordedKeyTaken(name, [&](key_t key) {
            for (unsigned i = 0; i < sizeof key; ++i) ch.send(static_cast<char>((key >> (8 * i)) & 0xFF));
            return ch.receive() == 'p' ? -1 : -2;
        });
    });
    key_t key = 0;
    for (unsigned i = 0; i < sizeof key; ++i)
        key |= static_cast<key_t>(static_cast<unsigned char>(user.receive())) << (8 * i);
    const int planted = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    sembuf up{0, 1, 0};
    ASSERT_TRUE(planted >= 0 && semop(planted, &up, 1) == 0);
    user.send('p');
    EXPECT_EQ(user.wait(), 0);
    EXPECT_TRUE(setExists(planted));
    semctl(planted, 0, IPC_RMID);
    rmdir(("/tmp/corvex-" + std::to_string(kUser)).c_str());
}

TEST_F(NamedMutexTest, IPCMutexReportsFailures) {
    const std::string name = make();
    {
        core::IPCMutex m(name, 7);
        ASSERT_TRUE(m.checkValid());
        EXPECT_TRUE(m.lock(0));
        EXPECT_TRUE(m.lock(0));
        EXPECT_TRUE(m.unlock());
        EXPECT_TRUE(m.unlock());
        EXPECT_FALSE(m.unlock());  // not held any more
    }
    EXPECT_FALSE(fileExists(core::IpcName::mutexKeyPath(name)));

    for (const std::string& bad : {std::string(), std::string(256, 'n')}) {
        core::IPCMutex invalid(bad);
        EXPECT_FALSE(invalid.checkValid());
        EXPECT_FALSE(invalid.lock(0));
        EXPECT_FALSE(invalid.unlock());
    }
}

}  // namespace

// The semaphore operations of a handle's life: creating the set initialises it and attaches,
// opening it attaches, closing a handle while others are open detaches, each in one atomic
// operation; the last close takes the guard and removes the set. An uncontended lock and unlock
// are one each, a nested level none.
TEST_F(NamedMutexTest, EachStepOfAHandlesLifeIsOneSemaphoreOperation) {
    const std::string name = make();
    core::NamedMutexHandle first = nullptr, second = nullptr;
    uint64_t before = core::NamedMutex_Operations();
    ASSERT_EQ(core::NamedMutex_Create(&first, name.c_str()), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Operations() - before, 2u);
    before = core::NamedMutex_Operations();
    ASSERT_EQ(core::NamedMutex_Create(&second, name.c_str()), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Operations() - before, 1u);
    EXPECT_EQ(core::NamedMutex_Handles(first), 2);

    before = core::NamedMutex_Operations();
    ASSERT_EQ(core::NamedMutex_GetMutex_WithDelay(second, 1000), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_GetMutex_WithDelay(second, 1000), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_ReleaseMutex(second), core::kNamedMutexOk);
    ASSERT_EQ(core::NamedMutex_ReleaseMutex(second), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Operations() - before, 2u);

    before = core::NamedMutex_Operations();
    ASSERT_EQ(core::NamedMutex_Destroy(&second), core::kNamedMutexOk);
    EXPECT_EQ(core::NamedMutex_Operations() - before, 1u);
    EXPECT_EQ(core::NamedMutex_Handles(first), 1);
    const std::string path = first->path;
    before = core::NamedMutex_Operations();
    ASSERT_EQ(core::NamedMutex_Destroy(&first), core::kNamedMutexOk);
    // The detach that would fail (no other handle) and the guard.
    EXPECT_EQ(core::NamedMutex_Operations() - before, 2u);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}
