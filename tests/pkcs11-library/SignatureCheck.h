// Checks a card signature with OpenSSL against the card's public key: CKM_ECDSA over the data
// as a digest (the raw r || s the token gives), CKM_SHA256_RSA_PKCS over the data.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "cardemu/FileSystemCard.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::test {

inline bool signatureVerifies(const std::shared_ptr<EVP_PKEY>& key, CK_MECHANISM_TYPE mechanism,
                              const std::vector<uint8_t>& data, const std::vector<uint8_t>& signature) {
    bool ok = false;
    if (mechanism == CKM_ECDSA) {
        const std::vector<uint8_t> der = cardemu::derEcdsa(signature);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
        ok = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
             EVP_PKEY_verify(ctx, der.data(), der.size(), data.data(), data.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
    } else {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
             EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    return ok;
}

}  // namespace corvex::test
