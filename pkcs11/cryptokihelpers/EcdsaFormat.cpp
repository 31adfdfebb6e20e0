/*
 * Writes r and s into the two equal halves of one zero-filled buffer, so short numbers need no
 * separate padding.
 */
#include "pkcs11/cryptokihelpers/EcdsaFormat.h"

#include <algorithm>

namespace corvex::pkcs11 {

namespace {

void rightAlign(const std::vector<uint8_t>& v, uint8_t* out, std::size_t half) {
    // With half 32, a 31-byte number starts at offset 1, and a 33-byte one loses its first byte.
    const std::size_t n = std::min(v.size(), half);
    std::copy(v.end() - static_cast<std::ptrdiff_t>(n), v.end(), out + (half - n));
}

}  // namespace

std::vector<uint8_t> PKCS11ECDSAFormat(const std::vector<uint8_t>& r, const std::vector<uint8_t>& s,
                                       std::size_t size) {
    const std::size_t half = size / 2;
    std::vector<uint8_t> out(2 * half, 0);
    if (half == 0) return out;
    rightAlign(r, out.data(), half);
    rightAlign(s, out.data() + half, half);
    return out;
}

}  // namespace corvex::pkcs11
