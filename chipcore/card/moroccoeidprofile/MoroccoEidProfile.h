// The fixed content of the national identity card of card profile "morocco": two read-only
// applications with their credentials, keys, certificates, data objects and mechanisms, built
// without reading the card.
#pragma once

#include <memory>

#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::card {

class MoroccoEidProfile {
public:
    MoroccoEidProfile() = delete;
    static std::unique_ptr<datamodel::SmartCard> create();
};

}  // namespace chipcore::card
