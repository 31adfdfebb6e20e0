// Values the card services and fixed card models share: the data model's default PIN rules and a
// mechanism property.
#pragma once

#include <set>

#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::card {

// 4 to 12 characters in a 12-byte field padded with FF, ASCII numeric, case-sensitive,
// initialised, never expiring, last changed now.
datamodel::PinAttribute defaultPinAttribute();
datamodel::CryptoMechanismProperty mechanismProperty(uint32_t minBits, uint32_t maxBits,
                                                     std::set<datamodel::MechanismCapability> capabilities);

}  // namespace chipcore::card
