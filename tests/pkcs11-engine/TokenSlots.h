// The slots with a token, once the reader watcher has made the tokens of the cards present at
// C_Initialize (up to about 3 s); empty when none came.
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "pkcs11/include/pkcs11.h"

namespace enginetest {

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

}  // namespace enginetest
