// Base of every key object of the crypto layer.
#pragma once

#include <cstddef>
#include <string>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

class Key {
public:
    enum KeyAlgo { RSA = 0, EC = 1, DH = 2, AES = 3, DES = 4, RC2 = 5, RC4 = 6 };

    // MGF1 hash of RSA OAEP and PSS; the values are PKCS#11's CKG_MGF1 codes.
    enum MaskGeneration {
        MGF1_SHA1 = 1,
        MGF1_SHA256 = 2,
        MGF1_SHA384 = 3,
        MGF1_SHA512 = 4,
        MGF1_SHA224 = 5,
        MGF1_SHA3_224 = 6,
        MGF1_SHA3_256 = 7,
        MGF1_SHA3_384 = 8,
        MGF1_SHA3_512 = 9,
    };

    virtual ~Key() = default;
    virtual std::string name() const { return "Key"; }
    virtual KeyAlgo algorithm() const = 0;
    virtual size_t size() const = 0;
    // Cipher keys never export through this; they offer getKey.
    virtual core::IntBuffer<uint8_t> exportKey() const { return {}; }
};

}  // namespace chipcore::crypto
