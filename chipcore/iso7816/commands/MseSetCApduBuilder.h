// Builder of MseSetCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetCApdu.h"

namespace chipcore::iso7816 {

class MseSetCApduBuilder {
public:
    // P1 values and control reference template tags.
    static constexpr uint8_t kSetForComputation = 0x41;
    static constexpr uint8_t kSetForVerification = 0x81;
    static constexpr uint8_t kSetForBoth = 0xC1;
    static constexpr uint8_t kAuthenticationTemplate = 0xA4;
    static constexpr uint8_t kKeyAgreementTemplate = 0xA6;
    static constexpr uint8_t kDigitalSignatureTemplate = 0xB6;
    static constexpr uint8_t kConfidentialityTemplate = 0xB8;

    virtual ~MseSetCApduBuilder() = default;

    // Stores k AND 9F.
    virtual MseSetCApduBuilder& referenceDataQualifier(uint8_t k) {
        m_key = ReferenceDataQualifier(k);
        return *this;
    }
    // The builder keeps its fields, so it builds the same command again.
    virtual std::unique_ptr<MseSetCApdu> build();

    MseSetCApduBuilder& algorithmReference(uint8_t a) {
        m_alg = AlgorithmReference(a);
        return *this;
    }
    MseSetCApduBuilder& algorithmLongReference(uint32_t a) {
        m_longAlg = AlgorithmLongReference(a);
        return *this;
    }
    // The control reference template tag.
    MseSetCApduBuilder& p2(uint8_t v) {
        m_p2 = v;
        return *this;
    }
    // P1 in the high byte.
    MseSetCApduBuilder& p1p2(uint16_t v) {
        m_p1 = static_cast<uint8_t>(v >> 8);
        m_p2 = static_cast<uint8_t>(v);
        return *this;
    }

protected:
    AlgorithmReference m_alg{0};
    AlgorithmLongReference m_longAlg{0};
    ReferenceDataQualifier m_key{0};
    uint8_t m_p2 = kDigitalSignatureTemplate;
    uint8_t m_p1 = kSetForComputation;
};

}  // namespace chipcore::iso7816
