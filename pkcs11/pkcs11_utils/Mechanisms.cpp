#include "pkcs11/pkcs11_utils/Mechanisms.h"

namespace corvex::pkcs11 {

chipcore::crypto::Hash::Algorithm toHashMechanism(CK_MECHANISM_TYPE mechanism) {
    auto it = HashTranslationMap.find(mechanism);
    if (it == HashTranslationMap.end()) return static_cast<chipcore::crypto::Hash::Algorithm>(26);
    return it->second;
}

CK_MECHANISM_TYPE toHashMechanism(chipcore::crypto::Hash::Algorithm algorithm) {
    for (const auto& [mechanism, hash] : HashTranslationMap)
        if (hash == algorithm) return mechanism;
    return CKM_SHA_1;
}

}  // namespace corvex::pkcs11
