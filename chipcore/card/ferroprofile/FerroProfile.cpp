#include "chipcore/card/ferroprofile/FerroProfile.h"

#include <algorithm>
#include <cctype>

namespace chipcore::card {

using namespace datamodel;

std::unique_ptr<SmartCard> FerroProfile::create(CardServiceInterface& service, bool first, bool aidOnly) {
    FerroProfile profile;
    return profile.analyseContent(service, first, aidOnly);
}

void FerroProfile::postAnalyseProfile(CardServiceInterface&, SmartCard* card) {
    if (!card || card->getApplications().empty()) return;
    std::string guid = card->getProfileGuid();
    std::transform(guid.begin(), guid.end(), guid.begin(), [](unsigned char c) { return std::toupper(c); });
    const auto it = CardProfileGuidMap.find(guid);
    if (it == CardProfileGuidMap.end() || it->second != CardProfileGuid::Guid11) return;
    static const struct {
        const char* label;
        uint8_t id, reference;
    } kKeys[] = {{"ORG1 KEY", 0xF6, 0x82}, {"ORG2 KEY", 0xF7, 0x83}, {"ORG3 KEY", 0xF8, 0x85},
                 {"ORG4 KEY", 0xF9, 0x86}, {"ORG5 KEY", 0xFA, 0x87}, {"ORG6 KEY", 0xFB, 0x88},
                 {"ORG7 KEY", 0xFC, 0x89}, {"ORG8 KEY", 0xFD, 0x8A}, {"ORG9 KEY", 0xFE, 0x8B},
                 {"ORG10 KEY", 0xFF, 0x8C}};
    auto application = std::make_unique<Application>(
        "ORG ADF", std::vector<uint8_t>{0xE8, 0x28, 0xBD, 0x08, 0x0F, 0xD2, 0x50, 0x49, 0x64, 0x65, 0x6E, 0x74, 0x69,
                                        0x74, 0x79});
    for (const auto& k : kKeys) {
        auto key = std::make_unique<ChallengeResponseCredential>(Credential::SecretPurpose::UserPin, k.id, k.reference,
                                                                 k.label, true);
        key->setKeyAlgo(KeyType::Aes);
        application->addCredential(std::move(key));
    }
    card->addApplication(std::move(application), false);
}

}  // namespace chipcore::card
