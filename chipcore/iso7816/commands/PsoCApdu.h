// Common form of the PERFORM SECURITY OPERATION commands (2A) and their builders.
#pragma once

#include <memory>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class PsoCApdu : public ClaInsCApdu {
public:
    // Ne is stored unchanged.
    PsoCApdu(uint8_t cla, uint8_t p1, uint8_t p2, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : ClaInsCApdu(cla, 0x2A), m_p1(p1), m_p2(p2), m_data(std::move(data)), m_ne(ne) {}

    uint8_t getP1() const override { return m_p1; }
    uint8_t getP2() const override { return m_p2; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }
    std::size_t getNe() const override { return m_ne; }

private:
    uint8_t m_p1;
    uint8_t m_p2;
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
