#include "chipcore/iso7816/commands/SelectCApduBuilder.h"

#include "chipcore/iso7816/commands/SelectByFidCApdu.h"
#include "chipcore/iso7816/commands/SelectByNameCApdu.h"
#include "chipcore/iso7816/commands/SelectByPathCApdu.h"

namespace chipcore::iso7816 {

std::unique_ptr<SelectCApdu> SelectCApduBuilder::build() {
    const int rc = m_referenceControl;
    if (m_emptyData) {
        if ((rc == FileManagementCApdu::SelectByFid || rc == FileManagementCApdu::SelectParentDf) &&
            m_selectionOption == FileManagementCApdu::FirstOrOnly)
            return buildSelectWithEmptyCData();
        return nullptr;
    }
    if (rc >= 0 && rc <= FileManagementCApdu::SelectEf) return buildSelectWithFid();
    if (rc == FileManagementCApdu::SelectByDfName) return m_dfName ? buildSelectWithAid() : nullptr;
    if (rc == FileManagementCApdu::SelectPathFromMf || rc == FileManagementCApdu::SelectPathFromCurrentDf)
        return m_path ? buildSelectWithPath() : nullptr;
    return nullptr;
}

std::unique_ptr<SelectCApdu> SelectCApduBuilder::buildSelectWithEmptyCData() const {
    return std::make_unique<SelectCApdu>(m_referenceControl, FileManagementCApdu::FirstOrOnly,
                                         m_responseFormat);
}

std::unique_ptr<SelectCApdu> SelectCApduBuilder::buildSelectWithFid() const {
    return std::make_unique<SelectByFidCApdu>(m_referenceControl, m_selectionOption, m_responseFormat, m_fid);
}

std::unique_ptr<SelectCApdu> SelectCApduBuilder::buildSelectWithAid() {
    Aid none;
    Aid& aid = m_dfName ? *m_dfName : none;
    auto command = std::make_unique<SelectByNameCApdu>(m_referenceControl, m_selectionOption,
                                                       m_responseFormat, std::move(aid));
    if (m_dfName) m_dfName->clear();  // the name went to the command
    return command;
}

std::unique_ptr<SelectCApdu> SelectCApduBuilder::buildSelectWithPath() const {
    Path copy = m_path ? *m_path : Path();
    return std::make_unique<SelectByPathCApdu>(m_referenceControl, m_selectionOption, m_responseFormat,
                                               std::move(copy));
}

}  // namespace chipcore::iso7816
