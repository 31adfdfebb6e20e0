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

class GetDataCApduBuilder : public DataObjectHandlingCApduBuilder {
    using Bytes = core::IntBuffer<uint8_t>;

public:
    GetDataCApduBuilder& simpleTag(uint8_t t) override {
        DataObjectHandlingCApduBuilder::simpleTag(t);
        return *this;
    }
    GetDataCApduBuilder& proprietaryTag(uint8_t t) override {
        DataObjectHandlingCApduBuilder::proprietaryTag(t);
        return *this;
    }
    GetDataCApduBuilder& berTag(const BerTag& tag) override {
        DataObjectHandlingCApduBuilder::berTag(tag);
        return *this;
    }
    GetDataCApduBuilder& context(uint16_t c) override {
        DataObjectHandlingCApduBuilder::context(c);
        return *this;
    }
    GetDataCApduBuilder& tagList(const TagList& list) {
        m_odd = true;
        m_tagList = std::make_unique<TagList>(list);
        return *this;
    }
    GetDataCApduBuilder& data(const Bytes& d) {
        m_odd = true;
        m_data = std::make_unique<Bytes>(d);
        return *this;
    }
    GetDataCApduBuilder& data(const uint16_t& v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return data(Bytes(b, 2));
    }
    GetDataCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    GetDataCApduBuilder& cla(uint8_t c) {
        m_cla = c;
        return *this;
    }
    // The builder keeps its tag list and data, so it builds the same command again.
    virtual std::unique_ptr<GetDataCApdu> build() const;
    virtual ~GetDataCApduBuilder() = default;

private:
    std::unique_ptr<TagList> m_tagList;
    std::unique_ptr<Bytes> m_data;
    std::size_t m_ne = 256;
    uint8_t m_cla = 0x00;
};

}  // namespace chipcore::iso7816
