// CHANGE REFERENCE DATA (24, odd 25): current and new reference data, or the new data alone. The
// data never appears in traces.
#pragma once

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class ChangeReferenceDataCApdu : public BasicSecurityHandlingCApdu {
public:
    enum CommandQualifier { VerificationAndNewData = 0x00, NewDataOnly = 0x01 };

    ChangeReferenceDataCApdu(bool oddIns, CommandQualifier q, const ReferenceDataQualifier& p2,
                             core::IntBuffer<uint8_t>&& data);
    ChangeReferenceDataCApdu(bool oddIns, const ReferenceDataQualifier& p2, const uint8_t* newData,
                             std::size_t n);
    ChangeReferenceDataCApdu(bool oddIns, const ReferenceDataQualifier& p2, const uint8_t* oldData,
                             std::size_t oldLength, const uint8_t* newData, std::size_t newLength);

    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

private:
    OctetString m_data;
};

}  // namespace chipcore::iso7816
