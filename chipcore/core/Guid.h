// A 16-byte RFC 4122 UUID with a validity flag.
#pragma once

#include <cstdint>
#include <string>

namespace chipcore::core {

class Guid {
public:
    // Invalid, all zero.
    Guid();

    // A fresh random UUID.
    static Guid create();
    // 32 hexadecimal digits (either case) without dashes; anything else gives
    // an invalid, all-zero Guid.
    static Guid createFromHexString(std::string hex);

    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", or "" when invalid.
    std::string toString() const;

    bool isValid() const { return m_valid; }
    const uint8_t* bytes() const { return m_uuid; }

private:
    uint8_t m_uuid[16];
    bool m_valid;
};

}  // namespace chipcore::core
