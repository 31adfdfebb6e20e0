#include "chipcore/card/iasecc/AccessConditions.h"

namespace chipcore::ias {

namespace {

uint8_t maskSet(RuleKind kind) {
    switch (kind) {
        case RuleKind::RsaPublicKey:
            return 0x6B;
        case RuleKind::EcPublicKey:
            return 0x4B;
        default:
            return 0x7B;
    }
}

int indexOf(uint8_t bit) {
    int i = 0;
    while (bit > 1) bit >>= 1, ++i;
    return i;
}

}  // namespace

uint8_t DecodedRule::condition(uint8_t bit) const {
    return sc[static_cast<std::size_t>(indexOf(bit))];
}

std::optional<std::vector<DecodedRule>> decodeAccessRules(RuleKind kind, const uint8_t* p, std::size_t n) {
    if (p == nullptr || n == 0) return std::nullopt;
    const uint8_t masks = maskSet(kind);
    std::vector<DecodedRule> rules;
    std::size_t at = 0;
    while (at < n) {
        DecodedRule r;
        r.am = p[at++];
        for (int bit = 0x40; bit > 0; bit >>= 1) {
            if (!(masks & bit) || !(r.am & bit)) continue;
            if (at >= n) return std::nullopt;
            r.sc[static_cast<std::size_t>(indexOf(static_cast<uint8_t>(bit)))] = p[at++];
        }
        rules.push_back(r);
    }
    return rules;
}

std::vector<uint8_t> encodeAccessRules(RuleKind kind, const std::vector<DecodedRule>& rules) {
    std::vector<uint8_t> out;
    for (const DecodedRule& r : rules) {
        auto c = [&](uint8_t bit) { return r.condition(bit); };
        std::vector<uint8_t> one;
        switch (kind) {
            case RuleKind::File:
                one = EFAccessConditions(r.am, c(0x40), c(0x20), c(0x10), c(0x08), c(0x02), c(0x01)).encode();
                break;
            case RuleKind::RsaPrivateKey:
                one =
                    RsaPrivateKeyAccessConditions(r.am, c(0x40), c(0x20), c(0x10), c(0x08), c(0x02), c(0x01))
                        .encode();
                break;
            case RuleKind::EcPrivateKey:
                one =
                    EccPrivateKeyAccessConditions(r.am, c(0x40), c(0x20), c(0x10), c(0x08), c(0x02), c(0x01))
                        .encode();
                break;
            case RuleKind::RsaPublicKey:
                one =
                    RsaPublicKeyAccessConditions(r.am, c(0x40), c(0x20), c(0x08), c(0x02), c(0x01)).encode();
                break;
            case RuleKind::EcPublicKey:
                one = EccPublicKeyAccessConditions(r.am, c(0x40), c(0x08), c(0x02), c(0x01)).encode();
                break;
        }
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

}  // namespace chipcore::ias
