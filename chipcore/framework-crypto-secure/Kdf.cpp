/*
 * Derives key bytes from a secret that is taken in the clear from a SecureBuffer for the length of
 * one call. deriveKey selects the derivation by algorithm and passes on just the inputs that one
 * uses. The hash and HMAC forms share digestAround, while the TLS form builds its 48 bytes from
 * pHash. Nothing is kept between calls, and each derivation creates its own Hash objects. Where a
 * length-only request is honoured, the output gets its final size but no key.
 */
#include "chipcore/framework-crypto-secure/Kdf.h"

#include <memory>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::crypto {

namespace {

constexpr std::size_t kTlsMasterSecretLength = 48;

// The clear secret for the length of one derivation; zeroed on every path.
class ClearSecret {
public:
    // A null secret leaves bytes empty, and the derivation goes on as with an empty secret.
    explicit ClearSecret(SecureBuffer* secret) {
        if (secret != nullptr) secret->getValue(bytes);
    }
    ~ClearSecret() { core::secureErase(bytes); }
    // A copy would put the clear secret in a second buffer.
    ClearSecret(const ClearSecret&) = delete;
    ClearSecret& operator=(const ClearSecret&) = delete;

    std::vector<uint8_t> bytes;
};

// The data pointer of an empty vector may be null, so the hash is not called for it.
void insertIfAny(Hash& h, const std::vector<uint8_t>& data) {
    if (!data.empty()) h.insert(data.data(), data.size());
}

// out = h(before || secret || after), or only sized to the digest when lengthOnly.
bool digestAround(Hash& h, const std::vector<uint8_t>& before, const std::vector<uint8_t>& secret,
                  const std::vector<uint8_t>& after, bool lengthOnly, std::vector<uint8_t>& out) {
    // With lengthOnly just the size of out has a meaning; its bytes are no derived key. The hash
    // must come in fresh, since nothing here resets it.
    out.resize(h.size());
    if (lengthOnly) return true;
    insertIfAny(h, before);
    insertIfAny(h, secret);
    insertIfAny(h, after);
    h.finish(out.data());
    return true;
}

}  // namespace

bool Kdf::deriveKey(Algorithm algorithm, const std::vector<uint8_t>& before,
                    const std::vector<uint8_t>& after, const std::vector<uint8_t>& hmacKey,
                    const std::vector<uint8_t>& seed1, const std::vector<uint8_t>& seed2,
                    const std::vector<uint8_t>& otherInfo, unsigned int tlsVersion, SecureBuffer* secret,
                    bool lengthOnly, std::vector<uint8_t>& out) {
    switch (algorithm) {
        case KDF_NULL: {
            // The secret is read even for a length-only request, because its own length is the
            // answer.
            ClearSecret s(secret);
            out.resize(s.bytes.size());
            if (!lengthOnly) std::copy(s.bytes.begin(), s.bytes.end(), out.begin());
            return true;
        }
        case KDF_MD5:
            return kdfHash(Hash::HASH_MD5, before, after, secret, lengthOnly, out);
        case KDF_SHA1:
            return kdfHash(Hash::HASH_SHA1, before, after, secret, lengthOnly, out);
        case KDF_SHA256:
            return kdfHash(Hash::HASH_SHA256, before, after, secret, lengthOnly, out);
        case KDF_SHA384:
            return kdfHash(Hash::HASH_SHA384, before, after, secret, lengthOnly, out);
        case KDF_SHA512:
            return kdfHash(Hash::HASH_SHA512, before, after, secret, lengthOnly, out);
        case KDF_HMAC_MD5:
            return kdfHMac(Hash::HMAC_MD5, before, after, hmacKey, secret, lengthOnly, out);
        case KDF_HMAC_SHA1:
            return kdfHMac(Hash::HMAC_SHA1, before, after, hmacKey, secret, lengthOnly, out);
        case KDF_HMAC_SHA256:
            return kdfHMac(Hash::HMAC_SHA256, before, after, hmacKey, secret, lengthOnly, out);
        case KDF_HMAC_SHA384:
            return kdfHMac(Hash::HMAC_SHA384, before, after, hmacKey, secret, lengthOnly, out);
        case KDF_HMAC_SHA512:
            return kdfHMac(Hash::HMAC_SHA512, before, after, hmacKey, secret, lengthOnly, out);
        case KDF_TLS_PRF:
            return kdfTlsPrf(seed1, seed2, tlsVersion, secret, lengthOnly, out);
        case KDF_SP800_56A_MD5:
            // The length-only request is not passed on for this family: kdfSp80056aConcat computes
            // the value in any case, and its size is the digest's.
            return kdfSp80056aConcat(Hash::HASH_MD5, otherInfo, secret, false, out);
        case KDF_SP800_56A_SHA1:
            return kdfSp80056aConcat(Hash::HASH_SHA1, otherInfo, secret, false, out);
        case KDF_SP800_56A_SHA256:
            return kdfSp80056aConcat(Hash::HASH_SHA256, otherInfo, secret, false, out);
        case KDF_SP800_56A_SHA384:
            return kdfSp80056aConcat(Hash::HASH_SHA384, otherInfo, secret, false, out);
        case KDF_SP800_56A_SHA512:
            return kdfSp80056aConcat(Hash::HASH_SHA512, otherInfo, secret, false, out);
    }
    // Reached by numbers that are no enumerator, which a 32-bit Algorithm can hold.
    return false;
}

bool Kdf::kdfHash(Hash::Algorithm digest, const std::vector<uint8_t>& before,
                  const std::vector<uint8_t>& after, SecureBuffer* secret, bool lengthOnly,
                  std::vector<uint8_t>& out) {
    ClearSecret s(secret);
    std::unique_ptr<Hash> h = Hash::create(digest);
    return digestAround(*h, before, s.bytes, after, lengthOnly, out);
}

bool Kdf::kdfHMac(Hash::Algorithm mac, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                  const std::vector<uint8_t>& hmacKey, SecureBuffer* secret, bool lengthOnly,
                  std::vector<uint8_t>& out) {
    ClearSecret s(secret);
    // With an empty hmacKey the secret serves twice, as the key and as part of the message.
    core::IntBuffer<uint8_t> key(hmacKey.empty() ? s.bytes : hmacKey);
    std::unique_ptr<Hash> h = Hash::create(mac, key);
    // Emptied before the first insert, so Hash::create must have taken in the key by the time it
    // returns.
    key.clear();
    return digestAround(*h, before, s.bytes, after, lengthOnly, out);
}

bool Kdf::kdfTlsPrf(const std::vector<uint8_t>& seed1, const std::vector<uint8_t>& seed2,
                    unsigned int tlsVersion, SecureBuffer* secret, bool lengthOnly,
                    std::vector<uint8_t>& out) {
    // Unsigned subtraction makes one comparison enough: 0x0303 gives 2, 0x0304 gives 3 and fails,
    // and 0x0300 wraps to a huge number and fails too. Version 0 is treated as 0x0301.
    const unsigned int v = tlsVersion == 0 ? 0 : tlsVersion - 0x0301;
    if (v > 2) return false;
    ClearSecret s(secret);
    out.resize(kTlsMasterSecretLength);
    if (lengthOnly) return true;
    // No label is added here; the one the TLS function calls for has to be in the seeds already,
    // in front.
    std::vector<uint8_t> seed = core::concat(seed1, seed2);
    // TLS 1.2 uses the whole secret in a single P_SHA256, without the split below.
    if (v == 2) {
        std::vector<uint8_t> block;
        pHash(Hash::HMAC_SHA256, s.bytes, kTlsMasterSecretLength, seed, block);
        std::copy(block.begin(), block.end(), out.begin());
        core::secureErase(block);
        return true;
    }
    // Rounded up, so an odd length shares its middle byte: 47 bytes give 24, with s1 holding bytes
    // 0 to 23 and s2 bytes 23 to 46. With 48 bytes the halves do not overlap.
    const std::size_t half = (s.bytes.size() + 1) / 2;
    std::vector<uint8_t> s1(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<uint8_t> s2(s.bytes.end() - static_cast<std::ptrdiff_t>(half), s.bytes.end());
    std::vector<uint8_t> md5, sha1;
    pHash(Hash::HMAC_MD5, s1, kTlsMasterSecretLength, seed, md5);
    pHash(Hash::HMAC_SHA1, s2, kTlsMasterSecretLength, seed, sha1);
    // Both streams were cut to 48 bytes by pHash, though their digests differ in size, so they can
    // be combined byte by byte.
    for (std::size_t i = 0; i < kTlsMasterSecretLength; ++i) out[i] = md5[i] ^ sha1[i];
    core::secureErase(s1);
    core::secureErase(s2);
    core::secureErase(md5);
    core::secureErase(sha1);
    return true;
}

bool Kdf::kdfSp80056aConcat(Hash::Algorithm digest, const std::vector<uint8_t>& otherInfo,
                            SecureBuffer* secret, bool, std::vector<uint8_t>& out) {
    ClearSecret s(secret);
    std::unique_ptr<Hash> h = Hash::create(digest);
    h->reset();
    // The counter stays at 1 because a single round is made: SHA-256 gives 32 bytes, and longer
    // output is not offered. The order counter, secret, otherInfo is part of the result.
    static const uint8_t counter[4] = {0, 0, 0, 1};
    h->insert(counter, sizeof counter);
    insertIfAny(*h, s.bytes);
    insertIfAny(*h, otherInfo);
    out.resize(h->size());
    h->finish(out.data());
    return true;
}

// Starts from A(1) = HMAC(seed). Each round appends HMAC(A(i) || seed) and then computes A(i+1) =
// HMAC(A(i)). For 48 bytes SHA-256 needs two rounds, 64 bytes cut to 48, and MD5 three. One object
// does all of it, so finish must leave it ready for a new message under the same key.
bool Kdf::pHash(Hash::Algorithm mac, const std::vector<uint8_t>& secret, std::size_t length,
                const std::vector<uint8_t>& seed, std::vector<uint8_t>& out) {
    core::IntBuffer<uint8_t> key(secret);
    std::unique_ptr<Hash> h = Hash::create(mac, key);
    key.clear();
    const std::size_t hl = h->size();
    std::vector<uint8_t> a(hl), block(hl), result;
    // The last round overshoots by less than one digest, so result never reallocates; a
    // reallocation would leave key bytes in freed memory.
    result.reserve(length + hl);
    insertIfAny(*h, seed);
    h->finish(a.data());
    while (result.size() < length) {
        h->insert(a.data(), a.size());
        insertIfAny(*h, seed);
        h->finish(block.data());
        result.insert(result.end(), block.begin(), block.end());
        // Must come after the block is made, which still needs the current A(i).
        h->insert(a.data(), a.size());
        h->finish(a.data());
    }
    core::secureResize(out, length, false);
    std::copy(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(length), out.begin());
    core::secureErase(result);
    core::secureErase(a);
    core::secureErase(block);
    return true;
}

// The carry moves from byte 3 towards byte 0 and stops at the first byte that does not wrap: 00 00
// 00 FF becomes 00 00 01 00. FF FF FF FF wraps to zero without notice. A vector shorter than four
// bytes stays unchanged, as do bytes after the fourth.
void Kdf::incrementCounter(std::vector<uint8_t>& counter) {
    if (counter.size() < 4) return;
    for (int i = 3; i >= 0; --i) {
        if (++counter[static_cast<std::size_t>(i)] != 0) break;
    }
}

}  // namespace chipcore::crypto
