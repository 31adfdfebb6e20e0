#include "chipcore/asn1/AuthenticationObjectHelpher.h"

#include <span>

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Time.h"
#include "chipcore/framework-asn1/framework-asn1-iso19785/src/cbeff-smartcard-bido.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace cbeff = chipcore::cbeff_smartcard;
using datamodel::Credential;
using Purpose = datamodel::Credential::SecretPurpose;
using SecretType = datamodel::Credential::SecretType;
using BiometricInfo = datamodel::Credential::BiometricInfo;

namespace {

// PasswordFlags bits.
enum PwdFlag : std::size_t {
    CaseSensitive = 0,
    Local = 1,
    ChangeDisabled = 2,
    UnblockDisabled = 3,
    Initialized = 4,
    NeedsPadding = 5,
    UnblockingPassword = 6,
    SoPassword = 7,
    IntegrityProtected = 9,
    ConfidentialityProtected = 10,
    ContextDependent = 14,
};

// CBEFF biometric types.
constexpr int32_t kFace = 2;
constexpr int32_t kFinger = 8;
constexpr int32_t kIris = 16;

const char* const kTimePattern = "%Y%m%d%H%M%SZ";

// What every kind of authentication object shares.
struct Common {
    std::string label;
    uint8_t protecting = 0;
    datamodel::LifeCycleState lifeCycle = datamodel::LifeCycleState::None;
    uint8_t number = 0;
    std::vector<uint8_t> extendedId;
    uint8_t se = 0;
};

Common readCommon(const p15::CommonObjectAttributes& coa, const p15::CommonAuthenticationObjectAttributes& classes,
                  const AuthIdMap& authIds) {
    Common c;
    if (coa.label != nullptr) c.label = core::wstring_to_utf8(*coa.label);
    if (coa.authId != nullptr) c.protecting = P15Helper::getIdFromAuthId(authIds, detail::octets(*coa.authId));
    c.lifeCycle = P15Helper::toLifeCycleState(coa.currentLCS);
    if (classes.authId != nullptr) {
        c.extendedId = detail::octets(*classes.authId);
        c.number = P15Helper::getIdFromAuthId(authIds, c.extendedId);
    }
    c.se = detail::oneOctet(classes.seIdentifier);
    return c;
}

void finish(Credential& credential, const Common& c, const p15::CommonObjectAttributes& coa, const AuthIdMap& authIds,
            const SecurityEnvMap& environments, bool changeAllowed, bool unblockAllowed) {
    credential.setSE(c.se);
    credential.extendedID(c.extendedId);
    uint8_t change = credential.getChangeCredentialID();
    P15Helper::getChangeCredentialID(coa.accessControlRules, authIds, environments, changeAllowed, c.protecting, change);
    credential.changeCredentialID(change);
    std::vector<uint8_t> unblock;
    P15Helper::getUnblockCredentialID(coa.accessControlRules, authIds, environments, unblockAllowed, c.protecting,
                                      unblock);
    credential.unblockCredentialIDs(unblock);
    credential.setLifeCycleSate(c.lifeCycle);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

Purpose purposeFromFlags(const SNACC::AsnBits& flags) {
    const bool local = detail::bit(flags, Local);
    if (detail::bit(flags, UnblockingPassword)) return local ? Purpose::SignaturePuk : Purpose::Puk;
    if (detail::bit(flags, SoPassword)) return Purpose::Administrator;
    return local ? Purpose::SignaturePin : Purpose::UserPin;
}

Purpose purposeOf(const std::string& label, const SNACC::AsnBits& flags) {
    const std::string upper = core::toUpper(label);
    if (contains(upper, "ADVANCED SIGNATURE PIN")) return Purpose::DigitalSignaturePin;
    if (contains(upper, "ADVANCED SIGNATURE PUC")) return Purpose::DigitalSignaturePuk;
    if (contains(upper, "SIGNATURE PIN") || contains(upper, "QSCD PIN") || contains(upper, "SSCD PIN")) {
        return Purpose::SignaturePin;
    }
    if (contains(upper, "SIGNATURE PUC") || contains(upper, "QSCD PUC") || contains(upper, "SSCD PUC")) {
        return Purpose::SignaturePuk;
    }
    return purposeFromFlags(flags);
}

// A biometric template field: -1 when absent or empty.
int32_t templateValue(const SNACC::AsnOcts* octets) {
    if (octets == nullptr || octets->Len() == 0) return -1;
    return Asn1Helper::toInteger(*octets);
}

// Reads the count and the templates of a template group; a failure ends the reading and
// keeps what was read before it.
void readTemplateGroup(const SNACC::AsnOcts& group, std::list<BiometricInfo>& infos, SecretType& type) {
    const std::vector<uint8_t> bytes = detail::octets(group);
    std::span<const uint8_t> rest(bytes);
    try {
        SNACC::AsnInt count;
        rest = rest.subspan(asn1rt::safeBDec(count, rest));
        const int32_t n = detail::signed32(detail::octets(count));
        for (int32_t i = 0; i < n && !rest.empty(); ++i) {
            cbeff::BiometricInformationTemplate bit;
            rest = rest.subspan(asn1rt::safeBDec(bit, rest));
            BiometricInfo info;
            info.referenceQualifier = templateValue(bit.referenceDataQualifier);
            const int32_t bioType = templateValue(bit.biometricHeaderTemplate.bdbBiometricType);
            info.bioType = static_cast<Credential::eBioType>(bioType);
            info.bioSubType =
                static_cast<Credential::eBioSubType>(templateValue(bit.biometricHeaderTemplate.bdbBiometricSubType));
            if (bioType == kIris) type = SecretType::Iris;
            if (bioType == kFace) type = SecretType::FacialImage;
            infos.push_back(info);
        }
    } catch (const SNACC::SnaccException&) {
    }
}

// Minimal unsigned octets of a template value; 0 is 00, -1 (not carried) leaves the field out.
SNACC::AsnOcts* templateOctets(int32_t value) {
    if (value < 0) return nullptr;
    std::vector<uint8_t> out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift);
        if (!out.empty() || b != 0) out.push_back(b);
    }
    if (out.empty()) out.push_back(0);
    return new SNACC::AsnOcts(reinterpret_cast<const char*>(out.data()), out.size());
}

std::vector<uint8_t> encodeTemplate(int32_t qualifier, int32_t bioType, int32_t bioSubType, unsigned short owner,
                                    unsigned short format, bool formatGiven) {
    cbeff::BiometricInformationTemplate bit;
    cbeff::BiometricHeaderTemplate& header = bit.biometricHeaderTemplate;
    delete header.patronHeaderVersion;
    header.patronHeaderVersion = nullptr;
    bit.referenceDataQualifier = templateOctets(qualifier);
    header.bdbBiometricType = templateOctets(bioType);
    header.bdbBiometricSubType = templateOctets(bioSubType);
    if (formatGiven) {
        P15Helper::Int16ToAsnOcts(owner, &header.bdbFormatOwner);
        P15Helper::Int16ToAsnOcts(format, &header.bdbFormatType);
    }
    return Asn1ClassHelper<cbeff::BiometricInformationTemplate>::toVector(bit);
}

std::vector<uint8_t> templateGroup(const std::list<BiometricInfo>& templates, const Credential& credential,
                                   int32_t defaultType) {
    std::vector<uint8_t> body;
    int32_t count = 0;
    auto append = [&](const std::vector<uint8_t>& t) {
        body.insert(body.end(), t.begin(), t.end());
        ++count;
    };
    for (const BiometricInfo& info : templates) {
        const int32_t type = static_cast<int32_t>(info.bioType);
        unsigned short owner = 0x0101;
        unsigned short format = 0x0005;
        if (type == kIris || type == kFace) {
            owner = 0x001D;
            format = type == kIris ? 0x4931 : 0x4631;
        }
        append(encodeTemplate(info.referenceQualifier, type, static_cast<int32_t>(info.bioSubType), owner, format,
                              true));
    }
    if (templates.empty()) append(encodeTemplate(credential.getCardCredentialID(), defaultType, 0, 0, 0, false));
    std::vector<uint8_t> group = Asn1ClassHelper<SNACC::AsnInt>::toVector(SNACC::AsnInt(count));
    group.insert(group.end(), body.begin(), body.end());
    return group;
}

bool sameId(const p15::CommonAuthenticationObjectAttributes& classes, const std::vector<uint8_t>& id) {
    return classes.authId != nullptr && detail::octets(*classes.authId) == id;
}

void writeLifeCycle(p15::CommonObjectAttributes& coa, datamodel::LifeCycleState state) {
    if (state == datamodel::LifeCycleState::None) {
        delete coa.currentLCS;
        coa.currentLCS = nullptr;
        return;
    }
    if (coa.currentLCS == nullptr) coa.currentLCS = new p15::LifeCycleStatus();
    P15Helper::toP15LifeCycleStatus(state, coa.currentLCS);
}

// A flag bit set without losing the bits the string holds.
void setFlag(SNACC::AsnBits& flags, std::size_t index) {
    if (flags.BitLen() <= index) {
        SNACC::AsnBits grown(index + 1);
        for (std::size_t i = 0; i < grown.BitLen(); ++i) grown.ClrBit(i);
        for (std::size_t i = 0; i < flags.BitLen(); ++i) {
            if (flags.GetBit(i)) grown.SetBit(i);
        }
        flags.Set(grown);
    }
    flags.SetBit(index);
}

bool isZero(const std::tm& t) {
    return t.tm_year == 0 && t.tm_mon == 0 && t.tm_mday == 0 && t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0;
}

bool isBiometric(SecretType t) {
    return Credential::isBiometricCredential(t);
}

}  // namespace

void AuthenticationObjectHelpher::fillAuthIdMap(const std::vector<uint8_t>& aod, AuthIdMap& authIds,
                                                SecurityEnvMap& environments) {
    for (const SNACC::AsnBuf& element : Asn1Helper::splitToAsnBuf(aod)) {
        try {
            p15::AuthenticationObjectChoice choice;
            detail::decode(choice, element);
            const p15::CommonAuthenticationObjectAttributes* classes = nullptr;
            switch (choice.choiceId) {
                case p15::AuthenticationObjectChoice::pwdCid:
                    classes = &choice.pwd->classAttributes;
                    break;
                case p15::AuthenticationObjectChoice::biometricTemplateCid:
                    classes = &choice.biometricTemplate->classAttributes;
                    break;
                case p15::AuthenticationObjectChoice::authKeyCid:
                    classes = &choice.authKey->classAttributes;
                    break;
                default:
                    continue;
            }
            const uint8_t se = detail::oneOctet(classes->seIdentifier);
            if (classes->authId == nullptr) continue;
            const std::vector<uint8_t> authId = detail::octets(*classes->authId);
            if (authIds.find(authId) == authIds.end()) {
                // Numbers never wrap: past the last one an object stays unknown (0).
                if (authIds.size() >= kMaxCredentialNumber) continue;
                authIds.emplace(authId, static_cast<uint8_t>(authIds.size() + 1));
            }
            if (se != 0 && environments.find(se) == environments.end()) environments.emplace(se, authId);
        } catch (const SNACC::SnaccException&) {
        }
    }
}

datamodel::CredentialVector AuthenticationObjectHelpher::toCredentials(const std::vector<uint8_t>& aod,
                                                                       const AuthIdMap& authIds,
                                                                       const SecurityEnvMap& environments,
                                                                       const datamodel::CardPath& applicationPath) {
    return detail::readEntries(
        aod, [&](const SNACC::AsnBuf& e) { return toCredential(e, authIds, environments, applicationPath); });
}

std::unique_ptr<Credential> AuthenticationObjectHelpher::toCredential(const SNACC::AsnBuf& entry,
                                                                      const AuthIdMap& authIds,
                                                                      const SecurityEnvMap& environments,
                                                                      const datamodel::CardPath& applicationPath) {
    return toCredential(detail::bytesOf(entry), authIds, environments, applicationPath);
}

std::unique_ptr<Credential> AuthenticationObjectHelpher::toCredential(const std::vector<uint8_t>& entry,
                                                                      const AuthIdMap& authIds,
                                                                      const SecurityEnvMap& environments,
                                                                      const datamodel::CardPath& applicationPath) {
    try {
        p15::AuthenticationObjectChoice choice;
        detail::decode(choice, entry);
        switch (choice.choiceId) {
            case p15::AuthenticationObjectChoice::pwdCid:
                return toPasswordCredential(*choice.pwd, authIds, environments, applicationPath);
            case p15::AuthenticationObjectChoice::biometricTemplateCid:
                return toBiometricCredential(*choice.biometricTemplate, authIds, environments, applicationPath);
            case p15::AuthenticationObjectChoice::authKeyCid:
                return toChallengeResponseCredential(*choice.authKey, authIds, environments, applicationPath);
            default:
                return nullptr;
        }
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<datamodel::PasswordCredential> AuthenticationObjectHelpher::toPasswordCredential(
    const p15::AuthenticationObjectPwd& object, const AuthIdMap& authIds, const SecurityEnvMap& environments,
    const datamodel::CardPath& applicationPath) {
    const Common c = readCommon(object.commonObjectAttributes, object.classAttributes, authIds);
    const p15::PasswordAttributes& pwd = object.typeAttributesPwd;
    const SNACC::AsnBits& flags = pwd.pwdFlags;

    datamodel::PinAttribute attribute;
    attribute.minSize = detail::smallUnsigned(&pwd.minLength);
    attribute.reservedSize = detail::smallUnsigned(&pwd.storedLength);
    attribute.maxSize = pwd.maxLength != nullptr ? detail::smallUnsigned(pwd.maxLength) : attribute.reservedSize;
    const uint8_t cardNumber = detail::smallUnsigned(pwd.pinReference);
    attribute.format = toPinFormat(pwd.pwdType);
    attribute.caseSensitive = detail::bit(flags, CaseSensitive);
    attribute.padded = detail::bit(flags, NeedsPadding);
    attribute.initialized = detail::bit(flags, Initialized);
    attribute.contextDependent = detail::bit(flags, ContextDependent);
    attribute.paddingChar = 0xFF;
    if (pwd.padChar != nullptr && attribute.padded) {
        const int pad = Asn1Helper::toInteger(*pwd.padChar);
        if (pad < 0 || pad > 0xFF) detail::fail("toPasswordCredential", "padding character of more than one octet");
        attribute.paddingChar = static_cast<uint8_t>(pad);
    }
    // A card that keeps no time of last change gives no age: the PIN counts as set now. Only a
    // time the card gives and that does not read stays unknown (all zero: to be changed).
    if (pwd.lastPinChange == nullptr) {
        attribute.lastUpdate = core::Time::toLocalTime(core::Time::now());
    } else if (pwd.lastPinChange->size() == 15) {
        Asn1Helper::toTime(*pwd.lastPinChange, attribute.lastUpdate);
    }
    attribute.changeDelay = 0;

    const bool local = detail::bit(flags, Local);
    auto credential = std::make_unique<datamodel::PasswordCredential>(purposeOf(c.label, flags), c.number, cardNumber,
                                                                      c.label, local, attribute);
    finish(*credential, c, object.commonObjectAttributes, authIds, environments, !detail::bit(flags, ChangeDisabled),
           !detail::bit(flags, UnblockDisabled));
    if (local) credential->setPath(applicationPath);
    const bool protectedChannel =
        detail::bit(flags, IntegrityProtected) || detail::bit(flags, ConfidentialityProtected);
    credential->setSMRequired(protectedChannel, protectedChannel, protectedChannel);
    return credential;
}

std::unique_ptr<datamodel::BiometricCredential> AuthenticationObjectHelpher::toBiometricCredential(
    const p15::AuthenticationObjectBio& object, const AuthIdMap& authIds, const SecurityEnvMap& environments,
    const datamodel::CardPath&) {
    SecretType type = SecretType::Fingerprint;
    std::list<BiometricInfo> infos;
    const p15::BiometricAttributes& bio = object.typeAttributesBio;
    if (bio.choiceId == p15::BiometricAttributes::bitGroupCid && bio.bitGroup != nullptr) {
        readTemplateGroup(*bio.bitGroup, infos, type);
    }
    const Common c = readCommon(object.commonObjectAttributes, object.classAttributes, authIds);
    uint8_t cardNumber = c.number;
    if (object.classAttributes.authReference != nullptr) {
        cardNumber = detail::oneOctet(object.classAttributes.authReference);
    } else if (!c.extendedId.empty()) {
        cardNumber = c.extendedId.front();
    }
    auto credential =
        std::make_unique<datamodel::BiometricCredential>(type, Purpose::UserPin, c.number, cardNumber, c.label, false);
    credential->setBioInfoList(infos);
    finish(*credential, c, object.commonObjectAttributes, authIds, environments, true, true);
    return credential;
}

std::unique_ptr<datamodel::ChallengeResponseCredential> AuthenticationObjectHelpher::toChallengeResponseCredential(
    const p15::AuthenticationObjectKey& object, const AuthIdMap& authIds, const SecurityEnvMap& environments,
    const datamodel::CardPath&) {
    const Common c = readCommon(object.commonObjectAttributes, object.classAttributes, authIds);
    const Purpose purpose = core::toUpper(c.label) == "PUK" ? Purpose::Puk : Purpose::Administrator;
    auto credential = std::make_unique<datamodel::ChallengeResponseCredential>(purpose, c.number, 2, c.label, false);
    credential->setAuthKeyId(detail::octets(object.typeAttributesAuthKey.authKeyId));
    finish(*credential, c, object.commonObjectAttributes, authIds, environments, true, true);
    return credential;
}

datamodel::PinFormat AuthenticationObjectHelpher::toPinFormat(p15::PasswordType type) {
    const std::vector<uint8_t> c = detail::octets(type);
    if (c.empty()) return datamodel::PinFormat::Bcd;
    if (c.size() > 4) detail::tooBig();
    const uint8_t last = c.back();
    return last < 5 ? static_cast<datamodel::PinFormat>(last) : datamodel::PinFormat::AsciiNumeric;
}

Credential::SecretPurpose AuthenticationObjectHelpher::toSecretPurpose(p15::PasswordFlags flags) {
    return purposeFromFlags(flags);
}

std::vector<uint8_t> AuthenticationObjectHelpher::updateAOD(const std::vector<uint8_t>& aod, Credential& credential,
                                                           std::bitset<3> selection) {
    try {
        const std::vector<uint8_t> id = credential.getExtendedID();
        const SecretType type = credential.getSecretType();
        std::vector<uint8_t> out;
        for (const SNACC::AsnBuf& element : Asn1Helper::splitToAsnBuf(aod)) {
            p15::AuthenticationObjectChoice choice;
            detail::decode(choice, element);
            p15::CommonObjectAttributes* coa = nullptr;
            if (choice.choiceId == p15::AuthenticationObjectChoice::pwdCid && type == SecretType::Password &&
                sameId(choice.pwd->classAttributes, id)) {
                coa = &choice.pwd->commonObjectAttributes;
                p15::PasswordAttributes& pwd = choice.pwd->typeAttributesPwd;
                if (selection.test(0)) setFlag(pwd.pwdFlags, Initialized);
                const auto* password = dynamic_cast<const datamodel::PasswordCredential*>(&credential);
                // An unknown time (all zero) is not written over the card's.
                if (selection.test(1) && pwd.lastPinChange != nullptr && password != nullptr &&
                    !isZero(password->getLastUpdate())) {
                    *pwd.lastPinChange = core::Time::format(password->getLastUpdate(), kTimePattern);
                }
            } else if (choice.choiceId == p15::AuthenticationObjectChoice::biometricTemplateCid && isBiometric(type) &&
                       sameId(choice.biometricTemplate->classAttributes, id)) {
                coa = &choice.biometricTemplate->commonObjectAttributes;
            } else if (choice.choiceId == p15::AuthenticationObjectChoice::authKeyCid &&
                       type == SecretType::ChallengeResponse && sameId(choice.authKey->classAttributes, id)) {
                coa = &choice.authKey->commonObjectAttributes;
            }
            if (coa != nullptr && selection.test(2)) writeLifeCycle(*coa, credential.getLifeCycleState());
            // Every other entry stays as the card holds it.
            const std::vector<uint8_t> encoded =
                coa != nullptr ? Asn1ClassHelper<p15::AuthenticationObjectChoice>::toVector(choice) : detail::elementOf(element);
            out.insert(out.end(), encoded.begin(), encoded.end());
        }
        return out.empty() ? out : Asn1Helper::padToLength(std::move(out), aod.size());
    } catch (const SNACC::SnaccException&) {
        return {};
    }
}

std::vector<uint8_t> AuthenticationObjectHelpher::updateAOD(const std::vector<uint8_t>& aod, Credential* credential,
                                                           const std::list<BiometricInfo>& templates) {
    if (credential == nullptr) return {};
    try {
        const SecretType type = credential->getSecretType();
        const int32_t defaultType =
            type == SecretType::FacialImage ? kFace : type == SecretType::Iris ? kIris : kFinger;
        const auto* biometric = dynamic_cast<const datamodel::BiometricCredential*>(credential);
        const bool changed = biometric != nullptr && isBiometric(type) &&
                             !datamodel::isEqual(biometric->getBioInfoList(), templates);
        std::vector<uint8_t> out;
        for (const SNACC::AsnBuf& element : Asn1Helper::splitToAsnBuf(aod)) {
            p15::AuthenticationObjectChoice choice;
            detail::decode(choice, element);
            bool target = false;
            if (changed && choice.choiceId == p15::AuthenticationObjectChoice::biometricTemplateCid &&
                sameId(choice.biometricTemplate->classAttributes, credential->getExtendedID())) {
                p15::BiometricAttributes& bio = choice.biometricTemplate->typeAttributesBio;
                if (bio.choiceId == p15::BiometricAttributes::bitGroupCid && bio.bitGroup != nullptr) {
                    P15Helper::BytesToAsnOcts(templateGroup(templates, *credential, defaultType), bio.bitGroup);
                    target = true;
                }
            }
            // Every other entry stays as the card holds it.
            const std::vector<uint8_t> encoded =
                target ? Asn1ClassHelper<p15::AuthenticationObjectChoice>::toVector(choice) : detail::elementOf(element);
            out.insert(out.end(), encoded.begin(), encoded.end());
        }
        return out.empty() ? out : Asn1Helper::padToLength(std::move(out), aod.size());
    } catch (const SNACC::SnaccException&) {
        return {};
    }
}

}  // namespace chipcore::asn1
