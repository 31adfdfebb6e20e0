// MSE SET AT for PACE (22 C1 A4): 80 protocol OID, 83 password identifier, 84 domain parameters.
#pragma once

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"

namespace chipcore::iso7816 {

class MseSetPaceCApdu : public MseSetTemplateCApdu {
public:
    explicit MseSetPaceCApdu(core::IntBuffer<uint8_t>&& data)
        : MseSetTemplateCApdu(0xC1, 0xA4, std::move(data)) {}
};

}  // namespace chipcore::iso7816
