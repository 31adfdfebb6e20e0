// The base card object of the PKCS#15 card families: an ISO 7816-4 card under the name they
// derive from.
#pragma once

#include "chipcore/card/iso7816card/Iso7816Card.h"
#include "chipcore/card/types/CardTypes.h"

namespace chipcore::card {

class Pkcs15Card : public Iso7816Card {
public:
    explicit Pkcs15Card(iso7816::ApduStack* stack) : Iso7816Card(stack) {}
    // The identifiers and the profile are the family's business; this class keeps none of them.
    Pkcs15Card(iso7816::ApduStack* stack, const iso7816::Aid&, const iso7816::Aid&, CardProfile)
        : Iso7816Card(stack) {}
};

}  // namespace chipcore::card
