// A small PKCS#15 card image built with the generated module's own encoders:
// EF.DIR with two applications, EF.OD, EF.TokenInfo (UTF-8 label, last update
// as a time or as a file) and an AOD with a user PIN, an SO PIN, a biometric
// template group and an authentication key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-asn1/framework-asn1-iso19785/src/cbeff-smartcard-bido.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace p15image {

using Bytes = std::vector<uint8_t>;
namespace p15 = chipcore::iso7816_15;
using chipcore::asn1::Asn1ClassHelper;

// Builds the contents of the card files in memory by filling the generated structures and encoding
// them with der. The small helpers make octet strings, texts, bit strings and paths, from which
// the builders below assemble records, token information and authentication objects. Files with
// several entries are plain runs of encodings joined by append, with no outer element around them.
// Objects made with new are handed to the structure whose member they are stored in. In a choice,
// choiceId and the filled pointer must name the same alternative, since the encoder goes by
// choiceId.
inline void setOcts(SNACC::AsnOcts& o, const Bytes& b) {
    o.Set(reinterpret_cast<const char*>(b.data()), b.size());
}

// Returns a new object that the caller must store in a structure or delete. The length is passed
// along, so zero octets inside the value are kept.
inline SNACC::AsnOcts* octs(const Bytes& b) {
    return new SNACC::AsnOcts(reinterpret_cast<const char*>(b.data()), b.size());
}

// The string class holds wide characters, so the UTF-8 text is converted first; copying its octets
// would split characters such as Ω into several.
inline void setText(SNACC::WideAsnString& s, const std::string& utf8) {
    s.assign(chipcore::core::utf8_to_wstring(utf8));
}

// Bit 0 is the leftmost bit, and each index must be below n. All bits are cleared before the
// listed ones are set, so earlier contents do not show through. Under the named bit list rules
// trailing zero bits are dropped: with n = 3 and bit 1 the encoding is 03 02 06 40.
inline void setBits(SNACC::AsnBits& b, std::size_t n, std::initializer_list<std::size_t> bits) {
    b.UseNamedBitListRules(true);
    b.Set(n);
    for (std::size_t i = 0; i < n; ++i) b.ClrBit(i);
    for (std::size_t i : bits) b.SetBit(i);
}

template <class T>
Bytes der(const T& v) {
    return Asn1ClassHelper<T>::toVector(v);
}

// The two arguments must be different vectors, because inserting a vector's own range into itself
// is undefined.
inline void append(Bytes& to, const Bytes& b) {
    to.insert(to.end(), b.begin(), b.end());
}

// Accepts a whole path as well as a single file identifier: tokenInfo passes six octets, efOd two.
inline p15::Path efPath(const Bytes& fid) {
    p15::Path p;
    p.efidOrTagChoice.choiceId = p15::PathChoice::efidOrPathCid;
    p.efidOrTagChoice.efidOrPath = octs(fid);
    return p;
}

const Bytes kAidP15 = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
const Bytes kAidEsign = {0xA0, 0x00, 0x00, 0x01, 0x67, 0x45, 0x53, 0x49, 0x47, 0x4E};
// The apostrophe and the Ω take several octets in UTF-8, so a reader that treats the label octet
// by octet returns a different text.
const std::string kTokenLabel = "Carte d’identité Ω";

inline Bytes dirRecord(const Bytes& aid, const std::string& label, const Bytes& path) {
    p15::DIRRecord r;
    setOcts(r.aid, aid);
    r.label = new SNACC::UTF8String();
    setText(*r.label, label);
    // An empty path leaves the optional field out altogether, as for the second record of efDir,
    // instead of writing an empty octet string.
    if (!path.empty()) r.path = octs(path);
    return der(r);
}

inline Bytes efDir() {
    Bytes out = dirRecord(kAidP15, "PKCS#15 Ü", {0x3F, 0x00, 0x50, 0x15});
    append(out, dirRecord(kAidEsign, "eSign", {}));
    out.insert(out.end(), 6, 0x00);  // filler at the end of the file
    return out;
}

// EF.OD: the AOD at 4401 and the PrKD at 4402.
inline Bytes efOd() {
    Bytes out;
    p15::CIOChoice aod;
    aod.choiceId = p15::CIOChoice::authObjectsCid;
    aod.authObjects = new p15::AuthenticationObjectPathOrObjects();
    aod.authObjects->choiceId = p15::AuthenticationObjectPathOrObjects::pathCid;
    aod.authObjects->path = new p15::Path(efPath({0x44, 0x01}));
    append(out, der(aod));
    p15::CIOChoice prkd;
    prkd.choiceId = p15::CIOChoice::privateKeysCid;
    prkd.privateKeys = new p15::PrivateKeyPathOrObjects();
    prkd.privateKeys->choiceId = p15::PrivateKeyPathOrObjects::pathCid;
    prkd.privateKeys->path = new p15::Path(efPath({0x44, 0x02}));
    append(out, der(prkd));
    return out;
}

// One EF.OD entry: the directory file of a kind at an EF of the current DF.
inline Bytes odEntry(p15::CIOChoice::ChoiceIdEnum kind, uint16_t fid) {
    p15::CIOChoice c;
    c.choiceId = kind;
    // The identifier is stored high octet first, so 0x4401 becomes 44 01.
    const Bytes id = {static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)};
    // Each call allocates a new path. Exactly one branch of the switch calls it, and the structure
    // filled there takes the path over.
    auto path = [&] { return new p15::Path(efPath(id)); };
    switch (kind) {
        case p15::CIOChoice::privateKeysCid:
            c.privateKeys = new p15::PrivateKeyPathOrObjects();
            c.privateKeys->choiceId = p15::PrivateKeyPathOrObjects::pathCid;
            c.privateKeys->path = path();
            break;
        case p15::CIOChoice::publicKeysCid:
            c.publicKeys = new p15::PublicKeyPathOrObjects();
            c.publicKeys->choiceId = p15::PublicKeyPathOrObjects::pathCid;
            c.publicKeys->path = path();
            break;
        case p15::CIOChoice::certificatesCid:
            c.certificates = new p15::CertificatePathOrObjects();
            c.certificates->choiceId = p15::CertificatePathOrObjects::pathCid;
            c.certificates->path = path();
            break;
        case p15::CIOChoice::secretKeysCid:
            c.secretKeys = new p15::SecretKeyPathOrObjects();
            c.secretKeys->choiceId = p15::SecretKeyPathOrObjects::pathCid;
            c.secretKeys->path = path();
            break;
        case p15::CIOChoice::dataContainerObjectsCid:
            c.dataContainerObjects = new p15::DataContainerObjectPathOrObjects();
            c.dataContainerObjects->choiceId = p15::DataContainerObjectPathOrObjects::pathCid;
            c.dataContainerObjects->path = path();
            break;
        // Meant for authObjectsCid: choiceId has already been set from kind, and this branch fills
        // only the authObjects pointer.
        default:
            c.authObjects = new p15::AuthenticationObjectPathOrObjects();
            c.authObjects->choiceId = p15::AuthenticationObjectPathOrObjects::pathCid;
            c.authObjects->path = path();
            break;
    }
    return der(c);
}

inline p15::AlgorithmInfo algorithm(int reference, int mechanism, std::initializer_list<std::size_t> operations) {
    p15::AlgorithmInfo a;
    a.reference.Set(reference);
    a.algorithm.Set(mechanism);
    // The parameters are an open type, so they are filled by decoding a ready-made NULL, 05 00,
    // rather than by setting a value.
    const Bytes null = {0x05, 0x00};
    SNACC::AsnBuf buf(reinterpret_cast<const char*>(null.data()), null.size());
    SNACC::AsnLen used = 0;
    a.parameters.BDec(buf, used);
    setBits(a.supportedOperations, 9, operations);
    return a;
}

// Token information; the last update is a time, or (timeFile) the path of the file 4410.
inline Bytes tokenInfo(bool timeFile) {
    p15::CIAInfo info;
    info.version.Set(1);
    info.serialNumber = octs({0x12, 0x34, 0x56});
    info.label = new SNACC::UTF8String();
    setText(*info.label, kTokenLabel);
    setBits(info.cardflags, 3, {1});
    info.supportedAlgorithms = new p15::CIAInfoSeqOf1();
    // References 1 and 3 of this list are the ones that kReferences in the object directory tests
    // maps to ECDSA and RSA PKCS#1.
    info.supportedAlgorithms->push_back(algorithm(1, 0x1041, {1}));   // ECDSA: sign
    info.supportedAlgorithms->push_back(algorithm(2, 0x1041, {3}));   // again: the first wins
    info.supportedAlgorithms->push_back(algorithm(3, 0x01, {1, 5}));  // RSA PKCS#1: sign, decrypt
    info.supportedAlgorithms->push_back(algorithm(4, 0x67, {1}));     // SHA3-224 RSA PSS
    info.supportedAlgorithms->push_back(algorithm(5, 0x02, {1}));     // not supported
    info.supportedAlgorithms->push_back(algorithm(6, 0x1046, {1, 7}));
    info.lastUpdate = new p15::LastUpdate();
    if (timeFile) {
        // The file form nests two choices: the last update chooses a referenced value, and that in
        // turn chooses a path. Both choiceIds have to be set.
        info.lastUpdate->choiceId = p15::LastUpdate::referencedTimeCid;
        info.lastUpdate->referencedTime = new p15::ReferencedValue();
        info.lastUpdate->referencedTime->choiceId = p15::ReferencedValue::pathCid;
        // The path is absolute, from 3F00 through the application directory 5015 to the file 4410,
        // so it does not depend on the directory selected at the time.
        info.lastUpdate->referencedTime->path = new p15::Path(efPath({0x3F, 0x00, 0x50, 0x15, 0x44, 0x10}));
    } else {
        info.lastUpdate->choiceId = p15::LastUpdate::generalizedTimeCid;
        info.lastUpdate->generalizedTime = new SNACC::GeneralizedTime("20240131120000Z");
    }
    info.preferredLanguage = new SNACC::PrintableString("fr");
    return der(info);
}

inline void common(p15::CommonObjectAttributes& coa, const std::string& label, std::initializer_list<std::size_t> flags) {
    coa.label = new chipcore::iso7816_15::UTF8String2();
    setText(*coa.label, label);
    // The flags field is created even for an empty list, so it is then present with no bit set
    // rather than missing.
    coa.flags = new p15::CommonObjectFlags();
    setBits(*coa.flags, 3, flags);
}

// A rule list: change (bit 1) and unblock (bit 4) by the authId.
inline p15::CommonObjectAttributesSeqOf* changeUnblockBy(uint8_t authId) {
    auto* rules = new p15::CommonObjectAttributesSeqOf();
    p15::AccessControlRule r;
    setBits(r.accessMode, 5, {1, 4});
    r.securityCondition.choiceId = p15::SecurityCondition::authIdCid;
    r.securityCondition.authId = octs({authId});
    rules->push_back(r);
    return rules;
}

// se: the security environment of the PIN (0: none).
inline Bytes pin(const std::string& label, uint8_t authId, std::initializer_list<std::size_t> flags, int reference,
                 const char* lastChange, uint8_t protectedBy, uint8_t se = 0) {
    p15::AuthenticationObjectChoice c;
    c.choiceId = p15::AuthenticationObjectChoice::pwdCid;
    c.pwd = new p15::AuthenticationObjectPwd();
    common(c.pwd->commonObjectAttributes, label, {0});
    // A protectedBy of 0 means no protection entry, so both the authId and the rules stay out.
    // Otherwise the two name the same credential.
    if (protectedBy != 0) {
        c.pwd->commonObjectAttributes.authId = octs({protectedBy});
        c.pwd->commonObjectAttributes.accessControlRules = changeUnblockBy(protectedBy);
    }
    // This is the identifier of the PIN itself, whereas the authId in the common attributes above
    // names the credential that protects it.
    c.pwd->classAttributes.authId = octs({authId});
    if (se != 0) c.pwd->classAttributes.seIdentifier = new p15::Reference(se);
    p15::PasswordAttributes& a = c.pwd->typeAttributesPwd;
    setBits(a.pwdFlags, 16, flags);
    a.pwdType.Set(1);
    a.minLength.Set(4);
    a.storedLength.Set(8);
    a.maxLength = new SNACC::AsnInt(12);
    // The constructor may already have made a default value for this member, so it is freed before
    // being replaced; deleting a null pointer does nothing.
    delete a.pinReference;
    // A reference such as 0x81 is passed as the positive number 129, whose INTEGER contents are 00
    // 81 because a lone 81 would be negative.
    a.pinReference = new p15::Reference(reference);
    a.padChar = octs({0xFF});
    if (lastChange) a.lastPinChange = new SNACC::GeneralizedTime(lastChange);
    return der(c);
}

inline Bytes templateBytes(int qualifier, int type, int subType) {
    chipcore::cbeff_smartcard::BiometricInformationTemplate t;
    // Removes any version the constructor filled in, and the null pointer then leaves the field
    // out of the encoding.
    delete t.biometricHeaderTemplate.patronHeaderVersion;
    t.biometricHeaderTemplate.patronHeaderVersion = nullptr;
    t.referenceDataQualifier = octs({static_cast<uint8_t>(qualifier)});
    t.biometricHeaderTemplate.bdbBiometricType = octs({static_cast<uint8_t>(type)});
    t.biometricHeaderTemplate.bdbBiometricSubType = octs({static_cast<uint8_t>(subType)});
    // The type alone selects the pair of format owner and format type: 16 takes the iris pair, and
    // any other type the pair used for fingers.
    const bool iris = type == 16;
    setOcts(t.biometricHeaderTemplate.bdbFormatOwner, iris ? Bytes{0x00, 0x1D} : Bytes{0x01, 0x01});
    setOcts(t.biometricHeaderTemplate.bdbFormatType, iris ? Bytes{0x49, 0x31} : Bytes{0x00, 0x05});
    return der(t);
}

// A finger template (qualifier 0x91, right index) and an iris template (0x92, no sub-type 0).
inline Bytes biometric() {
    p15::AuthenticationObjectChoice c;
    c.choiceId = p15::AuthenticationObjectChoice::biometricTemplateCid;
    c.biometricTemplate = new p15::AuthenticationObjectBio();
    common(c.biometricTemplate->commonObjectAttributes, "Fingers", {0});
    c.biometricTemplate->classAttributes.authId = octs({0x05});
    c.biometricTemplate->classAttributes.authReference = new p15::Reference(0x90);
    // The group starts with the number of templates as an INTEGER, 02 01 02. This count has to
    // agree with the templates appended below, so a third one needs a 3 here.
    Bytes group = der(SNACC::AsnInt(2));
    append(group, templateBytes(0x91, 8, 9));
    append(group, templateBytes(0x92, 16, 0));
    c.biometricTemplate->typeAttributesBio.choiceId = p15::BiometricAttributes::bitGroupCid;
    // The count and templates go in as the contents of one octet string, so a reader has to parse
    // them in a second step.
    c.biometricTemplate->typeAttributesBio.bitGroup = octs(group);
    return der(c);
}

inline Bytes authKey() {
    p15::AuthenticationObjectChoice c;
    c.choiceId = p15::AuthenticationObjectChoice::authKeyCid;
    c.authKey = new p15::AuthenticationObjectKey();
    // With an empty flag list this object is not marked private, unlike the PINs and the biometric
    // group, which set bit 0.
    common(c.authKey->commonObjectAttributes, "puk", {});
    c.authKey->classAttributes.authId = octs({0x07});
    setOcts(c.authKey->typeAttributesAuthKey.authKeyId, {0x4B, 0x01});
    return der(c);
}

// User PIN (authId 01, local, initialized, changed and unblocked by the SO PIN), SO PIN
// (authId 02, security officer), a biometric group (05) and an authentication key (07).
inline Bytes aod() {
    // The user PIN refers to authId 02, which is defined only by the next entry, so a reader
    // cannot resolve protectors in a single forward pass.
    Bytes out = pin("User PIN", 0x01, {1, 4}, 0x81, "20240131120000Z", 0x02);
    append(out, pin("SO PIN", 0x02, {4, 7}, 0x82, nullptr, 0));
    append(out, biometric());
    append(out, authKey());
    return out;
}

}  // namespace p15image
