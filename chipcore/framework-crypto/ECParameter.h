// Explicit EC domain parameters: curve, generator, order and cofactor. The
// curve is held as a working prime-field curve, so contains and multiply on
// it answer for the parameters' own curve.
#pragma once

#include <cstdint>

#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/ECCurve.h"
#include "chipcore/framework-crypto/ECPoint.h"

namespace chipcore::crypto {

class ECParameter : public DomainParameter {
public:
    ECFpCurve curve;
    ECPoint generator;
    BigInteger order;
    int32_t cofactor = 0;

    ECParameter() = default;
    // Takes the curve's six values, whatever its dynamic type.
    ECParameter(ECCurve const& curve, ECPoint const& generator, BigInteger const& order, int cofactor);
    ECParameter(ECParameter const&) = default;
    ECParameter& operator=(ECParameter const&) = default;
    ~ECParameter() override = default;

    // Same p, a, b, generator, order and cofactor (the curve's h).
    bool sameDomain(ECParameter const& other) const;

    static const ECParameter nistP192;
    static const ECParameter nistP224;
    static const ECParameter nistP256;
    static const ECParameter nistP384;
    static const ECParameter nistP521;
    static const ECParameter brainpoolP160r1;
    static const ECParameter brainpoolP160t1;
    static const ECParameter brainpoolP192r1;
    static const ECParameter brainpoolP192t1;
    static const ECParameter brainpoolP224r1;
    static const ECParameter brainpoolP224t1;
    static const ECParameter brainpoolP256r1;
    static const ECParameter brainpoolP256t1;
    static const ECParameter brainpoolP320r1;
    static const ECParameter brainpoolP320t1;
    static const ECParameter brainpoolP384r1;
    static const ECParameter brainpoolP384t1;
    static const ECParameter brainpoolP512r1;
    static const ECParameter brainpoolP512t1;
};

}  // namespace chipcore::crypto
