// PSO: COMPUTE DIGITAL SIGNATURE (2A 9E 9A).
#pragma once

#include "chipcore/iso7816/commands/PsoCApdu.h"

namespace chipcore::iso7816 {

class PsoCdsCApdu : public PsoCApdu {
public:
    PsoCdsCApdu(core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : PsoCApdu(0x00, 0x9E, 0x9A, std::move(data), ne) {}
    // The class byte is always 00.
    PsoCdsCApdu(uint8_t, core::IntBuffer<uint8_t>&& data, std::size_t ne)
        : PsoCdsCApdu(std::move(data), ne) {}
};

}  // namespace chipcore::iso7816
