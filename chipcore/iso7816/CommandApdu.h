// Command APDUs: the abstract command, its ISO/IEC 7816-4 short and extended length encoding,
// the freely settable CommandApduBuffer and the CLA/INS base of the per-command classes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

class CommandApdu {
public:
    static constexpr std::size_t kMaxNc = 65535;
    static constexpr std::size_t kMaxNe = 65536;

    CommandApdu() = default;
    CommandApdu(const CommandApdu&) = default;
    CommandApdu& operator=(const CommandApdu&) = default;
    virtual ~CommandApdu();

    virtual uint8_t getCla() const = 0;
    virtual uint8_t getIns() const = 0;
    virtual uint8_t getP1() const { return 0; }
    virtual uint8_t getP2() const { return 0; }
    virtual std::size_t getNc() const { return 0; }
    virtual std::size_t getCData(uint8_t* out) const;
    virtual std::size_t getNe() const { return 0; }

    std::size_t size() const;
    bool useExtendedLength() const;
    std::size_t getHeader(uint8_t* out) const;
    bool hasCData() const { return getNc() != 0; }
    bool hasNe() const { return getNe() != 0; }
    std::size_t getLc(uint8_t* out) const;
    std::size_t getLe(uint8_t* out) const;

    // Nc and Ne within what the length fields can carry.
    bool isEncodable() const { return getNc() <= kMaxNc && getNe() <= kMaxNe; }
    // Writes header, Lc, data and (when withLe) Le to out, which holds at least size() bytes;
    // returns the number of bytes written. Without Le the Lc field takes the short form whenever
    // Nc allows it, since only Le forced the extended one.
    std::size_t encode(uint8_t* out, bool withLe = true) const;

    // n when the length fields can carry it; otherwise std::length_error (a length
    // is never wrapped or cut: Ne 0 would mean no Le field, Le 00 "up to 256").
    static std::size_t checkedNc(std::size_t n);
    static std::size_t checkedNe(std::size_t n);

    bool hideCommandData = false;
    bool hideResponseData = false;
};

class ClaInsCApdu : public CommandApdu {
public:
    ClaInsCApdu(uint8_t cla, uint8_t ins) : m_cla(cla), m_ins(ins) {}
    uint8_t getCla() const override { return m_cla; }
    uint8_t getIns() const override { return m_ins; }

protected:
    uint8_t m_cla;
    uint8_t m_ins;
};

// A command whose header, data and Ne are set freely. Lengths that no APDU can carry
// (Nc above 65535, Ne above 65536) are refused with std::length_error.
class CommandApduBuffer : public CommandApdu {
public:
    CommandApduBuffer() = default;
    CommandApduBuffer(const CommandApdu& other);
    CommandApduBuffer(const CommandApduBuffer& other)
        : CommandApduBuffer(static_cast<const CommandApdu&>(other)) {}
    CommandApduBuffer& operator=(const CommandApduBuffer& other);
    CommandApduBuffer(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    CommandApduBuffer(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::size_t ne);
    CommandApduBuffer(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::size_t nc, const uint8_t* data);
    CommandApduBuffer(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::size_t nc, const uint8_t* data,
                      std::size_t ne);
    // Decodes an encoded command; what does not fit the ISO forms leaves the header only.
    explicit CommandApduBuffer(const core::IntBuffer<uint8_t>& encoded);
    ~CommandApduBuffer() override;

    uint8_t getCla() const override { return cla; }
    uint8_t getIns() const override { return ins; }
    uint8_t getP1() const override { return p1; }
    uint8_t getP2() const override { return p2; }
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override;
    std::size_t getNe() const override { return m_ne; }

    void setNc(std::size_t n);
    void setCData(const core::IntBuffer<uint8_t>& data);
    void setCData(core::IntBuffer<uint8_t>&& data);
    std::size_t setNe(std::size_t n);
    // Direct access to the data field (Nc bytes), null when empty.
    uint8_t* getCDataPtr() { return m_data.ptr(); }

    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;

private:
    core::IntBuffer<uint8_t> m_data;
    std::size_t m_ne = 0;
};

// What a log of APDUs must not show: the command data of PIN, PIN-change and reset-retry-counter
// commands, of key import (PUT DATA) and of a GENERAL AUTHENTICATE carrying a witness or a
// response, and the answers of deciphering and of the authenticate commands, besides what the
// command itself marks hidden.
bool logHidesCommandData(const CommandApdu& command);
bool logHidesResponseData(const CommandApdu& command);

}  // namespace chipcore::iso7816
