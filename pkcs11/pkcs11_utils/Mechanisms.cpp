#include "pkcs11/pkcs11_utils/Mechanisms.h"

namespace corvex::pkcs11 {

std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> toPkcs11Mechanisms(
    std::map<dm::CryptoMechanism, dm::CryptoMechanismProperty> mechanisms) {
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> out;
    for (const auto& [mechanism, property] : mechanisms) {
        auto it = mechanismTranslationMap.find(mechanism);
        if (it == mechanismTranslationMap.end()) continue;
        out.emplace(it->second, toMechanismInfo(property));
    }
    return out;
}

CK_MECHANISM_TYPE toMechanismType(dm::CryptoMechanism mechanism) {
    auto it = mechanismTranslationMap.find(mechanism);
    return it == mechanismTranslationMap.end() ? CK_UNAVAILABLE_INFORMATION : it->second;
}

CK_MECHANISM_INFO toMechanismInfo(dm::CryptoMechanismProperty property) {
    CK_MECHANISM_INFO info{property.minKeySize, property.maxKeySize, CKF_HW};
    for (auto capability : property.mechanismCapabilities) {
        auto it = mechanismCapabilityTranslationMap.find(capability);
        if (it != mechanismCapabilityTranslationMap.end()) info.flags |= it->second;
    }
    return info;
}

std::vector<unsigned long> toMechanisms(std::vector<dm::CryptoMechanism> mechanisms) {
    std::vector<unsigned long> out;
    out.reserve(mechanisms.size());
    for (auto m : mechanisms) out.push_back(toMechanismType(m));
    return out;
}

std::vector<dm::CryptoMechanism> toMechanisms(std::vector<unsigned long> mechanisms) {
    std::vector<dm::CryptoMechanism> out;
    out.reserve(mechanisms.size());
    for (auto m : mechanisms) out.push_back(toMechanismType(m));
    return out;
}

dm::CryptoMechanism toMechanismType(unsigned long mechanism) {
    for (const auto& [value, number] : mechanismTranslationMap)
        if (number == mechanism) return value;
    return static_cast<dm::CryptoMechanism>(kNoCryptoMechanism);
}

Signer::Algorithm toSignMechanism(CK_MECHANISM_TYPE mechanism) {
    auto it = signMechanismTranslationMap.find(mechanism);
    return it == signMechanismTranslationMap.end() ? kNoSignerAlgorithm : it->second;
}

Hash::Algorithm toHashMechanism(CK_MECHANISM_TYPE mechanism) {
    auto it = HashTranslationMap.find(mechanism);
    return it == HashTranslationMap.end() ? static_cast<Hash::Algorithm>(26) : it->second;
}

CK_MECHANISM_TYPE toHashMechanism(Hash::Algorithm algorithm) {
    for (const auto& [mechanism, hash] : HashTranslationMap)
        if (hash == algorithm) return mechanism;
    return CKM_SHA_1;
}

CK_MECHANISM_TYPE toKeyGenMechanism(dm::KeyGenType type) {
    for (const auto& [mechanism, value] : KeyGenTranslationMap)
        if (value == type) return mechanism;
    return CKM_RSA_PKCS_KEY_PAIR_GEN;
}

}  // namespace corvex::pkcs11
