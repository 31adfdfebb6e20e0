// Finite-field Diffie-Hellman domain parameters: prime p, generator g and the
// order q of the subgroup g spans (0 when not known).
#pragma once

#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/DomainParameter.h"

namespace chipcore::crypto {

class DHParameter : public DomainParameter {
public:
    BigInteger p;
    BigInteger g;
    BigInteger q;

    DHParameter() = default;
    DHParameter(BigInteger p, BigInteger g, BigInteger q = BigInteger());
    DHParameter(DHParameter const&) = default;
    DHParameter& operator=(DHParameter const&) = default;
    ~DHParameter() override = default;

    // The same group: p, g and q all equal.
    bool operator==(DHParameter const& other) const;
    bool operator!=(DHParameter const& other) const { return !(*this == other); }

    // The MODP groups with prime-order subgroups of RFC 5114, 2.1 to 2.3.
    static const DHParameter rfc5114_1024_160;
    static const DHParameter rfc5114_2048_224;
    static const DHParameter rfc5114_2048_256;
};

}  // namespace chipcore::crypto
