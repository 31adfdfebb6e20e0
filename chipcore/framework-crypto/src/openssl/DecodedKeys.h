// Inside the crypto layer: the values of a public key OpenSSL has decoded already (the key of a
// certificate decoded in this process), kept under its SubjectPublicKeyInfo so that asking for
// that information later decodes nothing.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <vector>

namespace chipcore::crypto {

void rememberPublicKey(const std::vector<uint8_t>& info, const EVP_PKEY* key);

}  // namespace chipcore::crypto
