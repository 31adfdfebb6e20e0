/*
 * Turns a PIV tag into its big-endian bytes: 0x5FC105 gives 5F C1 05, and 0x7E gives 7E or, in
 * full, 00 00 7E.
 */
#include "chipcore/card/piv/PivTag.h"

namespace chipcore::piv {

core::IntBuffer<uint8_t> PivTag::encoded(bool full) const {
    const uint32_t v = static_cast<uint32_t>(tag);
    std::size_t n = 1;
    if (full || v > 0xFFFF)
        n = 3;
    else if (v >= 0x100)
        n = 2;
    core::IntBuffer<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out.ptr()[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    return out;
}

}  // namespace chipcore::piv
