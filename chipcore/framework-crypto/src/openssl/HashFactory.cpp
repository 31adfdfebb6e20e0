/*
 * Turns an algorithm identifier and raw key bytes into a keyed hash object: an ISO 9797 algorithm
 * 3 MAC, a CMAC over DES or AES, or an HMAC over one of several digests. The caller owns the
 * result and uses it through the common Hash interface.
 */
#include "chipcore/framework-crypto/Cmac.h"
#include "chipcore/framework-crypto/HMac.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Iso9797.h"

namespace chipcore::crypto {

std::unique_ptr<Hash> Hash::create(Algorithm algorithm, const uint8_t* key, size_t keyLength) {
    switch (algorithm) {
        // Key lengths are left to the constructors; the two ISO 9797 classes, for instance, throw
        // on a null key or one under 16 bytes.
        case MAC_ISO9797_ALG3_M1:
            return std::make_unique<DesIso9797Alg3M1Mac>(key, keyLength);
        case MAC_ISO9797_ALG3:
            return std::make_unique<DesIso9797Alg3Mac>(key, keyLength);
        case MAC_DES3_CMAC:
            return std::make_unique<DesCmac>(key, keyLength);
        case MAC_AES128_CMAC:
            return std::make_unique<Aes128Cmac>(key, keyLength);
        case MAC_AES192_CMAC:
            return std::make_unique<Aes192Cmac>(key, keyLength);
        case MAC_AES256_CMAC:
            return std::make_unique<Aes256Cmac>(key, keyLength);
        case HMAC_SHA1:
            return std::make_unique<HMac<Sha1>>(key, keyLength);
        case HMAC_SHA224:
            return std::make_unique<HMac<Sha224>>(key, keyLength);
        case HMAC_SHA256:
            return std::make_unique<HMac<Sha256>>(key, keyLength);
        case HMAC_SHA384:
            return std::make_unique<HMac<Sha384>>(key, keyLength);
        case HMAC_SHA512:
            return std::make_unique<HMac<Sha512>>(key, keyLength);
        case HMAC_MD5:
            return std::make_unique<HMac<Md5>>(key, keyLength);
        case HMAC_MD4:
            return std::make_unique<HMac<Md4>>(key, keyLength);
        case HMAC_RIPEMD160:
            return std::make_unique<HMac<RipeMd160>>(key, keyLength);
        // Identifiers without a case above, HASH_SHA1 for example, give null, so the result has to
        // be tested before use.
        default:
            return nullptr;
    }
}

// A null result or a constructor's exception passes through unchanged.
std::unique_ptr<Hash> Hash::create(Algorithm algorithm, const core::IntBuffer<uint8_t>& key) {
    return create(algorithm, key.ptr(), key.size());
}

}  // namespace chipcore::crypto
