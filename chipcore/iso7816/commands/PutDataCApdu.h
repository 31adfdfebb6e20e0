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

}  // namespace chipcore::iso7816
