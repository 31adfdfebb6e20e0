// ISO/IEC 9797-1 MAC algorithm 3 with single DES (the retail MAC) and
// padding method 2.
#pragma once

#include <memory>

#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Padder.h"

namespace chipcore::crypto {

// What both variants share: the key K1 || K2 (at least 16 bytes; shorter keys
// throw "Invalid key length"), K1 in CBC mode from a zero IV, the output
// transformation with K2 and K1, and the 8-byte result.
class DesIso9797Alg3Base : public Hash {
public:
    size_t size() const override { return 8; }
    size_t hashSizeInBits() const override { return 64; }
    std::string name() const override { return "ISO9797Alg3"; }

protected:
    DesIso9797Alg3Base(const uint8_t* key, size_t keyLength);
    ~DesIso9797Alg3Base() override;
    // H = E_K1(D_K2(H)) on the last chaining block, in place.
    void outputTransform(uint8_t* h);

    // K1 in CBC mode from a zero IV; the streaming variant carries its chaining value across calls in it.
    std::unique_ptr<CipherKey> m_k1Cbc;

private:
    std::unique_ptr<CipherKey> m_k1;
    std::unique_ptr<CipherKey> m_k2;
};

// Padding method 2, data processed as they come.
class DesIso9797Alg3Mac : public DesIso9797Alg3Base {
public:
    DesIso9797Alg3Mac(const uint8_t* key, size_t keyLength);
    ~DesIso9797Alg3Mac() override;

protected:
    void _update(const uint8_t* data, size_t length) override;
    void _final(uint8_t* out) override;
    void _reset() override;

private:
    uint8_t m_h[8] = {};
    uint8_t m_block[8] = {};
    size_t m_pending = 0;
};

// Padding method 1 (zero bytes; an empty message is one zero block), data
// kept until the end.
class DesIso9797Alg3M1Mac : public DesIso9797Alg3Base {
public:
    DesIso9797Alg3M1Mac(const uint8_t* key, size_t keyLength);
    ~DesIso9797Alg3M1Mac() override;

protected:
    void _update(const uint8_t* data, size_t length) override;
    void _final(uint8_t* out) override;
    void _reset() override;

private:
    std::vector<uint8_t> m_message;
};

// ISO/IEC 9797-1 padding method 2: 0x80 then zeros up to the next multiple of
// the block length (always one to blockLength bytes).
class ISO9797Padding : public Padder {
public:
    enum PaddingMode : uint32_t { METHOD_2 = 0 };

    static std::unique_ptr<ISO9797Padding> create(PaddingMode mode, size_t blockLength);
    // Throws std::invalid_argument for a block length of 0.
    ISO9797Padding(PaddingMode mode, size_t blockLength);

    std::vector<uint8_t> pad(const std::vector<uint8_t>& data) override;
    // Drops the trailing zeros and the 0x80 marker before them; throws
    // std::runtime_error "ISO9797 unpad error" when the marker is missing.
    std::vector<uint8_t> unpad(const std::vector<uint8_t>& data) override;

    PaddingMode mode() const { return m_mode; }
    size_t blockLength() const { return m_blockLength; }

private:
    PaddingMode m_mode;
    size_t m_blockLength;
};

}  // namespace chipcore::crypto
