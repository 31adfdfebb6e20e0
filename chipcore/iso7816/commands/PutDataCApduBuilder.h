// Builder of PutDataCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataObjectHandlingCApduBuilder.h"
#include "chipcore/iso7816/commands/PutDataCApdu.h"

namespace chipcore::iso7816 {

class PutDataCApduBuilder : public DataObjectHandlingCApduBuilder {
public:
    PutDataCApduBuilder& simpleTag(uint8_t t) override {
        DataObjectHandlingCApduBuilder::simpleTag(t);
        return *this;
    }
    PutDataCApduBuilder& proprietaryTag(uint8_t t) override {
        DataObjectHandlingCApduBuilder::proprietaryTag(t);
        return *this;
    }
    PutDataCApduBuilder& berTag(const BerTag& tag) override {
        DataObjectHandlingCApduBuilder::berTag(tag);
        return *this;
    }
    PutDataCApduBuilder& context(uint16_t c) override {
        DataObjectHandlingCApduBuilder::context(c);
        return *this;
    }
    PutDataCApduBuilder& data(const uint8_t* p, std::size_t n) {
        m_data.assign(p, n);
        return *this;
    }
    PutDataCApduBuilder& data(core::IntBuffer<uint8_t>&& d) {
        m_data = std::move(d);
        return *this;
    }
    // The object's full encoding, with the odd instruction.
    PutDataCApduBuilder& data(const DataObject& object) {
        m_odd = true;
        m_data = object.encoded();
        return *this;
    }
    PutDataCApduBuilder& chained(bool c) {
        m_chained = c;
        return *this;
    }
    // The builder keeps its data, so it builds the same command again.
    virtual std::unique_ptr<PutDataCApdu> build() const {
        return std::make_unique<PutDataCApdu>(m_p1p2, m_data.ptr(), m_data.size(), m_odd, m_chained);
    }
    virtual ~PutDataCApduBuilder() = default;

private:
    core::IntBuffer<uint8_t> m_data;
    bool m_chained = false;
};

}  // namespace chipcore::iso7816
