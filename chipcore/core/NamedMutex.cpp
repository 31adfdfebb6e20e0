#include "chipcore/core/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "chipcore/core/IpcName.h"
#include "chipcore/core/SafeFile.h"

namespace chipcore::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSems = 6;
constexpr unsigned short kAttach = 0;
constexpr unsigned short kMutex = 1;
constexpr unsigned short kGuard = 2;
constexpr unsigned short kOwnerLow = 3;
constexpr unsigned short kDepth = 4;
constexpr unsigned short kOwnerHigh = 5;
constexpr int kOwnerShift = 15;
constexpr int kOwnerLowMask = 0x7FFF;
constexpr pid_t kNoOwner = 1;

constexpr int kTries = 10;
constexpr int kCreateAttempts = 20;
constexpr int kRetry = 1;  // internal: start the creation over

union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

// Semaphore operations this process made (each one system call).
std::atomic<std::uint64_t> gOperations{0};

int semCall(int id, sembuf* ops, std::size_t n, const timespec* timeout = nullptr) {
    gOperations.fetch_add(1, std::memory_order_relaxed);
    return timeout != nullptr ? semtimedop(id, ops, n, timeout) : semop(id, ops, n);
}

// The set was removed under us.
bool gone(int e) {
    return e == EIDRM || e == EINVAL;
}

// Up to kTries attempts; an interrupted wait starts again without counting, and
// failures that another attempt cannot mend end at once.
int semOps(int id, sembuf* ops, std::size_t n) {
    for (int tries = 0; tries < kTries;) {
        if (semCall(id, ops, n) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || gone(errno) || errno == ERANGE || errno == EFBIG || errno == EACCES) return -1;
        ++tries;
    }
    return -1;
}

int semOp(int id, unsigned short num, short op, short flags) {
    sembuf b{num, op, flags};
    return semOps(id, &b, 1);
}

int getValue(int id, unsigned short num) {
    for (int tries = 0; tries < kTries; ++tries) {
        int v = semctl(id, num, GETVAL);
        if (v >= 0) return v;
        if (gone(errno)) break;
    }
    return -1;
}

pid_t readOwner(int id) {
    int low = getValue(id, kOwnerLow);
    int high = getValue(id, kOwnerHigh);
    if (low < 0 || high < 0) return -1;
    return static_cast<pid_t>((high << kOwnerShift) | low);
}

// Under the guard: both halves change in one atomic operation, so a process
// killed here leaves the old owner, never a mix of two.
int writeOwner(int id, pid_t pid) {
    int low = getValue(id, kOwnerLow);
    int high = getValue(id, kOwnerHigh);
    if (low < 0 || high < 0) return -1;
    int newLow = pid & kOwnerLowMask;
    int newHigh = pid >> kOwnerShift;
    if (newHigh > kOwnerLowMask) return -1;
    sembuf ops[2];
    std::size_t n = 0;
    if (newLow != low) ops[n++] = {kOwnerLow, static_cast<short>(newLow - low), IPC_NOWAIT};
    if (newHigh != high) ops[n++] = {kOwnerHigh, static_cast<short>(newHigh - high), IPC_NOWAIT};
    return n == 0 ? 0 : semOps(id, ops, n);
}

int enterGuard(int id) {
    return semOp(id, kGuard, -1, SEM_UNDO);
}
int leaveGuard(int id) {
    return semOp(id, kGuard, 1, SEM_UNDO);
}

struct LocalHolds;
LocalHolds& localHolds();

// Threads of this process take the directory lock one at a time, and never
// while the process forks: a child must not inherit a descriptor holding it.
// Constant-initialised, so it exists before any object of the library and
// goes after all of them at unload; the fork handlers of a library leave with
// it at dlclose.
constinit std::mutex gDirectoryMutex;

std::mutex& directoryMutex() {
    static const bool forkHandlers = [] {
        localHolds();  // its fork handlers first, so this mutex is taken before that one's
        pthread_atfork([] { gDirectoryMutex.lock(); }, [] { gDirectoryMutex.unlock(); },
                       [] { new (&gDirectoryMutex) std::mutex; });
        return true;
    }();
    (void)forkHandlers;
    return gDirectoryMutex;
}

// Creating a handle and removing a set with its key file exclude each other,
// for every name of the user, through a lock on the user directory: a creator
// never finds a set or key file that is on its way out. Key files of different
// names share that lock because they share keys: the directory reuses inode
// numbers, so a new key file often gets the key of one removed just before.
// The kernel drops the lock of a process that dies.
class DirectoryLock {
public:
    // The directory is looked up before the lock is taken: its own lock is never taken under this one.
    DirectoryLock() : directory_(IpcName::userDirectory()), inProcess_(directoryMutex()) {
        fd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st {};
        int rc = fstat(fd_, &st);
        if (rc == 0 && st.st_uid == geteuid())
            while ((rc = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
        else
            rc = -1;
        if (rc != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    std::string directory_;
    std::lock_guard<std::mutex> inProcess_;
    int fd_ = -1;
};

// The key file names which of the keys made from it is the set's: another user can take keys
// before a set is made (semaphore keys are machine-wide), so its creator takes the first one
// free, and records it. A file without a record (being made, or of an earlier version) names
// the first key. After the key the record holds the set's id and creation time: a set found
// under the key that another key file made (after the set was removed, a reboot) is not this
// file's. A record of the key alone (an earlier version) takes any set of this user.
constexpr int kFirstProject = 1;
constexpr int kLastProject = 255;

using KeyRecord = NamedMutexKeyRecord;

constexpr std::size_t kRecordBytes = kNamedMutexKeyRecordBytes;
static_assert(kRecordBytes == 1 + sizeof(std::int32_t) + sizeof(std::int64_t));

// Opens or creates the key file (its descriptor in `fd`, read-write) and records which file the
// key is made from, and what the file names; `created` when this call made it, still without a
// record.
int openKeyFile(NamedMutexRecord& rec, KeyRecord& record, bool& created, int& fd) {
    created = false;
    record = KeyRecord{};
    fd = open(rec.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd >= 0) {
        created = true;
    } else {
        if (errno != EEXIST) return kNamedMutexKeyFile;
        // Never blocks on a FIFO found at the name.
        fd = open(rec.path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? kRetry : kNamedMutexKeyFile;
    }
    struct stat st {};
    int rc = fstat(fd, &st);
    if (rc != 0 || !SafeFile::refusal(st, SafeFile::Kind::Private).empty()) {
        close(fd);
        fd = -1;
        return kNamedMutexKeyFile;
    }
    if (!created) {
        unsigned char bytes[kRecordBytes] = {};
        ssize_t n;
        while ((n = pread(fd, bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
        }
        if (n > 0) record = NamedMutex_ReadKeyRecord(bytes, static_cast<std::size_t>(n));
    }
    rec.dev = st.st_dev;
    rec.ino = st.st_ino;
    return 0;
}

// Records the key and the set made under it, in one write.
bool recordSet(int fd, int project, int id) {
    struct semid_ds ds {};
    semun arg{};
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0) return false;
    unsigned char bytes[kRecordBytes];
    bytes[0] = static_cast<unsigned char>(project);
    const std::int32_t semId = id;
    const std::int64_t made = ds.sem_ctime;
    std::memcpy(bytes + 1, &semId, sizeof semId);
    std::memcpy(bytes + 1 + sizeof semId, &made, sizeof made);
    ssize_t n;
    while ((n = pwrite(fd, bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(kRecordBytes) && ftruncate(fd, kRecordBytes) == 0;
}

// What a set found under a key is to this user.
enum class Found { Ready, Abandoned, Foreign, Gone, Failed };

// Under the directory lock. A set of another user, or not made the way these are, is Foreign.
// Every creator initialises its set before it lets go of the lock, so a set of this user that
// was never operated on has lost its creator (killed between making and initialising it).
Found inspect(int id, struct semid_ds& ds) {
    semun arg{};
    arg.buf = &ds;
    if (semctl(id, 0, IPC_STAT, arg) != 0) {
        if (gone(errno)) return Found::Gone;
        return errno == EACCES || errno == EPERM ? Found::Foreign : Found::Failed;
    }
    if (ds.sem_perm.uid != geteuid() || ds.sem_perm.cuid != geteuid() || (ds.sem_perm.mode & 077) != 0 ||
        ds.sem_nsems != kSems)
        return Found::Foreign;
    return ds.sem_otime == 0 ? Found::Abandoned : Found::Ready;
}

// The set under `key`, when there is one: Gone when there is none.
Found lookUp(key_t key, int& id, struct semid_ds& ds) {
    id = semget(key, 0, 0);
    if (id < 0) {
        if (errno == ENOENT) return Found::Gone;
        return errno == EACCES ? Found::Foreign : Found::Failed;
    }
    return inspect(id, ds);
}

// A set of a key file made under the first key nobody holds; never one found there, which
// belongs to another name of this user or to another user (an abandoned set of this user is
// removed and its key taken). The key and the set are then recorded.
int createSet(NamedMutexRecord& rec, int fd, int& id) {
    for (int project = kFirstProject; project <= kLastProject; ++project) {
        const key_t key = ftok(rec.path.c_str(), project);
        if (key == -1) return errno == ENOENT ? kRetry : kNamedMutexSemaphore;
        id = semget(key, kSems, IPC_CREAT | IPC_EXCL | 0600);
        if (id < 0 && errno == EEXIST) {
            int found = -1;
            struct semid_ds ds {};
            const Found what = lookUp(key, found, ds);
            if (what != Found::Abandoned && what != Found::Gone) continue;  // held: the next key
            if (what == Found::Abandoned) semctl(found, 0, IPC_RMID);
            id = semget(key, kSems, IPC_CREAT | IPC_EXCL | 0600);
            if (id < 0 && errno == EEXIST) continue;
        }
        if (id < 0) return kNamedMutexSemaphore;
        if (!recordSet(fd, project, id)) {
            semctl(id, 0, IPC_RMID);
            return kNamedMutexKeyFile;
        }
        rec.key = key;
        return 0;
    }
    return kNamedMutexSemaphore;
}

// The set the record of an existing key file names: made there when none is (`fresh`), or the
// one found when it is this file's and ready. kReplace: the key is held by a set that is not
// this file's, and the file takes the next free one.
constexpr int kReplace = 2;

int openRecorded(NamedMutexRecord& rec, int fd, const KeyRecord& record, int& id, bool& fresh) {
    fresh = false;
    rec.key = ftok(rec.path.c_str(), record.project);
    if (rec.key == -1) return errno == ENOENT ? kRetry : kNamedMutexSemaphore;
    id = semget(rec.key, kSems, IPC_CREAT | IPC_EXCL | 0600);
    if (id >= 0) {
        fresh = true;
        if (!recordSet(fd, record.project, id)) {
            semctl(id, 0, IPC_RMID);
            return kNamedMutexKeyFile;
        }
        return 0;
    }
    if (errno != EEXIST) return kNamedMutexSemaphore;
    struct semid_ds ds {};
    switch (lookUp(rec.key, id, ds)) {
        case Found::Gone:
            return kRetry;
        case Found::Abandoned:
            semctl(id, 0, IPC_RMID);
            return kRetry;
        case Found::Foreign:
            return kReplace;
        case Found::Failed:
            return kNamedMutexSemaphore;
        case Found::Ready:
            break;
    }
    if (record.identified && (record.semId != id || record.made != static_cast<std::int64_t>(ds.sem_ctime)))
        return kReplace;
    return 0;
}

bool sameKeyFile(const NamedMutexRecord& rec) {
    struct stat st {};
    return lstat(rec.path.c_str(), &st) == 0 && st.st_dev == rec.dev && st.st_ino == rec.ino;
}

// Attaching happens under the directory lock, in one atomic operation that
// needs the guard free (taking and leaving it), where a last handle's
// destruction also removes the key file and the set, so the two cannot cross.
int attach(const NamedMutexRecord& rec, int id) {
    sembuf ops[3] = {{kGuard, -1, SEM_UNDO}, {kAttach, 1, SEM_UNDO}, {kGuard, 1, SEM_UNDO}};
    if (semOps(id, ops, 3) != 0) return gone(errno) ? kRetry : kNamedMutexSemaphore;
    if (!sameKeyFile(rec)) {
        // The key file went away between making the key and attaching: this set
        // is no longer found by name.
        if (enterGuard(id) != 0) return kRetry;
        semOp(id, kAttach, -1, SEM_UNDO | IPC_NOWAIT);
        if (getValue(id, kAttach) == 1)
            semctl(id, 0, IPC_RMID);
        else
            leaveGuard(id);
        return kRetry;
    }
    return 0;
}

int openSet(NamedMutexRecord& rec) {
    if (!IpcName::ensureUserDirectory()) return kNamedMutexKeyFile;
    DirectoryLock lock;
    if (!lock.held()) return kNamedMutexKeyFile;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        KeyRecord record;
        bool created = false;
        int fd = -1;
        int rc = openKeyFile(rec, record, created, fd);
        if (rc == kRetry) continue;
        if (rc != 0) return rc;
        int id = -1;
        bool fresh = true;
        if (created) {
            rc = createSet(rec, fd, id);
        } else {
            rc = openRecorded(rec, fd, record, id, fresh);
            // Replaced as for a new file, under the lock every creator of the file takes.
            if (rc == kReplace) {
                fresh = true;
                rc = createSet(rec, fd, id);
            }
        }
        close(fd);
        if (rc != 0) {
            if (created) unlink(rec.path.c_str());
            if (rc == kRetry) continue;
            return rc;
        }
        if (fresh) {
            sembuf init[kSems] = {{kAttach, 1, 0},   {kMutex, 1, 0}, {kGuard, 1, 0},
                                  {kOwnerLow, 1, 0}, {kDepth, 0, 0}, {kOwnerHigh, 0, 0}};
            if (semCall(id, init, kSems) != 0) {
                semctl(id, 0, IPC_RMID);
                if (created) unlink(rec.path.c_str());
                return kNamedMutexSemaphore;
            }
        }
        rc = attach(rec, id);
        if (rc == kRetry) continue;
        if (rc != 0) return rc;
        rec.semId = id;
        return 0;
    }
    return kNamedMutexSemaphore;
}

// What this process knows it holds, per set and owner identity (a handle's
// stored process id). While `held`, the set records the owner and one level
// of depth; further levels are counted in `extra` alone, since only the owner
// ever reads the depth. Every level taken through the guard protocol without
// `held` (another thread's, or a handle inherited over fork) is counted in
// the set as before.
struct LocalHold {
    int semId;
    pid_t pid;
    bool held;
    unsigned extra;
};

struct LocalHolds {
    std::mutex mutex;
    std::vector<LocalHold> holds;

    LocalHold* find(int semId, pid_t pid) {
        for (LocalHold& l : holds)
            if (l.semId == semId && l.pid == pid) return &l;
        return nullptr;
    }
    LocalHold& get(int semId, pid_t pid) {
        if (LocalHold* l = find(semId, pid)) return *l;
        holds.push_back({semId, pid, false, 0});
        return holds.back();
    }
    // Only what is held stays listed.
    void forget(int semId, pid_t pid) {
        std::erase_if(holds, [&](const LocalHold& h) { return h.semId == semId && h.pid == pid; });
    }
};

// Constant-initialised like the directory mutex: handles released by the
// library's unload steps still find it, and unload frees it.
constinit LocalHolds gLocalHolds;

LocalHolds& localHolds() {
    static const bool forkHandlers = [] {
        // A child holds nothing: undo adjustments are not inherited.
        pthread_atfork([] { gLocalHolds.mutex.lock(); }, [] { gLocalHolds.mutex.unlock(); },
                       [] {
                           gLocalHolds.holds.clear();
                           new (&gLocalHolds.mutex) std::mutex;
                       });
        return true;
    }();
    (void)forkHandlers;
    return gLocalHolds;
}

// The uncontended take in one atomic operation: the guard is free, the mutex
// is free, no owner is recorded (3 = 1, 5 = 0) and the depth is 0; the owner
// and one level are written at once. Anything else fails with EAGAIN and the
// guard protocol takes over.
bool fastTake(int id, pid_t pid) {
    const int low = pid & kOwnerLowMask;
    const int high = pid >> kOwnerShift;
    if (pid <= 0 || high > kOwnerLowMask) return false;
    sembuf ops[10];
    std::size_t n = 0;
    ops[n++] = {kGuard, -1, SEM_UNDO | IPC_NOWAIT};
    ops[n++] = {kMutex, -1, SEM_UNDO | IPC_NOWAIT};
    ops[n++] = {kOwnerLow, -1, IPC_NOWAIT};
    ops[n++] = {kOwnerLow, 0, IPC_NOWAIT};
    ops[n++] = {kOwnerHigh, 0, IPC_NOWAIT};
    if (low != 0) ops[n++] = {kOwnerLow, static_cast<short>(low), IPC_NOWAIT};
    if (high != 0) ops[n++] = {kOwnerHigh, static_cast<short>(high), IPC_NOWAIT};
    ops[n++] = {kDepth, 0, IPC_NOWAIT};
    ops[n++] = {kDepth, 1, SEM_UNDO | IPC_NOWAIT};
    ops[n++] = {kGuard, 1, SEM_UNDO | IPC_NOWAIT};
    return semCall(id, ops, n) == 0;
}

// The outermost release in one atomic operation: the guard is free, the owner
// is `pid`, the depth is exactly 1 and the mutex is taken; the level, the
// owner and the mutex are given back at once.
bool fastRelease(int id, pid_t pid) {
    const int low = pid & kOwnerLowMask;
    const int high = pid >> kOwnerShift;
    if (pid <= 0 || high > kOwnerLowMask) return false;
    sembuf ops[12];
    std::size_t n = 0;
    ops[n++] = {kGuard, -1, SEM_UNDO | IPC_NOWAIT};
    if (low != 0) ops[n++] = {kOwnerLow, static_cast<short>(-low), IPC_NOWAIT};
    ops[n++] = {kOwnerLow, 0, IPC_NOWAIT};
    ops[n++] = {kOwnerLow, 1, IPC_NOWAIT};
    if (high != 0) ops[n++] = {kOwnerHigh, static_cast<short>(-high), IPC_NOWAIT};
    ops[n++] = {kOwnerHigh, 0, IPC_NOWAIT};
    ops[n++] = {kDepth, -1, SEM_UNDO | IPC_NOWAIT};
    ops[n++] = {kDepth, 0, IPC_NOWAIT};
    ops[n++] = {kMutex, 0, IPC_NOWAIT};
    ops[n++] = {kMutex, 1, SEM_UNDO | IPC_NOWAIT};
    ops[n++] = {kGuard, 1, SEM_UNDO | IPC_NOWAIT};
    return semCall(id, ops, n) == 0;
}

void markHeld(int semId, pid_t pid, bool held) {
    LocalHolds& l = localHolds();
    std::lock_guard<std::mutex> g(l.mutex);
    if (!held) {
        l.forget(semId, pid);
        return;
    }
    LocalHold& h = l.get(semId, pid);
    h.held = true;
    h.extra = 0;
}

bool badHandle(NamedMutexHandle h) {
    return h == nullptr || h->semId < 0;
}

// Under the guard, after index 1 was taken: owner and one level. When either
// fails the mutex is given back and the call fails.
int recordTaken(NamedMutexHandle h) {
    const int id = h->semId;
    if (writeOwner(id, h->pid) != 0 || semOp(id, kDepth, 1, SEM_UNDO) != 0) {
        writeOwner(id, kNoOwner);
        semOp(id, kMutex, 1, SEM_UNDO);
        return kNamedMutexSemaphore;
    }
    return 0;
}

// Waits for index 1 until the deadline, or without end when there is none.
int waitForMutex(int id, const Clock::time_point* deadline) {
    for (;;) {
        sembuf take{kMutex, -1, SEM_UNDO};
        int rc;
        bool last = false;
        if (deadline == nullptr) {
            rc = semCall(id, &take, 1);
        } else {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                take.sem_flg |= IPC_NOWAIT;
                last = true;
                rc = semCall(id, &take, 1);
            } else {
                timespec ts{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
                rc = semCall(id, &take, 1, &ts);
            }
        }
        if (rc == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN && deadline != nullptr) {
            if (last) return kNamedMutexTimeout;
            continue;  // the relative wait ended: one last try at the deadline
        }
        return kNamedMutexSemaphore;
    }
}

// `milliseconds` null: wait without end. The clock is read only once the
// fast path has failed.
int lockImpl(NamedMutexHandle h, const unsigned int* milliseconds) {
    if (badHandle(h)) return kNamedMutexBadArgument;
    const int id = h->semId;
    {
        LocalHolds& l = localHolds();
        std::lock_guard<std::mutex> g(l.mutex);
        if (LocalHold* local = l.find(id, h->pid); local != nullptr && local->held) {
            ++local->extra;
            return 0;
        }
        if (fastTake(id, h->pid)) {
            LocalHold& local = l.get(id, h->pid);
            local.held = true;
            local.extra = 0;
            return 0;
        }
    }
    Clock::time_point until{};
    const Clock::time_point* deadline = nullptr;
    if (milliseconds != nullptr) {
        until = Clock::now() + std::chrono::milliseconds(*milliseconds);
        deadline = &until;
    }
    if (enterGuard(id) != 0) return kNamedMutexSemaphore;
    pid_t owner = readOwner(id);
    if (owner <= 0) {
        leaveGuard(id);
        return kNamedMutexSemaphore;
    }
    sembuf take{kMutex, -1, SEM_UNDO | IPC_NOWAIT};
    if (semCall(id, &take, 1) == 0) {
        int rc = recordTaken(h);
        leaveGuard(id);
        if (rc == 0) markHeld(id, h->pid, true);
        return rc;
    }
    if (errno != EAGAIN && errno != EINTR) {
        leaveGuard(id);
        return kNamedMutexSemaphore;
    }
    if (owner == h->pid) {
        int rc = semOp(id, kDepth, 1, SEM_UNDO) == 0 ? 0 : kNamedMutexSemaphore;
        leaveGuard(id);
        return rc;
    }
    leaveGuard(id);
    int rc = waitForMutex(id, deadline);
    if (rc != 0) return rc;
    if (enterGuard(id) != 0) {
        semOp(id, kMutex, 1, SEM_UNDO);
        return kNamedMutexSemaphore;
    }
    rc = recordTaken(h);
    leaveGuard(id);
    if (rc == 0) markHeld(id, h->pid, true);
    return rc;
}

}  // namespace

NamedMutexKeyRecord NamedMutex_ReadKeyRecord(const unsigned char* bytes, std::size_t length) {
    NamedMutexKeyRecord record;
    if (bytes == nullptr || length == 0 || bytes[0] < kFirstProject) return record;
    record.project = bytes[0];
    if (length == kRecordBytes) {
        record.identified = true;
        std::memcpy(&record.semId, bytes + 1, sizeof record.semId);
        std::memcpy(&record.made, bytes + 1 + sizeof record.semId, sizeof record.made);
    }
    return record;
}

int NamedMutex_Create(NamedMutexHandle* handle, const char* name) {
    if (handle == nullptr || name == nullptr) return kNamedMutexBadArgument;
    auto* rec = new (std::nothrow) NamedMutexRecord;
    if (rec == nullptr) return kNamedMutexNoMemory;
    const std::size_t len = strnlen(name, 256);
    if (len == 0 || len >= 256) {
        delete rec;
        return kNamedMutexBadArgument;
    }
    try {
        rec->path = IpcName::mutexKeyPath(std::string_view(name, len));
    } catch (const std::bad_alloc&) {
        delete rec;
        return kNamedMutexNoMemory;
    }
    rec->pid = getpid();
    int rc = openSet(*rec);
    if (rc != 0) {
        delete rec;
        return rc;
    }
    *handle = rec;
    return 0;
}

int NamedMutex_Destroy(NamedMutexHandle* handle) {
    if (handle == nullptr || badHandle(*handle)) return kNamedMutexBadArgument;
    NamedMutexRecord* rec = *handle;
    const int id = rec->semId;
    // Without the directory (removed by hand) there is no key file to race for.
    DirectoryLock lock;
    // While another handle is open (the count is 1 plus the handles), one atomic
    // operation detaches, with the guard free; else the guard is taken and the
    // count read under it.
    sembuf detach[4] = {{kGuard, -1, SEM_UNDO},
                        {kAttach, -3, SEM_UNDO | IPC_NOWAIT},
                        {kAttach, 2, SEM_UNDO},
                        {kGuard, 1, SEM_UNDO}};
    if (semOps(id, detach, 4) == 0) {
        delete rec;
        *handle = nullptr;
        return 0;
    }
    if (enterGuard(id) != 0) return kNamedMutexSemaphore;
    const int count = getValue(id, kAttach);
    bool last = false;
    if (count == 1 || count == 2)
        last = true;  // removing the set takes the attachment with it
    else if (count > 2)
        semOp(id, kAttach, -1, SEM_UNDO | IPC_NOWAIT);
    int rc = 0;
    if (last) {
        // Removing the set wakes every waiter (on the guard too) with EIDRM; a
        // creator that meets that starts over with a new key file.
        if (sameKeyFile(*rec)) unlink(rec->path.c_str());
        semctl(id, 0, IPC_RMID);
        LocalHolds& l = localHolds();
        std::lock_guard<std::mutex> g(l.mutex);
        std::erase_if(l.holds, [id](const LocalHold& h) { return h.semId == id; });
    } else if (leaveGuard(id) != 0) {
        rc = kNamedMutexSemaphore;
    }
    delete rec;
    *handle = nullptr;
    return rc;
}

int NamedMutex_GetMutex(NamedMutexHandle handle) {
    return lockImpl(handle, nullptr);
}

int NamedMutex_GetMutex_WithDelay(NamedMutexHandle handle, unsigned int milliseconds) {
    return lockImpl(handle, &milliseconds);
}

int NamedMutex_ReleaseMutex(NamedMutexHandle handle) {
    if (badHandle(handle)) return kNamedMutexBadArgument;
    const int id = handle->semId;
    {
        LocalHolds& l = localHolds();
        std::lock_guard<std::mutex> g(l.mutex);
        LocalHold* local = l.find(id, handle->pid);
        if (local != nullptr && local->held) {
            if (local->extra > 0) {
                --local->extra;
                return 0;
            }
            if (fastRelease(id, handle->pid)) {
                l.forget(id, handle->pid);
                return 0;
            }
        }
    }
    if (enterGuard(id) != 0) return kNamedMutexSemaphore;
    auto fail = [id] {
        leaveGuard(id);
        return kNamedMutexSemaphore;
    };
    pid_t owner = readOwner(id);
    if (owner <= 0 || owner != handle->pid) return fail();
    int depth = getValue(id, kDepth);
    if (depth <= 0) return fail();
    if (semOp(id, kDepth, -1, SEM_UNDO) != 0) return fail();
    if (depth == 1 && getValue(id, kMutex) != 1) {
        writeOwner(id, kNoOwner);
        semOp(id, kMutex, 1, SEM_UNDO);
    }
    leaveGuard(id);
    if (depth == 1) markHeld(id, handle->pid, false);
    return 0;
}

int NamedMutex_Handles(NamedMutexHandle handle) {
    if (badHandle(handle)) return kNamedMutexBadArgument;
    const int count = getValue(handle->semId, kAttach);
    return count >= 2 ? count - 1 : kNamedMutexSemaphore;
}

int NamedMutex_EnterCriticalSection(int semId) {
    if (semId < 0) return kNamedMutexBadArgument;
    return enterGuard(semId) == 0 ? 0 : kNamedMutexSemaphore;
}

int NamedMutex_LeaveCriticalSection(int semId) {
    if (semId < 0) return kNamedMutexBadArgument;
    return leaveGuard(semId) == 0 ? 0 : kNamedMutexSemaphore;
}

bool NamedMutex_UnderDirectoryLock(const std::function<void()>& step) {
    if (!IpcName::ensureUserDirectory()) return false;
    DirectoryLock lock;
    if (!lock.held()) return false;
    step();
    return true;
}

std::uint64_t NamedMutex_Operations() {
    return gOperations.load(std::memory_order_relaxed);
}

int NamedMutex_Print(NamedMutexHandle) {
    return 0;
}

}  // namespace chipcore::core
