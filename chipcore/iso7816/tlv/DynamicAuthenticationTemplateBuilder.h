// Assembles a dynamic authentication template from setters, or decodes one; a child given twice or a
// setter after locking makes the builder refuse.
#pragma once

#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplate.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::iso7816 {

class DynamicAuthenticationTemplateBuilder : public TemplateBuilder {
    using Dat = DynamicAuthenticationTemplate;
    using Bytes = core::IntBuffer<uint8_t>;

public:
    DynamicAuthenticationTemplateBuilder();

    DynamicAuthenticationTemplateBuilder& witnessRequest() { return setOrFail(field(Dat::Witness)); }
    DynamicAuthenticationTemplateBuilder& witness(Bytes&& b) {
        return setOrFail(field(Dat::Witness), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& witness(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::Witness), p, n);
    }
    DynamicAuthenticationTemplateBuilder& cryptographicMechanismReference(Bytes&& b) {
        return witness(std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& cryptographicMechanismReference(const unsigned char* p,
                                                                          std::size_t n) {
        return witness(p, n);
    }
    DynamicAuthenticationTemplateBuilder& challengeRequest() { return setOrFail(field(Dat::Challenge)); }
    DynamicAuthenticationTemplateBuilder& challenge(Bytes&& b) {
        return setOrFail(field(Dat::Challenge), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& challenge(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::Challenge), p, n);
    }
    DynamicAuthenticationTemplateBuilder& responseRequest() { return setOrFail(field(Dat::Response)); }
    DynamicAuthenticationTemplateBuilder& response(Bytes&& b) {
        return setOrFail(field(Dat::Response), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& response(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::Response), p, n);
    }
    DynamicAuthenticationTemplateBuilder& referenceSecretKey(Bytes&& b) {
        return setOrFail(field(Dat::CommittedChallenge), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& referenceSecretKey(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::CommittedChallenge), p, n);
    }
    DynamicAuthenticationTemplateBuilder& referenceKey(Bytes&& b) {
        return setOrFail(field(Dat::AuthenticationCode), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& referenceKey(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::AuthenticationCode), p, n);
    }
    DynamicAuthenticationTemplateBuilder& exponentialRequest() { return setOrFail(field(Dat::Exponential)); }
    DynamicAuthenticationTemplateBuilder& exponential(Bytes&& b) {
        return setOrFail(field(Dat::Exponential), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& exponential(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::Exponential), p, n);
    }
    DynamicAuthenticationTemplateBuilder& token(Bytes&& b) {
        return setOrFail(field(Dat::Token), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& token(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::Token), p, n);
    }
    DynamicAuthenticationTemplateBuilder& auxiliaryAuthenticated(Bytes&& b) {
        return setOrFail(field(Dat::AuxiliaryAuthenticated), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& auxiliaryAuthenticated(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::AuxiliaryAuthenticated), p, n);
    }
    DynamicAuthenticationTemplateBuilder& terminalEphemeralPublicKey(Bytes&& b) {
        return setOrFail(field(Dat::EphemeralPublicKey), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& terminalEphemeralPublicKey(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::EphemeralPublicKey), p, n);
    }
    DynamicAuthenticationTemplateBuilder& certificateHolderAuthorization(Bytes&& b) {
        return setOrFail(field(Dat::CertificateHolderAuthorizationTemplate), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& certificateHolderAuthorization(const unsigned char* p,
                                                                         std::size_t n) {
        return setOrFail(field(Dat::CertificateHolderAuthorizationTemplate), p, n);
    }
    DynamicAuthenticationTemplateBuilder& certificateExtensions(Bytes&& b) {
        return setOrFail(field(Dat::CertificateExtensions), std::move(b));
    }
    DynamicAuthenticationTemplateBuilder& certificateExtensions(const unsigned char* p, std::size_t n) {
        return setOrFail(field(Dat::CertificateExtensions), p, n);
    }

    // Decodes a whole template (7C included) and locks the builder.
    DynamicAuthenticationTemplateBuilder& encoded(const unsigned char* p, std::size_t n);
    // Locks the builder; a template taking over every field when the builder is valid, else null.
    std::unique_ptr<DynamicAuthenticationTemplate> build();
    bool hasValue() const;
    bool isValid() const { return m_valid; }

    bool appendDataObject(const BerTag& tag, std::unique_ptr<DataElement>&& element) override;

    DynamicAuthenticationTemplateBuilder& setOrFail(std::unique_ptr<OctetString>& f);
    DynamicAuthenticationTemplateBuilder& setOrFail(std::unique_ptr<OctetString>& f, Bytes&& b);
    DynamicAuthenticationTemplateBuilder& setOrFail(std::unique_ptr<OctetString>& f, const unsigned char* p,
                                                    std::size_t n);

private:
    std::unique_ptr<OctetString>& field(Dat::Child c) { return m_fields[c]; }
    bool refused(const std::unique_ptr<OctetString>& f);

    bool m_valid = true;
    bool m_locked = false;
    Dat::Fields m_fields;
};

}  // namespace chipcore::iso7816
