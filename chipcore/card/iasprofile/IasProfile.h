// The PKCS#15 profile of IAS-ECC cards: an administrator key in the model and the card's
// file-system description read from FF00 under the application's AID.
#pragma once

#include "chipcore/card/scpkcs15profile/ScPkcs15Profile.h"

namespace chipcore::card {

class IasProfile : public ScPkcs15Profile {
public:
    static std::unique_ptr<datamodel::SmartCard> create(CardServiceInterface& service, bool first, bool aidOnly);

    void addAdminKey(datamodel::SmartCard* card) override;
    Status readFileSystem(CardServiceInterface& service, datamodel::Application& application) override;

protected:
    uint16_t fileSystemFid = 0xFF00;
};

// The "Admin SOKEY" credential with the given card reference: it changes itself and unblocks
// every user PIN of the card's global list.
void addAdminSoKey(datamodel::SmartCard* card, uint8_t cardCredentialId);
// Reads the file-system description at the path into the application's root directory.
ScPkcs15Profile::Status readFileSystemAt(CardServiceInterface& service, datamodel::Application& application,
                                         const datamodel::CardPath& path);

}  // namespace chipcore::card
