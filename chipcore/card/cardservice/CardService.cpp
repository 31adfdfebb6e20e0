#include "chipcore/card/cardservice/CardService.h"

#include "chipcore/card/iso7816card/Iso7816Card.h"

namespace chipcore::card {

using M = datamodel::CryptoMechanism;

bool isRsaCryptoMechanism(M mechanism) {
    const auto v = static_cast<uint32_t>(mechanism);
    return v == 0x1 || (v >= 0x3 && v <= 0x9) || v == 0xD || v == 0xE || (v >= 0x40 && v <= 0x47) ||
           (v >= 0x60 && v <= 0x67) || (v >= 0x80000001 && v <= 0x80000004);
}

bool isEccCryptoMechanism(M mechanism) {
    const auto v = static_cast<uint32_t>(mechanism);
    return v >= 0x1041 && v <= 0x1046;
}

bool isEcdsaCryptoMechanism(M mechanism) {
    const auto v = static_cast<uint32_t>(mechanism);
    return v >= 0x1041 && v <= 0x104A;
}

CardService::CardService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                         const iso7816::Aid& applicationAid, CardProfile profile)
    : m_profile(profile),
      m_appletAid(appletAid),
      m_applicationAid(applicationAid),
      m_card(std::make_unique<Iso7816Card>(stack)) {}

CardService::~CardService() {
    core::secureErase(m_seed);
}

CardService::Status CardService::convertStatus(Iso7816CardInterface::Status s) {
    if (s == 0) return kOk;
    if (s >= 0xA0020000 && s <= 0xA0020004) return s;
    switch (s) {
        case 0xA0020005:
        case 0xA0020006:
            return kGeneralError;
        case 0xA0020007:
            return kCardStatus7;
        case 0xA0020008:
            return kSecurityRefusal;
        case 0xA0020009:
            return kSecureMessagingObjects;
        case 0xA002000A:
            return kVerificationRequired;
        case 0xA002000B:
        case 0xA002000C:
            return kWrongParameters;
        case 0xA002000D:
            return kWrongPin;
        case 0xA002000E:
            return kPinLengthRange;
        case 0xA0020017:
            return kCardWasReset;
        default:
            break;
    }
    if (s >= 0xA002000F && s <= 0xA0020013) return s;
    return kGeneralError;
}

}  // namespace chipcore::card
