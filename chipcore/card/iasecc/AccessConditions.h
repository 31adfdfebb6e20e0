// Access rules in the compact format of ISO/IEC 7816-4: an access-mode (AM) byte, then one
// security-condition (SC) byte for each AM bit that the object kind knows, highest bit first. SC
// bytes: 00 always, FF never, 1x a credential in security environment x, 3x the administrator.
//
//   kind                      bits with an SC byte
//   file, directory           40 20 10 08 02 01
//   RSA and EC private key    40 20 10 08 02 01
//   RSA public key            40 20 08 02 01
//   EC public key             40 08 02 01
//
// The encoders write one rule; decodeAccessRules reads the one to three rules of an object back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace chipcore::ias {

class AccessConditions {
public:
    virtual ~AccessConditions() = default;
};

namespace detail {

// One rule over a fixed set of masks (N of them, highest first).
template <std::size_t N>
class CompactRule : public AccessConditions {
public:
    CompactRule(uint8_t am, const std::array<uint8_t, N>& masks, const std::array<uint8_t, N>& sc)
        : m_am(am), m_masks(masks), m_sc(sc) {}

    std::vector<uint8_t> encode() const {
        std::vector<uint8_t> out{m_am};
        for (std::size_t i = 0; i < N; ++i)
            if (m_am & m_masks[i]) out.push_back(m_sc[i]);
        return out;
    }

private:
    uint8_t m_am;
    std::array<uint8_t, N> m_masks;
    std::array<uint8_t, N> m_sc;
};

inline constexpr std::array<uint8_t, 6> kSixMasks = {0x40, 0x20, 0x10, 0x08, 0x02, 0x01};

}  // namespace detail

class EFAccessConditions : public detail::CompactRule<6> {
public:
    EFAccessConditions(uint8_t am, uint8_t sc40, uint8_t sc20, uint8_t sc10, uint8_t sc08, uint8_t sc02,
                       uint8_t sc01)
        : CompactRule(am, detail::kSixMasks, {sc40, sc20, sc10, sc08, sc02, sc01}) {}
};

class RsaPrivateKeyAccessConditions : public detail::CompactRule<6> {
public:
    RsaPrivateKeyAccessConditions(uint8_t am, uint8_t sc40, uint8_t sc20, uint8_t sc10, uint8_t sc08,
                                  uint8_t sc02, uint8_t sc01)
        : CompactRule(am, detail::kSixMasks, {sc40, sc20, sc10, sc08, sc02, sc01}) {}
};

class EccPrivateKeyAccessConditions : public detail::CompactRule<6> {
public:
    EccPrivateKeyAccessConditions(uint8_t am, uint8_t sc40, uint8_t sc20, uint8_t sc10, uint8_t sc08,
                                  uint8_t sc02, uint8_t sc01)
        : CompactRule(am, detail::kSixMasks, {sc40, sc20, sc10, sc08, sc02, sc01}) {}
};

class RsaPublicKeyAccessConditions : public detail::CompactRule<5> {
public:
    RsaPublicKeyAccessConditions(uint8_t am, uint8_t sc40, uint8_t sc20, uint8_t sc08, uint8_t sc02,
                                 uint8_t sc01)
        : CompactRule(am, {0x40, 0x20, 0x08, 0x02, 0x01}, {sc40, sc20, sc08, sc02, sc01}) {}
};

class EccPublicKeyAccessConditions : public detail::CompactRule<4> {
public:
    EccPublicKeyAccessConditions(uint8_t am, uint8_t sc40, uint8_t sc08, uint8_t sc02, uint8_t sc01)
        : CompactRule(am, {0x40, 0x08, 0x02, 0x01}, {sc40, sc08, sc02, sc01}) {}
};

enum class RuleKind { File, RsaPrivateKey, EcPrivateKey, RsaPublicKey, EcPublicKey };

// A decoded rule: the AM byte and the SC byte of each bit (index 0 for 0x01 up to 7 for 0x80);
// bits without an SC byte hold 0.
struct DecodedRule {
    uint8_t am = 0;
    std::array<uint8_t, 8> sc{};
    bool covers(uint8_t bit) const { return (am & bit) != 0; }
    uint8_t condition(uint8_t bit) const;
};

// The rules of one object, back to back; none when the bytes end inside a rule or are empty.
std::optional<std::vector<DecodedRule>> decodeAccessRules(RuleKind kind, const uint8_t* p, std::size_t n);
// The rules written with the encoder of the kind.
std::vector<uint8_t> encodeAccessRules(RuleKind kind, const std::vector<DecodedRule>& rules);

}  // namespace chipcore::ias
