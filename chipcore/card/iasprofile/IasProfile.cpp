#include "chipcore/card/iasprofile/IasProfile.h"

#include "chipcore/asn1/FileSystemHelper.h"

namespace chipcore::card {

using namespace datamodel;

void addAdminSoKey(SmartCard* card, uint8_t cardCredentialId) {
    if (!card) return;
    auto admin = std::make_unique<ChallengeResponseCredential>(Credential::SecretPurpose::Administrator, 0xF2,
                                                               cardCredentialId, "Admin SOKEY", false);
    admin->changeCredentialID(0xF2);
    admin->addUnblockCredentialID(0);
    for (const auto& c : card->getCredentials())
        if (c->getSecretPurpose() == Credential::SecretPurpose::UserPin &&
            c->getSecretType() == Credential::SecretType::Password)
            c->addUnblockCredentialID(0xF2);
    card->addCredential(std::move(admin));
}

ScPkcs15Profile::Status readFileSystemAt(CardServiceInterface& service, Application& application,
                                         const CardPath& path) {
    std::vector<uint8_t> description;
    const ScPkcs15Profile::Status s = service.readFile(path, description, false, false);
    if (s == 0 && !description.empty()) {
        try {
            asn1::FileSystemHelper::toFileSystem(description, &application.getRoot());
        } catch (...) {
            // The root stays as it was.
        }
    }
    return s;
}

std::unique_ptr<SmartCard> IasProfile::create(CardServiceInterface& service, bool first, bool aidOnly) {
    IasProfile profile;
    return profile.analyseContent(service, first, aidOnly);
}

void IasProfile::addAdminKey(SmartCard* card) {
    addAdminSoKey(card, 1);
}

ScPkcs15Profile::Status IasProfile::readFileSystem(CardServiceInterface& service, Application& application) {
    CardPath path;
    path.adfList.push_back(application.getAid());
    path.id = fileSystemFid;
    return readFileSystemAt(service, application, path);
}

}  // namespace chipcore::card
