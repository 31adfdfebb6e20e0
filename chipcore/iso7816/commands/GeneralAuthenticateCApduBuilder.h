// Builder of GeneralAuthenticateCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/GeneralAuthenticateCApdu.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"

namespace chipcore::iso7816 {

class GeneralAuthenticateCApduBuilder {
    using Bytes = core::IntBuffer<uint8_t>;

public:
    GeneralAuthenticateCApduBuilder& oddIns(bool odd) {
        m_odd = odd;
        return *this;
    }
    GeneralAuthenticateCApduBuilder& commandChaining(bool chaining) {
        m_chaining = chaining;
        return *this;
    }
    GeneralAuthenticateCApduBuilder& algorithmReference(const AlgorithmReference& a) {
        m_alg = a;
        return *this;
    }
    GeneralAuthenticateCApduBuilder& referenceDataQualifier(const ReferenceDataQualifier& q) {
        m_rdq = q;
        return *this;
    }
    // The data field as given, in place of the template.
    GeneralAuthenticateCApduBuilder& cdata(Bytes&& b) {
        m_data = std::make_unique<Bytes>(std::move(b));
        return *this;
    }
    GeneralAuthenticateCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }

    // Template children (81 00, 82 00, 85 00, 85 x, 82 x, 81 x + 82 00, 81 x, 80 x, 83 x).
    GeneralAuthenticateCApduBuilder& challengeRequest() { return with(m_template.challengeRequest()); }
    GeneralAuthenticateCApduBuilder& responseRequest() { return with(m_template.responseRequest()); }
    GeneralAuthenticateCApduBuilder& exponentialRequest() { return with(m_template.exponentialRequest()); }
    GeneralAuthenticateCApduBuilder& exponential(const uint8_t* p, std::size_t n) {
        return with(m_template.exponential(p, n));
    }
    GeneralAuthenticateCApduBuilder& exponential(Bytes&& b) {
        return with(m_template.exponential(std::move(b)));
    }
    GeneralAuthenticateCApduBuilder& externalAuthenticationResponse(const uint8_t* p, std::size_t n) {
        return with(m_template.response(p, n));
    }
    GeneralAuthenticateCApduBuilder& externalAuthenticationResponse(Bytes&& b) {
        return with(m_template.response(std::move(b)));
    }
    GeneralAuthenticateCApduBuilder& internalAuthenticationRequest(const uint8_t* p, std::size_t n) {
        return with(m_template.challenge(p, n).responseRequest());
    }
    GeneralAuthenticateCApduBuilder& internalAuthenticationRequest(Bytes&& b) {
        return with(m_template.challenge(std::move(b)).responseRequest());
    }
    // The card answers with the agreed secret, so the response is kept out of traces.
    GeneralAuthenticateCApduBuilder& keyEstablishmentRequest(Bytes&& b) {
        m_hideResponse = true;
        return with(m_template.responseRequest().challenge(std::move(b)));
    }
    GeneralAuthenticateCApduBuilder& mappingData(const uint8_t* p, std::size_t n) {
        return with(m_template.challenge(p, n));
    }
    GeneralAuthenticateCApduBuilder& mappingData(Bytes&& b) {
        return with(m_template.challenge(std::move(b)));
    }
    GeneralAuthenticateCApduBuilder& ephemeralPublicKey(const uint8_t* p, std::size_t n) {
        return with(m_template.witness(p, n));
    }
    GeneralAuthenticateCApduBuilder& ephemeralPublicKey(Bytes&& b) {
        return with(m_template.witness(std::move(b)));
    }
    GeneralAuthenticateCApduBuilder& terminalEphemeralPublicKey(const uint8_t* p, std::size_t n) {
        return with(m_template.referenceSecretKey(p, n));
    }
    GeneralAuthenticateCApduBuilder& terminalEphemeralPublicKey(Bytes&& b) {
        return with(m_template.referenceSecretKey(std::move(b)));
    }

    // The explicit data, else the template, else no data; the data moves into the command, so a
    // second build sends none. Null when a template child was given twice.
    std::unique_ptr<GeneralAuthenticateCApdu> build();

private:
    GeneralAuthenticateCApduBuilder& with(DynamicAuthenticationTemplateBuilder&) { return *this; }

    bool m_odd = false;
    bool m_chaining = false;
    AlgorithmReference m_alg{0};
    ReferenceDataQualifier m_rdq{0};
    DynamicAuthenticationTemplateBuilder m_template;
    std::unique_ptr<Bytes> m_data;
    std::size_t m_ne = 0;
    bool m_hideResponse = false;
};

}  // namespace chipcore::iso7816
