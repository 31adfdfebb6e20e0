// The card-service factory: the service for each card type. It sits above the card families,
// which stand as peers over cardservice/ and iso7816card/.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/ebadge/EBadgeService.h"
#include "chipcore/card/ferro/FerroService.h"
#include "chipcore/card/iasecc/IasService.h"
#include "chipcore/card/lds/LdsService.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/veritra/VeritraService.h"
#include "chipcore/card/zuvavova/ZuvaVovaService.h"

namespace chipcore::card {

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

}  // namespace chipcore::card
