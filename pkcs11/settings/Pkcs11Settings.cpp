#include "pkcs11/settings/Pkcs11Settings.h"

#include <cstdlib>
#include <limits>

#include "chipcore/core/Conversions.h"
#include "chipcore/i10n/LocalizationManager.h"
#include "chipcore/iso7816/Atr.h"
#include "pkcs11/settings/ConfigurationLoader.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::card::SmartCardModelEntry;

CardType cardTypeOf(const std::string& name) {
    if (name.empty()) return CardType::None;
    const auto it = chipcore::card::CardTypeMap.find(chipcore::core::toLower(name));
    return it == chipcore::card::CardTypeMap.end() ? CardType::None : it->second;
}

CardProfile cardProfileOf(const std::string& name) {
    if (name.empty()) return CardProfile::Generic;
    for (const auto& [text, profile] : chipcore::card::CardProfileMap)
        if (chipcore::core::icasecmp(text, name)) return profile;
    return CardProfile::Generic;
}

std::vector<SmartCardModelEntry> entriesOf(const xmls::Collection<SmartCard>& list) {
    std::vector<SmartCardModelEntry> entries;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SmartCard* card = list.getItem(i);
        if (card == nullptr) continue;
        entries.emplace_back(card->Name.value(), card->ProfileName.value(), cardTypeOf(card->Applet.value()),
                             cardProfileOf(card->Profile.value()), card->ATR.value(), card->ATRMask.value(),
                             card->Aid.value(), card->SMRequired.value());
    }
    return entries;
}

std::vector<std::string> patternsOf(const xmls::Collection<ReaderPattern>& list) {
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (const ReaderPattern* reader = list.getItem(i)) patterns.push_back(reader->Pattern.value());
    return patterns;
}

bool atrMatches(const SmartCardModelEntry& entry, const chipcore::core::IntBuffer<uint8_t>& atr) {
    if (entry.atr.empty() || entry.atrMask.empty()) return false;
    return chipcore::iso7816::Atr::isEqual(atr, chipcore::core::toByteBuffer(entry.atr),
                                           chipcore::core::toByteBuffer(entry.atrMask));
}

std::optional<SmartCardModelEntry> firstMatch(const std::vector<SmartCardModelEntry>& list,
                                              const chipcore::core::IntBuffer<uint8_t>& atr) {
    for (const SmartCardModelEntry& entry : list)
        if (atrMatches(entry, atr)) return entry;
    return std::nullopt;
}

bool anyPatternMatches(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& pattern : patterns)
        if (chipcore::core::wildcardMatch(name, pattern)) return true;
    return false;
}

std::optional<chipcore::i10n::Language> languageOf(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto& map = chipcore::i10n::LocalizationManager::languageMap;
    const auto it = map.find(chipcore::core::toUpper(name));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// The integer keys with a range: a value outside it is replaced by the key's default.
struct Range {
    const char* key;
    xmls::xInt Pkcs11XmlConfiguration::*member;
    int min;
    int max;
};
constexpr int kNoMax = std::numeric_limits<int>::max();
const Range kRanges[] = {
    {"LogLevel", &Pkcs11XmlConfiguration::LogLevel, 0, 6},
    {"ReaderShareMode", &Pkcs11XmlConfiguration::ReaderShareMode, 1, 3},
    {"ReaderPreferredProtocols", &Pkcs11XmlConfiguration::ReaderPreferredProtocols, 1, 3},
    // The reader takes the PIN-pad time-out as one byte.
    {"PinPadTimeoutDelay", &Pkcs11XmlConfiguration::PinPadTimeoutDelay, 0, 255},
    {"PinTimeout", &Pkcs11XmlConfiguration::PinTimeout, 0, kNoMax},
    {"SessionTimeout", &Pkcs11XmlConfiguration::SessionTimeout, 0, kNoMax},
    {"BioDeviceCaptureTimeout", &Pkcs11XmlConfiguration::BioDeviceCaptureTimeout, 0, kNoMax},
    {"PinExpiration", &Pkcs11XmlConfiguration::PinExpiration, 0, kNoMax},
    {"MaxPinHistorySize", &Pkcs11XmlConfiguration::MaxPinHistorySize, 0, kNoMax},
};

void applyRanges(Pkcs11XmlConfiguration& c) {
    const Pkcs11XmlConfiguration defaults;
    for (const Range& range : kRanges) {
        xmls::xInt& member = c.*range.member;
        const int value = member.value();
        if (value >= range.min && value <= range.max) continue;
        const xmls::xInt& fallback = defaults.*range.member;
        std::string line = std::string("Setting ") + range.key + " " + std::to_string(value) + " out of range " +
                           std::to_string(range.min) + ".." +
                           (range.max == kNoMax ? std::string() : std::to_string(range.max)) + ": default " +
                           std::to_string(fallback.value()) + " used";
        member.setText(fallback.text());
        c.problems.push_back(std::move(line));
    }
}

}  // namespace

Pkcs11Settings::Pkcs11Settings() : Pkcs11Settings(ConfigurationLoader::getInstance().loadConfiguration()) {}

Pkcs11Settings::Pkcs11Settings(std::unique_ptr<Pkcs11XmlConfiguration> configuration)
    : m_configuration(configuration ? std::move(configuration) : std::make_unique<Pkcs11XmlConfiguration>()) {
    applyRanges(*m_configuration);
    buildLists();
    m_virtualSlot = m_configuration->EnableVirtualSlot.value();
    m_icaoDataClass = m_configuration->EnableICAODataClass.value();
    m_personalDataClass = m_configuration->EnablePersonalDataClass.value();
}

Pkcs11Settings::~Pkcs11Settings() = default;

void Pkcs11Settings::buildLists() {
    const Pkcs11XmlConfiguration& c = *m_configuration;
    m_contactCards = entriesOf(c.SmartCardsDB);
    m_contactlessCards = entriesOf(c.SmartCardsCTLDB);
    m_aidCards = entriesOf(c.SmartCardsAidDB);
    m_allowedReaders = patternsOf(c.AllowedReaders);
    m_ignoredReaders = patternsOf(c.IgnoredReaders);
    m_excludedCards = entriesOf(c.ExcludedSmartCards);
    m_allowedOnlyCards = entriesOf(c.AllowedOnlySmartCards);
}

std::string Pkcs11Settings::getLogPath() const { return m_configuration->LogPath.value(); }
int Pkcs11Settings::getLogLevel() const { return m_configuration->LogLevel.value(); }
std::string Pkcs11Settings::getLanguageFile() const { return m_configuration->LanguageFile.value(); }
std::string Pkcs11Settings::getPivTrustAnchors() const { return m_configuration->PivTrustAnchors.value(); }
bool Pkcs11Settings::allowUI() const { return m_configuration->AllowUI.value(); }
int Pkcs11Settings::getCredentialDisplayMode() const { return m_configuration->CredentialDisplayMode.value(); }
bool Pkcs11Settings::isPinPadEnabled() const { return m_configuration->EnablePinPad.value(); }
int Pkcs11Settings::getPinPadTimeout() const { return m_configuration->PinPadTimeoutDelay.value(); }
int Pkcs11Settings::getPinTimeout() const { return m_configuration->PinTimeout.value(); }
int Pkcs11Settings::getSessionTimeout() const { return m_configuration->SessionTimeout.value(); }
bool Pkcs11Settings::isBiometricEnabled() const { return m_configuration->EnableBiometric.value(); }
bool Pkcs11Settings::isBiometricDisabledWhenCaptureNotAvailable() const {
    return m_configuration->BiometricDisabledWhenCaptureNotAvailable.value();
}
bool Pkcs11Settings::isSSOEnabled() const { return m_configuration->EnableSSO.value(); }
int Pkcs11Settings::getPinExpirationDays() const { return m_configuration->PinExpiration.value(); }
int Pkcs11Settings::getMaxPinHistorySize() const { return m_configuration->MaxPinHistorySize.value(); }
std::string Pkcs11Settings::getPinHistoryKeyFile() const { return m_configuration->PinHistoryKeyFile.value(); }
bool Pkcs11Settings::isForcedPINChangeDisabled() const { return m_configuration->DisableForcedPINChange.value(); }
bool Pkcs11Settings::disabledVirtualPIN() const { return m_configuration->DisableVirtualPIN.value(); }
bool Pkcs11Settings::isSMDisabled() const { return m_configuration->DisableSM.value(); }
bool Pkcs11Settings::isForceSMEnabled() const { return m_configuration->EnableForceSM.value(); }
bool Pkcs11Settings::isSMContactlessOnlyEnabled() const { return m_configuration->EnableSMContactlessOnly.value(); }
int Pkcs11Settings::getCredentialSMEntryTimeout() const { return m_configuration->CredentialSMEntryTimeout.value(); }
int Pkcs11Settings::getCredentialSMRequestInterval() const {
    return m_configuration->CredentialSMRequestInterval.value();
}
bool Pkcs11Settings::isCacheEnabled() const { return m_configuration->EnableCache.value(); }
bool Pkcs11Settings::showSecretKeyObject() const { return m_configuration->ShowSecretKeyObject.value(); }
bool Pkcs11Settings::showDataObject() const { return m_configuration->ShowDataObject.value(); }
bool Pkcs11Settings::showDataObjectForCustomerProfile() const {
    return m_configuration->ShowDataObjectForCustomerProfile.value();
}
bool Pkcs11Settings::isCredentialClassEnabled() const { return m_configuration->EnableCredentialClass.value(); }
bool Pkcs11Settings::eBadgeFeaturesEnabled() const { return m_configuration->EnableBadgeFeatures.value(); }
bool Pkcs11Settings::isTransmitApduEnabled() const { return m_configuration->EnableTransmitApdu.value(); }
bool Pkcs11Settings::checkCardModification() const { return m_configuration->CheckCardModification.value(); }
bool Pkcs11Settings::isCreatePublicSessionKeyDisabled() const {
    return m_configuration->DisableCreatePublicSessionKey.value();
}
bool Pkcs11Settings::isMechanismCheckDisabled() const { return m_configuration->MechanismCheckDisabled.value(); }
bool Pkcs11Settings::isCardMechanismCheckDisabled() const {
    return m_configuration->CardMechanismCheckDisabled.value();
}
bool Pkcs11Settings::isMechanismOperationCheckDisabled() const {
    return m_configuration->MechanismOperationCheckDisabled.value();
}
bool Pkcs11Settings::isMechanismKeyCheckDisabled() const { return m_configuration->MechanismKeyCheckDisabled.value(); }
bool Pkcs11Settings::isSignatureOnCardHashDisabled() const {
    return m_configuration->DisableSignatureOnCardHash.value();
}
bool Pkcs11Settings::disableDeprecatedCryptographicAlgorithms() const {
    return m_configuration->DisableDeprecatedCryptographicAlgorithms.value();
}
bool Pkcs11Settings::isGetFreeMemoryEnabled() const { return m_configuration->EnableGetFreeMemory.value(); }
bool Pkcs11Settings::ignoreFullSignatureKey() const { return m_configuration->IgnoreFullSignatureKey.value(); }
bool Pkcs11Settings::ignoreCardAuthenticationKey() const {
    return m_configuration->IgnoreCardAuthenticationKey.value();
}
bool Pkcs11Settings::ignoreKeySpareContainer() const { return m_configuration->IgnoreKeySpareContainer.value(); }
bool Pkcs11Settings::ignoreAttestationKey() const { return m_configuration->IgnoreAttestationKey.value(); }
bool Pkcs11Settings::disableOffCardCertificate() const { return m_configuration->DisableOffCardCertificate.value(); }
bool Pkcs11Settings::disableKeyHistoryCreation() const { return m_configuration->DisableKeyHistoryCreation.value(); }
bool Pkcs11Settings::disableKeyHistoryUpdate() const { return m_configuration->DisableKeyHistoryUpdate.value(); }
int Pkcs11Settings::getReaderShareMode() const { return m_configuration->ReaderShareMode.value(); }
int Pkcs11Settings::getReaderPreferredProtocols() const { return m_configuration->ReaderPreferredProtocols.value(); }
std::string Pkcs11Settings::getDefaultCardType() const { return m_configuration->DefaultCardType.value(); }
std::string Pkcs11Settings::getDefaultCardProfile() const { return m_configuration->DefaultCardProfile.value(); }

bool Pkcs11Settings::isDataCacheEnabled() const { return isCacheEnabled() && m_configuration->EnableDataCache.value(); }
bool Pkcs11Settings::isCredentialCacheEnabled() const {
    return isCacheEnabled() && m_configuration->EnableCredentialCache.value();
}
bool Pkcs11Settings::isCredentialSMCacheEnabled() const {
    return isCacheEnabled() && m_configuration->EnableCredentialSMCache.value();
}
bool Pkcs11Settings::isSubstitutePinWithBioEnabledEnabled() const {
    return isBiometricEnabled() && !useVirtualSlot() && m_configuration->SubstitutePinWithBio.value();
}
bool Pkcs11Settings::displayPivDataObjects() const { return m_configuration->DisplayPivDataObjects.value(); }
bool Pkcs11Settings::displayPivSecretKeys() const { return m_configuration->DisplayPivSecretKeys.value(); }

chipcore::i10n::Language Pkcs11Settings::getLanguage() const {
    const chipcore::i10n::Language chosen = m_language;
    if (chosen != chipcore::i10n::kNoLanguage) return chosen;
    // Not getenv: the library may run in a set-user-id program.
    if (const char* env = secure_getenv("PKCS11_LANG"))
        if (const auto language = languageOf(env)) return *language;
    if (const auto language = languageOf(m_configuration->Language.value())) return *language;
    return chipcore::i10n::EN_US;
}

PaceCredential Pkcs11Settings::getPaceCredential() const {
    const PaceCredential chosen = m_paceCredential;
    if (chosen != PaceCredential::None) return chosen;
    static const std::pair<const char*, PaceCredential> names[] = {
        {"MRZ", PaceCredential::Mrz},          {"CAN", PaceCredential::Can},
        {"PIN", PaceCredential::Pin},          {"PUK", PaceCredential::Puk},
        {"MRZ_INFO", PaceCredential::MrzInfo}, {"MRZ_HASHED", PaceCredential::MrzHashed},
    };
    for (const auto& [name, kind] : names)
        if (m_configuration->PACECredential.value() == name) return kind;
    return PaceCredential::None;
}

void Pkcs11Settings::setInitializeArgs(CK_C_INITIALIZE_ARGS* /*args*/) {}

int Pkcs11Settings::getSMMode() const {
    static const std::pair<const char*, int> names[] = {
        {"ISO", 1}, {"OPACITY", 2}, {"PACE", 3}, {"CHIP_AUTH", 4}, {"SCP07", 5}};
    for (const auto& [name, mode] : names)
        if (m_configuration->SMMode.value() == name) return mode;
    return 0;
}

SerialNumberFormatType Pkcs11Settings::getSerialNumberFormat() const {
    const std::string& text = m_configuration->SerialNumberFormat.value();
    if (text == "PAN") return SerialNumberFormatType::Pan;
    if (text == "CPLC") return SerialNumberFormatType::Cplc;
    if (text == "Binary") return SerialNumberFormatType::Binary;
    return SerialNumberFormatType::None;
}

SerialNumberOrigin Pkcs11Settings::getSerialNumberOrigin() const {
    const std::string& text = m_configuration->SerialNumberOrigin.value();
    if (text == "CPLC") return SerialNumberOrigin::Cplc;
    if (text == "EFSN") return SerialNumberOrigin::Efsn;
    if (text == "CIAInfo") return SerialNumberOrigin::CiaInfo;
    return SerialNumberOrigin::Default;
}

std::optional<SmartCardModelEntry> Pkcs11Settings::getSmartCard(const chipcore::core::IntBuffer<uint8_t>& atr) const {
    return firstMatch(m_contactCards, atr);
}

std::optional<SmartCardModelEntry> Pkcs11Settings::getSmartCardCTL(
    const chipcore::core::IntBuffer<uint8_t>& atr) const {
    return firstMatch(m_contactlessCards, atr);
}

bool Pkcs11Settings::isExcludedCard(const chipcore::core::IntBuffer<uint8_t>& atr) const {
    if (firstMatch(m_excludedCards, atr)) return true;
    if (!m_allowedOnlyCards.empty()) return !firstMatch(m_allowedOnlyCards, atr).has_value();
    return false;
}

bool Pkcs11Settings::isAllowedReader(const std::string& readerName) const {
    if (!m_allowedReaders.empty() && !anyPatternMatches(m_allowedReaders, readerName)) return false;
    return !anyPatternMatches(m_ignoredReaders, readerName);
}

}  // namespace corvex::pkcs11
