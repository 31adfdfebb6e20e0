// Encoded commands as spaced hexadecimal text in the tests.
#pragma once

#include <string>
#include <vector>

#include "HexBytes.h"
#include "chipcore/iso7816/CommandApdu.h"

namespace hexbytes {

inline std::string apdu(const chipcore::iso7816::CommandApdu& c) {
    std::vector<uint8_t> out(c.size());
    const std::size_t n = c.encode(out.data());
    out.resize(n);
    return hex(out);
}

template <typename T>
std::string apdu(const std::unique_ptr<T>& c) {
    return c ? apdu(*c) : std::string("null");
}

}  // namespace hexbytes
