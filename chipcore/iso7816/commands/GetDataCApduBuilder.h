// Builder of GetDataCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataObjectHandlingCApduBuilder.h"
#include "chipcore/iso7816/commands/GetDataCApdu.h"

namespace chipcore::iso7816 {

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
