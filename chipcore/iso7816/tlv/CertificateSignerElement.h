// The certificate-signer data object 53 { 70 X.509 certificate, 71 ..., 7F21 intermediate CVC }.
// Only ever decoded.
#pragma once

#include <memory>

#include "chipcore/iso7816/tlv/DataElement.h"

namespace chipcore::iso7816 {

class CertificateSignerElement : public DataElement {
    using Bytes = core::IntBuffer<uint8_t>;

public:
    CertificateSignerElement(Bytes&& x509, Bytes&& cvc)
        : x509Certificate(std::make_unique<Bytes>(std::move(x509))),
          intermediateCvc(std::make_unique<Bytes>(std::move(cvc))) {}
    explicit CertificateSignerElement(Bytes&& x509)
        : x509Certificate(std::make_unique<Bytes>(std::move(x509))) {}

    // Null when no certificate 70 was collected; data objects after the certificate that the
    // template does not know (an error-detection code) do not lose it.
    static std::unique_ptr<CertificateSignerElement> fromEncoded(Bytes&& encoded);

    std::unique_ptr<Bytes> getX509Certificate() const { return copyOf(x509Certificate); }
    std::unique_ptr<Bytes> getIntermediateCvc() const { return copyOf(intermediateCvc); }

    std::size_t encodedSize() const override { return 0; }
    std::size_t encoded(unsigned char*) const override { return 0; }
    using DataElement::encoded;

private:
    static std::unique_ptr<Bytes> copyOf(const std::unique_ptr<Bytes>& b) {
        return b ? std::make_unique<Bytes>(*b) : nullptr;
    }

    std::unique_ptr<Bytes> x509Certificate;
    std::unique_ptr<Bytes> intermediateCvc;
};

}  // namespace chipcore::iso7816
