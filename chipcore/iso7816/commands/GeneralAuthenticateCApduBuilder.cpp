#include "chipcore/iso7816/commands/GeneralAuthenticateCApduBuilder.h"

namespace chipcore::iso7816 {

std::unique_ptr<GeneralAuthenticateCApdu> GeneralAuthenticateCApduBuilder::build() {
    if (!m_data) {
        if (m_template.hasValue() || !m_template.isValid()) {
            std::unique_ptr<DynamicAuthenticationTemplate> t = m_template.build();
            if (!t) return nullptr;
            m_data = std::make_unique<Bytes>(t->encoded());
        } else {
            m_data = std::make_unique<Bytes>();
        }
    }
    auto command =
        std::make_unique<GeneralAuthenticateCApdu>(m_odd, m_chaining, m_alg, m_rdq, std::move(*m_data), m_ne);
    command->hideResponseData = m_hideResponse;
    return command;
}

}  // namespace chipcore::iso7816
