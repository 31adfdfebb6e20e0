// EXTERNAL AUTHENTICATE (82).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

namespace chipcore::iso7816 {

class ExternalAuthenticateCApdu : public BasicSecurityHandlingCApdu {
public:
    explicit ExternalAuthenticateCApdu(core::IntBuffer<uint8_t>&& data)
        : BasicSecurityHandlingCApdu(0x00, 0x82, AlgorithmReference(0), ReferenceDataQualifier(0)),
          m_data(std::move(data)) {}
    ExternalAuthenticateCApdu(core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : ExternalAuthenticateCApdu(ReferenceDataQualifier(0), std::move(data), ne) {}
    ExternalAuthenticateCApdu(const ReferenceDataQualifier& p2, core::IntBuffer<uint8_t>&& data,
                              std::size_t ne)
        : BasicSecurityHandlingCApdu(0x00, 0x82, AlgorithmReference(0), p2),
          m_data(std::move(data)),
          m_ne(checkedNe(ne)) {}

    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

private:
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne = 0;
};

}  // namespace chipcore::iso7816
