// The card content: the generic description of an ISO 7816 card, installing a model with its
// credentials and mechanisms, and the applications other operations work in.
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/cardservice/ModelDefaults.h"
#include "chipcore/card/scprofile/SCProfile.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Time.h"

namespace chipcore::card {

using datamodel::Application;
using datamodel::Credential;
using datamodel::CryptoMechanism;
using datamodel::CryptoMechanismProperty;
using datamodel::MechanismCapability;
using datamodel::PasswordCredential;

datamodel::PinAttribute defaultPinAttribute() {
    datamodel::PinAttribute a;
    a.minSize = 4;
    a.maxSize = 12;
    a.reservedSize = 12;
    a.format = datamodel::PinFormat::AsciiNumeric;
    a.caseSensitive = true;
    a.padded = true;
    a.paddingChar = 0xFF;
    a.initialized = true;
    a.contextDependent = false;
    a.changeDelay = 0;
    a.lastUpdate = core::Time::toLocalTime(core::Time::now());
    return a;
}

CryptoMechanismProperty mechanismProperty(uint32_t minBits, uint32_t maxBits,
                                          std::set<MechanismCapability> capabilities) {
    CryptoMechanismProperty p;
    p.minKeySize = minBits;
    p.maxKeySize = maxBits;
    p.mechanismCapabilities = std::move(capabilities);
    return p;
}

CardService::Status CardService::analyseCardContent() {
    if (m_content) return kOk;
    if (auto fixed = SCProfile::create(m_profile)) {
        setCardContent(std::move(fixed));
        return kOk;
    }
    using C = Credential::SecretPurpose;
    if (!m_credentials.count(1))
        m_credentials[1] = std::make_unique<PasswordCredential>(C::UserPin, 1, 1, "User PIN", true, defaultPinAttribute());
    if (!m_credentials.count(2))
        m_credentials[2] =
            std::make_unique<PasswordCredential>(C::Administrator, 2, 2, "Admin PIN", true, defaultPinAttribute());
    using Cap = MechanismCapability;
    m_mechanisms.emplace(CryptoMechanism::RsaX509, mechanismProperty(1024, 2048, {Cap::Encrypt, Cap::Decrypt, Cap::Sign, Cap::Verify}));
    m_mechanisms.emplace(CryptoMechanism::Ecdsa, mechanismProperty(384, 521, {Cap::Sign, Cap::Verify}));
    return kOk;
}

void CardService::setCardContent(std::unique_ptr<datamodel::SmartCard>&& content) {
    if (content.get() != m_content.get()) m_content = std::move(content);
    m_credentials.clear();
    m_mechanisms.clear();
    if (!m_content) return;
    auto take = [&](const std::unique_ptr<Credential>& credential) {
        if (!credential) return;
        const uint8_t id = credential->getCredentialID();
        if (!m_credentials.count(id)) m_credentials[id] = credential->clone();
    };
    for (const auto& credential : m_content->getCredentials()) take(credential);
    for (const auto& application : m_content->getApplications())
        for (const auto& credential : application->getCredentials()) take(credential);
    for (const auto& application : m_content->getApplications())
        for (const auto& [mechanism, p] : application->getCryptoMechanisms()) m_mechanisms.emplace(mechanism, p);
}

Application* CardService::getCurrentApplication() {
    if (!m_content || m_content->getApplications().empty()) return nullptr;
    return m_content->getApplications().front().get();
}

Application* CardService::getGenericApplication() {
    if (!m_content) return nullptr;
    for (const auto& application : m_content->getApplications())
        if (!application->isReadOnly()) return application.get();
    return getCurrentApplication();
}

bool CardService::getGenericApplicationAid(Bytes& aid) {
    aid.clear();
    Application* generic = getGenericApplication();
    if (!generic) return false;
    aid = generic->getAid();
    return true;
}

bool CardService::getGenericApplicationPath(datamodel::CardPath& path) {
    path.adfList.clear();
    path.id = 0;
    Application* generic = getGenericApplication();
    if (!generic) return false;
    path = generic->getPath();
    return true;
}

Application* CardService::getApplication(Bytes aid, bool& current) {
    current = true;
    if (aid.empty()) return getCurrentApplication();
    if (!m_content) return nullptr;
    Application* first = getCurrentApplication();
    for (const auto& application : m_content->getApplications()) {
        const datamodel::CardPath path = application->getPath();
        if (path.adfList.empty()) continue;
        if (path.adfList.front() == aid) {
            current = application.get() == first;
            return application.get();
        }
    }
    return first;
}

std::string CardService::getApplicationName() {
    const Bytes applet = m_appletAid.data();
    return applet.empty() ? std::string() : core::hexToString(applet);
}

CardService::Status CardService::cleanCardContent() {
    const Status removed = removeCardContent();
    if (removed != kOk) return removed;
    if (Application* generic = getGenericApplication()) generic->removeAllObjects();
    return removeCardContentDescription();
}

}  // namespace chipcore::card
