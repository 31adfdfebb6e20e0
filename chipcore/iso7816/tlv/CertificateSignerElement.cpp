#include "chipcore/iso7816/tlv/CertificateSignerElement.h"

#include "chipcore/iso7816/tlv/InterindustryTag.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::iso7816 {

std::unique_ptr<CertificateSignerElement> CertificateSignerElement::fromEncoded(Bytes&& encoded) {
    const BerTag certificateTag(0x70);
    const BerTag cvcTag(0x7F21);
    TemplateBuilder t;
    t.topLevelTag(InterindustryTag::discretionaryDataTag)
        .mandatoryChild(certificateTag, makeOctetString)
        .mandatoryChild(BerTag(0x71), makeByteElement)
        .optionnalChild(cvcTag, makeOctetString);
    t.acceptEncoded(encoded.ptr(), encoded.size());  // what was collected before a stop counts
    Bytes input(std::move(encoded));
    std::unique_ptr<OctetString> certificate = t.moveOctetStringElement(certificateTag);
    if (!certificate) return nullptr;
    std::unique_ptr<OctetString> cvc = t.moveOctetStringElement(cvcTag);
    Bytes x509(std::move(static_cast<Bytes&>(*certificate)));
    if (!cvc) return std::make_unique<CertificateSignerElement>(std::move(x509));
    return std::make_unique<CertificateSignerElement>(std::move(x509), std::move(static_cast<Bytes&>(*cvc)));
}

}  // namespace chipcore::iso7816
