/*
 * Analyses the card with a profile object that lives only for the call, and hands over the
 * application only if analysis returns zero and the profile is not marked damaged; otherwise the
 * returned card lacks this application.
 */
#include "chipcore/card/veritraprofile/VeritraProfile.h"

#include "chipcore/card/iasprofile/IasProfile.h"

namespace chipcore::card {

using namespace datamodel;

std::unique_ptr<SmartCard> VeritraProfile::create(CardServiceInterface& service, bool) {
    VeritraProfile profile;
    return profile.analyseContent(service, false);
}

std::unique_ptr<SmartCard> VeritraProfile::analyseContent(CardServiceInterface& service, bool) {
    auto card = std::make_unique<SmartCard>("PKCS#15 eID Card");
    auto application = std::make_unique<Application>("ePKI");
    application->setPath({0x50, 0x15});
    if (analyseApplication(service, *application, card.get(), true) == 0 && !damaged) {
        // Must precede the move below, which leaves application null.
        card->setLabel(application->getName());
        card->addApplication(std::move(application), false);
    }
    return card;
}

void VeritraProfile::addAdminKey(SmartCard* card) {
    addAdminSoKey(card, 2);
}

ScPkcs15Profile::Status VeritraProfile::readFileSystem(CardServiceInterface& service, Application& application) {
    CardPath path = application.getPath();
    // path is a copy, so the application keeps its own path.
    path.id = fileSystemFid;
    return readFileSystemAt(service, application, path);
}

}  // namespace chipcore::card
