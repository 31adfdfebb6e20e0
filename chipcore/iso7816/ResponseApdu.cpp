/*
 * Copies response data between buffers and grows it as further parts arrive. Buffers are sized by
 * getNa(), so an override of getRData(out) must not write more than that.
 */
#include "chipcore/iso7816/ResponseApdu.h"

#include <cstring>

namespace chipcore::iso7816 {

ResponseApdu::~ResponseApdu() = default;

core::IntBuffer<uint8_t> ResponseApdu::getRData() const {
    core::IntBuffer<uint8_t> out(getNa());
    if (!out.empty()) getRData(out.ptr());
    return out;
}

ResponseApduBuffer::ResponseApduBuffer(const ResponseApdu& other)
    : ResponseApdu(other.hideData), m_data(other.getNa()), m_sw(other.getSw()) {
    if (!m_data.empty()) other.getRData(m_data.ptr());
}

ResponseApduBuffer::~ResponseApduBuffer() = default;  // the data buffer erases itself

std::size_t ResponseApduBuffer::getRData(uint8_t* out) const {
    if (!m_data.empty()) m_data.copy(out);
    return m_data.size();
}

void ResponseApduBuffer::setRData(const uint8_t* data, std::size_t n) {
    m_data.assign(data, n);
}

void ResponseApduBuffer::addRData(const uint8_t* data, std::size_t n) {
    // Leaves the buffer untouched, and lets data be null when there is nothing to add.
    if (n == 0) return;
    std::memcpy(extendRData(n), data, n);
}

uint8_t* ResponseApduBuffer::extendRData(std::size_t n) {
    // Read before the resize because it marks where the new part starts: 256 bytes grown by 16
    // give a pointer to offset 256.
    const std::size_t old = m_data.size();
    m_data.resize(old + n);
    return m_data.ptr() + old;
}

}  // namespace chipcore::iso7816
