/*
 * Builds the settings object by joining two lists: the macro table in the header, which gives each
 * property's member and default, and the name list here, which fixes the order of registration.
 * The constructor matches them by name, registers the members, then fills in the defaults. The
 * same file sets up Feature and composes the PKCS#11 version text.
 */
#include "manager/Settings.h"

#include <array>
#include <string_view>

namespace corvex::manager {

namespace {

constexpr int kPkcs11Major = 2;
constexpr int kPkcs11Minor = 7;
constexpr int kPkcs11Patch = 0;

// The registration order of the document class, by property name.
constexpr std::array<std::string_view, 71> kRegistrationOrder = {
    "AllowChangePIN",
    "AllowUnblockPIN",
    "AllowViewContent",
    "AllowInitToken",
    "AllowSetPINPolicy",
    "AllowGenerateKey",
    "AllowImportKey",
    "AllowViewCertificate",
    "AllowEditLabel",
    "AllowExportCertificat",
    "AllowDeleteObject",
    "AllowLogin",
    "AllowInitialize",
    "AllowReInitialize",
    "AllowChangePUK",
    "DisplayMenu",
    "DisplayStatusBar",
    "DisplayCheckEntryInfo",
    "DisplayCheckPinPolicyInfo",
    "CheckPINSize",
    "MinimizeOnTrayIconBar",
    "MinimizeOnStartUp",
    "AllowPINPad",
    "PINBlockSize",
    "AllowViewPINPolicy",
    "AllowSetPINPolicyAtInitialization",
    "AllowReInitializeCardBlocked",
    "AllowViewFreeMemory",
    "RequireLoggingBeforeDeletion",
    "AllowImportCertificateDuringInitialization",
    "AllowMultipleInstance",
    "AuthenticationRequireBeforeDeletion",
    "DisplaySessionPublicKey",
    "LogUserAction",
    "DisplayPKCS11Error",
    "DisplayAppletVersion",
    "DisplayPinTryCounter",
    "UnblockPINWithSOKEY",
    "AllowRSAGenerateKey",
    "AllowECCGenerateKey",
    "AllowOnlyWindowsNISTEllipticCurve",
    "CheckGenerateKeySize",
    "GenerateOnlyPrivateKey",
    "AllowChangeSignaturePIN",
    "AllowChangeSignaturePUK",
    "AllowUnblockSignaturePIN",
    "DisplaySignaturePinTryCounter",
    "DisplaySignaturePukTryCounter",
    "DisplayBiometricTryCounter",
    "AllowViewAtr",
    "AllowViewPlatform",
    "DisplayFullCommercialVersion",
    "DisplayEntryInfoMode",
    "AdminPinLabelMode",
    "CheckPUKSize",
    "DisplayPINTimeOutOption",
    "ByPassReadOnlyCheck",
    "UseVirtualSlot",
    "DisplayAdvancedSignaturePinTryCounter",
    "DisplayAdvancedSignaturePukTryCounter",
    "AllowChangeAdvancedSignaturePIN",
    "AllowChangeAdvancedSignaturePUK",
    "AllowUnblockAdvancedSignaturePIN",
    "EnableCertificateCategorization",
    "EnableAlwaysAuthenticateForNonRepudiationKey",
    "DisplayPersonalInfo",
    "DisplayAdressesInfo",
    "DisplayEmptyCertificate",
    "CheckCardOperationalState",
    "DateFormat",
    "ReadCardPinPolicyInfo"};

// One row of the macro table; member points into the object under construction, so rows are of use
// only inside its constructor.
struct Property {
    std::string_view name;
    xmls::MemberBase* member;
    const char* defaultText;
};

}  // namespace

Settings::Settings() {
    // Written out as Type and checked by Compare and Clone; reading a document replaces it with
    // that document's Type.
    setClassName("CorvexManagerSettings");
    setVersion("1.0");
    const Property properties[] = {
#define CORVEX_MANAGER_SETTING_ROW_(name, type, text) {#name, &name, text},
        CORVEX_MANAGER_SETTINGS(CORVEX_MANAGER_SETTING_ROW_)
#undef CORVEX_MANAGER_SETTING_ROW_
    };
    // The outer loop sets the order in which Serialize writes properties: AllowViewFreeMemory is
    // 15th in the table but 28th here. A listed name without a table row is skipped silently.
    for (std::string_view name : kRegistrationOrder)
        for (const Property& p : properties)
            if (p.name == name) Register(std::string(name), p.member, "");
    // Has to follow registration, which has just set the texts to "".
    for (const Property& p : properties) p.member->setText(p.defaultText);
}

Settings::~Settings() = default;

Feature::Feature() {
    setClassName("Feature");
    Register("Name", &Name, "");
    Register("Display", &Display, "");
}

// Joins the constants, giving "2.7.0"; no loaded library is asked.
std::string pkcs11_version() {
    return std::to_string(kPkcs11Major) + "." + std::to_string(kPkcs11Minor) + "." +
           std::to_string(kPkcs11Patch);
}

}  // namespace corvex::manager
