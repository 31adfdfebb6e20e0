// The public keys of the card service's key objects as DER SubjectPublicKeyInfo, and the key
// identifier made from them (SHA-1 of that encoding).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::card::keyinfo {

using Bytes = std::vector<uint8_t>;

// The curve named by a DER object identifier (by identifier first, then by name); none when the
// curve database does not hold it.
std::optional<crypto::NamedCurve> curveOf(const Bytes& ecParams);
// Empty when the values do not make a key.
Bytes rsa(const Bytes& modulus, const Bytes& exponent);
Bytes ec(const Bytes& ecParams, const Bytes& point);
Bytes ecFromPrivate(const crypto::NamedCurve& curve, const core::IntBuffer<uint8_t>& value);
// SHA-1 of the encoding; empty for an empty encoding.
Bytes identifier(const Bytes& subjectPublicKeyInfo);

}  // namespace chipcore::card::keyinfo
