// An input stream reading in place from a byte range in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

#include "chipcore/core/membuf.h"

namespace chipcore::core {

class imemstream : public membuf, public std::istream {
public:
    imemstream(const char* data, std::size_t size)
        : membuf(data, data + size), std::istream(static_cast<std::streambuf*>(this)) {}
    imemstream(const uint8_t* data, std::size_t size)
        : imemstream(reinterpret_cast<const char*>(data), size) {}
    ~imemstream() override = default;
};

}  // namespace chipcore::core
