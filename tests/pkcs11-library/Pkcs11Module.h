// The built library loaded the way applications load it: dlopen and dlsym.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#ifdef CORVEX_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::test {

// Unloading loses the framework's process-lifetime singletons (left allocated on purpose, so
// that no thread meets a destroyed one at exit); sanitizer builds keep the library loaded unless
// a test unloads it on purpose, and then they do not count those as leaks.
class Pkcs11Module {
public:
    explicit Pkcs11Module(bool unloads = false) : m_unloads(unloads) {
#ifdef CORVEX_SANITIZED
        if (m_unloads) __lsan_disable();
        m_handle = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL | (m_unloads ? 0 : RTLD_NODELETE));
#else
        m_handle = ::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~Pkcs11Module() { close(); }
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    void close() {
        if (m_handle) ::dlclose(m_handle);
#ifdef CORVEX_SANITIZED
        if (m_handle && m_unloads) __lsan_enable();
#endif
        m_handle = nullptr;
    }

    template <class F>
    F symbol(const char* name) const {
        return reinterpret_cast<F>(::dlsym(m_handle, name));
    }

    CK_FUNCTION_LIST* functionList() const {
        CK_FUNCTION_LIST* list = nullptr;
        auto get = symbol<CK_C_GetFunctionList>("C_GetFunctionList");
        if (get == nullptr || get(&list) != CKR_OK) return nullptr;
        return list;
    }

private:
    bool m_unloads;
    void* m_handle = nullptr;
};

// A test with the library loaded and initialised, finalised afterwards.
class InitializedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded());
        f = module.functionList();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override { f->C_Finalize(nullptr); }

    Pkcs11Module module;
    CK_FUNCTION_LIST* f = nullptr;
};

}  // namespace corvex::test
