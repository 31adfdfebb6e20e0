// Key derivation from a secret held in a SecureBuffer: copy, hash, HMAC, the
// TLS pseudo-random functions (1.0/1.1 MD5+SHA-1, 1.2 P_SHA256) and the
// single-step concatenation KDF of NIST SP 800-56A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/framework-crypto/Hash.h"

namespace chipcore::crypto {

class Kdf {
public:
    enum Algorithm : uint32_t {
        KDF_NULL = 0,
        KDF_MD5 = 8,
        KDF_SHA1 = 9,
        KDF_SHA256 = 11,
        KDF_SHA384 = 12,
        KDF_SHA512 = 13,
        KDF_HMAC_MD5 = 18,
        KDF_HMAC_SHA1 = 19,
        KDF_HMAC_SHA256 = 20,
        KDF_HMAC_SHA384 = 21,
        KDF_HMAC_SHA512 = 22,
        KDF_TLS_PRF = 23,
        KDF_SP800_56A_MD5 = 24,
        KDF_SP800_56A_SHA1 = 25,
        KDF_SP800_56A_SHA256 = 26,
        KDF_SP800_56A_SHA384 = 27,
        KDF_SP800_56A_SHA512 = 28,
    };

    Kdf() = delete;

    // False, output untouched, for an unsupported algorithm or TLS version.
    static bool deriveKey(Algorithm algorithm, const std::vector<uint8_t>& before,
                          const std::vector<uint8_t>& after, const std::vector<uint8_t>& hmacKey,
                          const std::vector<uint8_t>& seed1, const std::vector<uint8_t>& seed2,
                          const std::vector<uint8_t>& otherInfo, unsigned int tlsVersion,
                          SecureBuffer* secret, bool lengthOnly, std::vector<uint8_t>& out);

    // H(before || secret || after).
    static bool kdfHash(Hash::Algorithm digest, const std::vector<uint8_t>& before,
                        const std::vector<uint8_t>& after, SecureBuffer* secret, bool lengthOnly,
                        std::vector<uint8_t>& out);
    // HMAC(key, before || secret || after); an empty key means the secret is the key.
    static bool kdfHMac(Hash::Algorithm mac, const std::vector<uint8_t>& before,
                        const std::vector<uint8_t>& after, const std::vector<uint8_t>& hmacKey,
                        SecureBuffer* secret, bool lengthOnly, std::vector<uint8_t>& out);
    // 48-byte TLS master-secret expansion. Versions 0, 0x0301 and 0x0302 use the
    // RFC 2246 MD5/SHA-1 function, 0x0303 the RFC 5246 P_SHA256; others fail.
    static bool kdfTlsPrf(const std::vector<uint8_t>& seed1, const std::vector<uint8_t>& seed2,
                          unsigned int tlsVersion, SecureBuffer* secret, bool lengthOnly,
                          std::vector<uint8_t>& out);
    // H(00 00 00 01 || Z || otherInfo), one digest length; the flag is not used.
    static bool kdfSp80056aConcat(Hash::Algorithm digest, const std::vector<uint8_t>& otherInfo,
                                  SecureBuffer* secret, bool lengthOnly, std::vector<uint8_t>& out);
    // P_hash of RFC 2246 with the HMAC `mac`, cut to `length` bytes.
    static bool pHash(Hash::Algorithm mac, const std::vector<uint8_t>& secret, std::size_t length,
                      const std::vector<uint8_t>& seed, std::vector<uint8_t>& out);
    // Adds one to the big-endian 32-bit number in the first four bytes.
    static void incrementCounter(std::vector<uint8_t>& counter);
};

}  // namespace chipcore::crypto
