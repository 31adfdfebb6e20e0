// The manager's behaviour switches: 71 named, typed properties with built-in defaults, replaced
// by the values of a signed settings document. Readers take a member and ask it for its value.
#pragma once

#include <string>

#include "manager/Serializer.h"

namespace corvex::manager {

// A declaration is enough here because load takes the anchors by reference. Code that fills in its
// own anchors has to include manager/SignedSettings.h for the full type.
struct TrustAnchors;

// The properties in member order: name, member class, default text.
#define CORVEX_MANAGER_SETTINGS(X)                                  \
    X(AllowChangePIN, xBool, "true")                                \
    X(AllowUnblockPIN, xBool, "true")                               \
    X(AllowViewContent, xBool, "true")                              \
    X(AllowInitToken, xBool, "false")                               \
    X(AllowSetPINPolicy, xBool, "false")                            \
    X(AllowGenerateKey, xBool, "false")                             \
    X(AllowImportKey, xBool, "false")                               \
    X(AllowViewCertificate, xBool, "true")                          \
    X(AllowEditLabel, xBool, "false")                               \
    X(AllowExportCertificat, xBool, "true")                         \
    X(AllowDeleteObject, xBool, "false")                            \
    X(AllowLogin, xBool, "true")                                    \
    X(AllowInitialize, xBool, "false")                              \
    X(AllowReInitialize, xBool, "false")                            \
    X(AllowViewFreeMemory, xBool, "false")                          \
    X(AllowSetPINPolicyAtInitialization, xBool, "false")            \
    X(AllowReInitializeCardBlocked, xBool, "false")                 \
    X(AllowChangePUK, xBool, "true")                                \
    X(AllowViewPINPolicy, xBool, "false")                           \
    X(AllowImportCertificateDuringInitialization, xBool, "true")    \
    X(RequireLoggingBeforeDeletion, xBool, "true")                  \
    X(DisplayMenu, xBool, "true")                                   \
    X(DisplayStatusBar, xBool, "true")                              \
    X(DisplayCheckEntryInfo, xBool, "true")                         \
    X(DisplayCheckPinPolicyInfo, xBool, "true")                     \
    X(ReadCardPinPolicyInfo, xBool, "false")                        \
    X(CheckPINSize, xBool, "true")                                  \
    X(MinimizeOnTrayIconBar, xBool, "false")                        \
    X(MinimizeOnStartUp, xBool, "false")                            \
    X(AllowPINPad, xBool, "false")                                  \
    X(PINBlockSize, xInt, "64")                                     \
    X(AllowMultipleInstance, xBool, "false")                        \
    X(AuthenticationRequireBeforeDeletion, xBool, "false")          \
    X(DisplaySessionPublicKey, xBool, "false")                      \
    X(LogUserAction, xBool, "false")                                \
    X(DisplayPKCS11Error, xBool, "true")                            \
    X(DisplayAppletVersion, xBool, "true")                          \
    X(DisplayPinTryCounter, xBool, "true")                          \
    X(UnblockPINWithSOKEY, xBool, "false")                          \
    X(AllowRSAGenerateKey, xBool, "true")                           \
    X(AllowECCGenerateKey, xBool, "true")                           \
    X(AllowOnlyWindowsNISTEllipticCurve, xBool, "true")             \
    X(CheckGenerateKeySize, xBool, "false")                         \
    X(GenerateOnlyPrivateKey, xBool, "false")                       \
    X(AllowChangeSignaturePIN, xBool, "true")                       \
    X(AllowChangeSignaturePUK, xBool, "true")                       \
    X(AllowUnblockSignaturePIN, xBool, "true")                      \
    X(DisplaySignaturePinTryCounter, xBool, "true")                 \
    X(DisplaySignaturePukTryCounter, xBool, "true")                 \
    X(DisplayBiometricTryCounter, xBool, "false")                   \
    X(DisplayPINTimeOutOption, xBool, "true")                       \
    X(AllowViewAtr, xBool, "false")                                 \
    X(AllowViewPlatform, xBool, "false")                            \
    X(DisplayFullCommercialVersion, xBool, "false")                 \
    X(DisplayEntryInfoMode, xInt, "1")                              \
    X(AdminPinLabelMode, xInt, "0")                                 \
    X(CheckPUKSize, xBool, "true")                                  \
    X(ByPassReadOnlyCheck, xBool, "false")                          \
    X(UseVirtualSlot, xBool, "false")                               \
    X(DisplayAdvancedSignaturePinTryCounter, xBool, "false")        \
    X(DisplayAdvancedSignaturePukTryCounter, xBool, "false")        \
    X(AllowChangeAdvancedSignaturePIN, xBool, "false")              \
    X(AllowChangeAdvancedSignaturePUK, xBool, "false")              \
    X(AllowUnblockAdvancedSignaturePIN, xBool, "false")             \
    X(EnableCertificateCategorization, xInt, "0")                   \
    X(EnableAlwaysAuthenticateForNonRepudiationKey, xBool, "false") \
    X(DisplayPersonalInfo, xBool, "false")                          \
    X(DisplayAdressesInfo, xBool, "false")                          \
    X(DisplayEmptyCertificate, xBool, "true")                       \
    X(CheckCardOperationalState, xInt, "255")                       \
    X(DateFormat, xString, "")

// Holds each switch as a public member whose text the base class reads and writes through
// pointers, which is why the object cannot be copied; Copy transfers the values instead. A new
// property needs two edits: a row in the table above, and its name in kRegistrationOrder in
// Settings.cpp, whose array size then grows from 71 to 72. With the row alone, the member exists
// and has its default, but documents neither set it nor contain it.
class Settings : public xmls::Serializable {
public:
    // Leaves each member at the default from its table row, so the object can be read without a
    // load. A property that a loaded document does not mention keeps the value it had before,
    // which is the default on a fresh object.
    Settings();
    // The members are destroyed first, then the base destructor deletes the mapping records that
    // pointed to them. The base destructor is virtual, so deleting through a Serializable pointer
    // also runs this one.
    ~Settings() override;

// Turns a table row into a member declaration: the PINBlockSize row becomes a member of type
// xmls::xInt with that name. The default text, "64" in that row, is ignored here and used by the
// constructor, which expands the same table with another macro. Renaming a row therefore renames
// both the C++ member and the property name in documents.
#define CORVEX_MANAGER_SETTING_MEMBER_(name, type, text) xmls::type name;
    // Members are declared, and so constructed, in table order, which differs from the order in
    // documents: ReadCardPinPolicyInfo is 26th here and the last one registered. Moving a row
    // leaves the written XML as it is.
    CORVEX_MANAGER_SETTINGS(CORVEX_MANAGER_SETTING_MEMBER_)
#undef CORVEX_MANAGER_SETTING_MEMBER_

    // Verifies the signed document at the path against the trust anchors built into the program
    // and, only when every check passes, applies its values. False leaves the object unchanged.
    static bool load(const std::string& path, Settings* settings);
    // The same against the given anchors.
    static bool load(const std::string& path, Settings* settings, const TrustAnchors& anchors);
};

// A named display switch; nothing creates one yet.
class Feature : public xmls::Serializable {
public:
    // Takes no arguments, as Collection requires, because its newElement creates items with new
    // T(). Only the class name is set, so the version stays at the base class's "1".
    Feature();
    // Stored as a Property whose Name attribute is itself "Name"; it is ordinary text content and
    // separate from the class name returned by getClassName.
    xmls::xString Name;
    // Registered with empty text, so neither true nor false is chosen until a document or a caller
    // sets it.
    xmls::xBool Display;
};

// The version shown for the PKCS#11 library.
std::string pkcs11_version();

}  // namespace corvex::manager
