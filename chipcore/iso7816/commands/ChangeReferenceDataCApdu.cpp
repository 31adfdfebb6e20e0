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

ChangeReferenceDataCApduBuilder& ChangeReferenceDataCApduBuilder::verificationData(const uint8_t* p,
                                                                                   std::size_t n) {
    m_verificationData = std::make_unique<OctetString>(p, n);
    m_qualifier = ChangeReferenceDataCApdu::VerificationAndNewData;
    return *this;
}

ChangeReferenceDataCApduBuilder& ChangeReferenceDataCApduBuilder::verificationData(
    core::IntBuffer<uint8_t>&& b) {
    m_verificationData = std::make_unique<OctetString>(std::move(b));
    m_qualifier = ChangeReferenceDataCApdu::VerificationAndNewData;
    return *this;
}

ChangeReferenceDataCApduBuilder& ChangeReferenceDataCApduBuilder::newData(const uint8_t* p, std::size_t n) {
    m_newData = std::make_unique<OctetString>(p, n);
    return *this;
}

ChangeReferenceDataCApduBuilder& ChangeReferenceDataCApduBuilder::newData(core::IntBuffer<uint8_t>&& b) {
    m_newData = std::make_unique<OctetString>(std::move(b));
    return *this;
}

std::unique_ptr<ChangeReferenceDataCApdu> ChangeReferenceDataCApduBuilder::build() const {
    if (!m_newData) return nullptr;
    const std::size_t old = m_verificationData ? m_verificationData->size() : 0;
    core::IntBuffer<uint8_t> data(old + m_newData->size());
    if (old) std::memcpy(data.ptr(), m_verificationData->ptr(), old);
    if (!m_newData->empty()) std::memcpy(data.ptr() + old, m_newData->ptr(), m_newData->size());
    return std::make_unique<ChangeReferenceDataCApdu>(m_odd, m_qualifier, m_rdq, std::move(data));
}

}  // namespace chipcore::iso7816
