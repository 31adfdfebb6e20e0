// READ BINARY (B0, odd B1 with an offset data object).
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

namespace chipcore::iso7816 {

class ReadBinaryCApdu : public DataUnitHandlingCApdu {
public:
    ReadBinaryCApdu(bool oddIns, Sfi sfi, uint16_t offset, std::size_t ne)
        : DataUnitHandlingCApdu(0x00, oddIns ? 0xB1 : 0xB0, sfi, offset), m_ne(checkedNe(ne)) {}

    std::size_t getNc() const override { return isOdd() ? 4 : 0; }
    std::size_t getCData(uint8_t* out) const override { return isOdd() ? offsetDataObject(out) : 0; }
    std::size_t getNe() const override { return m_ne; }

private:
    std::size_t m_ne;
};

class ReadBinaryCApduBuilder : public DataUnitHandlingCApduBuilder {
public:
    ReadBinaryCApduBuilder& oddIns(bool odd) override {
        DataUnitHandlingCApduBuilder::oddIns(odd);
        return *this;
    }
    ReadBinaryCApduBuilder& sfi(Sfi sfi) override {
        DataUnitHandlingCApduBuilder::sfi(sfi);
        return *this;
    }
    ReadBinaryCApduBuilder& offset(uint16_t offset) override {
        DataUnitHandlingCApduBuilder::offset(offset);
        return *this;
    }
    ReadBinaryCApduBuilder& ne(std::size_t n) {
        m_ne = n;
        return *this;
    }
    virtual std::unique_ptr<ReadBinaryCApdu> build() const {
        return std::make_unique<ReadBinaryCApdu>(m_odd, m_sfi, m_offset, m_ne);
    }
    virtual ~ReadBinaryCApduBuilder() = default;

private:
    std::size_t m_ne = 256;
};

}  // namespace chipcore::iso7816
