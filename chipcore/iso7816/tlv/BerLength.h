// A definite BER length of one to three bytes (at most 65,535). Read in any of the three forms,
// non-minimal ones included; written in the shortest form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace chipcore::iso7816 {

class BerLength {
public:
    static constexpr std::size_t kMaxValue = 0xFFFF;

    // n when it can be represented, else 0.
    explicit BerLength(std::size_t n) : value(n <= kMaxValue ? n : 0) {}
    // Decodes exactly n bytes: L (< 80), 81 L or 82 LL; anything else gives 0.
    BerLength(const unsigned char* p, std::size_t n);

    // Size of the shortest encoding of v; 0 when v cannot be represented.
    static std::size_t encodedSize(std::size_t v);
    // Size of the length field starting at p (never reading past n bytes); 0 when none can be read.
    static std::size_t encodedSize(const unsigned char* p, std::size_t n);
    static std::unique_ptr<BerLength> fromEncoded(const unsigned char* p, std::size_t n);

    std::size_t encodedSize() const { return value < 0x80 ? 1 : value < 0x100 ? 2 : 3; }
    std::size_t encoded(unsigned char* out) const;

    uint64_t value;
};

}  // namespace chipcore::iso7816
