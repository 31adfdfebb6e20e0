#include "chipcore/iso7816/records/PanInfo.h"

namespace chipcore::iso7816 {

namespace {

bool isBcd(uint8_t b) {
    return (b >> 4) <= 9 && (b & 0x0F) <= 9;
}

}  // namespace

bool PANInfo::init(const std::vector<uint8_t>& value) {
    pan = value;
    if (pan.size() < 4) return false;
    iin.assign(pan.begin(), pan.begin() + 4);
    if (!checkIinFormat(pan)) {
        iin.clear();
        return false;
    }
    valid = 1;
    return true;
}

bool PANInfo::checkIinFormat(const std::vector<uint8_t>& value) {
    if (value.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!isBcd(value[i])) return false;
    return true;
}

std::vector<uint8_t> PANInfo::getSerialNumber() {
    if (valid != 1) return {};
    if ((pan[0] >> 4) == 9) return std::vector<uint8_t>(pan.begin() + 2, pan.end());
    return pan;
}

bool PANInfo::checkCheckSum() {
    if (pan.empty()) return false;
    // The digits in order, without the filler.
    std::vector<uint8_t> digits;
    digits.reserve(pan.size() * 2);
    for (uint8_t b : pan) {
        digits.push_back(b >> 4);
        digits.push_back(b & 0x0F);
    }
    if (digits.back() == 0x0F) digits.pop_back();
    const unsigned check = digits.back();
    unsigned sum = 0;
    bool doubled = true;
    for (std::size_t i = digits.size() - 1; i-- > 0;) {
        unsigned d = digits[i];
        if (doubled) {
            d *= 2;
            if (d >= 10) d -= 9;
        }
        sum += d;
        doubled = !doubled;
    }
    return check == (10 - sum % 10) % 10;
}

}  // namespace chipcore::iso7816
