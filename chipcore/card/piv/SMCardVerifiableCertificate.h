// The secure-messaging card-verifiable certificate 7F21 a PIV card presents during key
// establishment: its fields as the card sent them, the signature not verified here.
#pragma once

#include <cstdint>
#include <memory>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::piv {

class SMCardVerifiableCertificate : public iso7816::DataElement {
public:
    using Bytes = core::IntBuffer<uint8_t>;

    // The whole certificate from its 7F21 tag; null when it is not well formed.
    static std::unique_ptr<SMCardVerifiableCertificate> fromEncoded(const Bytes& encoded);

    SMCardVerifiableCertificate(uint8_t profileIdentifier, Bytes issuerIdentificationNumber,
                                Bytes subjectIdentifier, Bytes algorithmIdentifier, Bytes publicPoint,
                                uint8_t roleIdentifier, Bytes signature);

    uint8_t profileIdentifier() const { return m_profileIdentifier; }
    const Bytes& issuerIdentificationNumber() const { return m_issuerIdentificationNumber; }
    const Bytes& subjectIdentifier() const { return m_subjectIdentifier; }
    uint8_t roleIdentifier() const { return m_roleIdentifier; }
    const Bytes& signature() const { return m_signature; }
    // Content octets of the public-key algorithm's object identifier.
    const Bytes& algorithmIdentifier() const { return m_algorithmIdentifier; }
    const Bytes& publicPoint() const { return m_publicPoint; }

    // Read-only element: never encoded.
    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(unsigned char*) const override { return 0; }
    using DataElement::encoded;

private:
    uint8_t m_profileIdentifier;
    Bytes m_issuerIdentificationNumber;
    Bytes m_subjectIdentifier;
    uint8_t m_roleIdentifier;
    Bytes m_signature;
    Bytes m_algorithmIdentifier;
    Bytes m_publicPoint;
};

}  // namespace chipcore::piv
