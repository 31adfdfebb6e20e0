// A short EF identifier, 0 to 30 (0 meaning none).
#pragma once

#include "chipcore/iso7816/tlv/ByteElement.h"

namespace chipcore::iso7816 {

class Sfi : public ByteElement {
public:
    static constexpr int kMax = 30;

    // v when 0 <= v <= 30, otherwise 0.
    explicit Sfi(int v) : ByteElement(v >= 0 && v <= kMax ? v : 0) {}

    static std::unique_ptr<Sfi> fromInt(int v) {
        if (static_cast<unsigned>(v) > kMax) return nullptr;
        return std::make_unique<Sfi>(v);
    }
    static std::unique_ptr<Sfi> fromEncoded(const unsigned char* p, std::size_t n) {
        if (p == nullptr || n != 1 || p[0] > kMax) return nullptr;
        return std::make_unique<Sfi>(p[0]);
    }
};

}  // namespace chipcore::iso7816
