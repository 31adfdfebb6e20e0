#include "chipcore/iso7816/commands/ResetRetryCounterCApduBuilder.h"

#include <cstring>

namespace chipcore::iso7816 {

std::unique_ptr<ResetRetryCounterCApdu> ResetRetryCounterCApduBuilder::build() {
    if (m_qualifier == ResetRetryCounterCApdu::NoData && !m_data && !m_resettingCode && !m_newData)
        return std::make_unique<ResetRetryCounterCApdu>(m_rdq, m_odd);
    if (!m_data) {
        const std::size_t a = m_resettingCode ? m_resettingCode->size() : 0;
        const std::size_t b = m_newData ? m_newData->size() : 0;
        Bytes joined(a + b);
        if (a) std::memcpy(joined.ptr(), m_resettingCode->ptr(), a);
        if (b) std::memcpy(joined.ptr() + a, m_newData->ptr(), b);
        m_data = std::make_unique<OctetString>(std::move(joined));
    }
    return std::make_unique<ResetRetryCounterCApdu>(m_qualifier, m_rdq, std::move(*m_data), m_odd);
}

}  // namespace chipcore::iso7816
