// PUT DATA (DA by tag; odd DB with a file context and encoded data objects); class byte 10 for a
// chained part.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataObjectHandlingCApdu.h"
#include "chipcore/iso7816/tlv/DataObject.h"

namespace chipcore::iso7816 {

class PutDataCApdu : public DataObjectHandlingCApdu {
public:
    PutDataCApdu(uint16_t p1p2, const uint8_t* data, std::size_t n, bool oddIns, bool chained)
        : DataObjectHandlingCApdu(0x00, oddIns ? 0xDB : 0xDA, p1p2), m_data(data, n), m_chained(chained) {}
    PutDataCApdu(uint8_t tag, const uint8_t* data, std::size_t n, bool proprietary)
        : DataObjectHandlingCApdu(0x00, 0xDA, proprietary ? proprietaryTagP1P2(tag) : simpleTagP1P2(tag)),
          m_data(data, n) {}
    explicit PutDataCApdu(const DataObject& object) : PutDataCApdu(kCurrentDf, object) {}
    PutDataCApdu(uint16_t context, const DataObject& object)
        : DataObjectHandlingCApdu(0x00, 0xDB, context), m_data(object.encoded()) {}

    uint8_t getCla() const override { return m_chained ? 0x10 : 0x00; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

private:
    core::IntBuffer<uint8_t> m_data;
    bool m_chained = false;
};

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
