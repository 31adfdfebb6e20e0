// Common form of the MSE SET commands whose data field is a run of authentication-template data
// objects (PACE, chip authentication, key agreement), and of their builders.
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class MseSetTemplateCApdu : public ClaInsCApdu {
public:
    MseSetTemplateCApdu(uint8_t p1, uint8_t p2, core::IntBuffer<uint8_t>&& data)
        : ClaInsCApdu(0x00, 0x22), m_p1(p1), m_p2(p2), m_data(std::move(data)) {}

    uint8_t getP1() const override { return m_p1; }
    uint8_t getP2() const override { return m_p2; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

private:
    uint8_t m_p1;
    uint8_t m_p2;
    core::IntBuffer<uint8_t> m_data;
};

}  // namespace chipcore::iso7816
