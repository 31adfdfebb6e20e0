/*
 * Computes the ISO 9797-1 algorithm 3 MAC (the "retail MAC") with two DES keys, and adds or strips
 * 0x80-style padding. The message runs through DES-CBC under the first key, and the last block
 * then gets one decryption under the second key and one encryption under the first. One MAC class
 * chains data as it arrives and pads with 0x80, the other collects the message and pads with zeros
 * at the end. Both share the ciphers and the output step of the base class, and both reset
 * themselves after a result is delivered.
 */
#include "chipcore/framework-crypto/Iso9797.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace chipcore::crypto {

namespace {

constexpr size_t kBlock = 8;

// Reads exactly 8 bytes from key, so the caller must have checked that a whole half lies there.
std::unique_ptr<CipherKey> desKey(const uint8_t* key, Cipher::Mode mode) {
    core::IntBuffer<uint8_t> half(key, kBlock);
    return CipherKey::create(Cipher::DES, mode, Cipher::NONE, half);
}

// Bytes past the 16th are accepted and ignored: a 24-byte key acts like its first 16 bytes.
void checkKey(const uint8_t* key, size_t keyLength) {
    if (!key || keyLength < 2 * kBlock) throw std::runtime_error("Invalid key length");
}

}  // namespace

DesIso9797Alg3Base::DesIso9797Alg3Base(const uint8_t* key, size_t keyLength) {
    checkKey(key, keyLength);
    m_k1Cbc = desKey(key, Cipher::CBC);
    m_k1 = desKey(key, Cipher::ECB);
    m_k2 = desKey(key + kBlock, Cipher::ECB);
    // ECB without padding keeps no state between blocks: these are set up
    // once and only updated afterwards.
    m_k1->encryptInit();
    m_k2->decryptInit();
}

DesIso9797Alg3Base::~DesIso9797Alg3Base() = default;

// Works in place on h. As h already is a block encrypted under K1, the result equals two-key
// triple DES (encrypt, decrypt, encrypt) applied to the last chaining input.
void DesIso9797Alg3Base::outputTransform(uint8_t* h) {
    uint8_t tmp[kBlock];
    size_t n = 0;
    m_k2->decryptUpdate(h, kBlock, tmp, n);
    m_k1->encryptUpdate(tmp, kBlock, h, n);
    OPENSSL_cleanse(tmp, sizeof tmp);
}

DesIso9797Alg3Mac::DesIso9797Alg3Mac(const uint8_t* key, size_t keyLength)
    : DesIso9797Alg3Base(key, keyLength) {
    // Marked as used so that _reset does not return early and the CBC cipher gets its first
    // encryptInit.
    m_fresh = false;
    _reset();
}

DesIso9797Alg3Mac::~DesIso9797Alg3Mac() {
    OPENSSL_cleanse(m_h, sizeof m_h);
    OPENSSL_cleanse(m_block, sizeof m_block);
}

void DesIso9797Alg3Mac::_reset() {
    if (m_fresh) return;
    OPENSSL_cleanse(m_h, sizeof m_h);
    OPENSSL_cleanse(m_block, sizeof m_block);
    m_pending = 0;
    m_k1Cbc->encryptInit();
    m_fresh = true;
}

// Between calls m_pending stays in 0 to 7, because a filled block is encrypted at once; _final
// relies on this to have room for its 0x80 byte.
void DesIso9797Alg3Mac::_update(const uint8_t* data, size_t length) {
    if (length == 0) return;
    m_fresh = false;
    size_t n = 0;
    if (m_pending) {
        const size_t take = std::min(kBlock - m_pending, length);
        std::copy(data, data + take, m_block + m_pending);
        m_pending += take;
        data += take;
        length -= take;
        if (m_pending < kBlock) return;
        m_k1Cbc->encryptUpdate(m_block, kBlock, m_h, n);
        m_pending = 0;
    }
    // Whole blocks go through the chaining cipher in slices; only the last
    // output block is kept.
    uint8_t scratch[256];
    while (length >= kBlock) {
        // The slice is a multiple of 8 and at most 256: 300 bytes go as 256, then 40, and the
        // remaining 4 wait in m_block.
        const size_t slice = std::min(sizeof scratch, length - length % kBlock);
        m_k1Cbc->encryptUpdate(data, slice, scratch, n);
        std::copy(scratch + slice - kBlock, scratch + slice, m_h);
        data += slice;
        length -= slice;
    }
    OPENSSL_cleanse(scratch, sizeof scratch);
    if (length) {
        std::copy(data, data + length, m_block);
        m_pending = length;
    }
}

void DesIso9797Alg3Mac::_final(uint8_t* out) {
    if (!out) return;
    // A message that ends on a block boundary gets a whole extra block, 80 followed by seven
    // zeros. Filling first also overwrites bytes left in m_block by earlier data.
    std::fill(m_block + m_pending, m_block + kBlock, 0);
    m_block[m_pending] = 0x80;
    size_t n = 0;
    m_k1Cbc->encryptUpdate(m_block, kBlock, m_h, n);
    outputTransform(m_h);
    std::copy(m_h, m_h + kBlock, out);
    m_fresh = false;
    _reset();
}

DesIso9797Alg3M1Mac::DesIso9797Alg3M1Mac(const uint8_t* key, size_t keyLength)
    : DesIso9797Alg3Base(key, keyLength) {}

DesIso9797Alg3M1Mac::~DesIso9797Alg3M1Mac() {
    core::secureErase(m_message);
}

void DesIso9797Alg3M1Mac::_reset() {
    core::secureErase(m_message);
    m_message.clear();
}

void DesIso9797Alg3M1Mac::_update(const uint8_t* data, size_t length) {
    if (length == 0) return;
    if (m_message.size() + length > m_message.capacity()) {
        // Grow by hand so the old block is wiped before it is released.
        std::vector<uint8_t> grown;
        // With room reserved for the new data, the insert below cannot reallocate and leave an
        // unwiped copy behind. Capacity 8 holding 8 bytes plus 3 new ones gives max(16, 11) = 16.
        grown.reserve(std::max(2 * m_message.capacity(), m_message.size() + length));
        grown.assign(m_message.begin(), m_message.end());
        core::secureErase(m_message);
        m_message.swap(grown);
    }
    m_message.insert(m_message.end(), data, data + length);
}

void DesIso9797Alg3M1Mac::_final(uint8_t* out) {
    if (!out) return;
    // Padding method 1; the empty message becomes one zero block.
    size_t padded = m_message.size() + (kBlock - m_message.size() % kBlock) % kBlock;
    if (padded == 0) padded = kBlock;
    core::IntBuffer<uint8_t> data(padded);
    std::copy(m_message.begin(), m_message.end(), data.begin());
    core::IntBuffer<uint8_t> chain(padded + kBlock);
    size_t n = 0;
    m_k1Cbc->encryptInit();
    m_k1Cbc->encryptUpdate(data.ptr(), padded, chain.ptr(), n);
    uint8_t h[kBlock];
    std::copy(chain.ptr() + padded - kBlock, chain.ptr() + padded, h);
    outputTransform(h);
    std::copy(h, h + kBlock, out);
    OPENSSL_cleanse(h, sizeof h);
    _reset();
}

std::unique_ptr<ISO9797Padding> ISO9797Padding::create(PaddingMode mode, size_t blockLength) {
    return std::make_unique<ISO9797Padding>(mode, blockLength);
}

ISO9797Padding::ISO9797Padding(PaddingMode mode, size_t blockLength)
    : m_mode(mode), m_blockLength(blockLength) {
    if (blockLength == 0) throw std::invalid_argument("ISO9797Padding block length");
}

// At least one byte is added, which keeps unpad unambiguous. With a block length of 8, 5 bytes
// grow to 8 and 8 bytes grow to 16.
std::vector<uint8_t> ISO9797Padding::pad(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + m_blockLength - data.size() % m_blockLength);
    out.assign(data.begin(), data.end());
    out.push_back(0x80);
    while (out.size() % m_blockLength) out.push_back(0x00);
    return out;
}

// Zeros belonging to the data survive, since stripping stops at the 0x80 marker. Empty or all-zero
// input has no marker and throws.
std::vector<uint8_t> ISO9797Padding::unpad(const std::vector<uint8_t>& data) {
    size_t end = data.size();
    while (end > 0 && data[end - 1] == 0x00) --end;
    if (end == 0 || data[end - 1] != 0x80) throw std::runtime_error("ISO9797 unpad error");
    return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(end - 1));
}

}  // namespace chipcore::crypto
