// MANAGE SECURITY ENVIRONMENT SET (22) with a control reference template: 80 algorithm reference
// (one byte, or four for a long reference of 255 or more) and 84 key reference.
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/commands/AlgorithmLongReference.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"

namespace chipcore::iso7816 {

class MseSetCApdu : public ClaInsCApdu {
public:
    MseSetCApdu(const AlgorithmReference& alg, const AlgorithmLongReference& longAlg,
                const ReferenceDataQualifier& key, uint8_t p1, uint8_t p2)
        : ClaInsCApdu(0x00, 0x22), m_alg(alg), m_longAlg(longAlg), m_key(key), m_p1(p1), m_p2(p2) {}

    uint8_t getP1() const override { return m_p1; }
    uint8_t getP2() const override { return m_p2; }
    std::size_t getNc() const override;
    std::size_t getCData(uint8_t* out) const override;

private:
    bool longInUse() const {
        return static_cast<unsigned int>(m_longAlg) != 0 && static_cast<uint8_t>(m_alg) == 0;
    }

    AlgorithmReference m_alg;
    AlgorithmLongReference m_longAlg;
    ReferenceDataQualifier m_key;
    uint8_t m_p1;
    uint8_t m_p2;
};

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
