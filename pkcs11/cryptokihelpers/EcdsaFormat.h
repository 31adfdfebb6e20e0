// The PKCS#11 form of an ECDSA signature: r then s, each a big-endian number of half the
// signature size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvex::pkcs11 {

// Each half right-aligned in size / 2 bytes: a shorter number is padded with zeros in front, a
// longer one keeps its last bytes. Sizes 0 and 1 give an empty result.
std::vector<uint8_t> PKCS11ECDSAFormat(const std::vector<uint8_t>& r, const std::vector<uint8_t>& s,
                                       std::size_t size);

}  // namespace corvex::pkcs11
