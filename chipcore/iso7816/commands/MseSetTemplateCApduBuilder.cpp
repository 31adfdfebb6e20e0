#include "chipcore/iso7816/commands/MseSetTemplateCApduBuilder.h"

#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

namespace chipcore::iso7816 {

bool MseSetTemplateCApduBuilder::takeData(core::IntBuffer<uint8_t>& out) {
    if (!m_data) {
        m_data = std::make_unique<core::IntBuffer<uint8_t>>();
        if (m_template.hasValue() || !m_template.isValid()) {
            std::unique_ptr<DynamicAuthenticationTemplate> t = m_template.build();
            if (!t) {
                m_data.reset();
                return false;
            }
            std::unique_ptr<ImplicitOctetString> unwrapped = ImplicitOctetString::fromEncoded(t->encoded());
            if (unwrapped) *m_data = unwrapped->getValue(true);
        }
    }
    out = std::move(*m_data);
    return true;
}

}  // namespace chipcore::iso7816
