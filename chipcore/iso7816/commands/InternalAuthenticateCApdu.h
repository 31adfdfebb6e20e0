// INTERNAL AUTHENTICATE (88).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

namespace chipcore::iso7816 {

class InternalAuthenticateCApdu : public BasicSecurityHandlingCApdu {
public:
    // Ne is stored unchanged.
    InternalAuthenticateCApdu(const AlgorithmReference& p1, const ReferenceDataQualifier& p2,
                              core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : BasicSecurityHandlingCApdu(0x00, 0x88, p1, p2), m_data(std::move(data)), m_ne(ne) {}

    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

private:
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
