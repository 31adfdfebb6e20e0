#include "chipcore/card/ebadge/EBadgeService.h"

#include "chipcore/card/ebadge/EBadgeProfile.h"

namespace chipcore::ebadge {

namespace {
constexpr char kLabel[] = "e-Badge";
}

std::unique_ptr<card::CardServiceInterface> eBadgeService::create(iso7816::ApduStack* stack,
                                                                  const iso7816::Aid& appletAid,
                                                                  const iso7816::Aid& applicationAid,
                                                                  card::CardProfile profile) {
    return std::make_unique<eBadgeService>(stack, appletAid, applicationAid, profile);
}

eBadgeService::~eBadgeService() = default;

eBadgeService::Status eBadgeService::analyseCardContent() {
    Status s = readDiscoveryObjectInfo();
    if (s != kOk) return s;
    // The key container list is read when the profile first asks for it.
    s = readDataContainerInfoList();
    if (s != kOk) return s;
    std::unique_ptr<datamodel::SmartCard> content =
        eBadgeProfile::create(*this, getSettings(), contactlessProfile());
    if (!content) return kGeneralError;
    content->setLabel(kLabel);
    if (!content->getApplications().empty() && content->getApplications().front())
        content->getApplications().front()->setName(kLabel);
    setCardContent(std::move(content));
    return kOk;
}

}  // namespace chipcore::ebadge
