// RSA encodings applied and removed in software, for cards that compute only
// the raw RSA function. Every padded block is as long as the modulus; a
// refused input gives an empty vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Padder.h"

namespace chipcore::crypto {

class RSAPadding : public Padder {
public:
    enum RsaPadding : uint32_t { V15_1 = 0, V15_2 = 1, Oaep = 2, Pss = 3, PssMaxSalt = 4, NoPadding = 5 };

    static std::unique_ptr<RSAPadding> create(RsaPadding kind, unsigned long keyLength, Hash::Algorithm hash);

    RSAPadding(RsaPadding kind, unsigned long keyLength, Hash::Algorithm hash)
        : m_kind(kind), m_hash(hash), m_keyLength(keyLength) {}

    std::vector<uint8_t> pad(const std::vector<uint8_t>& data) override;
    std::vector<uint8_t> unpad(const std::vector<uint8_t>& data) override;

    std::vector<uint8_t> padV15_1(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> padV15_2(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> padOaep(const std::vector<uint8_t>& data) const;
    // EMSA-PSS of a digest for a modulus of 8·k bits.
    std::vector<uint8_t> padPss(const std::vector<uint8_t>& digest, bool maxSalt) const;
    std::vector<uint8_t> padNone(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> unpadV15_1(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> unpadV15_2(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> unpadOaep(const std::vector<uint8_t>& data) const;
    std::vector<uint8_t> unpadNone(const std::vector<uint8_t>& data) const;

private:
    RsaPadding m_kind;
    Hash::Algorithm m_hash;
    uint64_t m_keyLength;
};

}  // namespace chipcore::crypto
