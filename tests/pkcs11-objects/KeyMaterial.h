// Key material of the fixture keys, read through the crypto layer.
#pragma once

#include <vector>

#include "ObjectTestUtil.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"

namespace objtest {

struct RsaMaterial {
    std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
};

inline RsaMaterial rsaMaterial() {
    auto key = chipcore::crypto::RSAKey::importKey(fixture("rsa2048.pk8.der"));
    return {key->modulus().data(),        key->publicExponent().data(), key->privateExponent().data(),
            key->primeP().data(),         key->primeQ().data(),         key->primeExponentP().data(),
            key->primeExponentQ().data(), key->coefficient().data()};
}

struct EcMaterial {
    std::vector<uint8_t> params, point, value;
};

inline const std::vector<uint8_t> kP256Params = hex("06082A8648CE3D030107");

// name: fixture key name; params: DER OID of its curve.
inline EcMaterial ecMaterial(const std::string& name, const std::vector<uint8_t>& params) {
    auto key = chipcore::crypto::ECKey::importKey(fixture(name + ".pk8.der"));
    return {params, key->publicKey(), key->getS().data()};
}

}  // namespace objtest
