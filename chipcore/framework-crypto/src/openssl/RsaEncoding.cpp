/*
 * Looks up digests and computes MGF1 for the RSA encodings. Numeric hash and mask values are
 * mapped to names, and the names are resolved through the shared OsslContext, so the resulting
 * EVP_MD pointers come from that context. A lookup with an unlisted value gives null, which
 * callers must test before hashing, because mgf1Xor sizes its block from the digest it is handed.
 */
#include "chipcore/framework-crypto/src/openssl/RsaEncoding.h"

#include <openssl/evp.h>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"

namespace chipcore::crypto::rsa {

namespace {

// The position in this table is the numeric hash value, so the order is fixed: index 2 yields
// SHA2-256. The two lookups differ in their upper bound, and entries 9 to 11 are reachable through
// anyDigest but refused by familyDigest.
const char* const kDigestNames[] = {"SHA1",     "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512", "SHA3-224",
                                    "SHA3-256", "SHA3-384", "SHA3-512", "MD5",      "MD4",      "RIPEMD-160"};

}  // namespace

const EVP_MD* familyDigest(int hash) {
    if (hash < 0 || hash > 8) return nullptr;
    return OsslContext::instance().md(kDigestNames[hash]);
}

const EVP_MD* anyDigest(int hash) {
    if (hash < 0 || hash > 11) return nullptr;
    return OsslContext::instance().md(kDigestNames[hash]);
}

const EVP_MD* mgfDigest(int maskGeneration) {
    switch (maskGeneration) {
        case Key::MGF1_SHA1:
            return familyDigest(Hash::HASH_SHA1);
        case Key::MGF1_SHA256:
            return familyDigest(Hash::HASH_SHA256);
        case Key::MGF1_SHA384:
            return familyDigest(Hash::HASH_SHA384);
        case Key::MGF1_SHA512:
            return familyDigest(Hash::HASH_SHA512);
        case Key::MGF1_SHA224:
            return familyDigest(Hash::HASH_SHA224);
        case Key::MGF1_SHA3_224:
            return familyDigest(Hash::HASH_SHA3_224);
        case Key::MGF1_SHA3_256:
            return familyDigest(Hash::HASH_SHA3_256);
        case Key::MGF1_SHA3_384:
            return familyDigest(Hash::HASH_SHA3_384);
        case Key::MGF1_SHA3_512:
            return familyDigest(Hash::HASH_SHA3_512);
        default:
            return nullptr;
    }
}

bool digest(const EVP_MD* md, const uint8_t* data, size_t length, uint8_t* out) {
    return EVP_Digest(data, length, out, nullptr, md, nullptr) == 1;
}

bool mgf1Xor(uint8_t* mask, size_t maskLength, const uint8_t* seed, size_t seedLength, const EVP_MD* md) {
    // The digest size sets how much mask one round yields. With SHA-256 (32 bytes) and a 107-byte
    // mask, counters 0 to 3 run and the last block gives 11 bytes.
    const size_t hLen = static_cast<size_t>(EVP_MD_get_size(md));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    std::vector<uint8_t> block(hLen);
    bool ok = true;
    for (uint32_t counter = 0, done = 0; ok && done < maskLength; ++counter) {
        // MGF1 hashes the seed followed by the counter as four big-endian bytes, whatever the
        // host's byte order.
        const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                              static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, seed, seedLength) == 1 &&
             EVP_DigestUpdate(ctx, c, 4) == 1 && EVP_DigestFinal_ex(ctx, block.data(), nullptr) == 1;
        // XOR works in place, so a buffer of zeros receives the plain mask, and a second call with
        // the same seed undoes the first.
        for (size_t i = 0; ok && i < hLen && done < maskLength; ++i) mask[done++] ^= block[i];
    }
    OPENSSL_cleanse(block.data(), block.size());
    EVP_MD_CTX_free(ctx);
    return ok;
}

}  // namespace chipcore::crypto::rsa
