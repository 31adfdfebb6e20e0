// Named mutex shared by every process of this user on the machine: recursive
// per process, built on one System V semaphore set keyed by a file in the
// user's private directory (IpcName). The set's semaphores:
//   0 attachment count (1 + open handles), 1 the mutex (1 free), 2 bookkeeping
//   guard, 3 owner pid bits 0-14, 4 recursion depth, 5 owner pid bits 15 and up.
// A semaphore holds at most 32767, so the owner pid is split over 3 and 5; the
// value 1 (3 = 1, 5 = 0) means no owner. Every change that a dying process
// must give back is made with SEM_UNDO.
// An uncontended take or outermost release is one atomic semaphore operation
// that requires the guard free and checks and writes owner, depth and mutex
// together; anything else goes through the guard step by step. While a
// process holds the mutex, the set records one level of depth and further
// levels are counted in the process (only the owner reads the depth).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace chipcore::core {

constexpr int kNamedMutexOk = 0;
constexpr int kNamedMutexBadArgument = -110;
constexpr int kNamedMutexNoMemory = -210;
constexpr int kNamedMutexKeyFile = -310;
constexpr int kNamedMutexSemaphore = -410;
constexpr int kNamedMutexTimeout = -420;

// What the first bytes of a key file name: the number its key is made with (1 when the file
// records none) and, in a whole record of kNamedMutexKeyRecordBytes, the id and creation time
// of the set made under that key.
constexpr std::size_t kNamedMutexKeyRecordBytes = 13;
struct NamedMutexKeyRecord {
    int project = 1;
    bool identified = false;
    std::int32_t semId = -1;
    std::int64_t made = 0;
};
NamedMutexKeyRecord NamedMutex_ReadKeyRecord(const unsigned char* bytes, std::size_t length);

// Callers treat the handle as opaque.
struct NamedMutexRecord {
    std::string path;  // key file
    key_t key = -1;
    int semId = -1;
    pid_t pid = 0;  // the process that opened the handle
    dev_t dev = 0;  // identity of the key file the key was made from
    ino_t ino = 0;
};
using NamedMutexHandle = NamedMutexRecord*;

int NamedMutex_Create(NamedMutexHandle* handle, const char* name);
int NamedMutex_Destroy(NamedMutexHandle* handle);
int NamedMutex_GetMutex(NamedMutexHandle handle);
int NamedMutex_GetMutex_WithDelay(NamedMutexHandle handle, unsigned int milliseconds);
int NamedMutex_ReleaseMutex(NamedMutexHandle handle);
// Handles open on the mutex machine-wide, this one included; those of a process
// that died are not counted. Negative on failure.
int NamedMutex_Handles(NamedMutexHandle handle);
int NamedMutex_EnterCriticalSection(int semId);
int NamedMutex_LeaveCriticalSection(int semId);
int NamedMutex_Print(NamedMutexHandle handle);
// Runs `step` under the lock of the user directory that making and removing key files take
// (other files of the directory that must be replaced are replaced under it too); false,
// without running it, when the lock cannot be had.
bool NamedMutex_UnderDirectoryLock(const std::function<void()>& step);
// Semaphore operations (system calls) this process made through named mutexes so far.
std::uint64_t NamedMutex_Operations();

}  // namespace chipcore::core
