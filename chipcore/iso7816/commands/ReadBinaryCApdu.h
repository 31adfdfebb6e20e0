// READ BINARY (B0, odd B1 with an offset data object).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

namespace chipcore::iso7816 {

class ReadBinaryCApdu : public DataUnitHandlingCApdu {
public:
    ReadBinaryCApdu(bool oddIns, Sfi sfi, uint16_t offset, std::size_t ne)
        : DataUnitHandlingCApdu(0x00, oddIns ? 0xB1 : 0xB0, sfi, offset), m_ne(checkedNe(ne)) {}

    std::size_t getNc() const override { return isOdd() ? 4 : 0; }
    std::size_t getCData(uint8_t* out) const override { return isOdd() ? offsetDataObject(out) : 0; }
    std::size_t getNe() const override { return m_ne; }

private:
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
