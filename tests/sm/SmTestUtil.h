// Session objects for the secure-messaging tests.
#pragma once

#include <memory>
#include <string>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "iso7816/HexBytes.h"

namespace smtest {

using namespace chipcore;

// Built without padding, so input must be whole blocks: 8 bytes for TDES112, 16 for AES. The key
// is hex text.
inline std::unique_ptr<crypto::Cipher> cbcCipher(crypto::Cipher::Algorithm algorithm, const std::string& key) {
    return crypto::Cipher::create(crypto::CipherKey::create(algorithm, crypto::Cipher::CBC, crypto::Cipher::NONE,
                                                            hexbytes::buffer(key)),
                                  crypto::Cipher::NONE);
}

// The key is hex text too, 32 digits for MAC_AES128_CMAC.
inline std::unique_ptr<crypto::Hash> mac(crypto::Hash::Algorithm algorithm, const std::string& key) {
    return crypto::Hash::create(algorithm, hexbytes::buffer(key));
}

// Lengths are in bytes, not hex digits. Anything but 16 and 24 selects AES256.
inline crypto::Cipher::Algorithm aesFor(std::size_t keyBytes) {
    return keyBytes == 16 ? crypto::Cipher::AES128 : keyBytes == 24 ? crypto::Cipher::AES192 : crypto::Cipher::AES256;
}

// Splits the lengths as aesFor does, so one keyBytes gives a matching cipher and checksum.
inline crypto::Hash::Algorithm cmacFor(std::size_t keyBytes) {
    return keyBytes == 16 ? crypto::Hash::MAC_AES128_CMAC
                          : keyBytes == 24 ? crypto::Hash::MAC_AES192_CMAC : crypto::Hash::MAC_AES256_CMAC;
}

}  // namespace smtest
