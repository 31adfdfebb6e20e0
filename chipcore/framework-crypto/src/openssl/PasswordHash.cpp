/*
 * Derives key material from a password and salt with PBKDF2, using the KDF fetched from the crypto
 * layer's own OpenSSL context. The algorithm chosen at creation only selects the HMAC digest. Bad
 * arguments and OpenSSL failures alike come back as an empty vector.
 */
#include "chipcore/framework-crypto/PasswordHash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto {

std::unique_ptr<PasswordHash> PasswordHash::create(Algorithm algorithm) {
    return std::make_unique<PasswordHash>(algorithm);
}

std::vector<uint8_t> PasswordHash::generateSecret(std::string password, std::vector<uint8_t> salt,
                                                  size_t length, unsigned int iterations) const {
    const char* digest = "SHA1";
    switch (m_algorithm) {
        case SHA256:
            digest = "SHA2-256";
            break;
        case SHA384:
            digest = "SHA2-384";
            break;
        case SHA512:
            digest = "SHA2-512";
            break;
        // Any algorithm not listed above keeps the SHA1 default.
        default:
            break;
    }
    std::vector<uint8_t> out;
    EVP_KDF* kdf = OsslContext::instance().kdf("PBKDF2");
    // The lengths are capped at INT_MAX, and a zero length or zero iteration count gives the empty
    // result without calling OpenSSL.
    if (length > 0 && length <= INT_MAX && iterations > 0 && kdf && password.size() <= INT_MAX) {
        EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
        if (ctx) {
            uint64_t iter = iterations;
            // data() of an empty vector may be null, so a zero-length password or salt points at
            // this byte instead.
            uint8_t none = 0;
            OSSL_PARAM params[] = {
                OSSL_PARAM_construct_octet_string(
                    OSSL_KDF_PARAM_PASSWORD,
                    password.empty() ? static_cast<void*>(&none) : static_cast<void*>(password.data()),
                    password.size()),
                OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.empty() ? &none : salt.data(),
                                                  salt.size()),
                OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
                OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0),
                OSSL_PARAM_construct_end(),
            };
            out.resize(length);
            // A failed derivation may leave partial output, so it is erased before the vector is
            // emptied.
            if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) {
                core::secureErase(out);
                out.clear();
            }
            EVP_KDF_CTX_free(ctx);
        }
    }
    // The password came by value; this wipes the local copy on success and failure, while the
    // caller's own string remains the caller's to wipe.
    OPENSSL_cleanse(password.data(), password.size());
    return out;
}

}  // namespace chipcore::crypto
