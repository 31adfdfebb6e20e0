// The tag of a PIV data object and its bytes in a GET DATA tag list.
#pragma once

#include <cstdint>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::piv {

class PivTag {
public:
    explicit PivTag(int32_t tag) : tag(tag) {}

    // The low three bytes (full), or as many as the value needs: three above 0xFFFF, two from
    // 0x100, one below; most significant first.
    core::IntBuffer<uint8_t> encoded(bool full) const;

    int32_t tag;
};

}  // namespace chipcore::piv
