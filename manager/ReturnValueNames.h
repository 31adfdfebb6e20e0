// The names of the PKCS#11 2.20 return values, for error texts.
#pragma once

#include <cstdint>
#include <string>

namespace corvex::manager {

// The standard's name of a return value from CKR_OK to CKR_MUTEX_NOT_LOCKED, "CKR_VENDOR_DEFINED"
// for exactly 0x80000000, "Unknown" for every other value (the whole 64 bits compared).
std::wstring convertPkcs11Err(std::uint64_t rv);

}  // namespace corvex::manager
