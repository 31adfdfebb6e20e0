/*
 * Takes a 7F21 certificate apart into its fields in two passes. The first pass splits the outer
 * object into profile, issuer, subject, key template, role and signature; the second splits the
 * key template into the algorithm identifier and the public point. Both passes must succeed before
 * an object is built, so a certificate object made by fromEncoded has gone through both. The
 * fields are owned copies or moved values and do not refer to the input afterwards.
 */
#include "chipcore/card/piv/SMCardVerifiableCertificate.h"

#include <utility>

#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::piv {

namespace {

using iso7816::BerTag;

const BerTag kCertificateTag(0x7F21);
const BerTag kProfileTag(0x5F29);
const BerTag kIssuerTag(0x42);
const BerTag kSubjectTag(0x5F20);
const BerTag kPublicKeyTag(0x7F49);
const BerTag kRoleTag(0x5F4C);
const BerTag kSignatureTag(0x5F37);
const BerTag kAlgorithmTag(0x06);
const BerTag kPointTag(0x86);

// A one-byte field that may also come without a value (read as 0); longer values are refused.
std::unique_ptr<iso7816::DataElement> makeOptionalByte(const unsigned char* value, std::size_t length) {
    // Length 0 passes here on purpose and becomes an empty octet string, which takeByte later
    // reads as 0.
    if (length > 1) return nullptr;
    return iso7816::makeOctetString(value, length);
}

// Moves the value out of the builder; the empty default stands in when there is no such value.
SMCardVerifiableCertificate::Bytes takeBytes(iso7816::TemplateBuilder& t, const BerTag& tag) {
    return t.moveOctetStringValue(tag, SMCardVerifiableCertificate::Bytes());
}

uint8_t takeByte(iso7816::TemplateBuilder& t, const BerTag& tag) {
    const SMCardVerifiableCertificate::Bytes v = takeBytes(t, tag);
    // A field without a value and a field holding 00 both give 0, so the caller cannot tell them
    // apart.
    return v.size() == 1 ? v.ptr()[0] : 0;
}

}  // namespace

SMCardVerifiableCertificate::SMCardVerifiableCertificate(uint8_t profileIdentifier, Bytes issuerIdentificationNumber,
                                                         Bytes subjectIdentifier, Bytes algorithmIdentifier,
                                                         Bytes publicPoint, uint8_t roleIdentifier, Bytes signature)
    : m_profileIdentifier(profileIdentifier),
      m_issuerIdentificationNumber(std::move(issuerIdentificationNumber)),
      m_subjectIdentifier(std::move(subjectIdentifier)),
      m_roleIdentifier(roleIdentifier),
      m_signature(std::move(signature)),
      m_algorithmIdentifier(std::move(algorithmIdentifier)),
      m_publicPoint(std::move(publicPoint)) {}

std::unique_ptr<SMCardVerifiableCertificate> SMCardVerifiableCertificate::fromEncoded(const Bytes& encoded) {
    iso7816::TemplateBuilder t;
    t.topLevelTag(kCertificateTag)
        .mandatoryChild(kProfileTag, makeOptionalByte)
        .mandatoryChild(kIssuerTag, iso7816::makeOctetString)
        .mandatoryChild(kSubjectTag, iso7816::makeOctetString)
        .mandatoryChild(kPublicKeyTag, iso7816::makeOctetString)
        .mandatoryChild(kRoleTag, makeOptionalByte)
        .mandatoryChild(kSignatureTag, iso7816::makeOctetString);
    if (!t.acceptEncoded(encoded.ptr(), encoded.size())) return nullptr;
    const uint8_t profile = takeByte(t, kProfileTag);
    Bytes issuer = takeBytes(t, kIssuerTag);
    Bytes subject = takeBytes(t, kSubjectTag);
    const Bytes publicKey = takeBytes(t, kPublicKeyTag);
    const uint8_t role = takeByte(t, kRoleTag);
    Bytes signature = takeBytes(t, kSignatureTag);
    // An empty template could not hold the two mandatory children, so it is refused before it is
    // wrapped again.
    if (publicKey.size() == 0) return nullptr;

    // The key template again as a whole object, then its two children.
    const Bytes wrapped = iso7816::ImplicitOctetString(kPublicKeyTag, publicKey.ptr(), publicKey.size()).encoded();
    // The first builder hands out the value of 7F49 without its tag and length, while this one
    // matches a top-level tag; hence the value is wrapped before it is parsed again.
    iso7816::TemplateBuilder k;
    k.topLevelTag(kPublicKeyTag)
        .mandatoryChild(kAlgorithmTag, iso7816::makeOctetString)
        .mandatoryChild(kPointTag, iso7816::makeOctetString);
    if (!k.acceptEncoded(wrapped.ptr(), wrapped.size())) return nullptr;
    Bytes algorithm = takeBytes(k, kAlgorithmTag);
    Bytes point = takeBytes(k, kPointTag);
    return std::make_unique<SMCardVerifiableCertificate>(profile, std::move(issuer), std::move(subject),
                                                         std::move(algorithm), std::move(point), role,
                                                         std::move(signature));
}

}  // namespace chipcore::piv
