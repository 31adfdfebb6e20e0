// Dynamic authentication template 7C: up to eleven optional primitive children, written in a fixed
// order.
#pragma once

#include <array>

#include "chipcore/iso7816/tlv/DataObject.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class DynamicAuthenticationTemplate : public DataObject {
public:
    // Children in the order of encoding.
    enum Child {
        Witness,
        Challenge,
        Response,
        CommittedChallenge,
        AuthenticationCode,
        Exponential,
        Token,
        AuxiliaryAuthenticated,
        EphemeralPublicKey,
        CertificateHolderAuthorizationTemplate,
        CertificateExtensions,
        ChildCount
    };
    using Fields = std::array<std::unique_ptr<OctetString>, ChildCount>;

    static inline const BerTag templateTag{0x7C};
    static inline const BerTag witnessTag{0x80};
    static inline const BerTag challengeTag{0x81};
    static inline const BerTag responseTag{0x82};
    static inline const BerTag committedChallengeTag{0x83};
    static inline const BerTag authenticationCodeTag{0x84};
    static inline const BerTag exponentialTag{0x85};
    static inline const BerTag tokenTag{0x86};
    static inline const BerTag auxiliaryAuthenticatedTag{0x67};
    static inline const BerTag ephemeralPublicKeyTag{0x91};
    static inline const BerTag certificateHolderAuthorizationTemplateTag{0x7F4C};
    static inline const BerTag certificateExtensionsTag{0x65};

    // The tag of a child.
    static const BerTag& childTag(Child c);
    // The child carried under a tag; ChildCount for a tag that is not a child.
    static Child childOf(const BerTag& tag);

    DynamicAuthenticationTemplate(
        std::unique_ptr<OctetString>&& witness, std::unique_ptr<OctetString>&& challenge,
        std::unique_ptr<OctetString>&& response, std::unique_ptr<OctetString>&& committedChallenge,
        std::unique_ptr<OctetString>&& authenticationCode, std::unique_ptr<OctetString>&& exponential,
        std::unique_ptr<OctetString>&& token, std::unique_ptr<OctetString>&& auxiliaryAuthenticated,
        std::unique_ptr<OctetString>&& ephemeralPublicKey,
        std::unique_ptr<OctetString>&& certificateHolderAuthorization,
        std::unique_ptr<OctetString>&& certificateExtensions);
    explicit DynamicAuthenticationTemplate(Fields&& fields);
    DynamicAuthenticationTemplate(const DynamicAuthenticationTemplate& o);
    DynamicAuthenticationTemplate& operator=(const DynamicAuthenticationTemplate& o);

    static std::unique_ptr<DynamicAuthenticationTemplate> fromEncoded(const unsigned char* p, std::size_t n);
    static std::unique_ptr<DynamicAuthenticationTemplate> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        return fromEncoded(b.ptr(), b.size());
    }

    // Copies of the children; null (or an empty buffer) when absent.
    std::unique_ptr<OctetString> get(Child c) const;
    std::unique_ptr<OctetString> getWitness() const { return get(Witness); }
    std::unique_ptr<OctetString> getCryptographicMechanismReference() const { return get(Witness); }
    std::unique_ptr<OctetString> getChallenge() const { return get(Challenge); }
    std::unique_ptr<OctetString> getResponse() const { return get(Response); }
    core::IntBuffer<uint8_t> getResponse(bool) const { return bytes(Response); }
    std::unique_ptr<OctetString> getCommittedChallenge() const { return get(CommittedChallenge); }
    std::unique_ptr<OctetString> getReferenceSecretKey() const { return get(CommittedChallenge); }
    std::unique_ptr<OctetString> getAuthenticationCode() const { return get(AuthenticationCode); }
    core::IntBuffer<uint8_t> getAuthenticationCode(bool) const { return bytes(AuthenticationCode); }
    std::unique_ptr<OctetString> getReferenceKey() const { return get(AuthenticationCode); }
    std::unique_ptr<OctetString> getExponential() const { return get(Exponential); }
    std::unique_ptr<OctetString> getToken() const { return get(Token); }
    core::IntBuffer<uint8_t> getToken(bool) const { return bytes(Token); }
    std::unique_ptr<OctetString> getAuxiliaryAuthenticatedData() const { return get(AuxiliaryAuthenticated); }
    std::unique_ptr<OctetString> getEphemeralPublicKeyData() const { return get(EphemeralPublicKey); }
    std::unique_ptr<OctetString> getCertificateHolderAuthorizationTemplateData() const {
        return get(CertificateHolderAuthorizationTemplate);
    }
    std::unique_ptr<OctetString> getCertificateExtensionsData() const { return get(CertificateExtensions); }

    bool isChallenge() const { return filled(Challenge); }
    bool isChallengeRequest() const { return requested(Challenge); }
    bool isResponse() const { return filled(Response); }
    bool isResponseRequest() const { return requested(Response); }
    // The request form: present and empty.
    bool isAuthenticationCode() const { return requested(AuthenticationCode); }

    std::size_t encodedValueSize() const override;
    std::size_t encodedValue(unsigned char* out) const override;

private:
    core::IntBuffer<uint8_t> bytes(Child c) const;
    bool filled(Child c) const { return m_fields[c] && !m_fields[c]->empty(); }
    bool requested(Child c) const { return m_fields[c] && m_fields[c]->empty(); }

    Fields m_fields;
};

}  // namespace chipcore::iso7816
