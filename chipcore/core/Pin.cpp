#include "chipcore/core/Pin.h"

namespace chipcore::core {

bool Pin::isValidChar(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

bool Pin::isValid(const std::vector<uint8_t>& pin) {
    return isValid(pin.data(), pin.size());
}

bool Pin::isValid(const uint8_t* pin, std::size_t len) {
    if (len == 0) return true;
    if (!pin) return false;
    for (std::size_t i = 0; i < len; ++i)
        if (!isValidChar(pin[i])) return false;
    return true;
}

}  // namespace chipcore::core
