#include "chipcore/asn1/ApplicationMecanismHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/P15Helper.h"

namespace chipcore::asn1 {

namespace {

using datamodel::MechanismCapability;

// The largest keys of each family, for a card that gives no maximum of its own.
constexpr uint32_t kLargestRsaKey = 4096;
constexpr uint32_t kLargestEcKey = 521;

// The card's maximum, else the family's; never below the minimum.
uint32_t maximumOf(unsigned long card, uint32_t family, uint32_t minimum) {
    const uint32_t maximum = card != 0 ? static_cast<uint32_t>(card) : family;
    return maximum < minimum ? minimum : maximum;
}

// The key sizes in bits of a supported mechanism; false for any other.
bool keySizes(unsigned mechanism, unsigned long maxEc, unsigned long maxRsa, uint32_t& minimum, uint32_t& maximum) {
    if (P15Helper::fromP11Algorithm(mechanism) == P15Helper::kUnsupportedMechanism) return false;
    if (mechanism < 0x1000) {
        minimum = 1024;
        maximum = maximumOf(maxRsa, kLargestRsaKey, minimum);
        return true;
    }
    switch (mechanism) {
        case 0x1045:
        case 0x1049:
            minimum = 384;
            break;
        case 0x1046:
        case 0x104A:
            minimum = 512;
            break;
        default:
            minimum = 256;
            break;
    }
    maximum = maximumOf(maxEc, kLargestEcKey, minimum);
    return true;
}

std::set<MechanismCapability> capabilities(const SNACC::AsnBits& operations) {
    std::set<MechanismCapability> out;
    auto add = [&](std::size_t bitIndex, std::initializer_list<MechanismCapability> caps) {
        if (detail::bit(operations, bitIndex)) out.insert(caps);
    };
    add(1, {MechanismCapability::Sign});
    add(3, {MechanismCapability::Verify});
    add(4, {MechanismCapability::Encrypt, MechanismCapability::Wrap});
    add(5, {MechanismCapability::Decrypt, MechanismCapability::Unwrap});
    add(6, {MechanismCapability::Digest});
    add(7, {MechanismCapability::GenerateKeyPair});
    add(8, {MechanismCapability::Derive});
    return out;
}

unsigned algorithmOf(const iso7816_15::AlgorithmInfo& info) {
    return static_cast<unsigned>(detail::signed32(detail::octets(info.algorithm)));
}

unsigned referenceOf(const iso7816_15::AlgorithmInfo& info) {
    return static_cast<unsigned>(detail::signed32(detail::octets(info.reference)));
}

}  // namespace

datamodel::Application::MechanismMap ApplicationMecanismHelper::toMechanismList(const iso7816_15::CIAInfo& info,
                                                                                unsigned long maxEcKeySize,
                                                                                unsigned long maxRsaKeySize) {
    datamodel::Application::MechanismMap out;
    if (info.supportedAlgorithms == nullptr) return out;
    for (const iso7816_15::AlgorithmInfo& algorithm : *info.supportedAlgorithms) {
        const unsigned mechanism = algorithmOf(algorithm);
        datamodel::CryptoMechanismProperty property;
        if (!keySizes(mechanism, maxEcKeySize, maxRsaKeySize, property.minKeySize, property.maxKeySize)) continue;
        property.mechanismCapabilities = capabilities(algorithm.supportedOperations);
        out.emplace(static_cast<datamodel::CryptoMechanism>(mechanism), property);
    }
    return out;
}

std::map<unsigned, datamodel::CryptoMechanism> ApplicationMecanismHelper::toMapReferenceAlgorithm(
    const iso7816_15::CIAInfoSeqOf1* algorithms) {
    std::map<unsigned, datamodel::CryptoMechanism> out;
    if (algorithms == nullptr) return out;
    for (const iso7816_15::AlgorithmInfo& algorithm : *algorithms) {
        const unsigned reference = referenceOf(algorithm);
        const unsigned mechanism = P15Helper::fromP11Algorithm(algorithmOf(algorithm));
        if (mechanism == P15Helper::kUnsupportedMechanism) continue;
        out.emplace(reference, static_cast<datamodel::CryptoMechanism>(mechanism));
    }
    return out;
}

std::map<datamodel::CryptoMechanism, unsigned> ApplicationMecanismHelper::toMapAlgorithmReference(
    const iso7816_15::CIAInfoSeqOf1* algorithms) {
    std::map<datamodel::CryptoMechanism, unsigned> out;
    if (algorithms == nullptr) return out;
    for (const iso7816_15::AlgorithmInfo& algorithm : *algorithms) {
        const unsigned reference = referenceOf(algorithm);
        const unsigned mechanism = P15Helper::fromP11Algorithm(algorithmOf(algorithm));
        if (mechanism == P15Helper::kUnsupportedMechanism) continue;
        out.emplace(static_cast<datamodel::CryptoMechanism>(mechanism), reference);
    }
    return out;
}

}  // namespace chipcore::asn1
