/*
 * Builds the token's view of a PIV card: one application with mechanisms, credentials,
 * certificates and keys, put together from the lists PivService holds. Each access condition code
 * is turned into a credential id, a private flag and update or delete rights by the small
 * functions in the first half, so objects and credentials agree on who may do what. The
 * application is the shared state: the builders read back what earlier ones put there, so
 * analyseContent must run credentials before certificates and certificates before keys.
 */
#include "chipcore/card/piv/PivProfile.h"

#include <algorithm>

#include "chipcore/asn1/Oid.h"
#include "chipcore/card/cardservice/ModelDefaults.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "chipcore/iso7816/tlv/ElementFactory.h"
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

namespace chipcore::piv {

using namespace datamodel;
using M = CryptoMechanism;
using Cap = MechanismCapability;
using Purpose = Credential::SecretPurpose;

namespace {

// Bits combined into a KeyOperationSet by the key builders. An RSA key gets kDecrypt and kUnwrap
// together, an EC key gets kDerive instead.
constexpr uint32_t kSign = 0x004, kDecrypt = 0x002, kUnwrap = 0x020, kDerive = 0x100, kNonRepudiation = 0x200;
// The extended key usage for smart card logon; isDecipherKey accepts it in place of an encryption
// usage.
constexpr const char* kSmartCardLogon = "1.3.6.1.4.1.311.20.2.2";

struct AlgorithmRow {
    uint32_t bits;
    KeyType type;
};

// Looks up by position: identifier 1 is the first row and 0x16 the last, so 0x11 reads rows[16],
// which is EC with 256 bits. Unassigned identifiers need their filler rows, or the ones behind
// them would shift. Outside this range the answer is size 0 and Undefined.
AlgorithmRow algorithmRow(int32_t algorithm) {
    static const AlgorithmRow rows[] = {
        {112, KeyType::Des},  {112, KeyType::Des},  {192, KeyType::Des},  {192, KeyType::Des},
        {3072, KeyType::Rsa}, {1024, KeyType::Rsa}, {2048, KeyType::Rsa}, {128, KeyType::Aes},
        {128, KeyType::Aes},  {192, KeyType::Aes},  {192, KeyType::Aes},  {256, KeyType::Aes},
        {256, KeyType::Aes},  {224, KeyType::Ec},   {0, KeyType::Undefined}, {0, KeyType::Undefined},
        {256, KeyType::Ec},   {0, KeyType::Undefined}, {0, KeyType::Undefined}, {384, KeyType::Ec},
        {521, KeyType::Ec},   {4096, KeyType::Rsa},
    };
    if (algorithm < 1 || algorithm > 0x16) return {0, KeyType::Undefined};
    return rows[algorithm - 1];
}

// Null for anything but the four EC identifiers; addEccKey then leaves the curve parameters empty.
const char* curveOfAlgorithm(int32_t algorithm) {
    switch (algorithm) {
        case 0x0E: return "secp224r1";
        case 0x11: return "prime256v1";
        case 0x14: return "secp384r1";
        case 0x15: return "secp521r1";
        default: return nullptr;
    }
}

// The one mechanism a full signature key is allowed, with the digest chosen to suit the curve. RSA
// keys of every size end in the default.
M fullSignatureMechanism(int32_t algorithm) {
    switch (algorithm) {
        case 0x0E: return M::EcdsaSha224;
        case 0x11: return M::EcdsaSha256;
        case 0x14: return M::EcdsaSha384;
        case 0x15: return M::EcdsaSha512;
        default: return M::Sha256RsaPkcsPss;
    }
}

CardPath pivPath(uint16_t id) {
    CardPath p;
    p.id = id;
    return p;
}

// The condition of a key's operations for its default credential and use code.
AccessCondition operationCondition(uint8_t d, uint8_t c, const CredentialMap& m) {
    // d is the id authIdFromAc found for the key: 0 stands for no credential and 0xFF for none
    // that could ever satisfy the card.
    AccessCondition a;
    if (d == 0)
        a = AccessCondition::always;
    else if (d == 0xFF)
        a = AccessCondition::never;
    else {
        const uint8_t nibble = c & 0x0F;
        // Reduces the card's code to a small one: 2 where a fingerprint can serve as well as the
        // PIN, else 1, plus 0x10 when either secure messaging bit (0x30) is set. Code 0x15 has
        // nibble 5 and bit 0x10, so it becomes 0x12.
        a = AccessCondition(static_cast<uint8_t>(((nibble == 2 || nibble == 5 || nibble == 8) ? 2 : 1) |
                                                 ((c & 0x30) ? 0x10 : 0)),
                            d, 0);
    }
    const uint8_t nibble = c & 0x0F;
    // For the same three codes the fingerprint credential is recorded as the alternative, if the
    // map holds one. Without one the condition names the default credential alone.
    if (nibble == 2 || nibble == 5 || nibble == 8) {
        for (const auto& [id, credential] : m) {
            if (credential && credential->getSecretType() == Credential::SecretType::Fingerprint &&
                credential->getSecretPurpose() == Purpose::UserPin) {
                a.credentialAltID = id;
                break;
            }
        }
    }
    return a;
}

}  // namespace

// The mask keeps bit 0x2000 and the whole low byte, so the global PIN must be both allowed and
// marked as primary. Policy 0x6020 gives 0x2020 and is accepted, 0x6010 gives 0x2010 and is not.
bool globalPrimary(const DiscoveryObjectInfo* d) { return d && (d->pinUsagePolicy & 0x20FF) == 0x2020; }
bool onCardBiometrics(const DiscoveryObjectInfo* d) { return d && (d->pinUsagePolicy & 0x1000) != 0; }

// Three separate bits of one policy byte become the three secure messaging flags. Without a
// management record the byte counts as 0 and no flag is set.
void setSm(Credential& c, const ChvManagementInfo* chv, std::size_t index) {
    const uint8_t m = chv ? chv->policyBytes[index] : 0;
    c.setSMRequired((m & 0x01) != 0, (m & 0x04) != 0, (m & 0x10) != 0);
}

// Builds two credentials over the same card reference: the PIN itself and a second one for
// signature keys, so that a signature can ask for the PIN again under its own purpose. Both get
// the same format and secure messaging rules. The management record decides format and reference;
// without it the local reference 0x80 and the default format are used, whatever the value of
// global.
UserPins userPinCredentials(PivService* service, const ChvManagementInfo* chv, bool global, bool contactless,
                            uint8_t unblockId) {
    uint8_t reference = 0x80;
    bool local = true;
    PinAttribute attribute = defaultPivPinAttribute(false);
    std::size_t smIndex = 0;
    if (chv && global) {
        reference = 0x00;
        local = false;
        attribute = pinAttributeFromFormat(chv->policyBytes[3], false);
        // The policy bytes hold secure messaging rules in pairs, contact first and contactless
        // next to it: 17 and 18 for the global PIN, 7 and 8 for the local one.
        smIndex = contactless ? 18 : 17;
    } else if (chv) {
        attribute = pinAttributeFromFormat(chv->policyBytes[0], false);
        smIndex = contactless ? 8 : 7;
    }
    UserPins pins;
    pins.pin = std::make_unique<PasswordCredential>(Purpose::UserPin, 1, reference, "PIN", local, attribute);
    pins.signaturePin =
        std::make_unique<PasswordCredential>(Purpose::SignaturePin, 6, reference, "Signature PIN", local, attribute);
    for (Credential* c : {static_cast<Credential*>(pins.pin.get()), static_cast<Credential*>(pins.signaturePin.get())}) {
        if (chv)
            setSm(*c, chv, smIndex);
        else {
            // With no record to read, the card profile alone decides on secure messaging.
            const bool kwe = service->getCardProfile() == card::CardProfile::Kwe;
            c->setSMRequired(kwe, kwe, kwe);
        }
        c->changeCredentialID(0);
        c->addUnblockCredentialID(unblockId);
    }
    return pins;
}

// Masking with 0x0E lets codes 4 and 5 through, the two that authIdFromAc maps to the signature
// PIN. The condition tested belongs to the interface in use: entry 2 contactless, entry 0
// otherwise. An absent key does not count, and without a key list the answer is false.
bool hasSignatureKey(PivService* service, bool contactless) {
    if (KeyContainerInfoList* keys = service->getKeyContainerInfoList()) {
        for (const KeyContainerInfo& k : *keys)
            if (k.keyPresent && (k.accessConditions[contactless ? 2 : 0].acByte & 0x0E) == 4) return true;
    }
    return false;
}

// Offers fingerprints in place of the PIN. A global reference 0x16 takes precedence and is then
// the single entry; without it the references 0x96 and 0x97 are listed and the credential is
// local. If the service reports no fingers, the credential still comes back, with an empty list.
std::unique_ptr<BiometricCredential> biometricCredential(PivService* service, const ChvManagementInfo* chv,
                                                         bool contactless, uint8_t unblockId) {
    auto bio = std::make_unique<BiometricCredential>(Credential::SecretType::Fingerprint, Purpose::UserPin, 8, 0,
                                                     "Biometric", true);
    bio->changeCredentialID(0xFF);
    bio->addUnblockCredentialID(unblockId);
    setSm(*bio, chv, contactless ? 16 : 15);
    std::vector<card::CredentialBioInfo> info;
    service->getBiometricInfo(info);
    std::list<Credential::BiometricInfo> list;
    auto global16 = std::find_if(info.begin(), info.end(),
                                 [](const card::CredentialBioInfo& i) { return i.info.referenceQualifier == 0x16; });
    if (global16 != info.end()) {
        list.push_back({0x16, Credential::eBioType::Fingerprint, global16->info.bioSubType});
        bio->cardCredentialID(0x16);
        bio->setLocal(false);
    } else {
        for (const auto& i : info)
            if (i.info.referenceQualifier == 0x96 || i.info.referenceQualifier == 0x97)
                list.push_back({i.info.referenceQualifier, Credential::eBioType::Fingerprint, i.info.bioSubType});
        bio->setLocal(true);
    }
    bio->setBioInfoList(list);
    return bio;
}

// Finds the card-management key, reference 0x9B in a container of type 2, and takes the first
// entry whose algorithm is usable. Identifiers 0x08, 0x0A and 0x0C make it an AES key, 0x01 and
// 0x03 a DES one. Null means that there is no such key or no key list, and addCredentials then
// adds nothing.
std::unique_ptr<ChallengeResponseCredential> administrationKeyCredential(PivService* service) {
    KeyContainerInfoList* keys = service->getKeyContainerInfoList();
    if (!keys) return nullptr;
    for (const KeyContainerInfo& k : *keys) {
        const int32_t a = k.algorithm;
        if (k.keyReference == 0x9B && k.containerType == 2 &&
            (a == 0x01 || a == 0x03 || a == 0x08 || a == 0x0A || a == 0x0C)) {
            auto key = std::make_unique<ChallengeResponseCredential>(Purpose::Administrator, 2, 0x9B, "Admin SOKEY",
                                                                     false);
            key->changeCredentialID(2);
            key->addUnblockCredentialID(0xFF);
            key->setKeyAlgo(a == 0x08 || a == 0x0A || a == 0x0C ? KeyType::Aes : KeyType::Des);
            return key;
        }
    }
    return nullptr;
}

// Looks at the low nibble alone, so secure messaging bits do not matter: 0x12 counts like 2.
// Nibble 6, the administrator's, is deliberately outside the list; deletableFromCode treats it
// separately.
bool isCredentialCode(uint8_t code) {
    switch (code & 0x0F) {
        case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 10: return true;
        default: return false;
    }
}

bool privateFromCode(uint8_t code) { return code != 0 && code != 0xFF && isCredentialCode(code); }

// A free update (0) is allowed, never (0xFF) is not. Bit 0x20 rules an update out even where the
// nibble names a credential: 0x12 is updatable, 0x22 is not.
bool updatableFromCode(uint8_t code) {
    if (code == 0) return true;
    if (code == 0xFF || (code & 0x20)) return false;
    return isCredentialCode(code);
}

PinAttribute defaultPivPinAttribute(bool pukOrSoPin) {
    // PIN and Signature PIN: 4 to 8 ASCII digits; PUK and SO PIN: 8 bytes given in hexadecimal.
    return pinAttributeFromFormat(pukOrSoPin ? 0x08 : 0x14, false);
}

// Unpacks a format byte: the low nibble is the minimum length, bits 4 to 6 select the format, and
// bit 7 raises the maximum from 8 to 16 except for the SO PIN. For 0x96 the minimum is 6, the
// maximum 16 and the format formats[1], which is 1; as an SO PIN the same byte has maximum 8.
PinAttribute pinAttributeFromFormat(uint8_t b, bool soPin) {
    static const int formats[8] = {5, 1, 0, 1, 2, 2, 2, 1};
    PinAttribute a = card::defaultPinAttribute();
    a.minSize = b & 0x0F;
    a.maxSize = a.reservedSize = (!soPin && (b & 0x80)) ? 16 : 8;
    a.format = static_cast<PinFormat>(formats[(b >> 4) & 7]);
    return a;
}

// Indexes clones of the credentials by id, so the map is a snapshot: a credential added to the
// application later is not in it. Null entries are skipped, and of two with the same id the first
// is kept. A null list gives an empty map.
CredentialMap toCredentialMap(const CredentialList* credentials) {
    CredentialMap m;
    if (!credentials) return m;
    for (const auto& c : *credentials)
        if (c && !m.count(c->getCredentialID())) m[c->getCredentialID()] = c->clone();
    return m;
}

// Turns an access code into the id of the credential that satisfies it. A missing credential is
// not an error: the tests fall through to 0xFF, which the callers treat as never. With secure
// messaging the nibble still decides, so 0x15 leads to the signature PIN and 0x10 to 0, no
// credential.
uint8_t authIdFromAc(AccessCondition condition, const CredentialMap* credentials) {
    const uint8_t code = condition.acByte;
    if (code == 0xFF) return 0xFF;
    const uint8_t nibble = code & 0x0F;
    if (nibble == 1 || nibble == 2 || nibble == 3 || (code & 0x0E) == 8)
        if (auto* c = getUserPinCredential(credentials)) return c->getCredentialID();
    if ((code & 0x0E) == 4)
        if (auto* c = getSignaturePinCredential(credentials)) return c->getCredentialID();
    if (nibble == 0) return 0;
    if (nibble == 10) {
        auto* c = getFingerBiometricCredential(credentials);
        return c ? c->getCredentialID() : 0xFF;
    }
    // The administrator's PIN is preferred, and the card-management key is used when there is
    // none.
    if (nibble == 6) {
        if (auto* c = getAdminPinCredential(credentials)) return c->getCredentialID();
        if (auto* c = getAdminKeyCredential(credentials)) return c->getCredentialID();
        return 0xFF;
    }
    return 0xFF;
}

std::vector<uint8_t> applicationOid(const std::string& dotted) {
    return openssl::asn1::berEncodeObjectIdentifer(dotted.c_str(), dotted.size());
}

// Goes from the curve's name to the bytes of its OID; an unknown name or an OID that cannot be
// built gives an empty vector.
std::vector<uint8_t> curveParameters(const std::string& curve) {
    std::optional<crypto::NamedCurve> named = crypto::CurveDB::lookup(curve);
    if (!named) return {};
    auto oid = asn1::Oid::create(named->oid);
    return oid ? oid->toByteArray() : std::vector<uint8_t>();
}

PivProfile::PivProfile(const card::Settings& settings, bool contactless, const Bytes& offCardCertificates)
    : offCardCertificates(offCardCertificates), settings(settings), contactless(contactless) {}

std::unique_ptr<SmartCard> PivProfile::create(card::CardServiceInterface& service, const card::Settings& settings,
                                              bool contactless, const Bytes& offCardCertificates) {
    PivProfile profile(settings, contactless, offCardCertificates);
    return profile.analyseContent(service, false);
}

// The order of the add calls matters. Keys and certificates look up the credentials to find their
// access rights, off-card certificates are skipped where one from the card is already listed, and
// addKeys reads the certificates to decide which keys may decrypt. A service that is not a
// PivService gives a card without any application.
std::unique_ptr<SmartCard> PivProfile::analyseContent(card::CardServiceInterface& service, bool) {
    auto* piv = dynamic_cast<PivService*>(&service);
    auto card = std::make_unique<SmartCard>("PIV");
    auto application = std::make_unique<Application>("PIV");
    application->setAid({});
    if (!piv) return card;
    DiscoveryObjectInfo* discovery = piv->getDiscoveryObjectInfo();
    addMechanisms(piv, application.get());
    addCredentials(piv, discovery, application.get());
    addCertificats(piv, application.get());
    if (!settings.disableOffCardCertificate) addOffCardCertificats(piv, application.get());
    addKeys(piv, application.get());
    card->addApplication(std::move(application), false);
    return card;
}

namespace {

// The key sizes of the RSA and of the EC algorithm identifiers a card lists: {0, 0} for a kind
// it lists none of.
struct SizeRange {
    uint32_t min = 0, max = 0;
    // A minimum of 0 means nothing added yet, so the first size sets both ends: adding 2048 and
    // then 1024 gives 1024 to 2048.
    void add(uint32_t bits) {
        if (min == 0 || bits < min) min = bits;
        if (bits > max) max = bits;
    }
};

// Symmetric and unknown identifiers fall into the default and leave both ranges as they are.
void listedSizes(const std::vector<uint8_t>& algorithms, SizeRange& rsa, SizeRange& ec) {
    for (uint8_t id : algorithms) {
        switch (id) {
            case 0x06: rsa.add(1024); break;
            case 0x07: rsa.add(2048); break;
            case 0x05: rsa.add(3072); break;
            case 0x16: rsa.add(4096); break;
            case 0x0E: ec.add(224); break;
            case 0x11: ec.add(256); break;
            case 0x14: ec.add(384); break;
            case 0x15: ec.add(521); break;
            default: break;
        }
    }
}

}  // namespace

// Sizes come from the applet version (from 578, which is 0x242, RSA reaches 4096 and EC 521 bits)
// unless the settings list the card's algorithms. A maximum of 0 then means that the card lists
// none of that kind, and its mechanisms are all left out.
void PivProfile::addMechanisms(PivService* service, Application* application) {
    const uint32_t version = service->getPivAppletVersion();
    uint32_t rsaMin = 1024;
    uint32_t rsaMax = version >= 578 ? 4096 : 2048;
    const bool large = version >= 578;
    uint32_t ecMin = 224;
    uint32_t ecMax = large ? 521 : 384;
    // A card that lists its algorithms offers those sizes and no others.
    if (!settings.cardAlgorithms.empty()) {
        SizeRange rsa, ec;
        listedSizes(settings.cardAlgorithms, rsa, ec);
        rsaMin = rsa.min;
        rsaMax = rsa.max;
        ecMin = ec.min;
        ecMax = ec.max;
    }
    const std::pair<M, std::set<Cap>> rsa[] = {
        {M::RsaX509, {Cap::Decrypt, Cap::Sign}},   {M::RsaPkcs, {Cap::Decrypt, Cap::Sign}},
        {M::RsaPkcsOaep, {Cap::Decrypt}},          {M::RsaPkcsOaepVariant1, {Cap::Decrypt}},
        {M::Md5RsaPkcs, {Cap::Sign}},              {M::RipeMd160RsaPkcs, {Cap::Sign}},
        {M::Sha1RsaPkcs, {Cap::Sign}},             {M::Sha224RsaPkcs, {Cap::Sign}},
        {M::Sha256RsaPkcs, {Cap::Sign}},           {M::Sha384RsaPkcs, {Cap::Sign}},
        {M::Sha512RsaPkcs, {Cap::Sign}},           {M::Sha3_224RsaPkcs, {Cap::Sign}},
        {M::Sha3_256RsaPkcs, {Cap::Sign}},         {M::Sha3_384RsaPkcs, {Cap::Sign}},
        {M::Sha3_512RsaPkcs, {Cap::Sign}},         {M::RsaPkcsPss, {Cap::Sign}},
        {M::Sha1RsaPkcsPss, {Cap::Sign}},          {M::Sha224RsaPkcsPss, {Cap::Sign}},
        {M::Sha256RsaPkcsPss, {Cap::Sign}},        {M::Sha384RsaPkcsPss, {Cap::Sign}},
        {M::Sha512RsaPkcsPss, {Cap::Sign}},        {M::Sha3_224RsaPkcsPss, {Cap::Sign}},
        {M::Sha3_256RsaPkcsPss, {Cap::Sign}},      {M::Sha3_384RsaPkcsPss, {Cap::Sign}},
        {M::Sha3_512RsaPkcsPss, {Cap::Sign}},
    };
    if (rsaMax != 0)
        for (const auto& [m, caps] : rsa) application->addMechanism(m, card::mechanismProperty(rsaMin, rsaMax, caps));
    struct Ec {
        M mechanism;
        uint32_t min;
        Cap cap;
        bool largeOnly;
    };
    const Ec ec[] = {
        {M::Ecdsa, 224, Cap::Sign, false},         {M::Ecdh1Derive, 224, Cap::Derive, false},
        {M::EcdsaSha1, 224, Cap::Sign, false},     {M::EcdsaSha224, 224, Cap::Sign, false},
        {M::EcdsaSha256, 256, Cap::Sign, false},   {M::EcdsaSha384, 384, Cap::Sign, false},
        {M::EcdsaSha512, 512, Cap::Sign, true},    {M::EcdsaSha3_224, 224, Cap::Sign, false},
        {M::EcdsaSha3_256, 256, Cap::Sign, false}, {M::EcdsaSha3_384, 384, Cap::Sign, false},
        {M::EcdsaSha3_512, 512, Cap::Sign, true},
    };
    for (const Ec& e : ec) {
        // A digest raises the smallest curve it is offered for. If the card lists 0x14 alone, both
        // limits are 384: EcdsaSha256 is offered for 384 bits, while EcdsaSha512 is dropped. If it
        // lists 0x11 alone, EcdsaSha384 would start above the maximum of 256 and is dropped as
        // well.
        const uint32_t min = std::max(e.min, ecMin);
        // A digest longer than the largest curve is left out, as on cards without the large curves.
        if (ecMax == 0 || (e.largeOnly && ecMax < 521) || min > ecMax) continue;
        application->addMechanism(e.mechanism, card::mechanismProperty(min, ecMax, {e.cap}));
    }
}

// Assembles the PINs, the fingerprint and the administrator's credentials. A management record
// that could not be read is discarded, so that everything below sees either a full record or null.
void PivProfile::addCredentials(PivService* service, DiscoveryObjectInfo* discovery, Application* application) {
    std::unique_ptr<ChvManagementInfo> chv;
    if (service->getChvManagementInfo(chv) != card::CardServiceInterface::kOk) chv.reset();
    const bool global = globalPrimary(discovery);
    const bool npivp = service->getInstanceConfiguration() == PivService::kNpivp;

    // The last argument names the credential that unblocks the PIN: 4 is the PUK created below for
    // the kNpivp configuration, 2 the card-management key of the others.
    UserPins pins = userPinCredentials(service, chv.get(), global, contactless, npivp ? 4 : 2);
    application->addCredential(std::move(pins.pin));
    // The signature PIN is offered if some key asks for it and the settings do not disable it;
    // otherwise it is destroyed together with pins.
    if (hasSignatureKey(service, contactless) && !service->getSettings().disabledVirtualPIN)
        application->addCredential(std::move(pins.signaturePin));

    if (onCardBiometrics(discovery))
        application->addCredential(biometricCredential(service, chv.get(), contactless, npivp ? 0xFF : 2));

    auto pukAttribute = [&](std::size_t index) {
        return chv ? pinAttributeFromFormat(chv->policyBytes[index], false) : defaultPivPinAttribute(true);
    };
    // This configuration ends with the PUK and has no administrator credential, so keys and
    // certificates with update code 6 are not deletable there.
    if (npivp) {
        application->addCredential(std::make_unique<PasswordCredential>(Purpose::Puk, 4, global ? 0x01 : 0x81, "PUK",
                                                                        true, pukAttribute(global ? 4 : 1)));
        return;
    }
    if (auto key = administrationKeyCredential(service)) application->addCredential(std::move(key));
    // The SO PIN is left out when the management record makes the global PIN the primary one.
    if (!(chv && global)) {
        auto so = std::make_unique<PasswordCredential>(
            Purpose::Administrator, 4, 0x82, "SO PIN", true,
            chv ? pinAttributeFromFormat(chv->policyBytes[2], true) : defaultPivPinAttribute(true));
        so->addUnblockCredentialID(2);
        setSm(*so, chv.get(), contactless ? 12 : 11);
        application->addCredential(std::move(so));
    }
    application->addCredential(std::make_unique<PasswordCredential>(Purpose::Puk, 5, global ? 0x01 : 0x81, "PUK", true,
                                                                    pukAttribute(global ? 4 : 1)));
}

// Decides from the certificate whether a key may decrypt or derive. The answer is yes whenever
// nothing speaks against it: no application, no certificate with this id, or one listed without a
// value. The first certificate with the id settles it, by an encryption usage (bits 0x38) or the
// logon usage.
bool PivProfile::isDecipherKey(Bytes id, Application* application) {
    if (!application) return true;
    for (const auto& c : application->getCertificates()) {
        auto* x509 = dynamic_cast<X509CertificateObject*>(c.get());
        if (!x509 || x509->getId() != id) continue;
        const Bytes value = x509->getValue();
        if (value.empty()) return true;
        crypto::X509Certificate certificate(value);
        const uint32_t usage = certificate.keyUsage();
        if (usage & 0x38) return true;
        return certificate.checkExtendedKeyUsage(kSmartCardLogon);
    }
    return true;
}

void PivProfile::addKeys(PivService* service, Application* application) {
    KeyContainerInfoList* keys = service->getKeyContainerInfoList();
    if (!keys) return;
    for (auto it = keys->begin(); it != keys->end(); ++it) {
        const KeyContainerInfo& k = *it;
        // Leaves out what the settings hide and containers without a key. Type 18 is 0x12, a type
        // the parser passes on for applets from version 0x240; for older ones it produces types 1
        // to 4 only.
        if ((settings.ignoreCardAuthenticationKey && k.keyReference == 0x9E) ||
            (settings.ignoreFullSignatureKey && k.containerType == 4) ||
            (settings.ignoreKeySpareContainer &&
             (k.keyReference == 0x1A || k.keyReference == 0x1C || k.keyReference == 0x1D || k.keyReference == 0x1E)) ||
            (settings.ignoreAttestationKey && k.containerType == 18) || !k.keyPresent)
            continue;
        switch (k.algorithm) {
            case 0x05: case 0x06: case 0x07: case 0x16: addRsaKey(it, service, application); break;
            case 0x0E: case 0x11: case 0x14: case 0x15: addEccKey(it, service, application); break;
            default:
                if (settings.displayPivSecretKeys) addSymmetricKey(it, service, application);
                break;
        }
    }
    auto& privateKeys = application->getPrivateKeys();
    // Moves the full signature key from the front to the end when there are at least three private
    // keys: 10, 9A, 9C becomes 9A, 9C, 10. splice relinks the list node, so the key object itself
    // stays where it is.
    if (privateKeys.size() >= 3 && privateKeys.front() && privateKeys.front()->getId() == Bytes{0x10})
        privateKeys.splice(privateKeys.end(), privateKeys, privateKeys.begin());
}

namespace {

// Whether the card lets a key or a certificate go: where it takes an update, and under the
// administrator's code (6, without secure messaging) once the card-management key or SO PIN is
// verified, which the token can do. Every process reads the same answer from the container.
bool deletableFromCode(uint8_t code, const CredentialMap& m) {
    if (updatableFromCode(code)) return true;
    if (code == 0xFF || (code & 0x0F) != 6 || (code & 0x30)) return false;
    // Either administrator credential counts, since the card-management key and the SO PIN carry
    // the same purpose.
    for (const auto& [id, credential] : m)
        if (credential && credential->getSecretPurpose() == Purpose::Administrator) return true;
    return false;
}

// The steps the three key builders share.
template <class K>
std::unique_ptr<K> commonKey(const KeyContainerInfo& k, uint8_t use, const CredentialMap& m) {
    // The use code decides whether the key is private, the update code in entry 1 whether it can
    // be deleted. The id is the key reference as a single byte, the same one certificates carry,
    // and isDecipherKey and callers pair the two by it.
    auto key = std::make_unique<K>(keyName(k.keyReference), privateFromCode(use), false, false,
                                   deletableFromCode(k.accessConditions[1].acByte, m));
    key->setDefaultCredentialId(authIdFromAc(AccessCondition(use, 0, 0), &m));
    key->setKeySize(algorithmRow(k.algorithm).bits);
    key->setId({k.keyReference});
    key->setPath(pivPath(k.keyReference));
    return key;
}

// Narrows the key to a single mechanism and replaces the usual label for the two references that
// hold such keys.
void fullSignature(KeyObject& key, const KeyContainerInfo& k) {
    key.setAllowedMechanisms({fullSignatureMechanism(k.algorithm)});
    if (k.keyReference == 0x10) key.setLabel("Full Signature Key");
    if (k.keyReference == 0x11) key.setLabel("Spare Key for Full Signature Key");
}

}  // namespace

void PivProfile::addRsaKey(KeyContainerInfoList::iterator it, PivService*, Application* application) {
    const KeyContainerInfo& k = *it;
    const CredentialMap m = toCredentialMap(&application->getCredentials());
    const uint8_t use = useCode(k.accessConditions);
    auto key = commonKey<RsaPrivateKeyObject>(k, use, m);
    uint32_t operations = kSign;
    // Codes 4 and 5 ask for the PIN before each signature, hence the user consent and the
    // non-repudiation bit.
    if ((use & 0x0E) == 4) {
        operations = kSign | kNonRepudiation;
        key->setUserConsent(1);
    }
    // Full signature keys never decrypt, so their certificate is not even consulted. For an
    // ordinary key with use code 4 whose certificate permits it, the bits add up to 0x004 + 0x200
    // + 0x002 + 0x020 = 0x226.
    if (k.containerType != 4 && isDecipherKey({k.keyReference}, application)) operations |= kDecrypt | kUnwrap;
    if (k.containerType == 4) fullSignature(*key, k);
    // Origin 0xF0 adds the property bit 0x10 and names the key generation mechanism; with any
    // other origin that mechanism is left unset.
    key->setKeyProperties(KeyPropertySet(k.keyOrigin == 0xF0 ? 0x1B : 0x0B));
    if (k.keyOrigin == 0xF0) key->setKeyGenMechanism(KeyGenType::RsaKeyPair);
    key->setKeyOperations(KeyOperationSet(operations), operationCondition(key->getDefaultCredentialId(), use, m));
    application->addPrivateKey(std::move(key));
}

void PivProfile::addEccKey(KeyContainerInfoList::iterator it, PivService*, Application* application) {
    const KeyContainerInfo& k = *it;
    const CredentialMap m = toCredentialMap(&application->getCredentials());
    const uint8_t use = useCode(k.accessConditions);
    auto key = commonKey<EcPrivateKeyObject>(k, use, m);
    key->setKeyProperties(KeyPropertySet(k.keyOrigin == 0xF0 ? 0x10 : 0x00));
    if (k.keyOrigin == 0xF0) key->setKeyGenMechanism(KeyGenType::EcKeyPair);
    // Container type 5 starts without the signature bit and type 6 is kept from deriving below,
    // while the other ordinary types can do both. A type 1 key with use code 1 and a suitable
    // certificate gets 0x004 + 0x100 = 0x104.
    uint32_t operations = k.containerType == 5 ? 0 : kSign;
    if ((use & 0x0E) == 4) {
        key->setUserConsent(1);
        operations = kSign | kNonRepudiation;
    }
    if (k.containerType == 4)
        fullSignature(*key, k);
    else if (k.containerType != 6 && isDecipherKey({k.keyReference}, application))
        operations |= kDerive;
    key->setKeyOperations(KeyOperationSet(operations), operationCondition(key->getDefaultCredentialId(), use, m));
    const char* curve = curveOfAlgorithm(k.algorithm);
    key->setEcParams(curve ? curveParameters(curve) : Bytes());
    application->addPrivateKey(std::move(key));
}

// Reached only when the settings display secret keys. An algorithm the table does not know still
// gives an object, with size 0 and type Undefined.
void PivProfile::addSymmetricKey(KeyContainerInfoList::iterator it, PivService*, Application* application) {
    const KeyContainerInfo& k = *it;
    const CredentialMap m = toCredentialMap(&application->getCredentials());
    auto key = commonKey<SecretKeyObject>(k, useCode(k.accessConditions), m);
    key->setKeyType(algorithmRow(k.algorithm).type);
    application->addSecretKey(std::move(key));
}

// Lists the data objects and certificates of the container list. It needs the credentials in
// place, because the delete right depends on whether an administrator credential exists.
void PivProfile::addCertificats(PivService* service, Application* application) {
    DataContainerInfoList* containers = service->getDataContainerInfoList();
    if (!containers) return;
    KeyContainerInfoList* keys = service->getKeyContainerInfoList();
    bool fullSignatureKey = false;
    for (const DataContainerInfo& c : *containers) {
        const uint16_t n = getContainerIDFromTag(static_cast<int32_t>(c.tag));
        // This container serves two purposes: it holds the full signature certificate if key 0x10
        // is present in a container of type 4, and the attestation certificate otherwise. The flag
        // picks the ignore setting that applies and the label further down.
        if (c.tag == 0x5F4E) {
            fullSignatureKey = false;
            if (keys)
                for (const KeyContainerInfo& k : *keys)
                    if (k.keyReference == 0x10 && k.keyPresent && k.containerType == 4) fullSignatureKey = true;
        }
        if (n == 0) continue;
        if ((settings.ignoreCardAuthenticationKey && n == 0x0500) ||
            (settings.ignoreFullSignatureKey && n >= 0xC1 && n <= 0xC9) ||
            (settings.ignoreFullSignatureKey && n == 0x5F4E && fullSignatureKey) ||
            (settings.ignoreKeySpareContainer && (n == 0xCA || n == 0xCC || n == 0xCD || n == 0xCE)) ||
            (settings.ignoreAttestationKey && n == 0x5F4E && !fullSignatureKey))
            continue;
        // at() throws for an id the table does not hold, so every id other than 0 that
        // getContainerIDFromTag can answer needs its row there.
        const ContainerInfo& e = pivContainerMap.at(n);
        const uint8_t use = useCode(c.accessConditions);
        const bool updatable = updatableFromCode(c.accessConditions[1].acByte);
        if (e.isDataObject != 0) {
            // Size 0 means that the container is empty; such data objects are not listed, and
            // neither are such certificates below.
            if (!settings.displayPivDataObjects || c.size == 0) continue;
            auto object = std::make_unique<OpaqueDataObject>(pivPath(n), "PIV", e.name, privateFromCode(use), updatable,
                                                             false, updatable);
            object->setDefaultSize(c.size);
            if (!e.oid.empty()) object->setApplicationOID(applicationOid(e.oid));
            application->addOpaqueDataObject(std::move(object));
            continue;
        }
        if (c.size == 0) continue;
        auto certificate = std::make_unique<X509CertificateObject>(
            Bytes{getKeyIdFromContainerID(n)}, pivPath(n),
            n == 0x5F4E && fullSignatureKey ? std::string("X.509 Certificate for Full Signature") : e.name,
            privateFromCode(use), updatable, false,
            deletableFromCode(c.accessConditions[1].acByte, toCredentialMap(&application->getCredentials())));
        certificate->setDefaultSize(c.size);
        Bytes value;
        const auto s = service->readFile(pivPath(n), value, false, false);
        // After a failed read the object keeps no value; if it is listed all the same,
        // isDecipherKey takes the missing value as no objection to decryption.
        if (s == card::CardServiceInterface::kOk && !value.empty()) certificate->setValue(value);
        // Absent, or a container with no certificate in it (logged where it was read).
        const bool absent = s == card::CardServiceInterface::kNotFound ||
                            s == card::CardServiceInterface::kOperationNotSupported ||
                            (s == card::CardServiceInterface::kOk && value.empty());
        // There, but its answer did not come whole: listed without a value, which its first read
        // asks the card for again.
        if (!absent && s != card::CardServiceInterface::kOk &&
            s != card::CardServiceInterface::kSecurityRefusal)
            core::Logger::warning(settings.logger,
                                  "PIV container %04X could not be read (0x%08X): listed unreadable",
                                  static_cast<unsigned>(n), static_cast<unsigned>(s));
        if (!absent) application->addCertificate(std::move(certificate));
    }
}

// Adds certificates that were fetched from outside the card, for keys the card does hold. The
// input is an outer 30 sequence with up to 20 inner ones; input that does not parse adds nothing,
// and the card's own objects stay as they are.
void PivProfile::addOffCardCertificats(PivService* service, Application* application) {
    if (offCardCertificates.empty()) return;
    iso7816::TemplateBuilder t;
    t.topLevelTag(iso7816::BerTag(0x30)).countedChild(iso7816::BerTag(0x30), 0, 20, iso7816::makeOctetString);
    if (!t.acceptEncoded(offCardCertificates.data(), offCardCertificates.size())) return;
    KeyContainerInfoList* keys = service->getKeyContainerInfoList();
    for (auto& [tag, element] : t.getElementList()) {
        auto* v = dynamic_cast<iso7816::OctetString*>(element.get());
        // An empty element ends the walk, while one too short to hold a key reference is merely
        // passed over.
        if (!v || v->empty()) break;
        if (v->size() < 3) continue;
        // The third byte of an entry is the key reference and the rest is the certificate: from 04
        // 01 82 30 and so on, the reference is 0x82 and the value starts at the 30.
        const uint8_t reference = v->ptr()[2];
        bool held = false;
        // A certificate already listed wins over the off-card one. The list also includes those
        // added by earlier rounds of this loop, so of two entries for the same key the first is
        // used.
        for (const auto& c : application->getCertificates())
            if (c && c->getId() == Bytes{reference}) held = true;
        if (held) continue;
        bool present = false;
        if (keys)
            for (const KeyContainerInfo& k : *keys)
                if (k.keyReference == reference && k.keyPresent) present = true;
        // Without a present key the certificate would belong to nothing. If there is no key list,
        // this skips every entry.
        if (!present) continue;
        const uint16_t n = getContainerIDFromKeyId(reference);
        auto certificate = std::make_unique<X509CertificateObject>(Bytes{reference}, pivPath(n), containerName(n),
                                                                   false, false, false, false);
        certificate->storeInCard(false);
        certificate->setValue(Bytes(v->ptr() + 3, v->ptr() + v->size()));
        if (!certificate->getValue().empty()) application->addCertificate(std::move(certificate));
    }
}

}  // namespace chipcore::piv
