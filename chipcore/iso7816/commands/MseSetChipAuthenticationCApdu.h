// MSE SET AT for chip authentication (22 41 A4): 80 protocol OID, 84 key identifier.
#pragma once

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"

namespace chipcore::iso7816 {

class MseSetChipAuthenticationCApdu : public MseSetTemplateCApdu {
public:
    explicit MseSetChipAuthenticationCApdu(core::IntBuffer<uint8_t>&& data)
        : MseSetTemplateCApdu(0x41, 0xA4, std::move(data)) {}
};

}  // namespace chipcore::iso7816
