// SELECT by path from the MF or the current DF (P1 08, 09).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::iso7816 {

class SelectByPathCApdu : public SelectCApdu {
public:
    SelectByPathCApdu(ReferenceControl rc, SelectionOption option, ResponseFormat format, Path&& path)
        : SelectCApdu(referenceControlForSelectByPath(rc), option, format), m_path(path) {}

    std::size_t getNc() const override { return m_path.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_path.copy(out); }

private:
    Path m_path;
};

}  // namespace chipcore::iso7816
