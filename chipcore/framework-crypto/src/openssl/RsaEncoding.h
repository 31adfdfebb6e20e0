// Shared pieces of the RSA encodings: digest lookup and MGF1.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"

namespace chipcore::crypto::rsa {

// The EVP digest of a Hash::Algorithm value 0-8 (SHA-1, SHA-2, SHA-3); null
// for any other value.
const EVP_MD* familyDigest(int hash);
// The EVP digest of any plain digest value 0-11; null otherwise.
const EVP_MD* anyDigest(int hash);
// The MGF1 digest of a Key::MaskGeneration value; null for other values.
const EVP_MD* mgfDigest(int maskGeneration);

// XORs MGF1(seed) into mask[0..maskLength).
bool mgf1Xor(uint8_t* mask, size_t maskLength, const uint8_t* seed, size_t seedLength, const EVP_MD* md);
bool digest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out);

}  // namespace chipcore::crypto::rsa
