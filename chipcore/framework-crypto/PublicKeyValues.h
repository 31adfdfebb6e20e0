// The values of a public key as the token and the card profiles ask for them, decoded once per
// process from its SubjectPublicKeyInfo (or built once from its parts) and shared: later asks for
// the same bytes take what the first decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/framework-crypto/NamedCurve.h"

namespace chipcore::crypto {

struct PublicKeyValues {
    enum class Type { None, Rsa, Ec };
    Type type = Type::None;
    // SubjectPublicKeyInfo DER as OpenSSL encodes the key.
    std::vector<uint8_t> info;
    // RSA: modulus and public exponent without leading zeros; bits of the modulus.
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> exponent;
    // EC: the curve database's name of the curve, the uncompressed point; bits of the order.
    std::string curveName;
    std::vector<uint8_t> point;
    int bits = 0;

    bool rsa() const { return type == Type::Rsa; }
    bool ec() const { return type == Type::Ec; }

    // The key of a SubjectPublicKeyInfo; type None when the bytes are no RSA or EC key.
    static std::shared_ptr<const PublicKeyValues> ofInfo(const std::vector<uint8_t>& info);
    // The RSA key of modulus and exponent; type None when they make no key.
    static std::shared_ptr<const PublicKeyValues> ofRsa(const std::vector<uint8_t>& modulus,
                                                         const std::vector<uint8_t>& exponent);
    // The EC key of a point (uncompressed or compressed encoding) on a curve of the database;
    // type None when the point is not on it.
    static std::shared_ptr<const PublicKeyValues> ofEc(const NamedCurve& curve, const std::vector<uint8_t>& point);
};

}  // namespace chipcore::crypto
