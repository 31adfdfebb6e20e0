// The PKCS#15 profile of the maker's card line: one application "ePKI" at 5015, without EF.DIR
// and without a profile-information file.
#pragma once

#include "chipcore/card/scpkcs15profile/ScPkcs15Profile.h"

namespace chipcore::card {

class VeritraProfile : public ScPkcs15Profile {
public:
    static std::unique_ptr<datamodel::SmartCard> create(CardServiceInterface& service, bool);

    std::unique_ptr<datamodel::SmartCard> analyseContent(CardServiceInterface& service, bool);
    void addAdminKey(datamodel::SmartCard* card) override;
    Status readFileSystem(CardServiceInterface& service, datamodel::Application& application) override;
    Status readProfilInfo(CardServiceInterface&, datamodel::Application&, datamodel::SmartCard*) override { return 0; }

protected:
    uint16_t fileSystemFid = 0xFF00;
};

}  // namespace chipcore::card
