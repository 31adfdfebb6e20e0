// The built library loaded the way applications load it: dlopen and dlsym.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::test {

class Pkcs11Module {
public:
    Pkcs11Module() : m_handle(::dlopen(CORVEX_PKCS11_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Pkcs11Module() { close(); }
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    void close() {
        if (m_handle) ::dlclose(m_handle);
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
    void* m_handle;
};

}  // namespace corvex::test
