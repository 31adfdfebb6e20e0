// The card holder's personal data of the national eID card, read from the data groups of its
// personal-data application through any card service.
#pragma once

#include <cstdint>
#include <vector>

#include "chipcore/card/cardservice/CardServiceInterface.h"

namespace chipcore::card {

class RomaniaEidCardProfile {
public:
    RomaniaEidCardProfile() = delete;

    // The personal-data application: an ISO/IEC 7816-15 identifier ending in "EDATA".
    static const std::vector<uint8_t>& dataApplicationAid();

    // Reads DG01, DG02, DG04, DG06, DG07 and DG08 (each only when one of its items is asked for,
    // at most once) and sets every item of a group that decodes; groups that cannot be read or
    // decoded change nothing. Always 0.
    static CardServiceInterface::Status getCardHolderPersonalDataInfo(CardServiceInterface* service,
                                                                      PersonalDataInfo& info);
};

}  // namespace chipcore::card
