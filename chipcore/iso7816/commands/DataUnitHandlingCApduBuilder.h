// Builder base of READ BINARY and UPDATE BINARY.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

namespace chipcore::iso7816 {

class DataUnitHandlingCApduBuilder {
public:
    virtual DataUnitHandlingCApduBuilder& oddIns(bool odd) {
        m_odd = odd;
        return *this;
    }
    // With a short file identifier an offset of 256 or more takes the odd instruction.
    virtual DataUnitHandlingCApduBuilder& sfi(Sfi sfi) {
        m_sfi = sfi;
        if (static_cast<uint8_t>(sfi) != 0 && m_offset >= 256) m_odd = true;
        return *this;
    }
    virtual DataUnitHandlingCApduBuilder& offset(uint16_t offset) {
        m_offset = offset;
        if (offset >= 256 && static_cast<uint8_t>(m_sfi) != 0) m_odd = true;
        return *this;
    }

protected:
    DataUnitHandlingCApduBuilder() = default;
    ~DataUnitHandlingCApduBuilder() = default;

    bool m_odd = false;
    Sfi m_sfi{0};
    uint16_t m_offset = 0;
};

}  // namespace chipcore::iso7816
