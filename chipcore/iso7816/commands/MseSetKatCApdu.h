// MSE SET KAT (22 41 A6): 84 key identifier, 91 ephemeral public key.
#pragma once

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"

namespace chipcore::iso7816 {

class MseSetKatCApdu : public MseSetTemplateCApdu {
public:
    explicit MseSetKatCApdu(core::IntBuffer<uint8_t>&& data)
        : MseSetTemplateCApdu(0x41, 0xA6, std::move(data)) {}
};

class MseSetKatCApduBuilder : public MseSetTemplateCApduBuilder {
public:
    MseSetKatCApduBuilder& ephemeralPublicKey(const uint8_t* p, std::size_t n) {
        m_template.terminalEphemeralPublicKey(p, n);
        return *this;
    }
    MseSetKatCApduBuilder& ephemeralPublicKey(core::IntBuffer<uint8_t>&& b) {
        m_template.terminalEphemeralPublicKey(std::move(b));
        return *this;
    }
    MseSetKatCApduBuilder& keyID(uint8_t b) {
        m_template.referenceKey(&b, 1);
        return *this;
    }
    // Null when a data object was given twice.
    std::unique_ptr<MseSetKatCApdu> build() {
        core::IntBuffer<uint8_t> data;
        if (!takeData(data)) return nullptr;
        return std::make_unique<MseSetKatCApdu>(std::move(data));
    }
};

}  // namespace chipcore::iso7816
