// The card service of the notary card (card type "ferro"): the IAS-ECC service over a FerroCard,
// with the notary profile, biometric verification and enrolment against the card's biometric
// information template group, a card status from the credentials' life cycles, and the card
// holder's personal data through the national eID profile.
#pragma once

#include "chipcore/card/ferro/FerroCard.h"
#include "chipcore/card/iasecc/IasService.h"

namespace chipcore::ferro {

class FerroService : public ias::IasService {
public:
    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack, const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid, CardProfile profile);
    FerroService(iso7816::ApduStack* stack, const iso7816::Aid& appletAid, const iso7816::Aid& applicationAid,
                 CardProfile profile);
    ~FerroService() override;

    CardType getCardType() override { return CardType::Ferro; }
    Status getCardCapabilities(card::CardCapabilities& capabilities) override;
    Status getCardStatus(bool& special) override;
    Status getCardHolderPersonalDataInfo(card::PersonalDataInfo& info) override;
    Status authenticateBioCredential(datamodel::BiometricCredential& credential, crypto::SecureBuffer* value,
                                     uint8_t& tries) override;
    // Enrols one sub-type: the group gains it beside the others, and the directory file's
    // description of the credential names it too.
    Status changeBioCredential(datamodel::BiometricCredential& credential, datamodel::Credential::eBioSubType finger,
                               crypto::SecureBuffer* value) override;
    std::unique_ptr<datamodel::SmartCard> createProfile() override;

    // Writes the credential's new biometric description into "AOD+", else "AOD".
    Status updateCredentialBioDescription(datamodel::BiometricCredential& credential,
                                          const std::list<datamodel::Credential::BiometricInfo>& list);
};

}  // namespace chipcore::ferro
