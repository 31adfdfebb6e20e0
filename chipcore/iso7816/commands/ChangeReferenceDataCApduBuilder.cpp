#include "chipcore/iso7816/commands/ChangeReferenceDataCApduBuilder.h"

#include <cstring>

namespace chipcore::iso7816 {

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
