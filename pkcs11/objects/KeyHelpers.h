// Small helpers shared by the key classes: the named curve of DER EC
// parameters, the DER OBJECT IDENTIFIER of a curve, the key identifier.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/NamedCurve.h"

namespace corvex::pkcs11 {

// CKA_EC_PARAMS of a new EC key: the curve secp384r1.
inline const std::vector<uint8_t> kSecp384r1Params{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};

// Dotted text of a DER OBJECT IDENTIFIER; empty when the bytes are not one.
std::string oidText(const std::vector<uint8_t>& der);
// The curve named by DER EC parameters (an OID known to the curve database,
// by its dotted text first, then as a name); none otherwise.
std::optional<chipcore::crypto::NamedCurve> curveOf(const std::vector<uint8_t>& ecParams);
// CKA_ID of a key or certificate: the SHA-1 of its SubjectPublicKeyInfo DER.
std::vector<uint8_t> keyIdOf(const chipcore::core::IntBuffer<uint8_t>& spki);

}  // namespace corvex::pkcs11
