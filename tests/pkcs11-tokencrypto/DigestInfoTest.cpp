// The DigestInfo headers against RFC 8017 (section 9.2, note 1) and the NIST and other OIDs, and
// against the DigestInfo OpenSSL puts in a PKCS#1 v1.5 signature.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "cardemu/FileSystemCard.h"
#include "pkcs11/tokencrypto/DigestInfo.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::crypto::Hash;
using chipcore::crypto::Hash_OID;
using chipcore::crypto::HashToSignerAlgo;
using chipcore::crypto::Signer;
using hexbytes::bytes;
using Bytes = std::vector<uint8_t>;

namespace {

// A row ties one hash to its header and its signer. The header is the DER up to and including the
// length byte of the digest's OCTET STRING, so appending the digest completes the structure. For
// SHA-256 the outer length 0x31 is 49: 15 bytes of algorithm identifier, 2 of OCTET STRING header
// (04 20) and 32 of digest.
struct Row {
    Hash::Algorithm digest;
    const char* openssl;  // null: no OpenSSL cross-check
    const char* header;
    Signer::Algorithm signer;
};

// A hash added to Hash_OID or HashToSignerAlgo needs a row here too, as the test compares the
// sizes. Rows with a null name are checked against the written header only.
const Row kRows[] = {
    {Hash::HASH_SHA1, "SHA1", "30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14", Signer::RsaPkcs1Sha1},
    {Hash::HASH_SHA224, "SHA224", "30 2D 30 0D 06 09 60 86 48 01 65 03 04 02 04 05 00 04 1C", Signer::RsaPkcs1Sha224},
    {Hash::HASH_SHA256, "SHA256", "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20", Signer::RsaPkcs1Sha256},
    {Hash::HASH_SHA384, "SHA384", "30 41 30 0D 06 09 60 86 48 01 65 03 04 02 02 05 00 04 30", Signer::RsaPkcs1Sha384},
    {Hash::HASH_SHA512, "SHA512", "30 51 30 0D 06 09 60 86 48 01 65 03 04 02 03 05 00 04 40", Signer::RsaPkcs1Sha512},
    {Hash::HASH_SHA3_224, "SHA3-224", "30 2D 30 0D 06 09 60 86 48 01 65 03 04 02 07 05 00 04 1C",
     Signer::RsaPkcs1Sha3_224},
    {Hash::HASH_SHA3_256, "SHA3-256", "30 31 30 0D 06 09 60 86 48 01 65 03 04 02 08 05 00 04 20",
     Signer::RsaPkcs1Sha3_256},
    {Hash::HASH_SHA3_384, "SHA3-384", "30 41 30 0D 06 09 60 86 48 01 65 03 04 02 09 05 00 04 30",
     Signer::RsaPkcs1Sha3_384},
    {Hash::HASH_SHA3_512, "SHA3-512", "30 51 30 0D 06 09 60 86 48 01 65 03 04 02 0A 05 00 04 40",
     Signer::RsaPkcs1Sha3_512},
    {Hash::HASH_MD5, "MD5", "30 20 30 0C 06 08 2A 86 48 86 F7 0D 02 05 05 00 04 10", Signer::RsaPkcs1Md5},
    {Hash::HASH_MD4, nullptr, "30 20 30 0C 06 08 2A 86 48 86 F7 0D 02 04 05 00 04 10", Signer::RsaPkcs1Md4},
    {Hash::HASH_RIPEMD160, nullptr, "30 21 30 09 06 05 2B 24 03 02 01 05 00 04 14", Signer::RsaPkcs1RipeMd160},
};

// The DigestInfo inside a PKCS#1 v1.5 signature that OpenSSL made over digest with md.
Bytes digestInfoOf(const cardemu::PKey& key, const EVP_MD* md, const Bytes& digest) {
    // EVP_PKEY_sign takes a finished digest, not a message. With PKCS#1 padding and a signature
    // digest set, OpenSSL puts the DigestInfo header in front of it.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    size_t n = 0;
    Bytes signature;
    if (EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &n, digest.data(), digest.size()) == 1) {
        signature.resize(n);
        EVP_PKEY_sign(ctx, signature.data(), &n, digest.data(), digest.size());
    }
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    Bytes em(signature.size());
    size_t m = em.size();
    // Recovering without padding gives back the whole encoded block. PKCS#1 padding here would
    // have OpenSSL strip the very bytes the test wants to see.
    const bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx, em.data(), &m, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    // 00 01 FF .. FF 00 DigestInfo
    auto zero = std::find(em.begin() + 2, em.end(), 0x00);
    // The search starts past the leading 00 01, and the FF padding holds no zero, so the first one
    // found is the separator. For SHA-256 under a 2048-bit key: 256 bytes less 3 fixed and 51 of
    // DigestInfo leaves 202 of FF.
    return zero == em.end() ? Bytes() : Bytes(zero + 1, em.end());
}

TEST(DigestInfo, HeadersAreThoseOfTheStandards) {
    // The rows name distinct hashes and each is looked up below, so equal sizes prove that neither
    // map holds an entry without a row.
    ASSERT_EQ(Hash_OID.size(), std::size(kRows));
    ASSERT_EQ(HashToSignerAlgo.size(), std::size(kRows));
    const cardemu::PKey key = cardemu::generateRsaKey(2048);
    for (const auto& row : kRows) {
        EXPECT_EQ(Hash_OID.at(row.digest), bytes(row.header)) << row.header;
        EXPECT_EQ(HashToSignerAlgo.at(row.digest), row.signer) << row.header;
        if (!row.openssl) continue;
        EVP_MD* md = EVP_MD_fetch(nullptr, row.openssl, nullptr);
        ASSERT_TRUE(md) << row.openssl;
        // The content is arbitrary, since nothing hashes it, but the length must be that of the
        // hash.
        const Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)), 0x5A);
        Bytes expected = Hash_OID.at(row.digest);
        expected.insert(expected.end(), digest.begin(), digest.end());
        EXPECT_EQ(digestInfoOf(key, md, digest), expected) << row.openssl;
        EVP_MD_free(md);
    }
}

}  // namespace
