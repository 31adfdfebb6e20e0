// Affine point of a prime-field curve; (0, 0) stands for the point at
// infinity. Both coordinates are erased when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/framework-crypto/BigInteger.h"

namespace chipcore::crypto {

class ECPoint {
public:
    BigInteger x;
    BigInteger y;

    ECPoint() = default;
    ECPoint(BigInteger x, BigInteger y) : x(std::move(x)), y(std::move(y)) {}
    ECPoint(ECPoint const&) = default;
    ECPoint(ECPoint&&) noexcept = default;
    ECPoint& operator=(ECPoint const&) = default;
    ECPoint& operator=(ECPoint&&) noexcept = default;
    virtual ~ECPoint() = default;

    // Uncompressed encoding 0x04 || X || Y (odd length, halves of equal
    // length). Anything else (compressed or hybrid forms, a wrong first byte,
    // an even length, fewer than 3 bytes) gives no value.
    static std::optional<ECPoint> decode(core::IntBuffer<uint8_t> const& encoding);
    // As decode, with (0, 0) for an encoding that is refused.
    static ECPoint create(core::IntBuffer<uint8_t> const& encoding);
    // The point from two unsigned big-endian coordinates; not checked against
    // any curve.
    static ECPoint create(core::IntBuffer<uint8_t> const& x, core::IntBuffer<uint8_t> const& y);

    // xOnly: the minimal bytes of x. Otherwise 0x04 || X || Y with both
    // coordinates right-aligned in fieldLength bytes (0: the longer of the
    // two minimal lengths). A coordinate longer than a non-zero fieldLength
    // gives an empty result.
    void encoded(core::IntBuffer<uint8_t>& out, bool xOnly, size_t fieldLength) const;

    bool isInfinity() const { return !x && !y; }
    bool operator==(ECPoint const& other) const { return x.compare(other.x) == 0 && y.compare(other.y) == 0; }
};

}  // namespace chipcore::crypto
