/*
 * Encodes a message into an RSA block of m_keyLength bytes and decodes such a block again, without
 * doing the RSA operation itself. pad and unpad pick the scheme from m_kind and hand over to one
 * private method each. Errors are reported as an empty vector, which is also what an encoded empty
 * message decodes to, so callers can't tell these two apart by the result. The OAEP and PSS
 * methods take their digest from m_hash and use the digest and MGF1 helpers of the rsa namespace.
 * Decoders of encrypted blocks gather their checks in a mask and branch on it once, at the end.
 */
#include "chipcore/framework-crypto/RSAPadding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "chipcore/framework-crypto/src/openssl/OsslContext.h"
#include "chipcore/framework-crypto/src/openssl/RsaEncoding.h"

namespace chipcore::crypto {

namespace {

// Branch-free helpers for the decoders: all-ones when true, else zero.
inline unsigned ctIsZero(unsigned a) {
    // The top bit of ~a & (a - 1) is set only for a = 0, where the subtraction wraps to all ones.
    // Shifted down it gives 1, and 0 - 1 is the full mask; for a = 5 the bit is 0 and so is the
    // mask.
    return 0u - ((~a & (a - 1)) >> (sizeof(unsigned) * 8 - 1));
}
inline unsigned ctEq(unsigned a, unsigned b) {
    return ctIsZero(a ^ b);
}
inline unsigned ctGe(size_t a, size_t b) {
    return 0u - static_cast<unsigned>(a >= b);
}

bool randomBytes(uint8_t* out, size_t length) {
    // A zero length succeeds without calling OpenSSL, so an empty salt in padPss is no error.
    return length == 0 || RAND_bytes_ex(OsslContext::instance().libctx(), out, length, 0) == 1;
}

// Random non-zero bytes for the block type 2 filler.
bool randomNonZero(uint8_t* out, size_t length) {
    if (!randomBytes(out, length)) return false;
    for (size_t i = 0; i < length; ++i) {
        // A zero in the filler would be read as the separator by unpadV15_2 and cut the message in
        // the wrong place, so each zero byte is drawn again until it is non-zero.
        while (out[i] == 0) {
            if (!randomBytes(out + i, 1)) return false;
        }
    }
    return true;
}

// The input left-padded with zeros to k bytes; empty when longer.
std::vector<uint8_t> leftPad(const std::vector<uint8_t>& data, size_t k) {
    if (data.size() > k) return {};
    std::vector<uint8_t> block(k, 0);
    std::copy(data.begin(), data.end(), block.begin() + static_cast<long>(k - data.size()));
    return block;
}

// OPENSSL_cleanse is used because a plain memset just before the vector is freed may be optimised
// away. The size of the vector stays as it was.
void wipe(std::vector<uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

}  // namespace

// Lengths and digest are not checked here; an unsuitable combination shows up as an empty result
// from pad or unpad.
std::unique_ptr<RSAPadding> RSAPadding::create(RsaPadding kind, unsigned long keyLength,
                                               Hash::Algorithm hash) {
    return std::make_unique<RSAPadding>(kind, keyLength, hash);
}

std::vector<uint8_t> RSAPadding::pad(const std::vector<uint8_t>& data) {
    switch (m_kind) {
        case V15_1:
            return padV15_1(data);
        case V15_2:
            return padV15_2(data);
        case Oaep:
            return padOaep(data);
        case Pss:
            return padPss(data, false);
        case PssMaxSalt:
            return padPss(data, true);
        default:
            return padNone(data);
    }
}

std::vector<uint8_t> RSAPadding::unpad(const std::vector<uint8_t>& data) {
    if (data.empty()) return {};
    switch (m_kind) {
        case V15_1:
            return unpadV15_1(data);
        case V15_2:
            return unpadV15_2(data);
        case Oaep:
            return unpadOaep(data);
        // Both PSS kinds also land here, so their block comes back left-padded and with its
        // encoding unchecked.
        default:
            return unpadNone(data);
    }
}

std::vector<uint8_t> RSAPadding::padV15_1(const std::vector<uint8_t>& data) const {
    const size_t k = m_keyLength;
    // Eleven bytes are the three fixed ones, 00 01 and the 00 separator, plus at least eight of
    // filler. Testing k first keeps k - 11 from wrapping.
    if (k < 11 || data.size() > k - 11) return {};
    std::vector<uint8_t> block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    // With k = 256 and 51 bytes of data the separator sits at index 204, after 202 bytes of FF,
    // and the data fills 205 to 255.
    block[k - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

std::vector<uint8_t> RSAPadding::padV15_2(const std::vector<uint8_t>& data) const {
    const size_t k = m_keyLength;
    if (k < 11 || data.size() > k - 11) return {};
    std::vector<uint8_t> block(k, 0);
    block[1] = 0x02;
    // The filler ends one byte short of the data, and that byte keeps the zero the block was
    // created with: it is the separator.
    const size_t psLength = k - data.size() - 3;
    if (!randomNonZero(block.data() + 2, psLength)) return {};
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

std::vector<uint8_t> RSAPadding::padOaep(const std::vector<uint8_t>& data) const {
    const EVP_MD* md = rsa::familyDigest(m_hash);
    if (!md) return {};
    const size_t k = m_keyLength;
    const size_t hLen = static_cast<size_t>(EVP_MD_get_size(md));
    // For k = 256 and a 32-byte digest the longest message is 190 bytes. The first test keeps the
    // subtraction in the second from wrapping.
    if (k < 2 * hLen + 2 || data.size() > k - 2 * hLen - 2) return {};
    // EM = 00 || maskedSeed || maskedDB, DB = lHash || PS || 01 || M.
    std::vector<uint8_t> block(k, 0);
    uint8_t* seed = block.data() + 1;
    uint8_t* db = seed + hLen;
    const size_t dbLength = k - hLen - 1;
    // The label is empty, so lHash is the digest of no input. unpadOaep computes the same value to
    // compare with.
    if (!rsa::digest(md, nullptr, 0, db)) return {};
    // With dbLength = 223 and a 16-byte message the marker goes to index 206; the zeros between
    // lHash and the marker are PS.
    db[dbLength - data.size() - 1] = 0x01;
    std::copy(data.begin(), data.end(), db + dbLength - data.size());
    // The order matters: DB is masked with the clear seed first, then the seed with the masked DB.
    // On failure the block may still hold the message in the clear, hence the wipe.
    if (!randomBytes(seed, hLen) || !rsa::mgf1Xor(db, dbLength, seed, hLen, md) ||
        !rsa::mgf1Xor(seed, hLen, db, dbLength, md)) {
        wipe(block);
        return {};
    }
    return block;
}

std::vector<uint8_t> RSAPadding::padPss(const std::vector<uint8_t>& digest, bool maxSalt) const {
    const EVP_MD* md = rsa::familyDigest(m_hash);
    if (!md) return {};
    const size_t emLen = m_keyLength;
    const size_t hLen = static_cast<size_t>(EVP_MD_get_size(md));
    // A longer digest is accepted, but only its first hLen bytes are encoded.
    if (digest.size() < hLen || emLen < hLen + 2) return {};
    // For emLen = 256 and hLen = 32 the salt is 222 bytes at most, which leaves no PS, or 32 by
    // default. The default can still be too long for a short key, which the next test catches.
    const size_t sLen = maxSalt ? emLen - hLen - 2 : hLen;
    if (emLen < hLen + sLen + 2) return {};

    // H = Hash(00*8 || mHash || salt); EM = maskedDB || H || BC with
    // DB = PS || 01 || salt, and the top bit of EM cleared (emBits = 8·k - 1).
    std::vector<uint8_t> salt(sLen);
    if (!randomBytes(salt.data(), sLen)) return {};
    std::vector<uint8_t> mPrime(8 + hLen + sLen, 0);
    std::copy(digest.begin(), digest.begin() + static_cast<long>(hLen), mPrime.begin() + 8);
    std::copy(salt.begin(), salt.end(), mPrime.begin() + 8 + static_cast<long>(hLen));
    std::vector<uint8_t> block(emLen, 0);
    const size_t dbLength = emLen - hLen - 1;
    uint8_t* h = block.data() + dbLength;
    bool ok = rsa::digest(md, mPrime.data(), mPrime.size(), h);
    if (ok) {
        block[dbLength - sLen - 1] = 0x01;
        std::copy(salt.begin(), salt.end(), block.begin() + static_cast<long>(dbLength - sLen));
        ok = rsa::mgf1Xor(block.data(), dbLength, h, hLen, md);
        // Must follow the masking, which can set this bit again. Clearing it keeps the block, read
        // as a number, below a modulus whose top bit is set.
        block[0] &= 0x7F;
        block[emLen - 1] = 0xBC;
    }
    wipe(salt);
    wipe(mPrime);
    if (!ok) return {};
    return block;
}

std::vector<uint8_t> RSAPadding::padNone(const std::vector<uint8_t>& data) const {
    // Raw RSA has no filler to mark where the data starts, so anything but a full block is
    // refused.
    if (data.size() != m_keyLength) return {};
    return data;
}

std::vector<uint8_t> RSAPadding::unpadV15_1(const std::vector<uint8_t>& data) const {
    const size_t k = m_keyLength;
    if (k < 11 || data.empty()) return {};
    // The leading zero byte may have been left off.
    size_t i = 0;
    if (data.size() == k) {
        if (data[0] != 0x00) return {};
        i = 1;
    } else if (data.size() != k - 1) {
        return {};
    }
    if (data[i++] != 0x01) return {};
    size_t ff = 0;
    while (i < data.size() && data[i] == 0xFF) {
        ++i;
        ++ff;
    }
    // At least eight FF bytes are required, and the bounds test comes before the read because the
    // run of FF may reach the end of the input.
    if (ff < 8 || i >= data.size() || data[i] != 0x00) return {};
    return std::vector<uint8_t>(data.begin() + static_cast<long>(i + 1), data.end());
}

std::vector<uint8_t> RSAPadding::unpadV15_2(const std::vector<uint8_t>& data) const {
    const size_t k = m_keyLength;
    if (k < 11 || data.size() > k) return {};
    std::vector<uint8_t> block = leftPad(data, k);
    // One pass over the whole block whatever its content.
    unsigned good = ctIsZero(block[0]) & ctEq(block[1], 0x02);
    unsigned lookingForZero = ~0u;
    size_t zeroIndex = 0;
    for (size_t i = 2; i < k; ++i) {
        unsigned isZero = ctIsZero(block[i]);
        // lookingForZero is all ones up to the first zero, so only that index is ever merged in;
        // later zeros are masked out.
        zeroIndex |= static_cast<size_t>(lookingForZero & isZero) & i;
        lookingForZero &= ~isZero;
    }
    // No separator found means no message. A separator below index 10 means fewer than eight
    // filler bytes, since the filler starts at index 2.
    good &= ~lookingForZero;
    good &= ctGe(zeroIndex, 2 + 8);
    std::vector<uint8_t> out;
    if (good) out.assign(block.begin() + static_cast<long>(zeroIndex + 1), block.end());
    wipe(block);
    return out;
}

std::vector<uint8_t> RSAPadding::unpadOaep(const std::vector<uint8_t>& data) const {
    const EVP_MD* md = rsa::familyDigest(m_hash);
    if (!md) return {};
    const size_t k = m_keyLength;
    const size_t hLen = static_cast<size_t>(EVP_MD_get_size(md));
    if (k < 2 * hLen + 2 || data.size() > k) return {};
    std::vector<uint8_t> block = leftPad(data, k);
    uint8_t* seed = block.data() + 1;
    uint8_t* db = seed + hLen;
    const size_t dbLength = k - hLen - 1;
    std::vector<uint8_t> lHash(hLen);
    std::vector<uint8_t> out;
    // Undoes padOaep in reverse: the seed is recovered from the masked DB first, and only then can
    // it unmask the DB.
    if (rsa::digest(md, nullptr, 0, lHash.data()) && rsa::mgf1Xor(seed, hLen, db, dbLength, md) &&
        rsa::mgf1Xor(db, dbLength, seed, hLen, md)) {
        unsigned good = ctIsZero(block[0]);
        // CRYPTO_memcmp takes the same time wherever the bytes differ. Its result is reduced to 0
        // or 1 and then turned into a mask.
        good &= ctIsZero(static_cast<unsigned>(CRYPTO_memcmp(db, lHash.data(), hLen) != 0));
        unsigned lookingForOne = ~0u;
        size_t oneIndex = 0;
        for (size_t i = hLen; i < dbLength; ++i) {
            unsigned isOne = ctEq(db[i], 0x01);
            unsigned isZero = ctIsZero(db[i]);
            oneIndex |= static_cast<size_t>(lookingForOne & isOne) & i;
            // Between lHash and the first 01 only zeros are allowed; any other byte there clears
            // good for the rest of the pass.
            good &= ~(lookingForOne & ~isOne & ~isZero);
            lookingForOne &= ~isOne;
        }
        good &= ~lookingForOne;
        // With dbLength = 223 and the marker at index 206, bytes 207 to 222 are the 16-byte
        // message.
        if (good) out.assign(db + oneIndex + 1, db + dbLength);
    }
    wipe(block);
    return out;
}

std::vector<uint8_t> RSAPadding::unpadNone(const std::vector<uint8_t>& data) const {
    // Restores leading zeros that were dropped when the value was handled as a number; input
    // longer than the key gives an empty result.
    return leftPad(data, m_keyLength);
}

}  // namespace chipcore::crypto
