// A primary account number (ISO/IEC 7812) in BCD, two digits a byte, a last low nibble F as filler.
#pragma once

#include <cstdint>
#include <vector>

namespace chipcore::iso7816 {

class PANInfo {
public:
    PANInfo() = default;

    // Takes the PAN; true when it has at least four bytes and its issuer number is valid BCD.
    bool init(const std::vector<uint8_t>& pan);
    // Whether the first four bytes hold only the digits 0 to 9.
    static bool checkIinFormat(const std::vector<uint8_t>& pan);
    // The PAN (without its first two bytes when it starts with the digit 9); empty until valid.
    std::vector<uint8_t> getSerialNumber();
    // Luhn check over the digits.
    bool checkCheckSum();
    // The country code is not examined.
    bool checkCountryCode() { return true; }

private:
    std::vector<uint8_t> pan;
    std::vector<uint8_t> iin;
    uint8_t valid = 0;
};

}  // namespace chipcore::iso7816
