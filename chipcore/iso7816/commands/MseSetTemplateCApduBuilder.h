// Common builder of the MSE SET forms whose data objects are collected in a dynamic authentication
// template builder.
#pragma once

#include <memory>

#include "chipcore/iso7816/commands/MseSetTemplateCApdu.h"
#include "chipcore/iso7816/tlv/DynamicAuthenticationTemplateBuilder.h"

namespace chipcore::iso7816 {

class MseSetTemplateCApduBuilder {
protected:
    MseSetTemplateCApduBuilder() = default;
    ~MseSetTemplateCApduBuilder() = default;

    // The data objects in the template's fixed order, without the 7C tag and length; moved out of
    // the builder, so a second build finds none. False when a data object was given twice.
    bool takeData(core::IntBuffer<uint8_t>& out);

    DynamicAuthenticationTemplateBuilder m_template;
    std::unique_ptr<core::IntBuffer<uint8_t>> m_data;
};

}  // namespace chipcore::iso7816
