#include "chipcore/card/scprofile/SCProfile.h"

#include "chipcore/card/moroccoeidprofile/MoroccoEidProfile.h"

namespace chipcore::card {

std::unique_ptr<datamodel::SmartCard> SCProfile::create(CardProfile profile) {
    if (profile == CardProfile::Morocco) return MoroccoEidProfile::create();
    return nullptr;
}

}  // namespace chipcore::card
