// Builder of PsoDecCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/PsoCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoDecCApdu.h"

namespace chipcore::iso7816 {

class PsoDecCApduBuilder : public PsoCApduBuilder<PsoDecCApduBuilder, PsoDecCApdu> {
public:
    PsoDecCApduBuilder& cla(uint8_t c) {
        m_cla = c;
        return *this;
    }
};

}  // namespace chipcore::iso7816
