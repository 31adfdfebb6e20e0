// The PKCS#15 profile of the notary cards: no administrator key; cards of profile GUID 11 gain
// the organisation keys in an application of their own.
#pragma once

#include "chipcore/card/iasprofile/IasProfile.h"

namespace chipcore::card {

class FerroProfile : public IasProfile {
public:
    static std::unique_ptr<datamodel::SmartCard> create(CardServiceInterface& service, bool first, bool aidOnly);

    void addAdminKey(datamodel::SmartCard*) override {}
    void postAnalyseProfile(CardServiceInterface& service, datamodel::SmartCard* card) override;
};

}  // namespace chipcore::card
