#include "chipcore/card/ebadge/EBadgeProfile.h"

#include "chipcore/card/piv/PivProfile.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Conversions.h"

namespace chipcore::ebadge {

using namespace datamodel;
using piv::PivService;
using Purpose = Credential::SecretPurpose;

namespace {

constexpr char kLabel[] = "e-Badge";
constexpr uint8_t kAdministrationKeyId = 2;

// The first container of the PIV table read and written under the tag.
const piv::ContainerInfo* knownContainer(uint32_t tag, uint16_t& id) {
    for (const auto& [n, info] : piv::pivContainerMap)
        if (static_cast<uint32_t>(info.tag) == tag) {
            id = n;
            return &info;
        }
    return nullptr;
}

}  // namespace

std::string containerLabel(uint32_t tag) {
    uint16_t id = 0;
    if (const piv::ContainerInfo* known = knownContainer(tag, id); known && id != 0) return known->name;
    if ((tag & 0xFFFFFFF0u) == 0xE0) return core::format("e-Badges #%02d", static_cast<int>(tag - 0xE0));
    return core::format("e-Badges #%02X", tag);
}

std::string containerOid(uint32_t tag) {
    uint16_t id = 0;
    if (const piv::ContainerInfo* known = knownContainer(tag, id); known && !known->oid.empty()) return known->oid;
    return core::format("1.3.6.1.4.1.64999.7.2.20.%d", static_cast<int>(tag));
}

eBadgeProfile::eBadgeProfile(const card::Settings& settings, bool contactless)
    : settings(settings), contactless(contactless) {}

std::unique_ptr<SmartCard> eBadgeProfile::create(card::CardServiceInterface& service, const card::Settings& settings,
                                                 bool contactless) {
    eBadgeProfile profile(settings, contactless);
    return profile.analyseContent(service, false);
}

std::unique_ptr<SmartCard> eBadgeProfile::analyseContent(card::CardServiceInterface& service, bool) {
    auto* badge = dynamic_cast<PivService*>(&service);
    auto card = std::make_unique<SmartCard>(kLabel);
    auto application = std::make_unique<Application>(kLabel);
    application->setAid({});
    if (!badge) return card;
    addCredentials(badge, badge->getDiscoveryObjectInfo(), application.get());
    addContainers(badge, application.get());
    card->addApplication(std::move(application), false);
    return card;
}

void eBadgeProfile::addCredentials(PivService* service, piv::DiscoveryObjectInfo* discovery,
                                   Application* application) {
    std::unique_ptr<piv::ChvManagementInfo> chv;
    if (service->getChvManagementInfo(chv) != card::CardServiceInterface::kOk) chv.reset();
    const bool global = piv::globalPrimary(discovery);

    piv::UserPins pins = piv::userPinCredentials(service, chv.get(), global, contactless, kAdministrationKeyId);
    application->addCredential(std::move(pins.pin));
    if (piv::hasSignatureKey(service, contactless) && !settings.disabledVirtualPIN)
        application->addCredential(std::move(pins.signaturePin));
    if (piv::onCardBiometrics(discovery))
        application->addCredential(piv::biometricCredential(service, chv.get(), contactless, kAdministrationKeyId));
    if (auto key = piv::administrationKeyCredential(service)) application->addCredential(std::move(key));

    uint8_t reference = 0x82;
    PinAttribute attribute = piv::defaultPivPinAttribute(true);
    std::size_t smIndex = 0;
    if (chv && global) {
        reference = 0x02;
        attribute = piv::pinAttributeFromFormat(chv->policyBytes[5], true);
        smIndex = contactless ? 22 : 21;
    } else if (chv) {
        attribute = piv::pinAttributeFromFormat(chv->policyBytes[2], true);
        smIndex = contactless ? 12 : 11;
    }
    auto so = std::make_unique<PasswordCredential>(Purpose::Administrator, 4, reference, "SO PIN", true, attribute);
    so->addUnblockCredentialID(kAdministrationKeyId);
    piv::setSm(*so, chv ? chv.get() : nullptr, smIndex);
    application->addCredential(std::move(so));
}

void eBadgeProfile::addContainers(PivService* service, Application* application) {
    piv::DataContainerInfoList* containers = service->getDataContainerInfoList();
    if (!containers) return;
    for (const piv::DataContainerInfo& c : *containers) {
        const uint8_t use = c.accessConditions[contactless ? 2 : 0].acByte;
        const uint8_t update = c.accessConditions[contactless ? 3 : 1].acByte;
        const bool updatable = piv::updatableFromCode(update);
        CardPath path;
        path.id = static_cast<uint16_t>(c.tag & 0xFFFF);
        auto object = std::make_unique<OpaqueDataObject>(path, kLabel, containerLabel(c.tag), piv::privateFromCode(use),
                                                         updatable, false, updatable);
        object->setDefaultSize(c.size);
        object->setUserConsent(((use & 0x0E) == 4 ? 1 : 0) + ((update & 0x0E) == 4 ? 3 : 0));
        object->setApplicationOID(piv::applicationOid(containerOid(c.tag)));
        application->addOpaqueDataObject(std::move(object));
    }
}

}  // namespace chipcore::ebadge
