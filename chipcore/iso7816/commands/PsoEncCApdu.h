// PSO: ENCIPHER (2A 86 80).
#pragma once

#include "chipcore/iso7816/commands/PsoCApdu.h"

namespace chipcore::iso7816 {

class PsoEncCApdu : public PsoCApdu {
public:
    PsoEncCApdu(uint8_t cla, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : PsoCApdu(cla, 0x86, 0x80, std::move(data), ne) {}
};

}  // namespace chipcore::iso7816
