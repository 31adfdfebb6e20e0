// The base of every BER-TLV element: it knows its encoded size and writes itself into a
// caller-supplied buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chipcore/core/IntBuffer.h"

namespace chipcore::iso7816 {

class DataElement {
public:
    constexpr DataElement() = default;
    constexpr DataElement(const DataElement&) = default;
    constexpr DataElement& operator=(const DataElement&) = default;
    virtual ~DataElement() = default;

    virtual std::size_t encodedSize() const = 0;
    // Writes encodedSize() bytes at out and returns their number.
    virtual std::size_t encoded(unsigned char* out) const = 0;

    // The encoding in a new erasing buffer of exactly encodedSize() bytes.
    core::IntBuffer<uint8_t> encoded() const;
};

}  // namespace chipcore::iso7816
