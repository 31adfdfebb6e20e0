// The card model of an e-Badge card: credentials and numbered data containers (the "e-Badges"),
// no keys, certificates or mechanisms. Credentials: "PIN" (1), "Signature PIN" (6, with a
// signature key), "Biometric" (8, with on-card comparison), "Admin SOKEY" (2, with key 9B) and
// always "SO PIN" (4); no PUK. Each data container becomes an opaque data object.
#pragma once

#include <memory>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/card/piv/PivElements.h"
#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::piv {
class PivService;
}

namespace chipcore::ebadge {

class eBadgeProfile {
public:
    static std::unique_ptr<datamodel::SmartCard> create(card::CardServiceInterface& service,
                                                        const card::Settings& settings, bool contactless);
    eBadgeProfile(const card::Settings& settings, bool contactless);
    virtual ~eBadgeProfile() = default;

    std::unique_ptr<datamodel::SmartCard> analyseContent(card::CardServiceInterface& service, bool unused);

    virtual void addCredentials(piv::PivService* service, piv::DiscoveryObjectInfo* discovery,
                                datamodel::Application* application);
    virtual void addContainers(piv::PivService* service, datamodel::Application* application);

protected:
    card::Settings settings;
    bool contactless;
};

// The label and dotted application object identifier of a data container by its tag.
std::string containerLabel(uint32_t tag);
std::string containerOid(uint32_t tag);

}  // namespace chipcore::ebadge
