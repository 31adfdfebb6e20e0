#include "chipcore/card/cardservice/CardService.h"

#include "chipcore/card/ferro/FerroService.h"
#include "chipcore/card/iasecc/IasService.h"
#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/lds/LdsService.h"
#include "chipcore/card/zuvavova/ZuvaVovaService.h"
#include "chipcore/card/ebadge/EBadgeService.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/veritra/VeritraService.h"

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

std::unique_ptr<CardServiceInterface> CardService::create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                          const iso7816::Aid& applicationAid, CardType type,
                                                          CardProfile profile) {
    switch (type) {
        case CardType::Ias:
        case CardType::IasLds:
            return ias::IasService::create(stack, appletAid, applicationAid, profile);
        case CardType::Veritra:
            return veritra::VeritraService::create(stack, appletAid, applicationAid, profile);
        case CardType::Piv:
            return piv::PivService::create(stack, appletAid, applicationAid, profile);
        case CardType::ZuvaVova:
            return zuvavova::ZuvaVovaService::create(stack, appletAid, applicationAid, profile);
        case CardType::Ferro:
            return ferro::FerroService::create(stack, appletAid, applicationAid, profile);
        case CardType::Lds:
            return lds::LdsService::create(stack, appletAid, applicationAid, profile);
        // The plain ISO 7816 card and any unknown type.
        case CardType::Iso7816:
        default:
            return std::make_unique<CardService>(stack, appletAid, applicationAid, profile);
    }
}

std::unique_ptr<CardServiceInterface> CardService::createPivCardService(iso7816::ApduStack* stack,
                                                                        const iso7816::Aid& appletAid,
                                                                        const iso7816::Aid& applicationAid,
                                                                        CardProfile profile) {
    return piv::PivService::create(stack, appletAid, applicationAid, profile);
}

std::unique_ptr<CardServiceInterface> CardService::createPivBadgeCardService(iso7816::ApduStack* stack,
                                                                             const iso7816::Aid& appletAid,
                                                                             const iso7816::Aid& applicationAid,
                                                                             CardProfile profile) {
    return ebadge::eBadgeService::create(stack, appletAid, applicationAid, profile);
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
