// PIN-pad records, templates and status words.
#include "pkcs11/token/TokenPinPad.h"

#include <array>

#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;

chipcore::pcsc2::CredentialInfo pinPadCredentialInfo(const dm::Credential* credential, bool floorMinimum) {
    // These defaults are what the caller gets when credential is null or is not a
    // PasswordCredential, since the dynamic_cast yields null in both cases.
    chipcore::pcsc2::CredentialInfo info{4, 12, 0, false};
    if (const auto* password = dynamic_cast<const dm::PasswordCredential*>(credential)) {
        info.padded = password->isPadded();
        // With floorMinimum a stored minimum of 0 or 3 becomes 4 and one of 6 stays 6; without it
        // the stored value passes unchanged, even 0.
        info.minLength = floorMinimum ? (password->minSize() >= 5 ? password->minSize() : 4) : password->minSize();
        info.maxLength = password->maxSize();
        info.paddedLength = password->reservedSize();
    }
    return info;
}

std::vector<uint8_t> pinPadTemplate(const dm::Credential* credential, PinPadCommand command) {
    // A null credential still gives a usable header, with reference 0 in P2.
    const uint8_t qq = credential ? credential->getCardCredentialID() : 0;
    std::vector<uint8_t> apdu;
    std::size_t blocks = 1;
    switch (command) {
        case PinPadCommand::Verify:
            apdu = {0x00, 0x20, 0x00, qq};
            break;
        case PinPadCommand::Change:
            apdu = {0x00, 0x24, 0x00, qq};
            blocks = 2;
            break;
        case PinPadCommand::SetNew:
            // P1 0x02 means that the data field holds the new PIN alone, so one block is enough,
            // while Change needs the old and the new PIN side by side.
            apdu = {0x00, 0x2C, 0x02, qq};
            break;
    }
    const auto* password = dynamic_cast<const dm::PasswordCredential*>(credential);
    if (password && password->isPadded()) {
        // For Change with a reserved size of 8, n is 16: the length byte 0x10 and 16 filler bytes
        // follow the header, 21 bytes in all. An unpadded password leaves the bare four-byte
        // header.
        const std::size_t n = blocks * password->reservedSize();
        apdu.push_back(static_cast<uint8_t>(n % 256));
        apdu.insert(apdu.end(), n, 0xFF);
    }
    return apdu;
}

uint16_t pinPadLanguageId(int index) {
    static constexpr std::array<uint16_t, 17> ids = {1033, 1036, 1031, 1040, 3082, 2070, 1046, 1043, 1048,
                                                      1049, 1061, 1045, 0,    6145, 1027, 1110, 1079};
    // The bounds check comes before the array access, so a negative or too large index gives 0,
    // the same value as index 12.
    return index >= 0 && index < static_cast<int>(ids.size()) ? ids[index] : 0;
}

chipcore::pcsc2::Settings pinPadSettings() {
    auto s = std::make_unique<chipcore::pcsc2::PinPadSettings>();
    s->timeOut = 30;
    s->timeOut2 = 30;
    s->formatString = 0x82;
    s->langId = 0;
    if (gSettings) {
        const int timeout = gSettings->getPinPadTimeout();
        s->timeOut = static_cast<uint8_t>(timeout);
        s->timeOut2 = static_cast<uint8_t>(timeout);
        s->langId = pinPadLanguageId(static_cast<int>(gSettings->getLanguage()));
    }
    return s;
}

}  // namespace corvex::pkcs11
