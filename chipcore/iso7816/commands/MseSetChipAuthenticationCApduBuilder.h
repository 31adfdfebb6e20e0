// Builder of MseSetChipAuthenticationCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetChipAuthenticationCApdu.h"
#include "chipcore/iso7816/commands/MseSetTemplateCApduBuilder.h"

namespace chipcore::iso7816 {

class MseSetChipAuthenticationCApduBuilder : public MseSetTemplateCApduBuilder {
public:
    MseSetChipAuthenticationCApduBuilder& cryptographicMechanismReference(const uint8_t* p, std::size_t n) {
        m_template.cryptographicMechanismReference(p, n);
        return *this;
    }
    MseSetChipAuthenticationCApduBuilder& cryptographicMechanismReference(core::IntBuffer<uint8_t>&& b) {
        m_template.cryptographicMechanismReference(std::move(b));
        return *this;
    }
    MseSetChipAuthenticationCApduBuilder& keyID(uint8_t b) {
        m_template.referenceKey(&b, 1);
        return *this;
    }
    // Null when a data object was given twice.
    std::unique_ptr<MseSetChipAuthenticationCApdu> build() {
        core::IntBuffer<uint8_t> data;
        if (!takeData(data)) return nullptr;
        return std::make_unique<MseSetChipAuthenticationCApdu>(std::move(data));
    }
};

}  // namespace chipcore::iso7816
