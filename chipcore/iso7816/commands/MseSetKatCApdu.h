// MSE SET KAT (22 41 A6): 84 key identifier, 91 ephemeral public key.
#pragma once

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"

namespace chipcore::iso7816 {

class MseSetKatCApdu : public MseSetTemplateCApdu {
public:
    explicit MseSetKatCApdu(core::IntBuffer<uint8_t>&& data)
        : MseSetTemplateCApdu(0x41, 0xA6, std::move(data)) {}
};

}  // namespace chipcore::iso7816
