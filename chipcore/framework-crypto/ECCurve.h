// Prime-field curves y^2 = x^3 + a*x + b (mod p) with affine arithmetic of
// their own. The arithmetic takes a path that depends on each scalar bit and
// serves public values only (parameter checks, tests); secret scalars are
// multiplied by OpenSSL through the EC keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/ECPoint.h"

namespace chipcore::crypto {

// A curve description. The base answers false to contains and (0, 0) to
// multiply; a copy is always a plain description, whatever the source.
class ECCurve {
public:
    size_t fieldSize = 0;
    BigInteger a;
    BigInteger b;
    BigInteger n;
    int32_t h = 0;
    BigInteger p;

    ECCurve() = default;
    ECCurve(ECCurve const& other) = default;
    ECCurve& operator=(ECCurve const& other) = default;

    virtual bool contains(ECPoint const& P) const;
    virtual ECPoint multiply(BigInteger const& k, ECPoint const& P) const;

    // Same p, a, b, n and h.
    bool sameValues(ECCurve const& other) const;

    // Not virtual: curves are held by value, never destroyed through a base
    // pointer.
    ~ECCurve() = default;
};

class ECFpCurve : public ECCurve {
public:
    ECFpCurve() = default;
    ECFpCurve(BigInteger&& p, BigInteger&& a, BigInteger&& b, BigInteger&& n, int h);
    // Takes the six values of any curve description.
    explicit ECFpCurve(ECCurve const& values) : ECCurve(values) {}
    ECFpCurve(ECFpCurve const&) = default;
    ECFpCurve& operator=(ECFpCurve const&) = default;
    ~ECFpCurve() = default;

    // A curve with p = 0 contains nothing and multiplies to (0, 0).
    bool contains(ECPoint const& P) const override;
    ECPoint multiply(BigInteger const& k, ECPoint const& P) const override;
    virtual ECPoint plus(ECPoint const& P, ECPoint const& Q) const;
    virtual ECPoint times2(ECPoint const& P) const;
};

// The NIST form: a = p - 3, cofactor 1. Note the argument order p, n, b.
class NistECCurve : public ECFpCurve {
public:
    NistECCurve(BigInteger&& p, BigInteger&& n, BigInteger&& b);
};

}  // namespace chipcore::crypto
