// Inside the crypto layer: the values of a public key decoded already (the key of a certificate
// decoded in this process), kept under its SubjectPublicKeyInfo so that asking for
// that information later decodes nothing.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/PublicKeyValues.h"

namespace chipcore::crypto {

void rememberPublicKey(const std::vector<uint8_t>& info, const EVP_PKEY* key);
// The same for values read without OpenSSL (values->info holds the information).
void rememberPublicKey(const std::shared_ptr<const PublicKeyValues>& values);

}  // namespace chipcore::crypto
