/*
 * Defines how the card model is turned into cereal archives and back, and exports a card or a
 * credential map as JSON text. One serialize template per type serves both directions: an output
 * archive reads the members, an input archive fills them. Larger objects hand their parts to
 * cereal, which calls the serialize of each part in turn, while secret key parts take a detour
 * through secretMember. The templates are instantiated here for the JSON and binary archives, and
 * the registrations at the end let cereal handle derived objects through base pointers. The order
 * of fields is part of the binary format and their names are part of the JSON format, so a change
 * to either affects existing archives.
 */
#include "chipcore/datamodel/Archive.h"

#include <sstream>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"

using cereal::base_class;
using cereal::make_nvp;

namespace chipcore::datamodel {

namespace {

// Key material is written as an empty byte sequence whatever the object holds; a reader takes
// what the archive carries into the erasing buffer.
template <class Archive>
void secretMember(Archive& ar, const char* name, SecretBytes& value) {
    // Starts empty and is all that an output archive gets to see, so the JSON shows the name with
    // an empty array.
    std::vector<uint8_t> bytes;
    ar(make_nvp(name, bytes));
    // The assignment exists only for input archives; when writing, the object keeps its secret.
    // Reading replaces whatever the object held, so an object restored from an archive written
    // here ends up with an empty secret.
    if constexpr (Archive::is_loading::value) value = SecretBytes(std::move(bytes));
}

}  // namespace

template <class Archive>
void CardPath::serialize(Archive& ar) {
    ar(make_nvp("adfList", adfList), make_nvp("id", id));
}

// The names in the archive are independent of the member names: acByte travels as "_acByte".
// Renaming a member is harmless as long as the string stays. A condition (2, 5, 7) is written as
// _acByte 2, _credentialID 5 and _credentialAltID 7.
template <class Archive>
void AccessCondition::serialize(Archive& ar) {
    ar(make_nvp("_acByte", acByte), make_nvp("_credentialID", credentialID),
       make_nvp("_credentialAltID", credentialAltID));
}

template <class Archive>
void AccessConditionRule::serialize(Archive& ar) {
    ar(make_nvp("_operations", _operations), make_nvp("_accessCondition", _accessCondition));
}

// The part shared by certificates, keys and opaque data. Derived types embed it as a nested
// "DataObject" node, so a field added here changes the archives of all of them.
template <class Archive>
void DataObject::serialize(Archive& ar) {
    ar(make_nvp("label", label), make_nvp("priv", priv), make_nvp("modifiable", modifiable),
       make_nvp("copyable", copyable), make_nvp("destroyable", destroyable),
       make_nvp("defaultCredentialId", defaultCredentialId), make_nvp("userConsent", userConsent),
       make_nvp("accessConditionRules", accessConditionRules), make_nvp("path", path),
       make_nvp("lifeCycleState", lifeCycleState), make_nvp("size", size));
}

// The base part goes first, and base_class makes cereal run DataObject's own serialize instead of
// coming back to this one. The value is written in full, unlike the key values that pass through
// secretMember.
template <class Archive>
void OpaqueDataObject::serialize(Archive& ar) {
    ar(make_nvp("DataObject", base_class<DataObject>(this)), make_nvp("application", application),
       make_nvp("value", value), make_nvp("applicationOID", applicationOID));
}

template <class Archive>
void CertificateObject::serialize(Archive& ar) {
    ar(make_nvp("DataObject", base_class<DataObject>(this)), make_nvp("value", value),
       make_nvp("category", category));
}

// Each level of inheritance adds a level of nesting: the label of an X.509 certificate is found
// under CertificateObject, then DataObject, then label.
template <class Archive>
void X509CertificateObject::serialize(Archive& ar) {
    ar(make_nvp("CertificateObject", base_class<CertificateObject>(this)), make_nvp("id", id),
       make_nvp("_trusted", _trusted), make_nvp("_storedInCard", _storedInCard));
}

// Adds no field of its own, but still needs this function: the inherited one would write the
// certificate fields directly, without the "CertificateObject" level.
template <class Archive>
void CertificateAttributObject::serialize(Archive& ar) {
    ar(make_nvp("CertificateObject", base_class<CertificateObject>(this)));
}

// Common to secret, private and public keys. It holds only descriptive data; the key values are
// left to the derived types, which decide what may be written.
template <class Archive>
void KeyObject::serialize(Archive& ar) {
    ar(make_nvp("DataObject", base_class<DataObject>(this)), make_nvp("id", id),
       make_nvp("_keyType", _keyType), make_nvp("keySize", keySize), make_nvp("keyOperations", keyOperations),
       make_nvp("keyProperties", keyProperties), make_nvp("keyOperationAccess", keyOperationAccess),
       make_nvp("keyGen", keyGen), make_nvp("allowedMechanisms", allowedMechanisms),
       make_nvp("startDate", startDate), make_nvp("endDate", endDate), make_nvp("native", native));
}

template <class Archive>
void SecretKeyObject::serialize(Archive& ar) {
    ar(make_nvp("KeyObject", base_class<KeyObject>(this)));
    // Must follow the base part in both directions, as a binary archive has no names by which to
    // find a field.
    secretMember(ar, "value", value);
}

template <class Archive>
void PrivateKeyObject::serialize(Archive& ar) {
    ar(make_nvp("KeyObject", base_class<KeyObject>(this)), make_nvp("_publicKeyInfo", publicKeyInfo));
}

template <class Archive>
void PublicKeyObject::serialize(Archive& ar) {
    ar(make_nvp("KeyObject", base_class<KeyObject>(this)), make_nvp("_publicKeyInfo", publicKeyInfo));
}

// The curve parameters are written as they are; only the private value goes through secretMember.
template <class Archive>
void EcPrivateKeyObject::serialize(Archive& ar) {
    ar(make_nvp("PrivateKeyObject", base_class<PrivateKeyObject>(this)), make_nvp("ecParams", ecParams));
    secretMember(ar, "value", value);
}

template <class Archive>
void EcPublicKeyObject::serialize(Archive& ar) {
    ar(make_nvp("PublicKeyObject", base_class<PublicKeyObject>(this)), make_nvp("ecParams", ecParams),
       make_nvp("ecPoint", ecPoint));
}

// The modulus and the public exponent are not secret and are written in full. The five values
// after them are withheld.
template <class Archive>
void RsaPrivateKeyObject::serialize(Archive& ar) {
    ar(make_nvp("PrivateKeyObject", base_class<PrivateKeyObject>(this)),
       make_nvp("publicModulus", publicModulus), make_nvp("publicExponent", publicExponent));
    // Each call leaves an empty sequence in the archive rather than nothing. Dropping or
    // reordering one would make a binary reader take the following bytes for the wrong field, and
    // a JSON reader would fail on the missing name.
    secretMember(ar, "primeP", primeP);
    secretMember(ar, "primeQ", primeQ);
    secretMember(ar, "exponentP", exponentP);
    secretMember(ar, "exponentQ", exponentQ);
    secretMember(ar, "coefficient", coefficient);
}

template <class Archive>
void RsaPublicKeyObject::serialize(Archive& ar) {
    ar(make_nvp("PublicKeyObject", base_class<PublicKeyObject>(this)),
       make_nvp("publicModulus", publicModulus), make_nvp("publicExponent", publicExponent));
}

template <class Archive>
void PinAttribute::serialize(Archive& ar) {
    ar(make_nvp("minSize", minSize), make_nvp("maxSize", maxSize), make_nvp("reservedSize", reservedSize),
       make_nvp("format", format), make_nvp("caseSensitive", caseSensitive), make_nvp("padded", padded),
       make_nvp("paddingChar", paddingChar), make_nvp("initialized", initialized),
       make_nvp("contextDependent", contextDependent), make_nvp("changeDelay", changeDelay));
}

template <class Archive>
void Credential::BiometricInfo::serialize(Archive& ar) {
    ar(make_nvp("referenceQualifier", referenceQualifier), make_nvp("bioType", bioType),
       make_nvp("bioSubType", bioSubType));
}

// Writes the fields common to every kind of credential straight into the caller's node. Unlike the
// data objects, credentials therefore have no nested base level: "_label" and "_pinAttribute" of a
// password credential stand side by side.
template <class Archive>
void Credential::serializeCredential(Archive& ar) {
    ar(make_nvp("_label", _label), make_nvp("_secretType", _secretType),
       make_nvp("_secretPurpose", _secretPurpose), make_nvp("_unblockMode", _unblockMode),
       make_nvp("_credentialID", _credentialID), make_nvp("_extendedID", _extendedID),
       make_nvp("_cardCredentialID", _cardCredentialID),
       make_nvp("_unblockCredentialIDs", _unblockCredentialIDs),
       make_nvp("_changeCredentialID", _changeCredentialID), make_nvp("_virtualPin", _virtualPin),
       make_nvp("_local", _local), make_nvp("_se", _se), make_nvp("_useRequiredSM", _useRequiredSM),
       make_nvp("_changeRequiredSM", _changeRequiredSM), make_nvp("_resetRequiredSM", _resetRequiredSM),
       make_nvp("_lifeCycleState", _lifeCycleState), make_nvp("_path", _path));
}

// Only forwards, so that the derived credentials can share serializeCredential while each keeps a
// serialize of its own.
template <class Archive>
void Credential::serialize(Archive& ar) {
    serializeCredential(ar);
}

// The common fields come first, then the additions of the derived type; the other derived
// credentials keep the same order.
template <class Archive>
void PasswordCredential::serialize(Archive& ar) {
    serializeCredential(ar);
    ar(make_nvp("_pinAttribute", _pinAttribute));
}

template <class Archive>
void BiometricCredential::serialize(Archive& ar) {
    serializeCredential(ar);
    ar(make_nvp("_bioInfoList", _bioInfoList));
}

template <class Archive>
void ChallengeResponseCredential::serialize(Archive& ar) {
    serializeCredential(ar);
    ar(make_nvp("keyId", keyId), make_nvp("keyAlgoID", keyAlgoID), make_nvp("keySize", keySize));
}

template <class Archive>
void FileAccessConditions::serialize(Archive& ar) {
    ar(make_nvp("read", read), make_nvp("update", update), make_nvp("deletion", deletion),
       make_nvp("copyable", copyable));
}

template <class Archive>
void DirAccessConditions::serialize(Archive& ar) {
    ar(make_nvp("deletion", deletion), make_nvp("createEF", createEF), make_nvp("createDF", createDF));
}

template <class Archive>
void CryptoMechanismProperty::serialize(Archive& ar) {
    ar(make_nvp("minKeySize", minKeySize), make_nvp("maxKeySize", maxKeySize),
       make_nvp("mechanismCapabilities", mechanismCapabilities));
}

template <class Archive>
void File::serialize(Archive& ar) {
    ar(make_nvp("name", name), make_nvp("fileId", fileId),
       make_nvp("contactAccessCondition", contactAccessCondition),
       make_nvp("contactlessAccessCondition", contactlessAccessCondition),
       make_nvp("fileMaxSize", fileMaxSize), make_nvp("fileData", fileData));
}

template <class Archive>
void Directory::serialize(Archive& ar) {
    ar(make_nvp("name", name), make_nvp("dirId", dirId),
       make_nvp("contactAccessCondition", contactAccessCondition),
       make_nvp("contactlessAccessCondition", contactlessAccessCondition), make_nvp("files", files),
       make_nvp("dirs", dirs));
}

template <class Archive>
void Application::serialize(Archive& ar) {
    ar(make_nvp("name", name), make_nvp("aid", aid), make_nvp("localCredentials", localCredentials),
       make_nvp("privateKeys", privateKeys), make_nvp("publicKeys", publicKeys),
       make_nvp("secretKeys", secretKeys), make_nvp("certificates", certificates),
       make_nvp("trustedCertificates", trustedCertificates), make_nvp("opaqueDataObjects", opaqueDataObjects),
       make_nvp("cryptoMechanisms", cryptoMechanisms), make_nvp("technicalPath", technicalPath),
       make_nvp("path", path), make_nvp("root", root), make_nvp("readOnly", readOnly),
       make_nvp("credObjectCreationPolicy", credObjectCreationPolicy));
}

// The root of the exported tree: exportCardContent gets here through the card pointer, and the
// nested members follow from here.
template <class Archive>
void SmartCard::serialize(Archive& ar) {
    ar(make_nvp("label", label), make_nvp("applications", applications),
       make_nvp("globalCredentials", globalCredentials), make_nvp("serialNumber", serialNumber),
       make_nvp("manufacturerID", manufacturerID), make_nvp("lastUpdatePath", lastUpdatePath),
       make_nvp("lastUpdate", lastUpdate), make_nvp("mechanismReference", mechanismReference),
       make_nvp("profileGuid", profileGuid), make_nvp("profileDescription", profileDescription));
}

// The template bodies are visible in this file only, so other files can link just the combinations
// instantiated here. For File and JSONInputArchive this gives template void
// File::serialize<cereal::JSONInputArchive>(cereal::JSONInputArchive&).
#define CHIPCORE_ARCHIVE_FOR(T, A) template void T::serialize<cereal::A>(cereal::A&);
// A further archive type needs a line here, which then covers every type in the list below.
#define CHIPCORE_ARCHIVES(T)                     \
    CHIPCORE_ARCHIVE_FOR(T, JSONOutputArchive)   \
    CHIPCORE_ARCHIVE_FOR(T, JSONInputArchive)    \
    CHIPCORE_ARCHIVE_FOR(T, BinaryOutputArchive) \
    CHIPCORE_ARCHIVE_FOR(T, BinaryInputArchive)

// The list has to stand after the definitions, since an explicit instantiation needs the body. A
// new model type needs its own entry, or its use from another file fails at link time.
CHIPCORE_ARCHIVES(CardPath)
CHIPCORE_ARCHIVES(AccessCondition)
CHIPCORE_ARCHIVES(AccessConditionRule)
CHIPCORE_ARCHIVES(DataObject)
CHIPCORE_ARCHIVES(OpaqueDataObject)
CHIPCORE_ARCHIVES(CertificateObject)
CHIPCORE_ARCHIVES(X509CertificateObject)
CHIPCORE_ARCHIVES(CertificateAttributObject)
CHIPCORE_ARCHIVES(KeyObject)
CHIPCORE_ARCHIVES(SecretKeyObject)
CHIPCORE_ARCHIVES(PrivateKeyObject)
CHIPCORE_ARCHIVES(PublicKeyObject)
CHIPCORE_ARCHIVES(EcPrivateKeyObject)
CHIPCORE_ARCHIVES(EcPublicKeyObject)
CHIPCORE_ARCHIVES(RsaPrivateKeyObject)
CHIPCORE_ARCHIVES(RsaPublicKeyObject)
CHIPCORE_ARCHIVES(PinAttribute)
CHIPCORE_ARCHIVES(Credential::BiometricInfo)
CHIPCORE_ARCHIVES(Credential)
CHIPCORE_ARCHIVES(PasswordCredential)
CHIPCORE_ARCHIVES(BiometricCredential)
CHIPCORE_ARCHIVES(ChallengeResponseCredential)
CHIPCORE_ARCHIVES(FileAccessConditions)
CHIPCORE_ARCHIVES(DirAccessConditions)
CHIPCORE_ARCHIVES(CryptoMechanismProperty)
CHIPCORE_ARCHIVES(File)
CHIPCORE_ARCHIVES(Directory)
CHIPCORE_ARCHIVES(Application)
CHIPCORE_ARCHIVES(SmartCard)

#undef CHIPCORE_ARCHIVES
#undef CHIPCORE_ARCHIVE_FOR

void exportCardContent(const std::unique_ptr<SmartCard>& card, std::string& out) {
    // The JSON is built in a local stream and assigned at the end, so if serialization throws, the
    // caller's string keeps its old content.
    std::ostringstream text;
    {
        cereal::JSONOutputArchive ar(text);
        // The pointer itself is archived, so cereal also records whether there is a card; a null
        // pointer is written as such and is not dereferenced.
        ar(make_nvp("cardContent", card));
    }  // the archive completes the document when it closes
    out = text.str();
}

// Works like exportCardContent, with "credentialMap" as the only member of the root object.
void exportCredentialMap(const CredentialMap& credentials, std::string& out) {
    std::ostringstream text;
    {
        cereal::JSONOutputArchive ar(text);
        ar(make_nvp("credentialMap", credentials));
    }
    // Taken after the inner block on purpose: before the archive is destroyed, the text still
    // lacks its closing brace.
    out = text.str();
}

}  // namespace chipcore::datamodel

// These macros specialise cereal's own templates and so stand outside the namespace. The string is
// what an archive stores to tell which class to create on reading; it must stay the same even if
// the class is renamed. The relations below let cereal cast between base and derived, and it joins
// single steps: DataObject to KeyObject to PrivateKeyObject to EcPrivateKeyObject. For credentials
// they are the only source of that link, as their serialize functions do not use base_class. The
// final macro gives other files a symbol to refer to, so that a static library's linker keeps
// these registrations.
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::OpaqueDataObject, "OpaqueDataObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::CertificateObject, "CertificateObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::X509CertificateObject, "X509CertificateObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::CertificateAttributObject, "CertificateAttributObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::SecretKeyObject, "SecretKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::PrivateKeyObject, "PrivateKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::PublicKeyObject, "PublicKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::EcPrivateKeyObject, "EcPrivateKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::RsaPrivateKeyObject, "RsaPrivateKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::EcPublicKeyObject, "EcPublicKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::RsaPublicKeyObject, "RsaPublicKeyObject")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::Credential, "Credential")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::PasswordCredential, "PasswordCredential")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::BiometricCredential, "BiometricCredential")
CEREAL_REGISTER_TYPE_WITH_NAME(chipcore::datamodel::ChallengeResponseCredential,
                               "ChallengeResponseCredential")

CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::DataObject, chipcore::datamodel::OpaqueDataObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::DataObject, chipcore::datamodel::CertificateObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::CertificateObject,
                                     chipcore::datamodel::X509CertificateObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::CertificateObject,
                                     chipcore::datamodel::CertificateAttributObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::DataObject, chipcore::datamodel::KeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::KeyObject, chipcore::datamodel::SecretKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::KeyObject, chipcore::datamodel::PrivateKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::KeyObject, chipcore::datamodel::PublicKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::PrivateKeyObject,
                                     chipcore::datamodel::EcPrivateKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::PrivateKeyObject,
                                     chipcore::datamodel::RsaPrivateKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::PublicKeyObject,
                                     chipcore::datamodel::EcPublicKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::PublicKeyObject,
                                     chipcore::datamodel::RsaPublicKeyObject)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::Credential, chipcore::datamodel::PasswordCredential)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::Credential,
                                     chipcore::datamodel::BiometricCredential)
CEREAL_REGISTER_POLYMORPHIC_RELATION(chipcore::datamodel::Credential,
                                     chipcore::datamodel::ChallengeResponseCredential)

CEREAL_REGISTER_DYNAMIC_INIT(chipcore_datamodel)
