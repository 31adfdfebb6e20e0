/*
 * Builds two constant tables with the same twelve digests as keys: one gives the DER bytes to put
 * before a digest, the other the matching RSA signer algorithm. The DER entries are computed by
 * header during static initialisation, so static initialisers in other source files cannot rely on
 * them. A new digest needs an entry in both tables.
 */
#include "pkcs11/tokencrypto/DigestInfo.h"

namespace chipcore::crypto {

namespace {

// 30 len 30 len 06 len <oid> 05 00 04 <digest length>
std::vector<uint8_t> header(std::vector<uint8_t> oid, uint8_t digestLength) {
    const auto oidLength = static_cast<uint8_t>(oid.size());
    // The first 2 is the tag and length of the OID, the last 2 the NULL. For SHA-256 the OID has 9
    // bytes, so this is 13 and the outer length is 2 + 13 + 2 + 32 = 49.
    const auto algorithmLength = static_cast<uint8_t>(2 + oidLength + 2);
    // One-byte DER lengths hold only up to 127; the largest here is 81, for SHA-512.
    std::vector<uint8_t> h{0x30, static_cast<uint8_t>(2 + algorithmLength + 2 + digestLength), 0x30, algorithmLength,
                           0x06, oidLength};
    h.insert(h.end(), oid.begin(), oid.end());
    h.insert(h.end(), {0x05, 0x00, 0x04, digestLength});
    return h;
}

// 2.16.840.1.101.3.4.2.n
std::vector<uint8_t> nist(uint8_t n) { return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, n}; }

}  // namespace

// The number passed with each OID must be the exact digest size in bytes, as it goes into both the
// outer length and the OCTET STRING length.
const std::map<Hash::Algorithm, std::vector<uint8_t>> Hash_OID = {
    {Hash::HASH_SHA1, header({0x2B, 0x0E, 0x03, 0x02, 0x1A}, 20)},
    {Hash::HASH_SHA224, header(nist(0x04), 28)},
    {Hash::HASH_SHA256, header(nist(0x01), 32)},
    {Hash::HASH_SHA384, header(nist(0x02), 48)},
    {Hash::HASH_SHA512, header(nist(0x03), 64)},
    {Hash::HASH_SHA3_224, header(nist(0x07), 28)},
    {Hash::HASH_SHA3_256, header(nist(0x08), 32)},
    {Hash::HASH_SHA3_384, header(nist(0x09), 48)},
    {Hash::HASH_SHA3_512, header(nist(0x0A), 64)},
    {Hash::HASH_MD5, header({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 16)},
    {Hash::HASH_MD4, header({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x04}, 16)},
    {Hash::HASH_RIPEMD160, header({0x2B, 0x24, 0x03, 0x02, 0x01}, 20)},
};

const std::map<Hash::Algorithm, Signer::Algorithm> HashToSignerAlgo = {
    {Hash::HASH_SHA1, Signer::RsaPkcs1Sha1},         {Hash::HASH_SHA224, Signer::RsaPkcs1Sha224},
    {Hash::HASH_SHA256, Signer::RsaPkcs1Sha256},     {Hash::HASH_SHA384, Signer::RsaPkcs1Sha384},
    {Hash::HASH_SHA512, Signer::RsaPkcs1Sha512},     {Hash::HASH_SHA3_224, Signer::RsaPkcs1Sha3_224},
    {Hash::HASH_SHA3_256, Signer::RsaPkcs1Sha3_256}, {Hash::HASH_SHA3_384, Signer::RsaPkcs1Sha3_384},
    {Hash::HASH_SHA3_512, Signer::RsaPkcs1Sha3_512}, {Hash::HASH_MD5, Signer::RsaPkcs1Md5},
    {Hash::HASH_MD4, Signer::RsaPkcs1Md4},           {Hash::HASH_RIPEMD160, Signer::RsaPkcs1RipeMd160},
};

}  // namespace chipcore::crypto
