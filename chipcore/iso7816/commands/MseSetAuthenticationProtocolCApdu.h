// MSE SET AT for an authentication protocol (22 81 A4): 80 01 algorithm, 83 01 key reference.
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"

namespace chipcore::iso7816 {

class MseSetAuthenticationProtocolCApdu : public ClaInsCApdu {
public:
    MseSetAuthenticationProtocolCApdu(const AlgorithmReference& alg, const ReferenceDataQualifier& key)
        : ClaInsCApdu(0x00, 0x22), m_alg(alg), m_key(key) {}

    uint8_t getP1() const override { return 0x81; }
    uint8_t getP2() const override { return 0xA4; }
    std::size_t getNc() const override { return 6; }
    std::size_t getCData(uint8_t* out) const override {
        const uint8_t d[6] = {0x80, 0x01, m_alg, 0x83, 0x01, m_key};
        for (int i = 0; i < 6; ++i) out[i] = d[i];
        return 6;
    }

private:
    AlgorithmReference m_alg;
    ReferenceDataQualifier m_key;
};

}  // namespace chipcore::iso7816
