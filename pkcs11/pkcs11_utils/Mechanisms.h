// Translations between the card data model's mechanisms, the crypto layer's
// hash and signature algorithms and PKCS#11 mechanism numbers and flags.
#pragma once

#include <map>

#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

inline const std::map<CK_MECHANISM_TYPE, chipcore::crypto::Hash::Algorithm> HashTranslationMap = {
    {CKM_SHA_1, chipcore::crypto::Hash::HASH_SHA1},         {CKM_SHA224, chipcore::crypto::Hash::HASH_SHA224},
    {CKM_SHA256, chipcore::crypto::Hash::HASH_SHA256},      {CKM_SHA384, chipcore::crypto::Hash::HASH_SHA384},
    {CKM_SHA512, chipcore::crypto::Hash::HASH_SHA512},      {CKM_SHA3_224, chipcore::crypto::Hash::HASH_SHA3_224},
    {CKM_SHA3_256, chipcore::crypto::Hash::HASH_SHA3_256},  {CKM_SHA3_384, chipcore::crypto::Hash::HASH_SHA3_384},
    {CKM_SHA3_512, chipcore::crypto::Hash::HASH_SHA3_512},  {CKM_MD5, chipcore::crypto::Hash::HASH_MD5},
    {CKM_RIPEMD160, chipcore::crypto::Hash::HASH_RIPEMD160},
};

// The hash algorithm of a digest mechanism; 26 (no algorithm) without one.
chipcore::crypto::Hash::Algorithm toHashMechanism(CK_MECHANISM_TYPE mechanism);
// The digest mechanism of a hash algorithm; CKM_SHA_1 without one.
CK_MECHANISM_TYPE toHashMechanism(chipcore::crypto::Hash::Algorithm algorithm);

}  // namespace corvex::pkcs11
