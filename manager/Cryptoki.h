// The binding of the manager to one PKCS#11 library, loaded at run time with dlopen: its
// function list, its initialisation with the manager's own mutex callbacks, and the vendor
// functions, looked up by name on each call.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::manager {

class Cryptoki {
public:
    // The process's one binding (none at start): made by the slots manager, or by a reader of
    // version information without loading a library; freed by the slots manager.
    static Cryptoki* _singleton;

    Cryptoki() = default;
    Cryptoki(const Cryptoki&) = delete;
    Cryptoki& operator=(const Cryptoki&) = delete;
    ~Cryptoki();

    // Loads the library: the name as given, then the suite's library directory, then the lib
    // directory beside the executable's; binds C_GetFunctionList. False when none loads or binds.
    bool open(const std::string& name);
    // Finalises when initialised and unloads.
    void close();
    bool isOpen() const { return m_functions != nullptr; }
    CK_FUNCTION_LIST* functions() const { return m_functions; }
    const std::string& path() const { return m_path; }
    // The file the loaded library was mapped from (its real path), empty when none is loaded.
    std::string loadedFile() const;

    // C_Initialize with the manager's mutex callbacks; CKR_CRYPTOKI_ALREADY_INITIALIZED counts
    // as done.
    CK_RV initialize();
    CK_RV finalize();
    bool isInitialized() const { return m_initialized.load(); }

    // A symbol of the loaded library, null without one.
    void* symbol(const char* name) const;

private:
    void* m_handle = nullptr;
    CK_FUNCTION_LIST* m_functions = nullptr;
    std::string m_path;
    std::atomic<bool> m_initialized{false};
    mutable std::mutex m_mutex;
};

}  // namespace corvex::manager
