// VERIFY (20, odd 21): PIN bytes, a biometric template or nothing (retry counter, or the reset of the
// verification status with P1 FF). The data never appears in traces.
#pragma once

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class VerifyCApdu : public BasicSecurityHandlingCApdu {
public:
    // The data field is the encoding of data, taken once here.
    VerifyCApdu(bool oddIns, const AlgorithmReference& p1, const ReferenceDataQualifier& p2,
                const DataElement& data)
        : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x21 : 0x20, p1, p2), m_data(data.encoded()) {
        hideCommandData = true;
    }

    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

private:
    OctetString m_data;
};

}  // namespace chipcore::iso7816
