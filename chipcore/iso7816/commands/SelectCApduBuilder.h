// Builder of SelectCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/FileManagementCApduBuilder.h"
#include "chipcore/iso7816/commands/SelectCApdu.h"

namespace chipcore::iso7816 {

class SelectCApduBuilder : public FileManagementCApduBuilder {
public:
    SelectCApduBuilder& referenceControl(FileManagementCApdu::ReferenceControl rc) override {
        FileManagementCApduBuilder::referenceControl(rc);
        return *this;
    }
    SelectCApduBuilder& fid(uint16_t fid) override {
        FileManagementCApduBuilder::fid(fid);
        return *this;
    }
    SelectCApduBuilder& dfName(const Aid& aid) override {
        FileManagementCApduBuilder::dfName(aid);
        return *this;
    }
    SelectCApduBuilder& path(const Path& path) override {
        FileManagementCApduBuilder::path(path);
        return *this;
    }
    SelectCApduBuilder& selectionOption(FileManagementCApdu::SelectionOption option) override {
        FileManagementCApduBuilder::selectionOption(option);
        return *this;
    }
    SelectCApduBuilder& responseFormat(SelectCApdu::ResponseFormat format) {
        m_responseFormat = format;
        return *this;
    }

    // Null when the settings form no SELECT; the DF name moves into the command.
    std::unique_ptr<SelectCApdu> build();

    std::unique_ptr<SelectCApdu> buildSelectWithEmptyCData() const;
    std::unique_ptr<SelectCApdu> buildSelectWithFid() const;
    std::unique_ptr<SelectCApdu> buildSelectWithAid();
    std::unique_ptr<SelectCApdu> buildSelectWithPath() const;

private:
    SelectCApdu::ResponseFormat m_responseFormat = SelectCApdu::NoData;
};

}  // namespace chipcore::iso7816
