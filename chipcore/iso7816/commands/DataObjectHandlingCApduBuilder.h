// Builder base of GET DATA and PUT DATA: the last setter decides between the even and the odd form.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/DataObjectHandlingCApdu.h"

namespace chipcore::iso7816 {

class DataObjectHandlingCApduBuilder {
public:
    virtual DataObjectHandlingCApduBuilder& simpleTag(uint8_t t) {
        return even(DataObjectHandlingCApdu::simpleTagP1P2(t));
    }
    virtual DataObjectHandlingCApduBuilder& proprietaryTag(uint8_t t) {
        return even(DataObjectHandlingCApdu::proprietaryTagP1P2(t));
    }
    virtual DataObjectHandlingCApduBuilder& berTag(const BerTag& tag) {
        return even(DataObjectHandlingCApdu::trimmedBerTag(tag));
    }
    virtual DataObjectHandlingCApduBuilder& context(uint16_t c) {
        m_odd = true;
        m_p1p2 = c;
        return *this;
    }

protected:
    DataObjectHandlingCApduBuilder() = default;
    ~DataObjectHandlingCApduBuilder() = default;
    DataObjectHandlingCApduBuilder& even(uint16_t p1p2) {
        m_odd = false;
        m_p1p2 = p1p2;
        return *this;
    }

    bool m_odd = false;
    uint16_t m_p1p2 = 0;
};

}  // namespace chipcore::iso7816
