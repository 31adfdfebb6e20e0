// RESET RETRY COUNTER (2C, odd 2D): resetting code and/or new reference data. The data never
// appears in traces.
#pragma once

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"
#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::iso7816 {

class ResetRetryCounterCApdu : public BasicSecurityHandlingCApdu {
public:
    enum CommandQualifier {
        ResettingCodeAndNewData = 0x00,
        ResettingCodeOnly = 0x01,
        NewDataOnly = 0x02,
        NoData = 0x03
    };

    ResetRetryCounterCApdu(CommandQualifier q, const ReferenceDataQualifier& p2, const uint8_t* data,
                           std::size_t n, bool oddIns)
        : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x2D : 0x2C, static_cast<uint8_t>(q), p2),
          m_data(data, n) {
        hideCommandData = true;
    }
    ResetRetryCounterCApdu(CommandQualifier q, const ReferenceDataQualifier& p2,
                           core::IntBuffer<uint8_t>&& data, bool oddIns)
        : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x2D : 0x2C, static_cast<uint8_t>(q), p2),
          m_data(std::move(data)) {
        hideCommandData = true;
    }
    ResetRetryCounterCApdu(const ReferenceDataQualifier& p2, bool oddIns)
        : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x2D : 0x2C, NoData, p2) {
        hideCommandData = true;
    }

    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

private:
    OctetString m_data;
};

}  // namespace chipcore::iso7816
