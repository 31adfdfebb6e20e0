// The factory of fixed card models: a card profile whose content is known without reading the
// card's directory files.
#pragma once

#include <memory>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/datamodel/SmartCard.h"

namespace chipcore::card {

class SCProfile {
public:
    SCProfile() = delete;
    // The fixed model of the profile; none for profiles whose cards are analysed.
    static std::unique_ptr<datamodel::SmartCard> create(CardProfile profile);
};

}  // namespace chipcore::card
