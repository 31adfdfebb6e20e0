// Block and message padding, passed as a parameter to secure messaging.
#pragma once

#include <cstdint>
#include <vector>

namespace chipcore::crypto {

class Padder {
public:
    virtual ~Padder() = default;
    virtual std::vector<uint8_t> pad(const std::vector<uint8_t>& data) = 0;
    virtual std::vector<uint8_t> unpad(const std::vector<uint8_t>& data) = 0;
};

}  // namespace chipcore::crypto
