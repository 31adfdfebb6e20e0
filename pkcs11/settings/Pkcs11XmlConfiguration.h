// The library's configuration file as read: one typed member per key (kept as text and converted
// on every read) and the card and reader lists.
#pragma once

#include "chipcore/core/ApplicationSettings.h"
#include "chipcore/core/Collection.h"
#include "chipcore/core/xBool.h"
#include "chipcore/core/xInt.h"
#include "chipcore/core/xString.h"

namespace corvex::pkcs11 {

// One card description of a card list.
class SmartCard : public xmls::Serializable {
public:
    SmartCard();

    xmls::xString Name;
    xmls::xString ProfileName;
    xmls::xString Applet;   // card-type name
    xmls::xString Profile;  // card-profile name
    xmls::xString ATR;      // hexadecimal
    xmls::xString ATRMask;  // hexadecimal, a 1 bit must match
    xmls::xString Aid;      // hexadecimal
    xmls::xBool SMRequired;
};

// One reader-name pattern: "*" any run of characters, "?" one character.
class ReaderPattern : public xmls::Serializable {
public:
    ReaderPattern();

    xmls::xString Pattern;
};

class Pkcs11XmlConfiguration : public chipcore::settings::ApplicationSettings {
public:
    Pkcs11XmlConfiguration();
    ~Pkcs11XmlConfiguration() override;

    // What was wrong with the file as read (a refused file, a value out of its range), one line
    // each, for the log once it exists. Not a key of the file.
    std::vector<std::string> problems;

    // Registers every key with its member and sets the defaults.
    void registerSettings() override;

    xmls::xString LogPath;
    xmls::xInt LogLevel;
    xmls::xBool EnablePinPad;
    xmls::xBool EnableBiometric;
    xmls::xBool BiometricDisabledWhenCaptureNotAvailable;
    xmls::xBool SubstitutePinWithBio;
    xmls::xBool EnableVirtualSlot;
    xmls::xBool AllowUI;
    xmls::xBool EnableCache;
    xmls::xBool EnableDataCache;
    xmls::xBool EnableCredentialCache;
    xmls::xBool EnableCredentialSMCache;
    xmls::xInt SessionTimeout;
    xmls::xInt PinTimeout;
    xmls::xBool DisableSM;
    xmls::xBool EnableSMContactlessOnly;
    xmls::xBool EnableForceSM;
    xmls::xString SMMode;
    xmls::xString PACECredential;
    xmls::xBool CryptokiVersion24;
    xmls::xBool ShowSecretKeyObject;
    xmls::xBool ShowDataObject;
    xmls::xBool ShowDataObjectForCustomerProfile;
    xmls::xBool DisableCreatePublicSessionKey;
    xmls::xBool MechanismCheckDisabled;
    xmls::xBool CardMechanismCheckDisabled;
    xmls::xBool MechanismOperationCheckDisabled;
    xmls::xBool MechanismKeyCheckDisabled;
    xmls::xBool DisableSignatureOnCardHash;
    xmls::xString SerialNumberFormat;
    xmls::xString SerialNumberOrigin;
    xmls::xString DefaultCardType;
    xmls::xString DefaultCardProfile;
    xmls::Collection<SmartCard> SmartCardsDB;
    xmls::Collection<SmartCard> SmartCardsCTLDB;
    xmls::Collection<SmartCard> SmartCardsAidDB;
    xmls::Collection<SmartCard> ExcludedSmartCards;
    xmls::Collection<SmartCard> AllowedOnlySmartCards;
    xmls::Collection<ReaderPattern> AllowedReaders;
    xmls::Collection<ReaderPattern> IgnoredReaders;
    xmls::xString Language;
    xmls::xString LanguageFile;
    // A file of the PIV roots an OPACITY card's signer certificate must chain to.
    xmls::xString PivTrustAnchors;
    xmls::xInt BioDeviceCaptureTimeout;
    xmls::xBool CheckCardModification;
    xmls::xInt PinPadTimeoutDelay;
    xmls::xInt CredentialDisplayMode;
    xmls::xInt UIPINPolicyMode;
    xmls::xInt ReaderShareMode;
    xmls::xInt ReaderPreferredProtocols;
    xmls::xBool IgnoreFullSignatureKey;
    xmls::xBool IgnoreCardAuthenticationKey;
    xmls::xBool IgnoreKeySpareContainer;
    xmls::xBool IgnoreAttestationKey;
    xmls::xBool DisableOffCardCertificate;
    xmls::xBool DisableKeyHistoryCreation;
    xmls::xBool DisableKeyHistoryUpdate;
    xmls::xBool DisableDeprecatedCryptographicAlgorithms;
    // No key sets these two.
    xmls::xBool DisplayPivDataObjects;
    xmls::xBool DisplayPivSecretKeys;
    xmls::xBool EnableSSO;
    xmls::xBool EnableCredentialClass;
    xmls::xBool EnableBadgeFeatures;
    // Raw APDUs through the vendor function, for a logged-in user or SO only.
    xmls::xBool EnableTransmitApdu;
    xmls::xInt PinExpiration;
    xmls::xInt MaxPinHistorySize;
    // The PKCS#8 file (PEM or DER) of the P-384 key that signs and checks the PIN history.
    xmls::xString PinHistoryKeyFile;
    xmls::xInt PinCachePolicy;
    xmls::xBool DisableForcedPINChange;
    xmls::xBool EnableGetFreeMemory;
    xmls::xBool DisableVirtualPIN;
    xmls::xBool EnablePersonalDataClass;
    xmls::xBool EnableICAODataClass;
    xmls::xInt CredentialSMEntryTimeout;
    xmls::xInt CredentialSMRequestInterval;
};

}  // namespace corvex::pkcs11
