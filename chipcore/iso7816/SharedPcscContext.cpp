#include "chipcore/iso7816/SharedPcscContext.h"

#include "chipcore/iso7816/PcscApi.h"

namespace chipcore::iso7816 {

SharedPcscContext::~SharedPcscContext() {
    if (m_context != 0) pcsc().releaseContext(toContext(m_context));
}

int32_t SharedPcscContext::establishLocked(uint32_t* status) {
    SCARDCONTEXT context = 0;
    const uint32_t rv = status32(pcsc().establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
    if (status) *status = rv;
    m_context = rv == 0 ? fromHandle(context) : 0;
    return m_context;
}

int32_t SharedPcscContext::get(uint32_t* status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status) *status = 0;
    if (m_context != 0) return m_context;
    return establishLocked(status);
}

int32_t SharedPcscContext::renew(int32_t stale) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Another user already put a new one in its place.
    if (m_context != 0 && m_context != stale) return m_context;
    // The calls still running on it end first (pcsc-lite waits for them); later ones are refused.
    if (m_context != 0) pcsc().releaseContext(toContext(m_context));
    m_context = 0;
    return establishLocked(nullptr);
}

bool SharedPcscContext::lend() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lent) return false;
    m_lent = true;
    return true;
}

void SharedPcscContext::giveBack() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lent = false;
}

}  // namespace chipcore::iso7816
