#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"

#include "chipcore/iso7816/tlv/BerLength.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"

namespace chipcore::iso7816 {

const BerTag& DynamicAuthenticationTemplate::childTag(Child c) {
    static const BerTag* const tags[ChildCount] = {&witnessTag,
                                                   &challengeTag,
                                                   &responseTag,
                                                   &committedChallengeTag,
                                                   &authenticationCodeTag,
                                                   &exponentialTag,
                                                   &tokenTag,
                                                   &auxiliaryAuthenticatedTag,
                                                   &ephemeralPublicKeyTag,
                                                   &certificateHolderAuthorizationTemplateTag,
                                                   &certificateExtensionsTag};
    return *tags[c];
}

DynamicAuthenticationTemplate::Child DynamicAuthenticationTemplate::childOf(const BerTag& tag) {
    for (int c = 0; c < ChildCount; ++c) {
        if (childTag(static_cast<Child>(c)) == tag) return static_cast<Child>(c);
    }
    return ChildCount;
}

DynamicAuthenticationTemplate::DynamicAuthenticationTemplate(
    std::unique_ptr<OctetString>&& witness, std::unique_ptr<OctetString>&& challenge,
    std::unique_ptr<OctetString>&& response, std::unique_ptr<OctetString>&& committedChallenge,
    std::unique_ptr<OctetString>&& authenticationCode, std::unique_ptr<OctetString>&& exponential,
    std::unique_ptr<OctetString>&& token, std::unique_ptr<OctetString>&& auxiliaryAuthenticated,
    std::unique_ptr<OctetString>&& ephemeralPublicKey,
    std::unique_ptr<OctetString>&& certificateHolderAuthorization,
    std::unique_ptr<OctetString>&& certificateExtensions)
    : DataObject(templateTag) {
    m_fields[Witness] = std::move(witness);
    m_fields[Challenge] = std::move(challenge);
    m_fields[Response] = std::move(response);
    m_fields[CommittedChallenge] = std::move(committedChallenge);
    m_fields[AuthenticationCode] = std::move(authenticationCode);
    m_fields[Exponential] = std::move(exponential);
    m_fields[Token] = std::move(token);
    m_fields[AuxiliaryAuthenticated] = std::move(auxiliaryAuthenticated);
    m_fields[EphemeralPublicKey] = std::move(ephemeralPublicKey);
    m_fields[CertificateHolderAuthorizationTemplate] = std::move(certificateHolderAuthorization);
    m_fields[CertificateExtensions] = std::move(certificateExtensions);
}

DynamicAuthenticationTemplate::DynamicAuthenticationTemplate(Fields&& fields)
    : DataObject(templateTag), m_fields(std::move(fields)) {}

DynamicAuthenticationTemplate::DynamicAuthenticationTemplate(const DynamicAuthenticationTemplate& o)
    : DataObject(templateTag) {
    for (int c = 0; c < ChildCount; ++c) m_fields[c] = o.get(static_cast<Child>(c));
}

DynamicAuthenticationTemplate& DynamicAuthenticationTemplate::operator=(
    const DynamicAuthenticationTemplate& o) {
    if (this == &o) return *this;
    for (int c = 0; c < ChildCount; ++c) m_fields[c] = o.get(static_cast<Child>(c));
    return *this;
}

std::unique_ptr<DynamicAuthenticationTemplate> DynamicAuthenticationTemplate::fromEncoded(
    const unsigned char* p, std::size_t n) {
    DynamicAuthenticationTemplateBuilder builder;
    return builder.encoded(p, n).build();
}

std::unique_ptr<OctetString> DynamicAuthenticationTemplate::get(Child c) const {
    if (!m_fields[c]) return nullptr;
    return std::make_unique<OctetString>(*m_fields[c]);
}

core::IntBuffer<uint8_t> DynamicAuthenticationTemplate::bytes(Child c) const {
    if (!m_fields[c]) return {};
    return core::IntBuffer<uint8_t>(*m_fields[c]);
}

std::size_t DynamicAuthenticationTemplate::encodedValueSize() const {
    std::size_t s = 0;
    for (int c = 0; c < ChildCount; ++c) {
        if (m_fields[c])
            s += DataObject::optionnalDataObjectSize(childTag(static_cast<Child>(c)), m_fields[c].get());
    }
    return s;
}

std::size_t DynamicAuthenticationTemplate::encodedValue(unsigned char* out) const {
    std::size_t n = 0;
    for (int c = 0; c < ChildCount; ++c) {
        const std::unique_ptr<OctetString>& f = m_fields[c];
        if (!f) continue;
        n += childTag(static_cast<Child>(c)).encoded(out + n);
        n += BerLength(f->size()).encoded(out + n);
        n += f->encoded(out + n);
    }
    return n;
}

}  // namespace chipcore::iso7816
