/*
 * Checks a card's signature with OpenSSL for the tests: an EC signature arrives as raw r || s and
 * is first rebuilt as the DER form that EVP_PKEY_verify takes, while an RSA one goes in as it is.
 */
#include "CardBench.h"

#include <openssl/ec.h>

namespace cardtest {

bool verifies(const cardemu::PKey& key, const Bytes& data, const Bytes& signature, const EVP_MD* md) {
    Bytes sig = signature;
    if (EVP_PKEY_is_a(key.get(), "EC")) {
        const std::size_t half = sig.size() / 2;
        ECDSA_SIG* s = ECDSA_SIG_new();
        // ECDSA_SIG_set0 hands both numbers to s, so freeing s frees them too and they need no
        // call of their own.
        ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), static_cast<int>(half), nullptr),
                       BN_bin2bn(sig.data() + half, static_cast<int>(half), nullptr));
        unsigned char* der = nullptr;
        const int n = i2d_ECDSA_SIG(s, &der);
        ECDSA_SIG_free(s);
        if (n <= 0) return false;
        sig.assign(der, der + n);
        OPENSSL_free(der);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    bool ok = EVP_PKEY_verify_init(ctx) == 1;
    if (ok && EVP_PKEY_is_a(key.get(), "RSA")) ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    if (ok && md) ok = EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    ok = ok && EVP_PKEY_verify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace cardtest
