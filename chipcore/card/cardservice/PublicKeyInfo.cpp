#include "chipcore/card/cardservice/PublicKeyInfo.h"

#include "chipcore/asn1/Oid.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::card::keyinfo {

namespace {

Bytes der(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const iso7816::BerLength length(content.size());
    Bytes l(length.encodedSize());
    length.encoded(l.data());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// id-ecPublicKey (1.2.840.10045.2.1).
const Bytes kEcPublicKey = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};

}  // namespace

std::optional<crypto::NamedCurve> curveOf(const Bytes& ecParams) {
    const std::string text = asn1::Oid::create(ecParams)->toString();
    if (text.empty()) return std::nullopt;
    return crypto::CurveDB::lookup(text);
}

Bytes rsa(const Bytes& modulus, const Bytes& exponent) {
    if (modulus.empty() || exponent.empty()) return {};
    auto key = crypto::RSAPublicKey::create(core::IntBuffer<uint8_t>(modulus), core::IntBuffer<uint8_t>(exponent));
    if (!key) return {};
    return key->exportPublicKey().data();
}

Bytes ec(const Bytes& ecParams, const Bytes& point) {
    if (point.empty() || !curveOf(ecParams)) return {};
    Bytes algorithm = kEcPublicKey;
    algorithm.insert(algorithm.end(), ecParams.begin(), ecParams.end());
    Bytes bits{0x00};
    bits.insert(bits.end(), point.begin(), point.end());
    Bytes content = der(0x30, algorithm);
    const Bytes key = der(0x03, bits);
    content.insert(content.end(), key.begin(), key.end());
    return der(0x30, content);
}

Bytes ecFromPrivate(const crypto::NamedCurve& curve, const core::IntBuffer<uint8_t>& value) {
    if (value.empty()) return {};
    auto key = crypto::ECKey::create(curve, value);
    if (!key || key->empty()) return {};
    return key->exportPublicKey().data();
}

Bytes identifier(const Bytes& subjectPublicKeyInfo) {
    if (subjectPublicKeyInfo.empty()) return {};
    return crypto::Hash::SHA1(subjectPublicKeyInfo);
}

}  // namespace chipcore::card::keyinfo
