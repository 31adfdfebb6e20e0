// SELECT (A4) without data, by file identifier, by DF name and by path.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/FileManagementCApdu.h"

namespace chipcore::iso7816 {

class SelectCApdu : public FileManagementCApdu {
public:
    enum ResponseFormat : int32_t { Fci = 0x00, Fcp = 0x04, Fmd = 0x08, NoData = 0x0C };

    SelectCApdu(ReferenceControl rc, SelectionOption option, ResponseFormat format)
        : FileManagementCApdu(0x00, 0xA4, rc, option), m_responseFormat(format) {}

    uint8_t getP2() const override {
        return static_cast<uint8_t>((m_responseFormat & 0xFF) | (m_selectionOption & 0xFF));
    }
    std::size_t getNe() const override { return m_responseFormat == NoData ? 0 : 256; }

    static ReferenceControl referenceControlForSelectByFid(ReferenceControl rc) {
        return rc < SelectParentDf && rc >= SelectByFid ? rc : SelectByFid;
    }
    static ReferenceControl referenceControlForSelectByDfName(ReferenceControl) { return SelectByDfName; }
    static ReferenceControl referenceControlForSelectByPath(ReferenceControl rc) {
        return rc == SelectPathFromMf || rc == SelectPathFromCurrentDf ? rc : SelectPathFromMf;
    }

protected:
    ResponseFormat m_responseFormat;
};

}  // namespace chipcore::iso7816
