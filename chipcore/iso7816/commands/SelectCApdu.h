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

class SelectByPathCApdu : public SelectCApdu {
public:
    SelectByPathCApdu(ReferenceControl rc, SelectionOption option, ResponseFormat format, Path&& path)
        : SelectCApdu(referenceControlForSelectByPath(rc), option, format), m_path(path) {}

    std::size_t getNc() const override { return m_path.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_path.copy(out); }

private:
    Path m_path;
};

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
