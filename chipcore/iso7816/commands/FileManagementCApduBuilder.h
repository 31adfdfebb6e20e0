// Builder base: the last of fid, dfName and path decides the form of the selection.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/FileManagementCApdu.h"

namespace chipcore::iso7816 {

class FileManagementCApduBuilder {
public:
    virtual FileManagementCApduBuilder& referenceControl(FileManagementCApdu::ReferenceControl rc);
    virtual FileManagementCApduBuilder& fid(uint16_t fid);
    virtual FileManagementCApduBuilder& dfName(const Aid& aid);
    virtual FileManagementCApduBuilder& path(const Path& path);
    virtual FileManagementCApduBuilder& selectionOption(FileManagementCApdu::SelectionOption option);

protected:
    FileManagementCApduBuilder() = default;
    ~FileManagementCApduBuilder() = default;

    FileManagementCApdu::ReferenceControl m_referenceControl = FileManagementCApdu::SelectByFid;
    FileManagementCApdu::SelectionOption m_selectionOption = FileManagementCApdu::FirstOrOnly;
    bool m_emptyData = true;
    uint16_t m_fid = 0;
    std::unique_ptr<Aid> m_dfName;
    std::unique_ptr<Path> m_path;
};

}  // namespace chipcore::iso7816
