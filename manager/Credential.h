// One credential of a token as the library's vendor credential list describes it.
#pragma once

#include <cstdint>
#include <string>

namespace corvex::manager {

class Credential {
public:
    enum CredentialType {
        USER_PIN = 0,
        BIOMETRIC_FINGER = 1,
        PUK = 2,
        SIGNATURE_PIN = 3,
        SIGNATURE_PUK = 4,
        ADMIN_KEY = 10,
        ADVANCED_SIGNATURE_PIN = 11,
        ADVANCED_SIGNATURE_PUK = 12,
        UNKNOWN = 255,
    };
    // For an administrator key the format carries the key algorithm: 3 AES, 4 DES/3DES.
    enum CredentialFormat { BCD = 0, ASCII_NUMERIC = 1, UTF8 = 2, HALF_BCD = 3, HALF_ISO9564_1 = 4, HEX = 5 };

    // A code the manager does not know becomes UNKNOWN.
    static CredentialType typeOf(unsigned long code) {
        switch (code) {
            case USER_PIN:
            case BIOMETRIC_FINGER:
            case PUK:
            case SIGNATURE_PIN:
            case SIGNATURE_PUK:
            case ADMIN_KEY:
            case ADVANCED_SIGNATURE_PIN:
            case ADVANCED_SIGNATURE_PUK:
                return static_cast<CredentialType>(code);
            default:
                return UNKNOWN;
        }
    }

    std::uint32_t id = 0;
    CredentialType type = UNKNOWN;
    // At most 32 characters, trailing white space removed.
    std::string label;
    std::uint32_t minLength = 0;
    std::uint32_t maxLength = 0;
    unsigned long format = 0;
    // The first credential that can unblock this one, 0 when none.
    std::uint32_t unblockId = 0;
    bool isVirtual = false;
};

}  // namespace corvex::manager
