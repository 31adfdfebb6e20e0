// Random bytes from OpenSSL's cryptographically secure generator, and from the kernel's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

class SecureRandom {
public:
    SecureRandom() = delete;

    // Fills [data, data + length); throws std::runtime_error "Random bytes error".
    static void generate(uint8_t* data, size_t length);
    // A new buffer of length random bytes (empty for 0).
    static core::IntBuffer<uint8_t> generate(size_t length);
    // Fills [data, data + length) from the kernel's generator (getrandom), a CSPRNG too, without
    // OpenSSL's DRBG, whose set-up is most of what a short process spends on its first random
    // bytes. For the library's own identifiers, change stamps and memory protection keys; key
    // material, challenges and nonces of card and PKCS#11 operations keep generate(). Throws
    // std::runtime_error "Random bytes error".
    static void generateFromKernel(uint8_t* data, size_t length);
    // No effect: the generator seeds itself.
    static void setSeed(const uint8_t* seed, size_t length);
    // length characters (32 for 0) drawn uniformly from
    // "123456789BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz".
    static std::string generateRandomString(size_t length);
};

}  // namespace chipcore::crypto
