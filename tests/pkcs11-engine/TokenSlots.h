// The slots with a token, once the reader watcher has made the tokens of the cards present at
// C_Initialize (up to about 3 s); empty when none came. The engine initialised for a test, and
// the first object a session finds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace enginetest {

// The engine initialised with the card layer's tokens over the PC/SC table in place, finalised
// when this goes; f is null when the initialisation failed.
struct InitializedEngine {
    CK_FUNCTION_LIST* f = nullptr;
    InitializedEngine() {
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        if (C_GetFunctionList(&f) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) f = nullptr;
    }
    ~InitializedEngine() {
        if (f) f->C_Finalize(nullptr);
    }
    // A session on the first slot with a token; false when there is none.
    bool openOnFirstToken(CK_SLOT_ID& slot, CK_SESSION_HANDLE& session) const;
    InitializedEngine(const InitializedEngine&) = delete;
    InitializedEngine& operator=(const InitializedEngine&) = delete;
};

inline std::vector<CK_SLOT_ID> tokenSlots(CK_FUNCTION_LIST* f) {
    CK_ULONG count = 0;
    for (int i = 0; i < 300 && count == 0; ++i) {
        f->C_GetSlotList(CK_TRUE, nullptr, &count);
        if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<CK_SLOT_ID> slots(count);
    if (count == 0 || f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    slots.resize(count);
    return slots;
}

// The first object of the session's view that matches the template; 0 when there is none.
inline CK_OBJECT_HANDLE firstObject(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_ATTRIBUTE* t, CK_ULONG count) {
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjectsInit(h, t, count), CKR_OK);
    EXPECT_EQ(f->C_FindObjects(h, &found, 1, &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return n == 1 ? found : 0;
}

inline bool InitializedEngine::openOnFirstToken(CK_SLOT_ID& slot, CK_SESSION_HANDLE& session) const {
    const std::vector<CK_SLOT_ID> slots = f ? tokenSlots(f) : std::vector<CK_SLOT_ID>{};
    if (slots.empty()) return false;
    slot = slots[0];
    return f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK;
}

}  // namespace enginetest
