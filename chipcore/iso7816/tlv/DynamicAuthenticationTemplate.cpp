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

DynamicAuthenticationTemplateBuilder::DynamicAuthenticationTemplateBuilder() {
    topLevelTag(Dat::templateTag);
    for (int c = 0; c < Dat::ChildCount; ++c)
        optionnalChild(Dat::childTag(static_cast<Dat::Child>(c)), makeOctetString);
}

bool DynamicAuthenticationTemplateBuilder::refused(const std::unique_ptr<OctetString>& f) {
    if (f || m_locked) {
        m_valid = false;
        return true;
    }
    return false;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f) {
    if (!refused(f)) f = std::make_unique<OctetString>();
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f, Bytes&& b) {
    if (!refused(f)) f = std::make_unique<OctetString>(std::move(b));
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::setOrFail(
    std::unique_ptr<OctetString>& f, const unsigned char* p, std::size_t n) {
    if (!refused(f)) f = std::make_unique<OctetString>(p, n);
    return *this;
}

DynamicAuthenticationTemplateBuilder& DynamicAuthenticationTemplateBuilder::encoded(const unsigned char* p,
                                                                                    std::size_t n) {
    m_valid = acceptEncoded(p, n);
    m_locked = true;
    return *this;
}

std::unique_ptr<DynamicAuthenticationTemplate> DynamicAuthenticationTemplateBuilder::build() {
    m_locked = true;
    if (!m_valid) return nullptr;
    return std::make_unique<DynamicAuthenticationTemplate>(std::move(m_fields));
}

bool DynamicAuthenticationTemplateBuilder::hasValue() const {
    for (const auto& f : m_fields) {
        if (f) return true;
    }
    return false;
}

bool DynamicAuthenticationTemplateBuilder::appendDataObject(const BerTag& tag,
                                                            std::unique_ptr<DataElement>&& element) {
    const Dat::Child c = Dat::childOf(tag);
    if (c == Dat::ChildCount) return false;
    OctetString* s = dynamic_cast<OctetString*>(element.get());
    if (s == nullptr) return false;
    element.release();
    m_fields[c].reset(s);
    return true;
}

}  // namespace chipcore::iso7816
