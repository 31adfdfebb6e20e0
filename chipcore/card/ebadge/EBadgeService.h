// The card service of e-Badge cards: the PIV service with the content analysis of the e-Badge
// profile (credentials and data containers only).
#pragma once

#include <memory>

#include "chipcore/card/piv/PivService.h"

namespace chipcore::ebadge {

class eBadgeService : public piv::PivService {
public:
    static std::unique_ptr<card::CardServiceInterface> create(iso7816::ApduStack* stack,
                                                              const iso7816::Aid& appletAid,
                                                              const iso7816::Aid& applicationAid,
                                                              card::CardProfile profile);
    using PivService::PivService;
    ~eBadgeService() override;

    Status analyseCardContent() override;
};

}  // namespace chipcore::ebadge
