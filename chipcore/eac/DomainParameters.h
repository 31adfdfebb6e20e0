// The standardized domain parameters of TR-03110 and octet-string-to-integer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "chipcore/framework-crypto/BigInteger.h"
#include "chipcore/framework-crypto/DomainParameter.h"
#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::eac {

enum StandardizedDomainParameters : int32_t {
    MODP_1024_160 = 0,
    MODP_2048_224 = 1,
    MODP_2048_256 = 2,
    NIST_P192 = 8,
    BRAINPOOL_P192R1 = 9,
    NIST_P224 = 10,
    BRAINPOOL_P224R1 = 11,
    NIST_P256 = 12,
    BRAINPOOL_P256R1 = 13,
    BRAINPOOL_P320R1 = 14,
    NIST_P384 = 15,
    BRAINPOOL_P384R1 = 16,
    BRAINPOOL_P512R1 = 17,
    NIST_P521 = 18,
};

// The curve of identifiers 8 to 18 from the curve database; empty otherwise.
std::optional<crypto::NamedCurve> getNamedCurve(int32_t id);
// A DHParameter for 0 to 2, an ECParameter for 8 to 18, null otherwise.
std::unique_ptr<crypto::DomainParameter> getDomainParameter(int32_t id);
// Unsigned big-endian; empty gives 0.
crypto::BigInteger os2i(const std::vector<uint8_t>& bytes);
crypto::BigInteger os2i(const core::IntBuffer<uint8_t>& bytes);

}  // namespace chipcore::eac
