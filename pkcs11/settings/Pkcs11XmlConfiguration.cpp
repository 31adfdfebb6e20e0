#include "pkcs11/settings/Pkcs11XmlConfiguration.h"

namespace corvex::pkcs11 {

SmartCard::SmartCard() {
    setClassName("SmartCard");
    setVersion("1.0");
    Register("Name", &Name, "");
    Register("ProfileName", &ProfileName, "");
    Register("Applet", &Applet, "");
    Register("Profile", &Profile, "");
    Register("ATR", &ATR, "");
    Register("ATRMask", &ATRMask, "");
    Register("Aid", &Aid, "");
    Register("SMRequired", &SMRequired, "");
    SMRequired.setText("false");
}

ReaderPattern::ReaderPattern() {
    setClassName("Reader");
    setVersion("1.0");
    Register("Pattern", &Pattern, "");
}

Pkcs11XmlConfiguration::Pkcs11XmlConfiguration() {
    DisplayPivDataObjects.setText("true");
    DisplayPivSecretKeys.setText("true");
    registerSettings();
}

Pkcs11XmlConfiguration::~Pkcs11XmlConfiguration() = default;

void Pkcs11XmlConfiguration::registerSettings() {
    // Key, member and default, in the order of the members. Registration empties the member; a key
    // without a default of its own keeps the empty text.
    struct Key {
        const char* name;
        xmls::MemberBase* member;
        const char* defaultText;
    };
    const Key keys[] = {
        {"LogPath", &LogPath, ""},
        {"LogLevel", &LogLevel, "0"},
        {"EnablePinPad", &EnablePinPad, "false"},
        {"EnableBiometric", &EnableBiometric, "true"},
        {"BiometricDisabledWhenCaptureNotAvailable", &BiometricDisabledWhenCaptureNotAvailable, "true"},
        {"SubstitutePinWithBio", &SubstitutePinWithBio, "false"},
        {"EnableVirtualSlot", &EnableVirtualSlot, "true"},
        {"AllowUI", &AllowUI, "true"},
        {"EnableCache", &EnableCache, "true"},
        {"EnableDataCache", &EnableDataCache, "true"},
        {"EnableCredentialCache", &EnableCredentialCache, "true"},
        {"EnableCredentialSMCache", &EnableCredentialSMCache, "true"},
        {"SessionTimeout", &SessionTimeout, ""},
        {"PinTimeout", &PinTimeout, "0"},
        {"DisableSM", &DisableSM, "false"},
        {"EnableSMContactlessOnly", &EnableSMContactlessOnly, "true"},
        {"EnableForceSM", &EnableForceSM, "false"},
        {"SMMode", &SMMode, ""},
        {"PACECredential", &PACECredential, ""},
        {"CryptokiVersion24", &CryptokiVersion24, "false"},
        {"ShowSecretKeyObject", &ShowSecretKeyObject, "false"},
        {"ShowDataObject", &ShowDataObject, "true"},
        {"ShowDataObjectForCustomerProfile", &ShowDataObjectForCustomerProfile, "false"},
        {"DisableCreatePublicSessionKey", &DisableCreatePublicSessionKey, "false"},
        {"MechanismCheckDisabled", &MechanismCheckDisabled, "false"},
        {"CardMechanismCheckDisabled", &CardMechanismCheckDisabled, "false"},
        {"MechanismOperationCheckDisabled", &MechanismOperationCheckDisabled, "false"},
        {"MechanismKeyCheckDisabled", &MechanismKeyCheckDisabled, "false"},
        {"DisableSignatureOnCardHash", &DisableSignatureOnCardHash, "false"},
        {"SerialNumberFormat", &SerialNumberFormat, "Unknown"},
        {"SerialNumberOrigin", &SerialNumberOrigin, "Default"},
        {"DefaultCardType", &DefaultCardType, ""},
        {"DefaultCardProfile", &DefaultCardProfile, ""},
        {"Language", &Language, ""},
        {"LanguageFile", &LanguageFile, ""},
        {"PivTrustAnchors", &PivTrustAnchors, ""},
        {"BioDeviceCaptureTimeout", &BioDeviceCaptureTimeout, "0"},
        {"CheckCardModification", &CheckCardModification, "false"},
        {"PinPadTimeoutDelay", &PinPadTimeoutDelay, "30"},
        {"CredentialDisplayMode", &CredentialDisplayMode, "1"},
        {"UIPINPolicyMode", &UIPINPolicyMode, "1"},
        {"ReaderShareMode", &ReaderShareMode, "2"},
        {"ReaderPreferredProtocols", &ReaderPreferredProtocols, "3"},
        {"IgnoreFullSignatureKey", &IgnoreFullSignatureKey, "false"},
        {"IgnoreCardAuthenticationKey", &IgnoreCardAuthenticationKey, "false"},
        {"IgnoreKeySpareContainer", &IgnoreKeySpareContainer, "false"},
        {"IgnoreAttestationKey", &IgnoreAttestationKey, "true"},
        {"DisableOffCardCertificate", &DisableOffCardCertificate, "false"},
        {"DisableKeyHistoryCreation", &DisableKeyHistoryCreation, "false"},
        {"DisableKeyHistoryUpdate", &DisableKeyHistoryUpdate, "false"},
        {"DisableDeprecatedCryptographicAlgorithms", &DisableDeprecatedCryptographicAlgorithms, "false"},
        {"EnableSSO", &EnableSSO, "false"},
        {"EnableCredentialClass", &EnableCredentialClass, "false"},
        {"EnableBadgeFeatures", &EnableBadgeFeatures, "false"},
        {"EnableTransmitApdu", &EnableTransmitApdu, "false"},
        {"PinExpiration", &PinExpiration, "0"},
        {"MaxPinHistorySize", &MaxPinHistorySize, "3"},
        {"PinHistoryKeyFile", &PinHistoryKeyFile, ""},
        {"PinCachePolicy", &PinCachePolicy, "3"},
        {"DisableForcedPINChange", &DisableForcedPINChange, "false"},
        {"EnableGetFreeMemory", &EnableGetFreeMemory, "false"},
        {"DisableVirtualPIN", &DisableVirtualPIN, "false"},
        {"EnablePersonalDataClass", &EnablePersonalDataClass, "false"},
        {"EnableICAODataClass", &EnableICAODataClass, "false"},
        {"CredentialSMEntryTimeout", &CredentialSMEntryTimeout, "60"},
        {"CredentialSMRequestInterval", &CredentialSMRequestInterval, "10"},
    };
    for (const Key& key : keys) Register(key.name, key.member, "");
    Register("SmartCardsDB", &SmartCardsDB);
    Register("SmartCardsCTLDB", &SmartCardsCTLDB);
    Register("SmartCardsAidDB", &SmartCardsAidDB);
    Register("ExcludedSmartCards", &ExcludedSmartCards);
    Register("AllowedOnlySmartCards", &AllowedOnlySmartCards);
    Register("AllowedReaders", &AllowedReaders);
    Register("IgnoredReaders", &IgnoredReaders);
    for (const Key& key : keys) key.member->setText(key.defaultText);
}

}  // namespace corvex::pkcs11
