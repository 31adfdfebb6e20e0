/*
 * Loads a PKCS#11 library at run time and manages its life from open() through initialize() and
 * finalize() to close(). The function list fetched by open() is what the other calls work through,
 * and a null list means that no library is open. The library is given mutex callbacks built on
 * std::mutex for its own locking.
 */
#include "manager/Cryptoki.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include <mutex>
#include <vector>

#include "manager/ManagerPaths.h"

namespace corvex::manager {

Cryptoki* Cryptoki::_singleton = nullptr;

namespace {

// The nothrow form turns an allocation failure into a return code, because no exception may pass
// through the C library that calls this.
CK_RV createMutex(CK_VOID_PTR_PTR out) {
    if (out == nullptr) return CKR_ARGUMENTS_BAD;
    *out = new (std::nothrow) std::mutex;
    return *out ? CKR_OK : CKR_HOST_MEMORY;
}
CK_RV destroyMutex(CK_VOID_PTR m) {
    // Only a null handle is recognised as bad; any other value is taken for a pointer that
    // createMutex handed out.
    if (m == nullptr) return CKR_MUTEX_BAD;
    delete static_cast<std::mutex*>(m);
    return CKR_OK;
}
CK_RV lockMutex(CK_VOID_PTR m) {
    if (m == nullptr) return CKR_MUTEX_BAD;
    static_cast<std::mutex*>(m)->lock();
    return CKR_OK;
}
CK_RV unlockMutex(CK_VOID_PTR m) {
    if (m == nullptr) return CKR_MUTEX_BAD;
    static_cast<std::mutex*>(m)->unlock();
    return CKR_OK;
}

}  // namespace

Cryptoki::~Cryptoki() {
    close();
}

bool Cryptoki::open(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Opening again while a library is loaded succeeds without looking at the name, so switching
    // libraries takes a close() first.
    if (m_functions) return true;
    if (name.empty()) return false;
    std::vector<std::string> candidates{name};
    // A name with a slash is tried only as given. A bare name goes through the loader's own search
    // first and then the two directories, which must end in a slash because the name is appended
    // directly.
    if (name.find('/') == std::string::npos) {
        candidates.push_back(ManagerPaths::suiteLibraryDirectory() + name);
        candidates.push_back(ManagerPaths::bundleLibraryDirectory() + name);
    }
    for (const std::string& candidate : candidates) {
        // Kept mapped after close: a PKCS#11 library may keep process-lifetime state (threads it
        // has ended, singletons) that an unmapped image would leave dangling.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) continue;
        auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST* list = nullptr;
        if (get == nullptr || get(&list) != CKR_OK || list == nullptr) {
            ::dlclose(handle);
            continue;
        }
        m_handle = handle;
        m_functions = list;
        m_path = candidate;
        return true;
    }
    return false;
}

std::string Cryptoki::loadedFile() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_functions == nullptr) return {};
    Dl_info info{};
    // m_path may be just a bare name, so the real file is found from the address of the function
    // list, which normally lies inside the library's image. If realpath fails, the loader's own
    // name for the file is returned.
    if (::dladdr(static_cast<const void*>(m_functions), &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    return ::realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string(info.dli_fname);
}

void Cryptoki::close() {
    // Finalizing comes first because it calls through m_functions, which is cleared below.
    finalize();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_functions = nullptr;
    if (m_handle) ::dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

CK_RV Cryptoki::initialize() {
    if (m_functions == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // The flags stay zero while all four callbacks are set, which under PKCS#11 tells the library
    // to do its locking through these callbacks.
    CK_C_INITIALIZE_ARGS args{};
    args.CreateMutex = createMutex;
    args.DestroyMutex = destroyMutex;
    args.LockMutex = lockMutex;
    args.UnlockMutex = unlockMutex;
    CK_RV rv = m_functions->C_Initialize(&args);
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) rv = CKR_OK;
    if (rv == CKR_OK) m_initialized = true;
    return rv;
}

CK_RV Cryptoki::finalize() {
    // The exchange clears the flag and reads it in one step, so one successful initialize() leads
    // to at most one C_Finalize, even when close() follows an explicit finalize().
    if (m_functions == nullptr || !m_initialized.exchange(false)) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return m_functions->C_Finalize(nullptr);
}

void* Cryptoki::symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

}  // namespace corvex::manager
