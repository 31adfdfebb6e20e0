// CREATE FILE (E0) with P1-P2, or with a file control parameter template (P1 = P2 = 00).
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class CreateFileCApdu : public ClaInsCApdu {
public:
    CreateFileCApdu(uint8_t p1, uint8_t p2) : ClaInsCApdu(0x00, 0xE0), m_p1(p1), m_p2(p2) {}
    explicit CreateFileCApdu(const core::IntBuffer<uint8_t>& fcp) : ClaInsCApdu(0x00, 0xE0), m_fcp(fcp) {}

    uint8_t getP1() const override { return m_fcp.empty() ? m_p1 : 0; }
    uint8_t getP2() const override { return m_fcp.empty() ? m_p2 : 0; }
    std::size_t getNc() const override { return m_fcp.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_fcp.copy(out); }

private:
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    core::IntBuffer<uint8_t> m_fcp;
};

}  // namespace chipcore::iso7816
