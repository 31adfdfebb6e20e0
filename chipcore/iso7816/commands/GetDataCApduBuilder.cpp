#include "chipcore/iso7816/commands/GetDataCApduBuilder.h"

namespace chipcore::iso7816 {

std::unique_ptr<GetDataCApdu> GetDataCApduBuilder::build() const {
    if (!m_odd) return std::make_unique<GetDataCApdu>(m_cla, m_p1p2, m_ne);
    if (m_tagList) return std::make_unique<GetDataCApdu>(m_cla, m_p1p2, *m_tagList, m_ne);
    if (m_data) return std::make_unique<GetDataCApdu>(m_cla, m_p1p2, *m_data, m_ne);
    return std::make_unique<GetDataCApdu>(m_cla, m_p1p2, TagList(nullptr, 0), m_ne);
}

}  // namespace chipcore::iso7816
