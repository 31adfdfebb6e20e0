// SELECT by DF name (P1 04).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::iso7816 {

class SelectByNameCApdu : public SelectCApdu {
public:
    SelectByNameCApdu(ReferenceControl, SelectionOption option, ResponseFormat format, Aid&& aid)
        : SelectCApdu(SelectByDfName, option, format),
          m_aid(std::move(static_cast<core::IntBuffer<uint8_t>&>(aid))) {}

    std::size_t getNc() const override { return m_aid.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_aid.copy(out); }

private:
    OctetString m_aid;
};

}  // namespace chipcore::iso7816
