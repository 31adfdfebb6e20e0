// What the library reads of a card's content once a service has analysed it, for the fuzz
// targets that drive a service: every public key, of a public-key object or of a private key,
// through the service's own reading.
#pragma once

#include <vector>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/datamodel/SmartCard.h"

namespace cardemu {

inline void readPublicKeys(chipcore::card::CardServiceInterface& service) {
    namespace dm = chipcore::datamodel;
    dm::SmartCard* content = service.getCardObjects();
    if (!content) return;
    for (const auto& application : content->getApplications()) {
        if (!application) continue;
        for (const auto& key : application->getPublicKeys()) {
            std::vector<uint8_t> value;
            if (key)
                service.readPublicKey(key->getPath(), dynamic_cast<dm::EcPublicKeyObject*>(key.get()) != nullptr,
                                      value);
        }
        for (const auto& key : application->getPrivateKeys()) {
            std::vector<uint8_t> value;
            if (key)
                service.readPublicKey(key->getPath(), dynamic_cast<dm::EcPrivateKeyObject*>(key.get()) != nullptr,
                                      value);
        }
    }
}

}  // namespace cardemu
