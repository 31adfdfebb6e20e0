// The two-byte applet version.
#pragma once

#include "chipcore/iso7816/tlv/ShortElement.h"

namespace chipcore::iso7816 {

class AppletVersionElement : public ShortElement {
public:
    explicit AppletVersionElement(int v) : ShortElement(v) {}

    // Exactly two bytes, big-endian; otherwise null.
    static std::unique_ptr<AppletVersionElement> fromEncoded(const core::IntBuffer<uint8_t>& b) {
        if (b.size() != 2) return nullptr;
        const uint8_t* p = b.ptr();
        return std::make_unique<AppletVersionElement>((p[0] << 8) | p[1]);
    }

    std::unique_ptr<uint32_t> asAppletVersion() const { return std::make_unique<uint32_t>(m_value); }
};

}  // namespace chipcore::iso7816
