// SELECT by file identifier (P1 00 to 02).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::iso7816 {

class SelectByFidCApdu : public SelectCApdu {
public:
    SelectByFidCApdu(ReferenceControl rc, SelectionOption option, ResponseFormat format, uint16_t fid)
        : SelectCApdu(referenceControlForSelectByFid(rc), option, format), m_fid(fid) {}

    std::size_t getNc() const override { return 2; }
    std::size_t getCData(uint8_t* out) const override {
        out[0] = static_cast<uint8_t>(m_fid >> 8);
        out[1] = static_cast<uint8_t>(m_fid);
        return 2;
    }

private:
    uint16_t m_fid;
};

}  // namespace chipcore::iso7816
