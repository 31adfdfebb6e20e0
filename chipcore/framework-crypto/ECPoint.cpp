/*
 * Converts points to and from the uncompressed byte form. Decoding checks only the shape of the
 * input, never curve membership, and encoding pads both coordinates to one common width.
 */
#include "chipcore/framework-crypto/ECPoint.h"

#include <algorithm>

namespace chipcore::crypto {

std::optional<ECPoint> ECPoint::decode(core::IntBuffer<uint8_t> const& encoding) {
    const size_t len = encoding.size();
    // The shortest accepted input is three bytes: 04 05 01 gives k = 1 and the point (5, 1).
    if (len < 3 || (len & 1) == 0 || encoding.ptr()[0] != 0x04) return std::nullopt;
    const size_t k = (len - 1) / 2;
    const uint8_t* p = encoding.ptr();
    return ECPoint(BigInteger(p + 1, k, false), BigInteger(p + 1 + k, k, false));
}

ECPoint ECPoint::create(core::IntBuffer<uint8_t> const& encoding) {
    auto point = decode(encoding);
    return point ? std::move(*point) : ECPoint();
}

ECPoint ECPoint::create(core::IntBuffer<uint8_t> const& x, core::IntBuffer<uint8_t> const& y) {
    return ECPoint(BigInteger(x, false), BigInteger(y, false));
}

void ECPoint::encoded(core::IntBuffer<uint8_t>& out, bool xOnly, size_t fieldLength) const {
    core::IntBuffer<uint8_t> bx = x.getBytes(false);
    if (xOnly) {
        out = std::move(bx);
        return;
    }
    core::IntBuffer<uint8_t> by = y.getBytes(false);
    const size_t f = fieldLength ? fieldLength : std::max(bx.size(), by.size());
    if (bx.size() > f || by.size() > f) {
        out.clear();
        return;
    }
    core::IntBuffer<uint8_t> result(2 * f + 1);
    uint8_t* r = result.ptr();
    r[0] = 0x04;
    // x ends at index f and y at index 2f, so short values are padded on the left: x = 0102, y =
    // 03 with f = 2 gives 04 0102 0003.
    if (!bx.empty()) std::copy(bx.begin(), bx.end(), r + 1 + f - bx.size());
    if (!by.empty()) std::copy(by.begin(), by.end(), r + 1 + 2 * f - by.size());
    out = std::move(result);
}

}  // namespace chipcore::crypto
