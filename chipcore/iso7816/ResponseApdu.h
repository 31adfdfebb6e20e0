// Response APDUs: the abstract response with its status-word classes and the concrete
// ResponseApduBuffer that the reader creates for every answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

// Models a card's answer as a data field plus a 16-bit status word. ResponseApdu derives the
// status classes from its virtual getters, while ResponseApduBuffer stores both parts and can be
// built from any other response. A caller of getRData(out) must provide room for getNa() bytes, a
// count that excludes the status word.
class ResponseApdu {
public:
    ResponseApdu() = default;
    explicit ResponseApdu(bool hide) : hideData(hide) {}
    virtual ~ResponseApdu();

    virtual bool hasRData() const = 0;
    virtual std::size_t getNa() const = 0;
    virtual std::size_t getRData(uint8_t* out) const = 0;
    virtual core::IntBuffer<uint8_t> getRData() const;
    virtual uint8_t getSw1() const = 0;
    virtual uint8_t getSw2() const = 0;
    virtual uint16_t getSw() const = 0;

    bool swOk() const { return getSw() == 0x9000; }
    bool swWarning() const { return getSw1() == 0x62 || getSw1() == 0x63; }
    // Whatever is neither 0x9000 nor 62xx/63xx lands here, so 0x6110 (more data waiting) and
    // 0x6C10 (wrong Le) count as errors too.
    bool swError() const { return !swOk() && !swWarning(); }

    // When set, the reader's trace shows * in place of the data; the status word stays visible.
    bool hideData = false;
};

class ResponseApduBuffer : public ResponseApdu {
public:
    ResponseApduBuffer(uint16_t sw, bool hide) : ResponseApdu(hide), m_sw(sw) {}
    ResponseApduBuffer(core::IntBuffer<uint8_t>&& data, uint16_t sw, bool hide)
        : ResponseApdu(hide), m_data(std::move(data)), m_sw(sw) {}
    explicit ResponseApduBuffer(const ResponseApdu& other);
    // Declaring this constructor suppresses the implicit move constructor, so std::move on a
    // ResponseApduBuffer still copies the data.
    ResponseApduBuffer(const ResponseApduBuffer& other)
        : ResponseApduBuffer(static_cast<const ResponseApdu&>(other)) {}
    ~ResponseApduBuffer() override;

    bool hasRData() const override { return !m_data.empty(); }
    std::size_t getNa() const override { return m_data.size(); }
    std::size_t getRData(uint8_t* out) const override;
    core::IntBuffer<uint8_t> getRData() const override { return m_data; }
    uint8_t getSw1() const override { return static_cast<uint8_t>(m_sw >> 8); }
    uint8_t getSw2() const override { return static_cast<uint8_t>(m_sw); }
    uint16_t getSw() const override { return m_sw; }

    // While GET RESPONSE parts are collected, each part's status word replaces the one before, so
    // the last one remains.
    void setSw(uint16_t sw) { m_sw = sw; }
    void setRData(const uint8_t* data, std::size_t n);
    void addRData(const uint8_t* data, std::size_t n);
    // Grows the data field by n zero bytes (erasing resize) and returns the start of the new part.
    uint8_t* extendRData(std::size_t n);
    // Fetch the pointer again after the data field is replaced or grown.
    uint8_t* getRDataPtr() { return m_data.ptr(); }

private:
    core::IntBuffer<uint8_t> m_data;
    uint16_t m_sw;
};

}  // namespace chipcore::iso7816
