// The card service of the combined ICAO card: the PKCS#15 service on the card's own command
// layer, with the card's unique number from EF D003, random bytes from the card in challenges of
// eight, and its capability record. The serial number is reported in the primary-account-number
// format.
#pragma once

#include "chipcore/card/pkcs15service/PKCS15Service.h"
#include "chipcore/card/zuvavova/ZuvaVovaCard.h"

namespace chipcore::zuvavova {

class ZuvaVovaService : public card::PKCS15Service {
public:
    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid,
                                                              card::CardProfile profile);
    ZuvaVovaService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                    card::CardProfile profile);
    ~ZuvaVovaService() override;

    card::CardType getCardType() override { return card::CardType::ZuvaVova; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getCardUniqueNumber(Bytes& number) override;
    Status getRandom(Bytes& out, std::size_t length) override;

private:
    Bytes m_unique;
};

}  // namespace chipcore::zuvavova
