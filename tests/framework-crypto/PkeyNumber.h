// A number parameter of an OpenSSL key, big-endian without leading zeros (empty when it has none),
// for comparisons with the crypto layer's key values.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace cryptotest {

inline std::vector<uint8_t> pkeyNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    std::vector<uint8_t> out;
    if (EVP_PKEY_get_bn_param(key, name, &n) == 1) {
        out.resize(static_cast<std::size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, out.data());
    }
    BN_free(n);
    return out;
}

}  // namespace cryptotest
