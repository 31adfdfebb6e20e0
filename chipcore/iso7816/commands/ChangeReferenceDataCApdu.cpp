#include "chipcore/iso7816/commands/ChangeReferenceDataCApdu.h"

#include <cstring>

namespace chipcore::iso7816 {

ChangeReferenceDataCApdu::ChangeReferenceDataCApdu(bool oddIns, CommandQualifier q,
                                                   const ReferenceDataQualifier& p2,
                                                   core::IntBuffer<uint8_t>&& data)
    : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x25 : 0x24, static_cast<uint8_t>(q), p2),
      m_data(std::move(data)) {
    hideCommandData = true;
}

ChangeReferenceDataCApdu::ChangeReferenceDataCApdu(bool oddIns, const ReferenceDataQualifier& p2,
                                                   const uint8_t* newData, std::size_t n)
    : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x25 : 0x24, NewDataOnly, p2), m_data(newData, n) {
    hideCommandData = true;
}

ChangeReferenceDataCApdu::ChangeReferenceDataCApdu(bool oddIns, const ReferenceDataQualifier& p2,
                                                   const uint8_t* oldData, std::size_t oldLength,
                                                   const uint8_t* newData, std::size_t newLength)
    : BasicSecurityHandlingCApdu(0x00, oddIns ? 0x25 : 0x24, VerificationAndNewData, p2) {
    hideCommandData = true;
    m_data.resize(oldLength + newLength);
    if (oldLength) std::memcpy(m_data.ptr(), oldData, oldLength);
    if (newLength) std::memcpy(m_data.ptr() + oldLength, newData, newLength);
}

}  // namespace chipcore::iso7816
