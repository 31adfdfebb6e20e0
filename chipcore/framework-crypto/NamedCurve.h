// A curve of the curve database: domain parameters with the OpenSSL short
// name, the dotted object identifier and the nominal size in bits.
#pragma once

#include <cstdint>
#include <string>

#include "chipcore/framework-crypto/ECParameter.h"

namespace chipcore::crypto {

// Adds a label and a size to the domain parameters of its base, so it can be passed wherever an
// ECParameter is taken by reference. Copying one into a plain ECParameter by value drops name, oid
// and bits.
class NamedCurve : public ECParameter {
public:
    std::string name;
    std::string oid;
    // Not always a multiple of 8, so a byte length taken from it must round up: 521 bits need (521
    // + 7) / 8 = 66 bytes, while 521 / 8 gives 65.
    int32_t bits = 0;

    // The generator binds only to a temporary or a moved point, so a caller that still needs its
    // point must pass a copy.
    NamedCurve(std::string name, std::string oid, int bits, ECCurve const& curve, ECPoint&& generator,
               BigInteger order, int cofactor);
    NamedCurve(NamedCurve const&) = default;
    NamedCurve& operator=(NamedCurve const&) = default;
    // Declaring the destructor would otherwise suppress the implicit moves, and moving would then
    // fall back to copying.
    NamedCurve(NamedCurve&&) = default;
    NamedCurve& operator=(NamedCurve&&) = default;
    ~NamedCurve() override = default;
};

// The standard curves (FIPS 186-4 / SEC 2, RFC 5639), built at load.
extern const NistECCurve nistP192ECCurve;
extern const NistECCurve nistP224ECCurve;
extern const NistECCurve nistP256ECCurve;
extern const NistECCurve nistP384ECCurve;
extern const NistECCurve nistP521ECCurve;
extern const ECFpCurve brainpoolP160r1ECCurve;
// A t1 curve is the twist of the r1 curve of the same size, with other coefficients and another
// generator. A point of one is therefore not a point of the other, and the two can't be swapped
// although their sizes agree.
extern const ECFpCurve brainpoolP160t1ECCurve;
extern const ECFpCurve brainpoolP192r1ECCurve;
extern const ECFpCurve brainpoolP192t1ECCurve;
extern const ECFpCurve brainpoolP224r1ECCurve;
extern const ECFpCurve brainpoolP224t1ECCurve;
extern const ECFpCurve brainpoolP256r1ECCurve;
extern const ECFpCurve brainpoolP256t1ECCurve;
extern const ECFpCurve brainpoolP320r1ECCurve;
extern const ECFpCurve brainpoolP320t1ECCurve;
extern const ECFpCurve brainpoolP384r1ECCurve;
extern const ECFpCurve brainpoolP384t1ECCurve;
extern const ECFpCurve brainpoolP512r1ECCurve;
extern const ECFpCurve brainpoolP512t1ECCurve;

// C++ fixes no order of initialisation between source files, so a static initialiser elsewhere
// must not read these objects.
extern const NamedCurve P192Curve;
extern const NamedCurve P224Curve;
extern const NamedCurve P256Curve;
extern const NamedCurve P384Curve;
extern const NamedCurve P521Curve;
extern const NamedCurve brainpoolP160r1Curve;
extern const NamedCurve brainpoolP160t1Curve;
extern const NamedCurve brainpoolP192r1Curve;
extern const NamedCurve brainpoolP192t1Curve;
extern const NamedCurve brainpoolP224r1Curve;
extern const NamedCurve brainpoolP224t1Curve;
extern const NamedCurve brainpoolP256r1Curve;
extern const NamedCurve brainpoolP256t1Curve;
extern const NamedCurve brainpoolP320r1Curve;
extern const NamedCurve brainpoolP320t1Curve;
extern const NamedCurve brainpoolP384r1Curve;
extern const NamedCurve brainpoolP384t1Curve;
extern const NamedCurve brainpoolP512r1Curve;
extern const NamedCurve brainpoolP512t1Curve;

}  // namespace chipcore::crypto
