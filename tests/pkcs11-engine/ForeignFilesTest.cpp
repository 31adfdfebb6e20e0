// The key folder, the log and the configuration file when another local user planted something
// at their names first (a folder of their own, a link, a FIFO) or the log path is too long: the
// user's library process neither hangs nor stops working (log-in and an ECDSA signature on the
// emulated PKCS#15 card, through the exported functions), and writes nothing through a link.
// The planting runs as a second uid through setpriv, the library process as a third one, so
// these tests need root and are skipped without it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/core/IpcName.h"
#include "chipcore/core/Logger.h"
#include "chipcore/core/NamedMutex.h"
#include "chipcore/core/Process.h"
#include "chipcore/core/SharedMemory.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"
#include "core/ChildProcess.h"
#include "core/TempDir.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/settings/ConfigurationLoader.h"

namespace {

using chipcore::test::ChildProcess;
using chipcore::test::TempDir;

constexpr int kBoundMs = 60000;

// A uid with no account, no key folder and no fallback folder in /tmp yet.
uid_t freeUid(uid_t from) {
    for (uid_t u = from; u < from + 3000; ++u) {
        if (getpwuid(u) != nullptr) continue;
        struct stat st {};
        const std::string base = "/tmp/corvex-" + std::to_string(u);
        if (lstat(base.c_str(), &st) == 0) continue;
        return u;
    }
    return 0;
}

// Runs a shell command as another user, as a second local user would.
int asUser(uid_t uid, const std::string& command) {
    const std::string id = std::to_string(uid);
    const std::string line =
        "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str());
}

// The step of making a folder of one process at which a child of the folder tests waits for its
// parent ('s' sent, then any byte back) or dies.
const char* gStopAt = nullptr;
bool gDieThere = false;
const ChildProcess::Channel* gStepChannel = nullptr;

void atStep(const char* name) {
    if (gStopAt == nullptr || std::strcmp(name, gStopAt) != 0) return;
    if (gDieThere) std::raise(SIGKILL);
    gStepChannel->send('s');
    gStepChannel->receive(kBoundMs);
}

constexpr const char* kFolderSteps[] = {"staged", "owner-made", "locked", "renamed"};

// Names in a directory (without . and ..).
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

class ForeignFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv missing";
        victim = freeUid(61000 + static_cast<uid_t>(getpid() % 1000));
        attacker = freeUid(victim + 1);
        ASSERT_NE(victim, 0u);
        ASSERT_NE(attacker, 0u);
        keyFolder = "/tmp/corvex-" + std::to_string(victim);
        // A folder both can reach, the attacker can write to, and that the library does not own.
        ASSERT_FALSE(shared.path().empty());
        ASSERT_EQ(chmod(shared.path().c_str(), 0777), 0);
    }
    void TearDown() override {
        if (keyFolder.empty()) return;
        std::system(("rm -rf " + keyFolder + " " + keyFolder + "-* " + keyFolder + ".*").c_str());
        std::system(("rm -f /dev/shm/corvex-" + std::to_string(victim) + "-*").c_str());
        removeSemaphores(victim);
    }

    // The victim's children end with _exit: the semaphore sets of their named mutexes stay, and
    // would meet the keys of other tests' sets.
    static void removeSemaphores(uid_t owner) {
        seminfo info {};
        semid_ds ds {};
        const int last = semctl(0, 0, SEM_INFO, &info);
        for (int i = 0; i <= last; ++i) {
            const int id = semctl(i, 0, SEM_STAT, &ds);
            if (id >= 0 && ds.sem_perm.uid == owner) semctl(id, 0, IPC_RMID);
        }
    }

    // In a child as the victim: `before` (the part under test), then the library's log-in and
    // signature on the emulated card. Exit 0 when all worked; the parent waits a bounded time.
    // With `exitNormally`, the child ends as a program does (static objects destroyed), not with _exit.
    int runAsVictim(const std::function<int()>& before, bool exitNormally = false) {
        ChildProcess child([&](const ChildProcess::Channel& channel) {
            cardemu::FakePcsc pcsc;
            pcsc.addReader("Foreign Reader 0");
            pcsc.insertCard("Foreign Reader 0", std::make_shared<cardemu::Pkcs15TestCard>());
            if (setgroups(0, nullptr) != 0 || setresgid(victim, victim, victim) != 0 ||
                setresuid(victim, victim, victim) != 0)
                return 90;
            chipcore::crypto::resetMemoryProtectionSetting();
            int rc = before();
            if (rc == 0) rc = logInAndSign();
            channel.send(static_cast<char>('0' + rc));
            if (exitNormally) std::exit(rc);
            return rc;
        });
        const char answer = child.receive(kBoundMs);
        if (answer == 0) child.kill(SIGKILL);
        const int rc = child.wait();
        removeSemaphores(victim);
        return answer == 0 ? -1 : rc;  // -1: hung
    }

    static int logInAndSign() {
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        CK_FUNCTION_LIST_PTR f = nullptr;
        if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 1;
        CK_ULONG n = 0;
        std::vector<CK_SLOT_ID> slots(16);
        n = slots.size();
        if (f->C_GetSlotList(CK_TRUE, slots.data(), &n) != CKR_OK || n == 0) return 2;
        int rc = 3;
        for (CK_ULONG i = 0; i < n && rc != 0; ++i) {
            CK_SESSION_HANDLE h = 0;
            if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &h) != CKR_OK) continue;
            std::string pin = cardemu::Pkcs15TestCard::kUserPin;
            if (f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin.data()), pin.size()) != CKR_OK) {
                rc = 4;
                f->C_CloseSession(h);
                continue;
            }
            CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
            CK_KEY_TYPE type = CKK_EC;
            CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
            CK_OBJECT_HANDLE key = 0;
            CK_ULONG found = 0;
            f->C_FindObjectsInit(h, t, 2);
            f->C_FindObjects(h, &key, 1, &found);
            f->C_FindObjectsFinal(h);
            if (found == 1) {
                CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
                std::vector<uint8_t> digest(32, 0x42), sig(512);
                CK_ULONG length = sig.size();
                CK_BBOOL always = CK_FALSE;
                CK_ATTRIBUTE a{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
                f->C_GetAttributeValue(h, key, &a, 1);
                bool ok = f->C_SignInit(h, &m, key) == CKR_OK;
                if (ok && always)
                    ok = f->C_Login(h, CKU_CONTEXT_SPECIFIC, reinterpret_cast<CK_UTF8CHAR*>(pin.data()),
                                    pin.size()) == CKR_OK;
                ok = ok && f->C_Sign(h, digest.data(), digest.size(), sig.data(), &length) == CKR_OK && length > 0;
                rc = ok ? 0 : 5;
            }
            f->C_Logout(h);
            f->C_CloseSession(h);
        }
        f->C_Finalize(nullptr);
        return rc;
    }

    // The default folder and every fallback folder taken by the attacker: each process of the
    // victim makes a folder of its own.
    void squatAllFolders() {
        std::string squatted = keyFolder;
        for (int n = 1; n <= 16; ++n) squatted += " " + keyFolder + "-" + std::to_string(n);
        ASSERT_EQ(asUser(attacker, "mkdir " + squatted), 0);
    }
    bool becomeVictim() const {
        unsetenv("XDG_RUNTIME_DIR");
        return setgroups(0, nullptr) == 0 && setresgid(victim, victim, victim) == 0 &&
               setresuid(victim, victim, victim) == 0;
    }
    // The victim's folders of one process (made or being made) in /tmp.
    std::vector<std::string> ownFolders() const {
        std::vector<std::string> found;
        const std::string base = "corvex-" + std::to_string(victim);
        for (const std::string& n : entries("/tmp")) {
            struct stat st {};
            const bool shape = n.size() == base.size() + 7 && n.compare(0, base.size(), base) == 0 &&
                               (n[base.size()] == '-' || n[base.size()] == '.');
            if (shape && lstat(("/tmp/" + n).c_str(), &st) == 0 && st.st_uid == victim) found.push_back("/tmp/" + n);
        }
        return found;
    }

    uid_t victim = 0;
    uid_t attacker = 0;
    std::string keyFolder;
    // Below /tmp, not the test's temporary directory: the other users must reach it even when
    // the build tree is below a folder closed to them.
    TempDir shared{"/tmp"};
};

// The key folder made first by another user, as a plain open folder of theirs with a FIFO at the
// key file's name, or as a link to such a folder: the library works from a private folder of
// its own, says so, and puts nothing into the other user's folder.
TEST_F(ForeignFiles, SquattedKeyFolder) {
    const std::string target = shared.file("theirs");
    struct Case {
        const char* name;
        std::string plant;
    } const cases[] = {
        {"open folder with a FIFO key file",
         "mkdir " + keyFolder + " && chmod 0777 " + keyFolder + " && mkfifo -m 0666 " + keyFolder + "/memory-protection.key"},
        {"link to an open folder", "mkdir " + target + " && chmod 0777 " + target + " && ln -s " + target + " " +
                                       keyFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + keyFolder + " " + target).c_str());
        ASSERT_EQ(asUser(attacker, c.plant), 0);
        const std::vector<std::string> before = entries(keyFolder);
        const int rc = runAsVictim([&] {
            const std::string note = chipcore::core::IpcName::userDirectoryNote();
            const std::string dir = chipcore::core::IpcName::userDirectory();
            if (note.find(keyFolder) == std::string::npos || dir == keyFolder) return 6;
            struct stat st {};
            if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != victim ||
                (st.st_mode & 077) != 0)
                return 7;
            return 0;
        });
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "failed");
        EXPECT_EQ(entries(keyFolder), before) << "written into the other user's folder";
        struct stat st {};
        ASSERT_EQ(lstat(keyFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, attacker);
    }
    std::system(("rm -rf " + target).c_str());
}

// With the session's runtime directory set (a private folder of the user), that is where the
// library goes when the key folder is taken.
TEST_F(ForeignFiles, SquattedKeyFolderFallsBackToTheRuntimeDirectory) {
    ASSERT_EQ(asUser(attacker, "mkdir " + keyFolder + " && chmod 0777 " + keyFolder), 0);
    const std::string runtime = shared.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), victim, victim), 0);
    const int rc = runAsVictim([&] {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return chipcore::core::IpcName::userDirectory() == runtime + "/corvex" ? 0 : 6;
    });
    EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "failed");
    struct stat st {};
    EXPECT_EQ(lstat((runtime + "/corvex/memory-protection.key").c_str(), &st), 0);
    EXPECT_TRUE(entries(keyFolder).empty());
}

// With the key folder taken by another user and no runtime directory, every process of the
// victim finds the same fallback folder: 5 at once and 10 one after another beside a live holder
// of a named mutex and a shared region. The mutex excludes them all, they see the holder's
// bytes, their exits leave the holder's region in place, and one folder is all that is left.
TEST_F(ForeignFiles, SquattedKeyFolderGivesOneFallbackToAllProcesses) {
    ASSERT_EQ(asUser(attacker, "mkdir " + keyFolder + " && chmod 0777 " + keyFolder), 0);
    const std::string mutexName = "foreign-one-folder";
    const std::string region = "foreign-one-region";
    const std::string bytes = "the holder's bytes";
    auto becomeVictim = [&] {
        unsetenv("XDG_RUNTIME_DIR");
        return setgroups(0, nullptr) == 0 && setresgid(victim, victim, victim) == 0 &&
               setresuid(victim, victim, victim) == 0;
    };
    // The holder sends its folder's name (ended by '\n'), then holds until told to check ('c')
    // that its region is still there, and answers '0' or the failed step.
    ChildProcess holder([&](const ChildProcess::Channel& ch) {
        if (!becomeVictim()) return 90;
        chipcore::core::NamedMutexHandle m = nullptr;
        if (chipcore::core::NamedMutex_Create(&m, mutexName.c_str()) != 0) return 1;
        if (chipcore::core::NamedMutex_GetMutex_WithDelay(m, 0) != 0) return 2;
        chipcore::core::SharedMemory shm(false, region, 64, nullptr);
        if (!shm.checkValid()) return 3;
        shm.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        for (char c : chipcore::core::IpcName::userDirectory() + "\n") ch.send(c);
        if (ch.receive(kBoundMs) != 'c') return 4;
        const int fd = shm_open(chipcore::core::IpcName::sharedMemoryName(region).c_str(), O_RDONLY, 0);
        ch.send(fd >= 0 ? '0' : '5');
        if (fd >= 0) close(fd);
        chipcore::core::NamedMutex_ReleaseMutex(m);
        chipcore::core::NamedMutex_Destroy(&m);
        return 0;
    });
    std::string folder;
    for (char c; (c = holder.receive(kBoundMs)) != 0 && c != '\n';) folder += c;
    ASSERT_FALSE(folder.empty()) << "the holder failed with " << holder.wait();
    EXPECT_NE(folder, keyFolder);

    // A process of the victim: 0, or the sum of what failed: 1 another folder, 2 no mutex, 4 the
    // mutex did not exclude, 8 no region, 16 other bytes.
    auto user = [&](const ChildProcess::Channel&) {
        if (!becomeVictim()) return 90;
        int failed = 0;
        if (chipcore::core::IpcName::userDirectory() != folder) failed |= 1;
        chipcore::core::NamedMutexHandle m = nullptr;
        if (chipcore::core::NamedMutex_Create(&m, mutexName.c_str()) != 0)
            failed |= 2;
        else if (chipcore::core::NamedMutex_GetMutex_WithDelay(m, 0) != chipcore::core::kNamedMutexTimeout)
            failed |= 4;
        chipcore::core::NamedMutex_Destroy(&m);
        chipcore::core::SharedMemory shm(true, region, 64, nullptr);
        std::string seen(bytes.size(), '\0');
        if (!shm.checkValid()) return failed | 8;
        shm.read(reinterpret_cast<unsigned char*>(seen.data()), seen.size());
        return seen == bytes ? failed : failed | 16;
    };
    {
        std::vector<std::unique_ptr<ChildProcess>> together;
        for (int i = 0; i < 5; ++i) together.push_back(std::make_unique<ChildProcess>(user));
        for (auto& p : together) EXPECT_EQ(p->wait(), 0) << "at once";
    }
    for (int i = 0; i < 10; ++i) {
        ChildProcess p(user);
        EXPECT_EQ(p.wait(), 0) << "in turn " << i;
    }
    ASSERT_TRUE(holder.send('c'));
    EXPECT_EQ(holder.receive(kBoundMs), '0') << "the holder's region went with another process";
    EXPECT_EQ(holder.wait(), 0);

    // One folder of the victim beside the taken one, nothing of theirs elsewhere in /tmp.
    std::vector<std::string> left;
    const std::string prefix = "corvex-" + std::to_string(victim) + "-";
    for (const std::string& n : entries("/tmp"))
        if (n.rfind(prefix, 0) == 0) left.push_back("/tmp/" + n);
    EXPECT_EQ(left, std::vector<std::string>{folder});
}

// The key folder taken by another user: two processes of the victim that come to different
// fallback folders have different named mutexes and different shared regions, so the records
// that tell one library process what another did to the card (the reader's selection record,
// the count behind the card-changes check, the secure-messaging session) are no longer shared,
// and neither excludes the other. Two ways there: one process has the session's runtime
// directory and the other none (a desktop program beside a cron job, an ssh or su shell); or
// the squatter, who also took "-1", gives it up once the first process took "-2". The second
// process must find the first one's folder and be kept out of the mutex it holds.
TEST_F(ForeignFiles, SquattedKeyFolderSplitsNoProcessesOfTheUser) {
    struct Case {
        const char* name;
        bool runtimeForFirst;
        bool releaseFirstFallback;
    } const cases[] = {
        {"the first process has a runtime directory, the second none", true, false},
        {"the squatter gives up -1 once the first process took -2", false, true},
    };
    const std::string runtime = shared.file("run");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), victim, victim), 0);
    const std::string name = "foreign-split";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + keyFolder + " " + keyFolder + "-* " + runtime + "/corvex").c_str());
        const std::string squatted = keyFolder + (c.releaseFirstFallback ? " " + keyFolder + "-1" : "");
        ASSERT_EQ(asUser(attacker, "mkdir " + squatted), 0);
        auto becomeVictim = [&](bool withRuntime) {
            if (withRuntime)
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            else
                unsetenv("XDG_RUNTIME_DIR");
            return setgroups(0, nullptr) == 0 && setresgid(victim, victim, victim) == 0 &&
                   setresuid(victim, victim, victim) == 0;
        };
        // Holds the mutex, sends its folder ('\n' ends it), waits for 'q'.
        ChildProcess holder([&](const ChildProcess::Channel& ch) {
            if (!becomeVictim(c.runtimeForFirst)) return 90;
            chipcore::core::NamedMutexHandle m = nullptr;
            if (chipcore::core::NamedMutex_Create(&m, name.c_str()) != 0) return 1;
            if (chipcore::core::NamedMutex_GetMutex_WithDelay(m, 0) != 0) return 2;
            for (char ch2 : chipcore::core::IpcName::userDirectory() + "\n") ch.send(ch2);
            ch.receive(kBoundMs);
            chipcore::core::NamedMutex_ReleaseMutex(m);
            chipcore::core::NamedMutex_Destroy(&m);
            return 0;
        });
        std::string first;
        for (char ch; (ch = holder.receive(kBoundMs)) != 0 && ch != '\n';) first += ch;
        ASSERT_FALSE(first.empty()) << "the holder failed with " << holder.wait();
        if (c.releaseFirstFallback) {
            ASSERT_EQ(first, keyFolder + "-2");
            ASSERT_EQ(asUser(attacker, "rmdir " + keyFolder + "-1"), 0);
        }
        ChildProcess other([&](const ChildProcess::Channel& ch) {
            if (!becomeVictim(false)) return 90;
            chipcore::core::NamedMutexHandle m = nullptr;
            if (chipcore::core::NamedMutex_Create(&m, name.c_str()) != 0) return 1;
            const int rc = chipcore::core::NamedMutex_GetMutex_WithDelay(m, 0);
            for (char ch2 : chipcore::core::IpcName::userDirectory() + "\n") ch.send(ch2);
            ch.send(rc == chipcore::core::kNamedMutexTimeout ? 'k' : (rc == 0 ? 't' : 'e'));
            if (rc == 0) chipcore::core::NamedMutex_ReleaseMutex(m);
            chipcore::core::NamedMutex_Destroy(&m);
            return 0;
        });
        std::string second;
        for (char ch; (ch = other.receive(kBoundMs)) != 0 && ch != '\n';) second += ch;
        const char taken = other.receive(kBoundMs);
        EXPECT_EQ(other.wait(), 0);
        holder.send('q');
        EXPECT_EQ(holder.wait(), 0);
        EXPECT_EQ(second, first) << "the victim's two processes use two key folders";
        EXPECT_EQ(taken, 'k') << "the second process took the mutex the first one holds";
        removeSemaphores(victim);
    }
}

// Every folder of the fallback series taken too: each process of the victim works in a folder
// of its own. A process that finalised the library leaves none behind: three log-ins one after
// another must not leave three folders (with a key file each) in /tmp for good, also when they
// end as programs do (what the library closes at unload comes after its finalisation).
TEST_F(ForeignFiles, AllFallbackFoldersSquattedLeaveNoFolderPerProcess) {
    std::string squatted = keyFolder;
    for (int n = 1; n <= 16; ++n) squatted += " " + keyFolder + "-" + std::to_string(n);
    ASSERT_EQ(asUser(attacker, "mkdir " + squatted), 0);
    for (int i = 0; i < 3; ++i) {
        const int rc = runAsVictim(
            [] {
                unsetenv("XDG_RUNTIME_DIR");
                return 0;
            },
            i > 0);
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "failed");
    }
    std::vector<std::string> left;
    for (const std::string& n : entries("/tmp")) {
        struct stat st {};
        if (n.rfind("corvex-" + std::to_string(victim) + "-", 0) == 0 && lstat(("/tmp/" + n).c_str(), &st) == 0 &&
            st.st_uid == victim)
            left.push_back(n);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " folders of the victim left in /tmp, the first " << left.front();
}

// The same, with a process that ended without finalising the library (killed, or it never called
// C_Finalize): the next process of the user removes that folder, and leaves alone the folder of
// one still running.
TEST_F(ForeignFiles, FolderOfAProcessThatEndedIsRemovedByTheNext) {
    std::string squatted = keyFolder;
    for (int n = 1; n <= 16; ++n) squatted += " " + keyFolder + "-" + std::to_string(n);
    ASSERT_EQ(asUser(attacker, "mkdir " + squatted), 0);
    auto becomeVictim = [&] {
        unsetenv("XDG_RUNTIME_DIR");
        return setgroups(0, nullptr) == 0 && setresgid(victim, victim, victim) == 0 &&
               setresuid(victim, victim, victim) == 0;
    };
    // Sends its folder ('\n' ends it); with `stay`, waits for 'q' before it ends.
    auto user = [&](bool stay) {
        return [&, stay](const ChildProcess::Channel& ch) {
            if (!becomeVictim()) return 90;
            chipcore::core::NamedMutexHandle m = nullptr;
            if (chipcore::core::NamedMutex_Create(&m, "foreign-ended") != 0) return 1;
            for (char c : chipcore::core::IpcName::userDirectory() + "\n") ch.send(c);
            if (stay) ch.receive(kBoundMs);
            return 0;
        };
    };
    auto folderOf = [](ChildProcess& p) {
        std::string folder;
        for (char c; (c = p.receive(kBoundMs)) != 0 && c != '\n';) folder += c;
        return folder;
    };
    ChildProcess running(user(true));
    const std::string kept = folderOf(running);
    ASSERT_FALSE(kept.empty()) << "the running process failed with " << running.wait();
    ChildProcess ended(user(false));
    const std::string gone = folderOf(ended);
    EXPECT_EQ(ended.wait(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(gone.c_str(), &st), 0) << "the ended process made no folder";
    ChildProcess next(user(false));
    EXPECT_FALSE(folderOf(next).empty());
    EXPECT_EQ(next.wait(), 0);
    EXPECT_NE(lstat(gone.c_str(), &st), 0) << gone << " of a process that ended is still there";
    EXPECT_EQ(lstat(kept.c_str(), &st), 0) << "the folder of a running process was removed";
    running.send('q');
    EXPECT_EQ(running.wait(), 0);
}

// Another process of the user that starts while one makes its own folder (stopped at each step
// of it) never takes that folder for one left over: the maker ends up with its folder and works in it.
TEST_F(ForeignFiles, AFolderBeingMadeIsNeverTakenForALeftOne) {
    squatAllFolders();
    for (const char* at : kFolderSteps) {
        SCOPED_TRACE(at);
        ChildProcess maker([&, at](const ChildProcess::Channel& ch) {
            if (!becomeVictim()) return 90;
            gStopAt = at;
            gStepChannel = &ch;
            chipcore::core::IpcName::setStepHook(atStep);
            if (!chipcore::core::IpcName::ensureUserDirectory()) return 1;
            struct stat st {};
            if (lstat(chipcore::core::IpcName::userDirectory().c_str(), &st) != 0) return 2;
            chipcore::core::NamedMutexHandle m = nullptr;
            if (chipcore::core::NamedMutex_Create(&m, "foreign-made") != 0) return 3;
            return chipcore::core::NamedMutex_Destroy(&m) == 0 ? 0 : 4;
        });
        ASSERT_EQ(maker.receive(kBoundMs), 's') << "the maker never reached the step";
        ChildProcess other([&](const ChildProcess::Channel&) {
            if (!becomeVictim()) return 90;
            return chipcore::core::IpcName::ensureUserDirectory() ? 0 : 1;
        });
        EXPECT_EQ(other.wait(), 0);
        maker.send('c');
        EXPECT_EQ(maker.wait(), 0) << "2: its folder was removed while it was made";
    }
}

// A process killed at each step of making its own folder leaves nothing for good: the next
// process of the user removes what it left (a half-made folder once it is a minute old).
TEST_F(ForeignFiles, KilledWhileMakingItsFolderLeavesNoneForGood) {
    squatAllFolders();
    for (const char* at : kFolderSteps) {
        SCOPED_TRACE(at);
        ChildProcess maker([&, at](const ChildProcess::Channel&) {
            if (!becomeVictim()) return 90;
            gStopAt = at;
            gDieThere = true;
            chipcore::core::IpcName::setStepHook(atStep);
            chipcore::core::IpcName::ensureUserDirectory();
            return 0;
        });
        EXPECT_EQ(maker.wait(), 128 + SIGKILL);
        const std::string minutesAgo = "@" + std::to_string(time(nullptr) - 300);
        for (const std::string& left : ownFolders()) ASSERT_EQ(asUser(victim, "touch -d " + minutesAgo + " " + left), 0);
        ChildProcess next([&](const ChildProcess::Channel& ch) {
            if (!becomeVictim()) return 90;
            if (!chipcore::core::IpcName::ensureUserDirectory()) return 1;
            for (char c : chipcore::core::IpcName::userDirectory() + "\n") ch.send(c);
            ch.receive(kBoundMs);
            return 0;
        });
        std::string mine;
        for (char c; (c = next.receive(kBoundMs)) != 0 && c != '\n';) mine += c;
        const std::vector<std::string> found = ownFolders();
        EXPECT_EQ(found, std::vector<std::string>{mine}) << "a killed process's folder is still there";
        next.send('q');
        EXPECT_EQ(next.wait(), 0);
        std::system(("rm -rf " + mine).c_str());
    }
}

// A process that released its own folder (at finalisation) and then closes a named mutex (as the
// library's last objects do at unload) makes no folder again, and leaves none.
TEST_F(ForeignFiles, AReleasedFolderIsNotMadeAgain) {
    squatAllFolders();
    ChildProcess user([&](const ChildProcess::Channel&) {
        if (!becomeVictim()) return 90;
        chipcore::core::NamedMutexHandle m = nullptr;
        if (chipcore::core::NamedMutex_Create(&m, "foreign-released") != 0) return 1;
        chipcore::core::IpcName::releaseUserDirectory();
        chipcore::core::NamedMutex_Destroy(&m);
        // A later initialisation gets a folder again.
        if (!chipcore::core::IpcName::ensureUserDirectory()) return 2;
        struct stat st {};
        if (lstat(chipcore::core::IpcName::userDirectory().c_str(), &st) != 0) return 3;
        chipcore::core::IpcName::releaseUserDirectory();
        chipcore::core::IpcName::userDirectory();
        return 0;
    });
    EXPECT_EQ(user.wait(), 0);
    const std::vector<std::string> left = ownFolders();
    EXPECT_TRUE(left.empty()) << left.size() << " folders left, the first " << left.front();
}

// A folder of one process in the shape of the previous version (no owner file) is kept while a
// process of the user that may be using it runs, whatever its age, and removed once none can.
TEST_F(ForeignFiles, PreviousVersionsFolderInUseIsKept) {
    squatAllFolders();
    ChildProcess running([&](const ChildProcess::Channel& ch) {
        if (!becomeVictim()) return 90;
        ch.send('r');
        ch.receive(kBoundMs);
        return 0;
    });
    ASSERT_EQ(running.receive(kBoundMs), 'r');
    const std::string old = keyFolder + "-Old123";
    ASSERT_EQ(asUser(victim, "mkdir -m 0700 " + old + " && touch " + old + "/foreign-old"), 0);
    auto next = [&] {
        ChildProcess p([&](const ChildProcess::Channel&) {
            if (!becomeVictim()) return 90;
            return chipcore::core::IpcName::ensureUserDirectory() ? 0 : 1;
        });
        return p.wait();
    };
    EXPECT_EQ(next(), 0);
    struct stat st {};
    EXPECT_EQ(lstat(old.c_str(), &st), 0) << "the folder of a process that may still use it was removed";
    running.send('q');
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_NE(lstat(old.c_str(), &st), 0) << "the folder nobody can use any more is still there";
}

// A fallback folder half made by a process that ended before renaming it into place (its
// staging folder "<folder>.XXXXXX") is removed by the next process of the user that takes the
// fallback path; a staging folder of moments ago and another user's folder stay.
TEST_F(ForeignFiles, HalfMadeFallbackFolderOfAnEndedProcessIsRemoved) {
    ASSERT_EQ(asUser(attacker, "mkdir " + keyFolder + " && chmod 0777 " + keyFolder), 0);
    const std::string old = keyFolder + ".ABC123", fresh = keyFolder + ".DEF456", foreign = keyFolder + ".GHI789";
    const std::string fiveMinutesAgo = "@" + std::to_string(time(nullptr) - 300);
    ASSERT_EQ(asUser(victim, "mkdir -m 0700 " + old + " " + fresh + " && touch -d " + fiveMinutesAgo + " " + old), 0);
    ASSERT_EQ(asUser(attacker, "mkdir " + foreign + " && touch -d " + fiveMinutesAgo + " " + foreign), 0);
    EXPECT_EQ(runAsVictim([] { return chipcore::core::IpcName::ensureUserDirectory() ? 0 : 1; }), 0);
    struct stat st {};
    EXPECT_NE(lstat(old.c_str(), &st), 0) << old << " of an ended process is still there";
    EXPECT_EQ(lstat(fresh.c_str(), &st), 0) << "a staging folder of moments ago was removed";
    EXPECT_EQ(lstat(foreign.c_str(), &st), 0) << "another user's folder was removed";
}

// A FIFO or a link at the memory-protection key file's name in the user's own folder: the name is
// replaced by a new key file, nothing is written through the link, and log-in and signature work.
TEST_F(ForeignFiles, KeyFileThatIsNoRegularFileIsReplaced) {
    const std::string victimFile = shared.file("victim-data");
    TempDir::write(victimFile, "kept\n");
    ASSERT_EQ(chown(victimFile.c_str(), victim, victim), 0);
    struct Case {
        const char* name;
        std::function<int(const std::string&)> plant;
    } const cases[] = {
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"link to a file of the user",
         [&](const std::string& path) { return symlink(victimFile.c_str(), path.c_str()); }},
        {"dangling link",
         [&](const std::string& path) { return symlink(shared.file("none").c_str(), path.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf " + keyFolder).c_str());
        const int rc = runAsVictim([&] {
            if (!chipcore::core::IpcName::ensureUserDirectory()) return 6;
            return c.plant(chipcore::crypto::memoryProtectionKeyFile()) == 0 ? 0 : 7;
        });
        EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "failed");
        struct stat st {};
        ASSERT_EQ(lstat((keyFolder + "/memory-protection.key").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, victim);
        EXPECT_EQ(TempDir::read(victimFile), "kept\n");
    }
}

// The log opened in a folder another user can write: a FIFO at the log file's name (the process
// id is known beforehand), a link there to a file of the victim, and a log path longer than the
// system takes. No hang, nothing written through the link, one line on standard error, and the
// library works on.
TEST_F(ForeignFiles, LogFile) {
    const std::string logs = shared.file("logs");
    ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
    const std::string victimFile = shared.file("victim-data");
    TempDir::write(victimFile, "kept\n");
    ASSERT_EQ(chown(victimFile.c_str(), victim, victim), 0);
    enum Plant { Fifo, Link, TooLong };
    for (const Plant plant : {Fifo, Link, TooLong}) {
        SCOPED_TRACE(plant == Fifo ? "FIFO" : plant == Link ? "link" : "too long");
        const std::string errors = shared.file("stderr-" + std::to_string(plant));
        ChildProcess child([&](const ChildProcess::Channel& channel) {
            // Waits until the other user planted at its log file's name.
            if (channel.receive(kBoundMs) != 'p') return 80;
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0 || dup2(fd, 2) < 0) return 81;
            if (setgroups(0, nullptr) != 0 || setresgid(victim, victim, victim) != 0 ||
                setresuid(victim, victim, victim) != 0)
                return 90;
            const std::string dir = plant == TooLong ? logs + "/" + std::string(PATH_MAX, 'x') : logs;
            chipcore::core::Logger logger(dir.c_str(), "corvex_pkcs11", chipcore::core::Logger::Trace);
            if (logger.getLevel() != 0) return 82;
            channel.send('l');
            return 0;
        });
        const std::string name = logs + "/" + chipcore::core::Process::getExeName() + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "_%08x.log", static_cast<unsigned>(child.pid()));
            return std::string(text);
        }();
        const std::string command = plant == Fifo   ? "mkfifo -m 0666 " + name
                                    : plant == Link ? "ln -s " + victimFile + " " + name
                                                    : "true";
        ASSERT_EQ(asUser(attacker, command), 0);
        ASSERT_TRUE(child.send('p'));
        const char answer = child.receive(kBoundMs);
        if (answer == 0) child.kill(SIGKILL);
        EXPECT_EQ(child.wait(), 0) << (answer == 0 ? "no answer in time" : "failed");
        EXPECT_EQ(TempDir::read(victimFile), "kept\n");
        const std::string said = TempDir::read(errors);
        EXPECT_NE(said.find("refused"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        unlink(name.c_str());
    }
    // The library's log-in and signature beside a log path of its own that is too long.
    EXPECT_EQ(runAsVictim([&] {
                  chipcore::core::Logger logger((logs + "/" + std::string(PATH_MAX, 'y')).c_str(), "x", 6);
                  return logger.getLevel() == 0 ? 0 : 6;
              }),
              0);
}

// A log path longer than the old 255-character buffer but one the system takes: the log goes to
// its full name, never to a cut-off one.
TEST(LogPath, LongPathIsNeverCut) {
    TempDir shared;
    std::string dir = shared.path();
    while (dir.size() < 300) {
        dir += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    {
        chipcore::core::Logger logger(dir.c_str(), "corvex_pkcs11", chipcore::core::Logger::Info);
        ASSERT_NE(logger.getLevel(), 0);
        logger.logInfo("one line");
    }
    const std::vector<std::string> logs = entries(dir);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(TempDir::read(dir + "/" + logs[0]).find("one line"), std::string::npos);
    // Nothing beside the folders on the way.
    for (std::string up = dir.substr(0, dir.rfind('/')); up.size() >= shared.path().size();
         up = up.substr(0, up.rfind('/'))) {
        EXPECT_EQ(entries(up).size(), 1u) << up;
    }
}

// A FIFO planted as the configuration file: the load does not hang, the defaults are used and
// the refusal is kept for the log; the library works on.
TEST_F(ForeignFiles, ConfigurationFifo) {
    const std::string config = shared.file("corvex.cfg");
    ASSERT_EQ(asUser(attacker, "mkfifo " + config), 0);
    const int rc = runAsVictim([&] {
        auto loaded = corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({config});
        if (!loaded || loaded->problems.empty()) return 6;
        return loaded->problems.front().find("not a regular file") != std::string::npos ? 0 : 7;
    });
    EXPECT_EQ(rc, 0) << (rc == -1 ? "hung" : "failed");
    // A regular file of the other user is refused the same way.
    unlink(config.c_str());
    TempDir::write(config, "<Settings Type=\"Settings\"><Property Name=\"LogLevel\">6</Property></Settings>\n");
    ASSERT_EQ(chown(config.c_str(), attacker, attacker), 0);
    EXPECT_EQ(runAsVictim([&] {
                  auto loaded = corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({config});
                  if (!loaded || loaded->problems.empty()) return 6;
                  return loaded->problems.front().find("owned by uid") != std::string::npos ? 0 : 7;
              }),
              0);
}

}  // namespace
