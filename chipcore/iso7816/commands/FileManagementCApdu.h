// Base of the file-selection commands: P1 the reference control, with a selection option.
#pragma once

#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/tlv/Aid.h"
#include "chipcore/iso7816/tlv/Path.h"

namespace chipcore::iso7816 {

class FileManagementCApdu : public ClaInsCApdu {
public:
    enum ReferenceControl : int32_t {
        SelectByFid = 0x00,
        SelectChildDf = 0x01,
        SelectEf = 0x02,
        SelectParentDf = 0x03,
        SelectByDfName = 0x04,
        SelectPathFromMf = 0x08,
        SelectPathFromCurrentDf = 0x09
    };
    enum SelectionOption : int32_t { FirstOrOnly = 0x00, Last = 0x01, Next = 0x02, Previous = 0x03 };

    FileManagementCApdu(uint8_t cla, uint8_t ins, ReferenceControl rc, SelectionOption option)
        : ClaInsCApdu(cla, ins), m_referenceControl(rc), m_selectionOption(option) {}

    uint8_t getP1() const override { return static_cast<uint8_t>(m_referenceControl); }

protected:
    ReferenceControl m_referenceControl;
    SelectionOption m_selectionOption;
};

}  // namespace chipcore::iso7816
