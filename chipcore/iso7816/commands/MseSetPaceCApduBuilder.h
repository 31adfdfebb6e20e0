// Builder of MseSetPaceCApdu.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetPaceCApdu.h"
#include "chipcore/iso7816/commands/MseSetTemplateCApduBuilder.h"

namespace chipcore::iso7816 {

class MseSetPaceCApduBuilder : public MseSetTemplateCApduBuilder {
public:
    MseSetPaceCApduBuilder& cryptographicMechanismReference(const uint8_t* p, std::size_t n) {
        m_template.cryptographicMechanismReference(p, n);
        return *this;
    }
    MseSetPaceCApduBuilder& cryptographicMechanismReference(core::IntBuffer<uint8_t>&& b) {
        m_template.cryptographicMechanismReference(std::move(b));
        return *this;
    }
    MseSetPaceCApduBuilder& passwordID(uint8_t b) {
        m_template.referenceSecretKey(&b, 1);
        return *this;
    }
    MseSetPaceCApduBuilder& domainParameterID(uint8_t b) {
        m_template.referenceKey(&b, 1);
        return *this;
    }
    // Null when a data object was given twice.
    std::unique_ptr<MseSetPaceCApdu> build() {
        core::IntBuffer<uint8_t> data;
        if (!takeData(data)) return nullptr;
        return std::make_unique<MseSetPaceCApdu>(std::move(data));
    }
};

}  // namespace chipcore::iso7816
