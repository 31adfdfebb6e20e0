// Builder of PsoEncCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/PsoCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoEncCApdu.h"

namespace chipcore::iso7816 {

class PsoEncCApduBuilder : public PsoCApduBuilder<PsoEncCApduBuilder, PsoEncCApdu> {
public:
    PsoEncCApduBuilder& cla(uint8_t c) {
        m_cla = c;
        return *this;
    }
};

}  // namespace chipcore::iso7816
