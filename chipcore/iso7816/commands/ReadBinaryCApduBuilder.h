// Builder of ReadBinaryCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApduBuilder.h"
#include "chipcore/iso7816/commands/ReadBinaryCApdu.h"

namespace chipcore::iso7816 {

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
