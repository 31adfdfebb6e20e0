/*
 * Holds the parts of signing and verifying that don't depend on the key type: choosing the digest
 * for an algorithm and adapting raw pointers and text to byte vectors. The pointer and string
 * forms do no cryptography and end in the vector overloads of sign and verify, which a derived
 * signer such as RSASigner overrides. startDigest prepares the shared m_digest and has to run
 * before data is streamed into it.
 */
#include "chipcore/framework-crypto/Signer.h"

#include "chipcore/core/Conversions.h"

namespace chipcore::crypto {

Signer::~Signer() = default;

// Returns false and leaves digest unwritten for an algorithm outside the three ranges, so callers
// must test the result before reading it.
bool Signer::digestOf(Algorithm algorithm, Hash::Algorithm& digest) {
    // Indexed by distance from RsaPkcs1Md4, so the order must match the enumerators: RsaPkcs1Md4 +
    // 2 gives SHA-1.
    static const Hash::Algorithm rsaPkcs1[] = {
        Hash::HASH_MD4,      Hash::HASH_MD5,      Hash::HASH_SHA1,     Hash::HASH_RIPEMD160,
        Hash::HASH_SHA224,   Hash::HASH_SHA256,   Hash::HASH_SHA384,   Hash::HASH_SHA512,
        Hash::HASH_SHA3_224, Hash::HASH_SHA3_256, Hash::HASH_SHA3_384, Hash::HASH_SHA3_512,
    };
    // Serves both PSS and ECDSA, whose enumerators must therefore run in this same order; offset 2
    // is SHA-256 in either.
    static const Hash::Algorithm family[] = {
        Hash::HASH_SHA1,     Hash::HASH_SHA224,   Hash::HASH_SHA256,   Hash::HASH_SHA384,   Hash::HASH_SHA512,
        Hash::HASH_SHA3_224, Hash::HASH_SHA3_256, Hash::HASH_SHA3_384, Hash::HASH_SHA3_512,
    };
    if (algorithm >= RsaPkcs1Md4 && algorithm <= RsaPkcs1Sha3_512) {
        digest = rsaPkcs1[algorithm - RsaPkcs1Md4];
        return true;
    }
    if (algorithm >= RsaPssSha1 && algorithm <= RsaPssSha3_512) {
        digest = family[algorithm - RsaPssSha1];
        return true;
    }
    if (algorithm >= EcdsaSha1 && algorithm <= EcdsaSha3_512) {
        digest = family[algorithm - EcdsaSha1];
        return true;
    }
    return false;
}

// Starting again discards whatever was hashed before.
void Signer::startDigest() {
    Hash::Algorithm digest;
    if (digestOf(m_algorithm, digest)) {
        m_digest = Hash::create(digest);
        m_digest->reset();
    } else if (m_digest) {
        // The algorithm names no digest here, so one that is already set is kept and only cleared.
        m_digest->reset();
    }
}

std::vector<uint8_t> Signer::sign(const uint8_t* data, size_t length) {
    return sign(std::vector<uint8_t>(data, data + length));
}

std::string Signer::signString(const std::string& text) {
    std::vector<uint8_t> signature = sign(std::vector<uint8_t>(text.begin(), text.end()));
    return core::toUpper(core::toString(signature.data(), signature.size(), false));
}

bool Signer::verify(const uint8_t* data, size_t dataLength, const uint8_t* signature,
                    size_t signatureLength) {
    return verify(std::vector<uint8_t>(data, data + dataLength),
                  std::vector<uint8_t>(signature, signature + signatureLength));
}

bool Signer::verifyString(const std::string& text, const std::string& signatureHex) {
    // The text is verified as its own bytes without a terminator, matching signString; only the
    // signature is hex.
    return verify(std::vector<uint8_t>(text.begin(), text.end()), core::hexStringToBytes(signatureHex));
}

}  // namespace chipcore::crypto
