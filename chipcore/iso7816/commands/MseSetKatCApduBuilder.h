// Builder of MseSetKatCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetKatCApdu.h"
#include "chipcore/iso7816/commands/MseSetTemplateCApduBuilder.h"

namespace chipcore::iso7816 {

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
