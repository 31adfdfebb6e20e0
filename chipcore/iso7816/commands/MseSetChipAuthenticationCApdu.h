// MSE SET AT for chip authentication (22 41 A4): 80 protocol OID, 84 key identifier.
#pragma once

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"

namespace chipcore::iso7816 {

class MseSetChipAuthenticationCApdu : public MseSetTemplateCApdu {
public:
    explicit MseSetChipAuthenticationCApdu(core::IntBuffer<uint8_t>&& data)
        : MseSetTemplateCApdu(0x41, 0xA4, std::move(data)) {}
};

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
