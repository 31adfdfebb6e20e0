// The library as applications see it: exported names, function lists, interfaces, C_GetInfo,
// the vendor records, the locking arguments of C_Initialize, fork and unload.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "pkcs11-library/Pkcs11Module.h"

namespace corvex::test {
namespace {

// Drives the built library from the outside, through dlopen, dlsym and its function lists, and
// checks what a host application would meet. A typical test loads it by Pkcs11Module, takes the
// 2.40 function list and goes from C_Initialize to C_Finalize. The library's state belongs to the
// process, so a test that initialises it has to finalise or unload it before the next one runs.
// The fork and exit tests work in a child and report by its exit code, and thread leaks are found
// by comparing threadCount() before and after. The two text helpers serve the checks that run
// command-line tools.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    ::pclose(pipe);
    return out;
}

// Order and duplicates are lost and blank lines dropped: a, an empty line and b give the set of a
// and b. The last line needs no newline, as substr cuts a length that runs past the end.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!line.empty()) result.insert(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

TEST(LibraryExportsTest, ExactlyTheListedNamesAreExported) {
    std::ifstream in(CORVEX_PKCS11_EXPORTS);
    const std::string listed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto expected = lines(listed);
    // The fixed count also catches a list that could not be read: without it, an empty list and an
    // empty nm output would compare as equal. A new export needs both the list and this number
    // changed.
    EXPECT_EQ(expected.size(), 109u);
    const auto exported = lines(commandOutput(std::string("nm -D --defined-only ") + CORVEX_PKCS11_LIBRARY +
                                              " | awk '{print $3}'"));
    EXPECT_EQ(exported, expected);
}

TEST(LibraryLoadTest, FunctionListsHoldTheExportedFunctions) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    auto get = module.symbol<CK_C_GetFunctionList>("C_GetFunctionList");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(nullptr), CKR_ARGUMENTS_BAD);
    CK_FUNCTION_LIST* list = module.functionList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 40);
    // Pointers from the list are compared with those of dlsym, so an entry that points at some
    // other function shows up.
    EXPECT_EQ(reinterpret_cast<void*>(list->C_Initialize), module.symbol<void*>("C_Initialize"));
    EXPECT_EQ(reinterpret_cast<void*>(list->C_WaitForSlotEvent), module.symbol<void*>("C_WaitForSlotEvent"));
    // The 2.40 list carries a C_GetInfo of its own, exported as C_GetInfo_v240, since it has to
    // report version 2.40; the plain export belongs to the 3.x list checked below.
    EXPECT_EQ(reinterpret_cast<void*>(list->C_GetInfo), module.symbol<void*>("C_GetInfo_v240"));

    CK_INTERFACE* entry = nullptr;
    // No name and no version ask for the default interface, here the 3.1 one, whose list is read
    // through the 3.0 structure.
    ASSERT_EQ(module.symbol<CK_C_GetInterface>("C_GetInterface")(nullptr, nullptr, &entry, 0), CKR_OK);
    auto* v30 = static_cast<CK_FUNCTION_LIST_3_0*>(entry->pFunctionList);
    EXPECT_EQ(reinterpret_cast<void*>(v30->C_GetInfo), module.symbol<void*>("C_GetInfo"));
    EXPECT_EQ(reinterpret_cast<void*>(v30->C_MessageVerifyFinal), module.symbol<void*>("C_MessageVerifyFinal"));
    EXPECT_EQ(reinterpret_cast<void*>(v30->C_SessionCancel), module.symbol<void*>("C_SessionCancel"));
}

TEST(LibraryLoadTest, AnotherModuleWithTheSameNamesDoesNotCaptureItsCalls) {
    // RTLD_GLOBAL puts the other module's C_ names into the scope that is searched first for
    // libraries loaded later, so a library that calls its own exports by name could land in that
    // module.
    void* other = ::dlopen(CORVEX_OTHER_MODULE, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(other, nullptr) << dlerror();
    {
        Pkcs11Module module;
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST* list = module.functionList();
        ASSERT_NE(list, nullptr) << "the library's own C_GetFunctionList";
        EXPECT_EQ(reinterpret_cast<void*>(list->C_Initialize), module.symbol<void*>("C_Initialize"));
        CK_INFO info;
        EXPECT_EQ(list->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
        ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(list->C_GetInfo(&info), CKR_OK);
        EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
    }
    ::dlclose(other);
}

TEST(LibraryLoadTest, InterfaceList) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    auto list = module.symbol<CK_C_GetInterfaceList>("C_GetInterfaceList");
    CK_ULONG count = 0;
    EXPECT_EQ(list(nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list(nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    // Zeroed and longer than needed, so entries the library did not write can be told by their
    // null name.
    CK_INTERFACE entries[5] = {};
    // Room for two of three: the call must refuse, say how many are needed and write nothing.
    count = 2;
    EXPECT_EQ(list(entries, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(entries[0].pInterfaceName, nullptr) << "a short array is not touched";
    count = 5;
    ASSERT_EQ(list(entries, &count), CKR_OK);
    EXPECT_EQ(count, 3u);
    const char* names[] = {"PKCS 11", "PKCS 11", "Vendor Varnel"};
    const CK_VERSION versions[] = {{3, 1}, {2, 40}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(reinterpret_cast<const char*>(entries[i].pInterfaceName), names[i]);
        // Each function list begins with its CK_VERSION, so the version can be read before the
        // type of the list is known.
        const auto* version = static_cast<const CK_VERSION*>(entries[i].pFunctionList);
        EXPECT_EQ(version->major, versions[i].major);
        EXPECT_EQ(version->minor, versions[i].minor);
        EXPECT_EQ(entries[i].flags, 0u) << "no interface claims fork safety";
    }
    EXPECT_EQ(entries[3].pInterfaceName, nullptr);
}

TEST(LibraryLoadTest, InterfaceLookup) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    auto getInterface = module.symbol<CK_C_GetInterface>("C_GetInterface");
    CK_INTERFACE all[3];
    CK_ULONG count = 3;
    ASSERT_EQ(module.symbol<CK_C_GetInterfaceList>("C_GetInterfaceList")(all, &count), CKR_OK);

    CK_UTF8CHAR standard[] = "PKCS 11";
    CK_UTF8CHAR vendor[] = "Vendor Varnel";
    // The trailing blank makes this a different name; names have to match exactly.
    CK_UTF8CHAR other[] = "PKCS 11 ";
    CK_VERSION v240{2, 40}, v30{3, 0}, v31{3, 1};
    // entry is the index in all of the expected interface, or -1 where the call is refused.
    struct Case {
        const char* name;
        CK_UTF8CHAR* interfaceName;
        CK_VERSION* version;
        CK_FLAGS flags;
        CK_RV rv;
        int entry;
    };
    const Case cases[] = {
        {"anything", nullptr, nullptr, 0, CKR_OK, 0},
        {"standard 3.1", standard, &v31, 0, CKR_OK, 0},
        {"standard 2.40", standard, &v240, 0, CKR_OK, 1},
        {"version 2.40 alone", nullptr, &v240, 0, CKR_OK, 1},
        {"no compatible-version rule", standard, &v30, 0, CKR_ARGUMENTS_BAD, -1},
        {"vendor", vendor, nullptr, 0, CKR_OK, 2},
        {"fork safety is not offered", vendor, nullptr, CKF_INTERFACE_FORK_SAFE, CKR_ARGUMENTS_BAD, -1},
        {"unknown flag", nullptr, nullptr, 2, CKR_ARGUMENTS_BAD, -1},
        {"unknown name", other, nullptr, 0, CKR_ARGUMENTS_BAD, -1},
    };
    for (const Case& c : cases) {
        // A marker that must not be dereferenced: a refused call has to leave it as it is, and a
        // successful one has to replace it.
        CK_INTERFACE* found = reinterpret_cast<CK_INTERFACE*>(0x1);
        EXPECT_EQ(getInterface(c.interfaceName, c.version, &found, c.flags), c.rv) << c.name;
        if (c.entry < 0) {
            EXPECT_EQ(found, reinterpret_cast<CK_INTERFACE*>(0x1)) << c.name;
            continue;
        }
        ASSERT_NE(found, reinterpret_cast<CK_INTERFACE*>(0x1)) << c.name;
        // all holds copies of the entries, so the function lists are compared and not the
        // addresses of the entries.
        EXPECT_EQ(found->pFunctionList, all[c.entry].pFunctionList) << c.name;
        // The same entry each time: the library's own, not a copy.
        CK_INTERFACE* again = nullptr;
        getInterface(c.interfaceName, c.version, &again, c.flags);
        EXPECT_EQ(again, found) << c.name;
    }
    EXPECT_EQ(getInterface(nullptr, nullptr, nullptr, 0), CKR_ARGUMENTS_BAD);
}

TEST(LibraryLoadTest, GetInfoNeedsInitialisationAndReportsTheLibrary) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* list = module.functionList();
    auto getInfo30 = module.symbol<CK_C_GetInfo>("C_GetInfo");
    CK_INFO info;
    EXPECT_EQ(getInfo30(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(getInfo30(nullptr), CKR_ARGUMENTS_BAD);
    for (auto [getInfo, major, minor] : {std::tuple{getInfo30, 3, 1}, std::tuple{list->C_GetInfo, 2, 40}}) {
        // The byte pattern makes a field that the library leaves unset visible; zeros could pass
        // for a right value, as flags must be 0.
        std::memset(&info, 0xAA, sizeof(info));
        ASSERT_EQ(getInfo(&info), CKR_OK);
        EXPECT_EQ(info.cryptokiVersion.major, major);
        EXPECT_EQ(info.cryptokiVersion.minor, minor);
        // PKCS#11 text fields are filled up with blanks and have no closing null, so the length of
        // 32 is given: 6 letters and 26 blanks here, 22 characters and 10 blanks below.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32), "Varnel" + std::string(26, ' '));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.libraryDescription), 32),
                  "Corvex PKCS#11 Library" + std::string(10, ' '));
        EXPECT_EQ(info.flags, 0u);
        EXPECT_EQ(info.libraryVersion.major, 2);
        EXPECT_EQ(info.libraryVersion.minor, 7);
    }
    EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(getInfo30(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// The records cross the library boundary: offsets as the management application reads them.
TEST(LibraryLoadTest, VendorRecordLayouts) {
    // The numbers hold where CK_ULONG and pointers take 8 bytes. For instance label begins at 16
    // and ulMinLength at 48, 32 bytes further on. Moving or resizing a field breaks an application
    // built against the old layout.
    EXPECT_EQ(sizeof(CK_CREDENTIAL), 96u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, ulCredentialType), 8u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, label), 16u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, ulMinLength), 48u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, ulPinFormat), 72u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, ulUnblockCredentialId), 80u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, bCaseSensitive), 88u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL, bVirtual), 91u);
    EXPECT_EQ(sizeof(CK_CREDENTIAL_STATUS_INFO), 48u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_STATUS_INFO, ulLifeCycleState), 32u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_STATUS_INFO, bValidated), 40u);
    EXPECT_EQ(sizeof(CK_CREDENTIAL_INFO), 64u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_INFO, ulBiometricSubtype), 16u);
    EXPECT_EQ(offsetof(CK_CREDENTIAL_INFO, ulLifeCycleState), 56u);
    // The two version bytes are padded to 8, then come 16 pointers: the last begins at 8 + 15 * 8
    // = 128 and the list ends at 136.
    EXPECT_EQ(offsetof(CK_VENDOR_FUNCTION_LIST, C_SetPKCS11Parameter), 8u);
    EXPECT_EQ(offsetof(CK_VENDOR_FUNCTION_LIST, C_GetPlatformInfo), 128u);
    EXPECT_EQ(sizeof(CK_VENDOR_FUNCTION_LIST), 136u);
    // The standard structures, by the 3.1 layout.
    EXPECT_EQ(sizeof(CK_INTERFACE), 24u);
    EXPECT_EQ(offsetof(CK_INTERFACE, flags), 16u);
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST, C_Initialize), 8u);
    // 68 functions behind the padded version make 552 bytes; the 3.0 list keeps these and adds 24
    // more, which gives 744.
    EXPECT_EQ(sizeof(CK_FUNCTION_LIST), 8u + 68 * 8);
    EXPECT_EQ(offsetof(CK_FUNCTION_LIST_3_0, C_GetInterfaceList), 8u + 68 * 8);
    EXPECT_EQ(sizeof(CK_FUNCTION_LIST_3_0), 8u + 92 * 8);
    EXPECT_EQ(sizeof(CK_C_INITIALIZE_ARGS), 48u);

    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_UTF8CHAR vendor[] = "Vendor Varnel";
    CK_INTERFACE* entry = nullptr;
    ASSERT_EQ(module.symbol<CK_C_GetInterface>("C_GetInterface")(vendor, nullptr, &entry, 0), CKR_OK);
    auto* list = static_cast<CK_VENDOR_FUNCTION_LIST*>(entry->pFunctionList);
    EXPECT_EQ(list->version.major, 1);
    EXPECT_EQ(list->version.minor, 0);
    EXPECT_EQ(reinterpret_cast<void*>(list->C_SetPKCS11Parameter), module.symbol<void*>("C_SetPKCS11Parameter"));
    EXPECT_EQ(reinterpret_cast<void*>(list->C_TransmitApdu), module.symbol<void*>("C_TransmitApdu"));
    EXPECT_EQ(reinterpret_cast<void*>(list->C_GetPlatformInfo), module.symbol<void*>("C_GetPlatformInfo"));
}

// Global, because the mutex callbacks of PKCS#11 get no context argument. The table test resets it
// before each case.
struct Counters {
    int create = 0, destroy = 0, lock = 0, unlock = 0;
} counters;

CK_RV countCreate(CK_VOID_PTR_PTR p) {
    ++counters.create;
    *p = new int(0);
    return CKR_OK;
}
CK_RV countDestroy(CK_VOID_PTR p) {
    ++counters.destroy;
    delete static_cast<int*>(p);
    return CKR_OK;
}
// Counts and locks nothing, which is enough as the test calls the library from a single thread.
CK_RV countLock(CK_VOID_PTR) {
    ++counters.lock;
    return CKR_OK;
}
CK_RV countUnlock(CK_VOID_PTR) {
    ++counters.unlock;
    return CKR_OK;
}

TEST(LibraryLockingTest, InitializeArgumentsTable) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    // Passed as the reserved pointer, which is then not null; the library has to accept it all the
    // same.
    char nssParameters[] = "configdir='sql:/tmp' certPrefix='' keyPrefix='' secmod='secmod.db'";
    struct Case {
        const char* name;
        CK_C_INITIALIZE_ARGS args;
        CK_RV rv;
        bool applicationLocks;  // the application's callbacks serve the lock
    };
    // PKCS#11 wants all four callbacks or none; a part of them is refused even where
    // operating-system locking is allowed.
    const Case cases[] = {
        {"application callbacks", {countCreate, countDestroy, countLock, countUnlock, 0, nullptr}, CKR_OK, true},
        {"operating-system locking", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr}, CKR_OK, false},
        {"both: the built-in mutexes win",
         {countCreate, countDestroy, countLock, countUnlock, CKF_OS_LOCKING_OK, nullptr}, CKR_OK, false},
        {"no locking", {nullptr, nullptr, nullptr, nullptr, 0, nullptr}, CKR_OK, false},
        {"reserved as NSS passes it", {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nssParameters}, CKR_OK,
         false},
        {"only CreateMutex", {countCreate, nullptr, nullptr, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD, false},
        {"LockMutex without CreateMutex", {nullptr, nullptr, countLock, nullptr, 0, nullptr}, CKR_ARGUMENTS_BAD, false},
        {"three of four", {countCreate, countDestroy, countLock, nullptr, CKF_OS_LOCKING_OK, nullptr},
         CKR_ARGUMENTS_BAD, false},
        {"no threads of the library's own, as p11-kit passes it for GnuTLS",
         {nullptr, nullptr, nullptr, nullptr, CKF_LIBRARY_CANT_CREATE_OS_THREADS | CKF_OS_LOCKING_OK, nullptr}, CKR_OK,
         false},
        {"no threads, application callbacks",
         {countCreate, countDestroy, countLock, countUnlock, CKF_LIBRARY_CANT_CREATE_OS_THREADS, nullptr}, CKR_OK, true},
    };
    for (const Case& c : cases) {
        counters = {};
        CK_C_INITIALIZE_ARGS args = c.args;
        EXPECT_EQ(f->C_Initialize(&args), c.rv) << c.name;
        // A refused C_Initialize must leave the library as it was, so C_GetInfo still finds it not
        // initialised.
        if (c.rv != CKR_OK) {
            CK_INFO info;
            EXPECT_EQ(f->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED) << c.name;
            continue;
        }
        EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED) << c.name;
        CK_INFO info;
        EXPECT_EQ(f->C_GetInfo(&info), CKR_OK) << c.name;
        if (c.applicationLocks) {
            EXPECT_EQ(counters.create, 1) << c.name;
            // One mutex is created in all. Equal counts of lock and unlock show that no call
            // returned with it held.
            EXPECT_GE(counters.lock, 2) << c.name;
            EXPECT_EQ(counters.lock, counters.unlock) << c.name;
        } else {
            EXPECT_EQ(counters.create + counters.lock + counters.unlock, 0) << c.name;
        }
        int token = 0;
        // The argument of C_Finalize is reserved and must be null. A refused call must not tear
        // anything down, so the normal end follows it.
        EXPECT_EQ(f->C_Finalize(&token), CKR_ARGUMENTS_BAD) << c.name;
        EXPECT_EQ(f->C_GetInfo(&info), CKR_OK) << c.name << ": still initialised";
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK) << c.name;
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED) << c.name;
    }
    // After a rejected structure, a NULL argument runs without locking.
    counters = {};
    // The callback of the refused structure must not linger: if the library kept it, the next
    // C_Initialize could raise the counters.
    CK_C_INITIALIZE_ARGS bad = {countCreate, nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(f->C_Initialize(&bad), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(counters.create + counters.lock, 0);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// Linux lists one directory per thread in /proc/self/task; the entries . and .. are passed over.
// The result is 0 when the directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

// With CKF_LIBRARY_CANT_CREATE_OS_THREADS the library starts no thread, neither in C_Initialize
// nor in the slot calls; without it the reader watcher runs from the first wait for an event on.
TEST(LibraryLockingTest, NoThreadOfItsOwnWhenTheApplicationForbidsThem) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    // Taken after the load, so threads that exist by then are part of the baseline.
    const int before = threadCount();
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_LIBRARY_CANT_CREATE_OS_THREADS, nullptr};
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    CK_ULONG count = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    CK_SLOT_ID slot = 0;
    // The call has to work without a watcher too: it answers CKR_NO_EVENT, and the thread count
    // stays the same.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);

    // Allowed, the library starts its watcher when events are asked for.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // C_Initialize alone starts nothing; the first wait does, and C_Finalize must have ended the
    // thread by the time it returns.
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    EXPECT_GT(threadCount(), before);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(threadCount(), before);
}

TEST(LibraryLoadTest, ChildAfterForkStartsUninitialised) {
    Pkcs11Module module;
    ASSERT_TRUE(module.loaded());
    CK_FUNCTION_LIST* f = module.functionList();
    CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    // libpcsclite keeps one process-wide mutex that every call takes on entry; a fork while
    // the watcher is starting up inherits it locked. Fork once the watcher waits for events.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);  // a hang in the child fails the test instead of the test run
        CK_INFO info;
        // Each failed step sets a bit of its own, so the exit code names the steps: 14 is 2 + 4 +
        // 8, a C_Initialize that failed and took the two calls after it along.
        int code = 0;
        if (f->C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) code |= 1;
#ifdef CORVEX_SANITIZED
        // The sanitizer's allocator may be held by a thread of the parent: no new threads here.
        ::_exit(code);
#endif
        if (f->C_Initialize(&args) != CKR_OK) code |= 2;
        if (f->C_GetInfo(&info) != CKR_OK) code |= 4;
        if (f->C_Finalize(nullptr) != CKR_OK) code |= 8;
        ::_exit(code);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, SIGALRM after a hang among them.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CK_INFO info;
    EXPECT_EQ(f->C_GetInfo(&info), CKR_OK) << "the parent stays initialised";
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

// An exit handler the application registered before its first call into the library runs after
// the library's unload steps (OpenSSL's engine cleanup closes its sessions so): the call is
// answered, not a crash.
TEST(LibraryLoadTest, CallFromAnEarlierExitHandlerIsAnswered) {
    // Done in a child, because the exit handler and the library's unload steps would otherwise run
    // at the end of the whole test program.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        void* handle = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        // Static, as a lambda given to atexit may capture nothing.
        static CK_C_CloseAllSessions closeAll = nullptr;
        static CK_C_Initialize initialize = nullptr;
        closeAll = handle ? reinterpret_cast<CK_C_CloseAllSessions>(::dlsym(handle, "C_CloseAllSessions")) : nullptr;
        initialize = handle ? reinterpret_cast<CK_C_Initialize>(::dlsym(handle, "C_Initialize")) : nullptr;
        if (!closeAll || !initialize) ::_exit(3);
        // Handlers run in the reverse order of registration, so this one, registered before
        // C_Initialize, comes after any registered during that call. Exit code 0 is the expected
        // answer and 4 another one; 3 is a missing symbol, 5 a failed C_Initialize, and 6 could
        // only come from a handler that did not end the process.
        std::atexit([] { ::_exit(closeAll(1) == CKR_CRYPTOKI_NOT_INITIALIZED ? 0 : 4); });
        if (initialize(nullptr) != CKR_OK) ::_exit(5);
        std::exit(6);  // the handler ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LibraryLoadTest, UnloadWithoutFinalizeLeavesNoThread) {
    const int before = threadCount();
    {
        Pkcs11Module module(true);
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST* f = module.functionList();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        // A listing alone starts no thread; waiting for a slot event starts the reader watcher.
        EXPECT_EQ(threadCount(), before) << "a thread for a listing";
        CK_SLOT_ID slot = 0;
        const CK_RV rv = f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        EXPECT_TRUE(rv == CKR_OK || rv == CKR_NO_EVENT) << rv;
        EXPECT_GT(threadCount(), before) << "the reader watcher runs";
        // No C_Finalize went before: the unload itself has to stop the watcher, since a thread
        // still running would execute code that is no longer mapped.
        module.close();
    }
    EXPECT_EQ(threadCount(), before);
    // Loaded again, the library starts afresh.
    Pkcs11Module again(true);
    ASSERT_TRUE(again.loaded());
    CK_INFO info;
    // Not initialised, although the first load was: no state came over from it.
    EXPECT_EQ(again.functionList()->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// An application that loads and unloads the module again and again (NSS, p11-kit) gets back
// everything each load took: the leak checker of the sanitizer build finds nothing left once the
// library is gone (the process-wide objects of the library go with it). Normal builds check that
// the cycles work.
TEST(LibraryLoadTest, LoadUnloadLoopLeavesNothing) {
    // An ASSERT in a lambda leaves only the lambda, so a failing cycle is recorded but does not
    // stop the ones after it.
    auto cycle = [] {
        void* handle = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST* f = nullptr;
        ASSERT_EQ(get(&f), CKR_OK);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
        ASSERT_EQ(::dlclose(handle), 0);
    };
    for (int i = 0; i < 8; ++i) cycle();
#ifdef CORVEX_SANITIZED
    // Unlike the check at exit, this one returns its result and lets the process go on, so a leak
    // fails this test by name.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(LibraryClientTest, Pkcs11ToolShowsTheLibrary) {
#ifdef CORVEX_SANITIZED
    GTEST_SKIP() << "pkcs11-tool cannot load a library built with the sanitizer runtime";
#endif
    // Standard error is joined to the output, so a failure message shows the tool's own complaint.
    const std::string out =
        commandOutput(std::string("pkcs11-tool --module ") + CORVEX_PKCS11_LIBRARY + " -I 2>&1");
    // 3.1 shows that the tool works through the 3.x interface; C_GetInfo of the 2.40 list would
    // report 2.40.
    EXPECT_NE(out.find("Cryptoki version 3.1"), std::string::npos) << out;
    EXPECT_NE(out.find("Manufacturer     Varnel"), std::string::npos) << out;
    EXPECT_NE(out.find("Library          Corvex PKCS#11 Library (ver 2.7)"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvex::test
