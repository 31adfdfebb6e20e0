// Builder of UpdateBinaryCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApduBuilder.h"
#include "chipcore/iso7816/commands/UpdateBinaryCApdu.h"

namespace chipcore::iso7816 {

class UpdateBinaryCApduBuilder : public DataUnitHandlingCApduBuilder {
public:
    UpdateBinaryCApduBuilder& oddIns(bool odd) override {
        DataUnitHandlingCApduBuilder::oddIns(odd);
        return *this;
    }
    UpdateBinaryCApduBuilder& sfi(Sfi sfi) override {
        DataUnitHandlingCApduBuilder::sfi(sfi);
        return *this;
    }
    UpdateBinaryCApduBuilder& offset(uint16_t offset) override {
        DataUnitHandlingCApduBuilder::offset(offset);
        return *this;
    }
    UpdateBinaryCApduBuilder& data(core::IntBuffer<uint8_t>&& d) {
        m_data = std::move(d);
        return *this;
    }
    UpdateBinaryCApduBuilder& data(const uint8_t* p, std::size_t n) {
        m_data.assign(p, n);
        return *this;
    }
    // The data moves into the command.
    virtual std::unique_ptr<UpdateBinaryCApdu> build() {
        return std::make_unique<UpdateBinaryCApdu>(m_odd, m_sfi, m_offset, std::move(m_data));
    }
    virtual ~UpdateBinaryCApduBuilder() = default;

private:
    core::IntBuffer<uint8_t> m_data;
};

}  // namespace chipcore::iso7816
