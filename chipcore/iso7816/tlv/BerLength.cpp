#include "chipcore/iso7816/tlv/BerLength.h"

namespace chipcore::iso7816 {

BerLength::BerLength(const unsigned char* p, std::size_t n) : value(0) {
    if (p == nullptr) return;
    if (n == 1 && p[0] < 0x80)
        value = p[0];
    else if (n == 2 && p[0] == 0x81)
        value = p[1];
    else if (n == 3 && p[0] == 0x82)
        value = (static_cast<uint64_t>(p[1]) << 8) | p[2];
}

std::size_t BerLength::encodedSize(std::size_t v) {
    if (v < 0x80) return 1;
    if (v < 0x100) return 2;
    if (v < 0x10000) return 3;
    return 0;
}

std::size_t BerLength::encodedSize(const unsigned char* p, std::size_t n) {
    if (p == nullptr || n == 0) return 0;
    if (p[0] < 0x80) return 1;
    if (n == 1) return 0;
    if (p[0] == 0x81) return 2;
    if (n < 3) return 0;
    if (p[0] == 0x82) return 3;
    return 0;
}

std::unique_ptr<BerLength> BerLength::fromEncoded(const unsigned char* p, std::size_t n) {
    const std::size_t l = encodedSize(p, n);
    if (l == 0 || l != n) return nullptr;
    return std::make_unique<BerLength>(p, n);
}

std::size_t BerLength::encoded(unsigned char* out) const {
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    if (value < 0x100) {
        out[0] = 0x81;
        out[1] = static_cast<unsigned char>(value);
        return 2;
    }
    out[0] = 0x82;
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value);
    return 3;
}

}  // namespace chipcore::iso7816
