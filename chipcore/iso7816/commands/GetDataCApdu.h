// GET DATA (CA by tag; odd CB with a file context and a tag list or raw data).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataObjectHandlingCApdu.h"
#include "chipcore/iso7816/tlv/TagList.h"

namespace chipcore::iso7816 {

class GetDataCApdu : public DataObjectHandlingCApdu {
    using Bytes = core::IntBuffer<uint8_t>;

public:
    GetDataCApdu(const BerTag& tag, std::size_t ne) : GetDataCApdu(0x00, tag, ne) {}
    GetDataCApdu(uint8_t tag, bool proprietary, std::size_t ne) : GetDataCApdu(0x00, tag, proprietary, ne) {}
    GetDataCApdu(uint16_t p1p2, std::size_t ne) : GetDataCApdu(0x00, p1p2, ne) {}
    GetDataCApdu(uint16_t context, const TagList& list, std::size_t ne)
        : GetDataCApdu(0x00, context, list, ne) {}
    GetDataCApdu(uint16_t context, const Bytes& data, std::size_t ne)
        : GetDataCApdu(0x00, context, data, ne) {}

    GetDataCApdu(uint8_t cla, const BerTag& tag, std::size_t ne)
        : DataObjectHandlingCApdu(cla, 0xCA, trimmedBerTag(tag)), m_ne(checkedNe(ne)) {}
    GetDataCApdu(uint8_t cla, uint8_t tag, bool proprietary, std::size_t ne)
        : DataObjectHandlingCApdu(cla, 0xCA, proprietary ? proprietaryTagP1P2(tag) : simpleTagP1P2(tag)),
          m_ne(checkedNe(ne)) {}
    GetDataCApdu(uint8_t cla, uint16_t p1p2, std::size_t ne)
        : DataObjectHandlingCApdu(cla, 0xCA, p1p2), m_ne(checkedNe(ne)) {}
    GetDataCApdu(uint8_t cla, uint16_t context, const TagList& list, std::size_t ne)
        : DataObjectHandlingCApdu(cla, 0xCB, context),
          m_tagList(std::make_unique<TagList>(list)),
          m_ne(checkedNe(ne)) {}
    GetDataCApdu(uint8_t cla, uint16_t context, const Bytes& data, std::size_t ne)
        : DataObjectHandlingCApdu(cla, 0xCB, context),
          m_data(std::make_unique<Bytes>(data)),
          m_ne(checkedNe(ne)) {}

    std::size_t getNc() const override {
        return m_tagList ? m_tagList->encodedSize() : m_data ? m_data->size() : 0;
    }
    std::size_t getCData(uint8_t* out) const override {
        return m_tagList ? m_tagList->encoded(out) : m_data ? m_data->copy(out) : 0;
    }
    std::size_t getNe() const override { return m_ne; }

private:
    std::unique_ptr<TagList> m_tagList;
    std::unique_ptr<Bytes> m_data;
    std::size_t m_ne;
};

}  // namespace chipcore::iso7816
