// UPDATE BINARY (D6, odd D7 with an offset data object and the data in a discretionary data object).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

namespace chipcore::iso7816 {

class UpdateBinaryCApdu : public DataUnitHandlingCApdu {
public:
    UpdateBinaryCApdu(bool oddIns, Sfi sfi, uint16_t offset, core::IntBuffer<uint8_t>&& data)
        : DataUnitHandlingCApdu(0x00, oddIns ? 0xD7 : 0xD6, sfi, offset), m_data(std::move(data)) {}

    std::size_t getNc() const override;
    std::size_t getCData(uint8_t* out) const override;

private:
    core::IntBuffer<uint8_t> m_data;
};

}  // namespace chipcore::iso7816
