// PSO: DECIPHER (2A 80 86). The card answers with the plain value, which never appears in traces.
#pragma once

#include "chipcore/iso7816/commands/PsoCApdu.h"

namespace chipcore::iso7816 {

class PsoDecCApdu : public PsoCApdu {
public:
    // Class byte 10 for a chained part.
    PsoDecCApdu(uint8_t cla, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : PsoCApdu(cla, 0x80, 0x86, std::move(data), ne) {
        hideResponseData = true;
    }
};

}  // namespace chipcore::iso7816
