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

}  // namespace chipcore::iso7816
