// EC helpers over OpenSSL: the PACE generic-mapping generator, point
// normalisation and checks, ECDSA signature sizes and the raw r || s and DER
// signature forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECPoint.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::crypto {

// G' = s*G + H on the group of key (an ECKey). s is unsigned big-endian; H
// any encoding OpenSSL accepts for the group. An H that does not decode, is
// off the curve or is the point at infinity, a non-EC key, and a G' at
// infinity all give (0, 0): the mapping has failed.
ECPoint computeNewGenerator(Key* key, std::vector<uint8_t> s, std::vector<uint8_t> H);

// P with both coordinates reduced modulo the field prime; (0, 0) when P is
// not on the key's curve.
ECPoint normalize(ECKey* key, ECPoint P);

// True when P lies on the named curve (coordinates below p, curve equation).
bool validateECPoint(const NamedCurve& curve, const ECPoint& P);

// Byte length of r || s; 0 for a curve OpenSSL does not know.
size_t ECDSASize(const NamedCurve& curve);
// Largest DER ECDSA-Sig-Value; 0 for a curve OpenSSL does not know.
size_t ECDSADERformatSize(const NamedCurve& curve);

// r || s (halves of equal length, an odd last byte ignored) to DER.
std::vector<uint8_t> encodeECDSASignature(const std::vector<uint8_t>& raw);
// DER to minimal unsigned r and s; on failure r and s are left as they were.
void decodeECDSASignature(const std::vector<uint8_t>& der, std::vector<uint8_t>& r, std::vector<uint8_t>& s);

}  // namespace chipcore::crypto
