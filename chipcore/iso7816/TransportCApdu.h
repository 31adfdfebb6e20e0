// The transport commands: GET RESPONSE (C0) and ENVELOPE (C2).
#pragma once

#include <list>

#include "chipcore/iso7816/CommandApdu.h"

namespace chipcore::iso7816 {

class GetResponseCApdu : public ClaInsCApdu {
public:
    // Ne above 65536 cannot be encoded and is refused with std::length_error.
    GetResponseCApdu(std::size_t ne, bool hideResponse);
    std::size_t getNe() const override { return m_ne; }

private:
    std::size_t m_ne;
};

class EnvelopeCApdu : public ClaInsCApdu {
public:
    EnvelopeCApdu(uint8_t cla, const uint8_t* data, std::size_t n, bool hideCommand, bool hideResponse);
    std::size_t getNc() const override { return m_data.size(); }
    std::size_t getCData(uint8_t* out) const override { return m_data.copy(out); }

    // The ENVELOPE sequence carrying the whole encoded command in pieces of 255 bytes,
    // closed by an empty ENVELOPE.
    static std::list<EnvelopeCApdu> wrapCApdu(const CommandApdu& command);

private:
    core::IntBuffer<uint8_t> m_data;
};

}  // namespace chipcore::iso7816
