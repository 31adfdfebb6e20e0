// The public-key data object 7F49 of a PIV card (81 modulus and 82 exponent, or 86 point) and
// its conversion into RSA and elliptic-curve public keys.
#pragma once

#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::piv {

class PublicKeyElement : public iso7816::DataElement {
public:
    using Bytes = core::IntBuffer<uint8_t>;

    // An RSA element (81 and 82 without 86) or an elliptic-curve one (86 alone); null for
    // anything else. The data hold the object alone.
    static std::unique_ptr<PublicKeyElement> fromEncoded(Bytes&& encoded);

    PublicKeyElement(Bytes&& modulus, Bytes&& exponent);
    explicit PublicKeyElement(Bytes&& point);
    ~PublicKeyElement() override;

    bool isRsaPublicKey() const { return m_modulus && m_exponent; }
    bool isEccPublicKey() const { return m_point != nullptr; }
    // Null when a part is missing or the key cannot be made.
    std::unique_ptr<crypto::RSAPublicKey> asRsaPublicKey() const;
    // Null unless the point is an uncompressed point on P-224, P-256, P-384 or P-521 of exactly
    // that curve's length.
    std::unique_ptr<crypto::ECPublicKey> asEccPublicKey() const;

    const Bytes* modulus() const { return m_modulus.get(); }
    const Bytes* exponent() const { return m_exponent.get(); }
    const Bytes* point() const { return m_point.get(); }

    // Read-only element: never encoded.
    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(unsigned char*) const override { return 0; }
    using DataElement::encoded;

private:
    std::unique_ptr<Bytes> m_modulus;
    std::unique_ptr<Bytes> m_exponent;
    std::unique_ptr<Bytes> m_point;
};

}  // namespace chipcore::piv
