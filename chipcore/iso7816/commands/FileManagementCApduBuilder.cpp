#include "chipcore/iso7816/commands/FileManagementCApduBuilder.h"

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

}  // namespace chipcore::iso7816
