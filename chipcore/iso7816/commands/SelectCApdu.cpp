#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::iso7816 {

FileManagementCApduBuilder& FileManagementCApduBuilder::referenceControl(
    FileManagementCApdu::ReferenceControl rc) {
    m_referenceControl = rc;
    return *this;
}

FileManagementCApduBuilder& FileManagementCApduBuilder::fid(uint16_t fid) {
    if (m_referenceControl > FileManagementCApdu::SelectEf)
        m_referenceControl = FileManagementCApdu::SelectByFid;
    m_fid = fid;
    m_emptyData = false;
    return *this;
}

FileManagementCApduBuilder& FileManagementCApduBuilder::dfName(const Aid& aid) {
    m_referenceControl = FileManagementCApdu::SelectByDfName;
    m_dfName = std::make_unique<Aid>(aid);
    m_emptyData = false;
    return *this;
}

FileManagementCApduBuilder& FileManagementCApduBuilder::path(const Path& path) {
    if (m_referenceControl != FileManagementCApdu::SelectPathFromMf &&
        m_referenceControl != FileManagementCApdu::SelectPathFromCurrentDf)
        m_referenceControl = FileManagementCApdu::SelectPathFromMf;
    m_path = std::make_unique<Path>(path);
    m_emptyData = false;
    return *this;
}

FileManagementCApduBuilder& FileManagementCApduBuilder::selectionOption(
    FileManagementCApdu::SelectionOption option) {
    m_selectionOption = option;
    return *this;
}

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
