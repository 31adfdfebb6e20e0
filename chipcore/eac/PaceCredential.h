// The PACE password kinds.
#pragma once

#include <cstdint>

namespace chipcore::eac {

// 1 to 4 are the passwords a card announces; 5 and 6 are forms of the MRZ password
// an application may hand over directly: the MRZ information text and its SHA-1.
enum PaceCredential : int32_t {
    NO_CREDENTIAL = 0,
    MRZ = 1,
    CAN = 2,
    PIN = 3,
    PUK = 4,
    MRZ_INFO = 5,
    MRZ_HASHED = 6,
};

}  // namespace chipcore::eac
