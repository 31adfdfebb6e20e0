/*
 * Converts private key directory entries into RSA or EC key objects and encodes such objects back
 * into entries. On reading, the content is split into elements, toPrivateKey decodes one and picks
 * the RSA or EC builder, and finish copies the shared values and completes the access rules. The
 * source element is then stored on the key. On writing, toVector picks the overload by key type
 * and gives a stored element precedence over building a new entry from the key's fields.
 */
#include "chipcore/asn1/PrivateKeyObjectHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeptEntry.h"
#include "chipcore/asn1/KeyAttributes.h"
#include "chipcore/asn1/Oid.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/framework-crypto/CurveDB.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;
using dm::KeyOperation;

namespace {

// Access-mode bits of card operations.
constexpr std::size_t kExecute = 2;
// These constants are bit positions for OperationSet::set and detail::anyRuleHas, not masks, so
// they must not be combined with a bitwise or.
constexpr std::size_t kPsoCds = 5;
constexpr std::size_t kPsoDecrypt = 7;
constexpr std::size_t kIntAuth = 9;

// Turns positions into a set: operations({kExecute, kPsoDecrypt}) has bits 2 and 7 on and the rest
// off.
dm::OperationSet operations(std::initializer_list<std::size_t> bits) {
    dm::OperationSet s;
    for (std::size_t b : bits) s.set(b);
    return s;
}

// Last step shared by the RSA and EC builders, a template because it is called with either
// concrete key class. It must run before the key is handed out, since the completed access rules
// reach the key here.
template <class Key>
void finish(Key& key, const detail::KeyValues& v) {
    // Works on a copy, because v is const and the completion appends to the list it is given.
    std::vector<dm::AccessConditionRule> rules = v.rules;
    // The completion needs the rules read from the entry, so that operations they already cover
    // get no second rule. The added rules use ruleCredential(), whereas the default credential
    // below is v.credential.
    PrivateKeyObjectHelper::updateAccessConditionRules(v.operations, v.ruleCredential(), rules);
    key.addAccessConditionRules(rules);
    key.setDefaultCredentialId(v.credential);
    key.setUserConsent(v.userConsent);
    key.setNative(v.native);
    key.setStartDate(v.startDate);
    key.setEndDate(v.endDate);
    key.setAllowedMechanisms(v.mechanisms);
    key.setLifeCycleSate(v.lifeCycle);
}

// The entry the key was read from, with the label and identifier it has now.
std::vector<uint8_t> keptEntry(const dm::PrivateKeyObject& key) {
    using Choice = p15::PrivateKeyChoice;
    // The lambda shows keptKeyEntry where the two attribute blocks sit in this kind of choice. The
    // pointers lead into the decoded choice, so they hold only as long as it lives.
    return detail::keptKeyEntry<Choice>(key, [](Choice& choice) {
        std::pair<p15::CommonObjectAttributes*, p15::CommonKeyAttributes*> parts{nullptr, nullptr};
        if (choice.choiceId == Choice::privateRSAKeyCid && choice.privateRSAKey != nullptr)
            parts = {&choice.privateRSAKey->commonObjectAttributes, &choice.privateRSAKey->classAttributes};
        else if (choice.choiceId == Choice::privateECKeyCid && choice.privateECKey != nullptr)
            parts = {&choice.privateECKey->commonObjectAttributes, &choice.privateECKey->classAttributes};
        // Two null pointers mean that the choice is neither RSA nor EC, or that its selected
        // alternative is absent.
        return parts;
    });
}

}  // namespace

PrivateKeyObjectHelper::Keys PrivateKeyObjectHelper::toPrivateKeys(const std::vector<uint8_t>& prkd,
                                                                   const dm::CardPath& applicationPath,
                                                                   const ReferenceMap& references,
                                                                   const dm::CredentialVector* credentials) {
    // toPrivateKey reports an entry it cannot decode as null instead of throwing, which lets the
    // walk go on to the next one.
    return detail::readEntries(
        prkd, [&](const SNACC::AsnBuf& e) { return toPrivateKey(e, applicationPath, references, credentials); });
}

PrivateKeyObjectHelper::Keys PrivateKeyObjectHelper::toPrivateKeys(const std::vector<uint8_t>& prkd,
                                                                   const ReferenceMap& references) {
    return toPrivateKeys(prkd, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::PrivateKeyObject> PrivateKeyObjectHelper::toPrivateKey(const SNACC::AsnBuf& entry,
                                                                           const dm::CardPath& applicationPath,
                                                                           const ReferenceMap& references,
                                                                           const dm::CredentialVector* credentials) {
    // Both input forms meet in the byte vector overload, which does the decoding.
    return toPrivateKey(detail::bytesOf(entry), applicationPath, references, credentials);
}

std::unique_ptr<dm::PrivateKeyObject> PrivateKeyObjectHelper::toPrivateKey(const std::vector<uint8_t>& entry,
                                                                           const dm::CardPath& applicationPath,
                                                                           const ReferenceMap& references,
                                                                           const dm::CredentialVector* credentials) {
    // A SnaccException from decoding or from either builder becomes a null result. Exceptions of
    // other types pass through to the caller.
    try {
        p15::PrivateKeyChoice choice;
        detail::decode(choice, entry);
        std::unique_ptr<dm::PrivateKeyObject> key;
        // The id says which alternative pointer may be read, so it is tested before the pointer is
        // followed. Any other kind of key leaves key null, and the caller sees the same result as
        // for a failed decode.
        if (choice.choiceId == p15::PrivateKeyChoice::privateRSAKeyCid) {
            key = toRsaPrivateKey(*choice.privateRSAKey, applicationPath, references, credentials);
        } else if (choice.choiceId == p15::PrivateKeyChoice::privateECKeyCid) {
            key = toEccPrivateKey(*choice.privateECKey, applicationPath, references, credentials);
        }
        // Storing the element decides how the key is written later: toVector then goes through
        // keptEntry. A key obtained directly from toRsaPrivateKey or toEccPrivateKey has no stored
        // element and is encoded from its fields.
        if (key) key->setDirectoryEntry(detail::elementOf(entry));
        return key;
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<dm::PrivateKeyObject> PrivateKeyObjectHelper::toPrivateKey(const SNACC::AsnBuf& entry,
                                                                           const ReferenceMap& references) {
    return toPrivateKey(entry, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::PrivateKeyObject> PrivateKeyObjectHelper::toPrivateKey(const std::vector<uint8_t>& entry,
                                                                           const ReferenceMap& references) {
    return toPrivateKey(entry, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::RsaPrivateKeyObject> PrivateKeyObjectHelper::toRsaPrivateKey(
    const p15::PrivateKeyObjectRSA& entry, const dm::CardPath& applicationPath, const ReferenceMap& references,
    const dm::CredentialVector* credentials) {
    const detail::KeyValues v = detail::readKey(entry.commonObjectAttributes, entry.classAttributes, references, credentials);
    // The RSA key size comes from the entry itself, so a modulusLength of 2048 gives a key size of
    // 2048. The EC builder has to derive it from the curve.
    const int32_t modulusLength = detail::signed32(&entry.typeAttributes.modulusLength);
    const dm::CardPath path = detail::keyPath(applicationPath, &entry.typeAttributes.value, v.keyReference);
    auto key = std::make_unique<dm::RsaPrivateKeyObject>(v.id, path, v.properties, v.operations, v.label, v.priv,
                                                         v.modifiable, false, v.destroyable);
    key->setKeySize(static_cast<uint32_t>(modulusLength));
    finish(*key, v);
    // The generation mechanism is set just for keys marked as generated on the card; other keys
    // keep what the constructor gave them.
    if (v.properties.test(dm::bitOf(dm::KeyProperty::CardGenerated))) key->setKeyGenMechanism(dm::KeyGenType::RsaKeyPair);
    return key;
}

std::unique_ptr<dm::EcPrivateKeyObject> PrivateKeyObjectHelper::toEccPrivateKey(
    const p15::PrivateKeyObjectEC& entry, const dm::CardPath& applicationPath, const ReferenceMap& references,
    const dm::CredentialVector* credentials) {
    const detail::KeyValues v = detail::readKey(entry.commonObjectAttributes, entry.classAttributes, references, credentials);
    const std::vector<uint8_t> parameters = detail::ecParametersOf(entry.typeAttributes.keyInfo);
    const p15::ReferencedValue& value = entry.typeAttributes.value;
    // The value is itself a choice. If it is not a path, null is passed on and keyPath has the
    // application path and the key reference to work from.
    const p15::Path* valuePath = value.choiceId == p15::ReferencedValue::pathCid ? value.path : nullptr;
    const dm::CardPath path = detail::keyPath(applicationPath, valuePath, v.keyReference);
    auto key = std::make_unique<dm::EcPrivateKeyObject>(v.id, path, v.properties, v.operations, parameters, v.label,
                                                        v.priv, v.modifiable, false, v.destroyable);
    finish(*key, v);
    // The size is known if the parameters are an object identifier listed in the curve database; a
    // curve listed with 256 bits gives a key size of 256. With empty parameters or an unlisted
    // curve the size is left as constructed, and the key is still returned.
    if (!parameters.empty()) {
        if (auto curve = crypto::CurveDB::lookup(Oid(parameters).toString())) key->setKeySize(curve->bits);
    }
    if (v.properties.test(dm::bitOf(dm::KeyProperty::CardGenerated))) key->setKeyGenMechanism(dm::KeyGenType::EcKeyPair);
    return key;
}

std::vector<uint8_t> PrivateKeyObjectHelper::toVector(const dm::PrivateKeyObject& key, const dm::CardPath& applicationPath,
                                                      const ReferenceMap& references, const dm::CredentialMap& credentials) {
    // The cast selects the overload for the concrete class; without it the call would come back to
    // this function. A key whose keyType() does not match its class makes the reference cast throw
    // std::bad_cast.
    switch (key.keyType()) {
        case dm::KeyType::Rsa:
            return toVector(dynamic_cast<const dm::RsaPrivateKeyObject&>(key), applicationPath, references, credentials);
        case dm::KeyType::Ec:
            return toVector(dynamic_cast<const dm::EcPrivateKeyObject&>(key), applicationPath, references, credentials);
        default:
            return {};
    }
}

std::vector<uint8_t> PrivateKeyObjectHelper::toVector(const dm::PrivateKeyObject& key, const ReferenceMap& references,
                                                      const dm::CredentialMap& credentials) {
    return toVector(key, dm::CardPath{}, references, credentials);
}

std::vector<uint8_t> PrivateKeyObjectHelper::toVector(const dm::RsaPrivateKeyObject& key,
                                                      const dm::CardPath& applicationPath, const ReferenceMap& references,
                                                      const dm::CredentialMap& credentials) {
    // For a key that was read from an entry, the path, references and credentials passed in are
    // not used; they matter when the entry is built below.
    if (!key.getDirectoryEntry().empty()) return keptEntry(key);
    p15::PrivateKeyChoice choice;
    // The id and the matching pointer belong together: the encoder goes by the id, and the choice
    // takes over the object created with new.
    choice.choiceId = p15::PrivateKeyChoice::privateRSAKeyCid;
    choice.privateRSAKey = new p15::PrivateKeyObjectRSA();
    p15::PrivateKeyObjectRSA& entry = *choice.privateRSAKey;
    detail::writeObject(key, entry.commonObjectAttributes, credentials, true);
    detail::writeKey(key, entry.classAttributes, references);
    detail::writeKeyPath(key, applicationPath, entry.typeAttributes.value);
    entry.typeAttributes.modulusLength.Set(static_cast<int>(key.getKeySize()));
    return Asn1ClassHelper<p15::PrivateKeyChoice>::toVector(choice);
}

std::vector<uint8_t> PrivateKeyObjectHelper::toVector(const dm::EcPrivateKeyObject& key,
                                                      const dm::CardPath& applicationPath, const ReferenceMap& references,
                                                      const dm::CredentialMap& credentials) {
    if (!key.getDirectoryEntry().empty()) return keptEntry(key);
    p15::PrivateKeyChoice choice;
    choice.choiceId = p15::PrivateKeyChoice::privateECKeyCid;
    choice.privateECKey = new p15::PrivateKeyObjectEC();
    p15::PrivateKeyObjectEC& entry = *choice.privateECKey;
    detail::writeObject(key, entry.commonObjectAttributes, credentials, true);
    detail::writeKey(key, entry.classAttributes, references);
    // Id and path object must be in place first, because writeKeyPath fills an existing path
    // through a reference.
    entry.typeAttributes.value.choiceId = p15::ReferencedValue::pathCid;
    entry.typeAttributes.value.path = new p15::Path();
    detail::writeKeyPath(key, applicationPath, *entry.typeAttributes.value.path);
    // No key size is written for EC; toEccPrivateKey finds it again from these parameters.
    detail::writeEcKeyInfo(key.getEcParams(), entry.typeAttributes.keyInfo);
    return Asn1ClassHelper<p15::PrivateKeyChoice>::toVector(choice);
}

// Existing rules stay as they are, and new ones go to the end. The order of the calls matters, as
// a rule appended by one call counts as cover for the next: with no rules and both Decipher and
// KeyDecipher set, the first call appends bits 2 and 7 and the second finds bit 7 and adds
// nothing.
void PrivateKeyObjectHelper::updateAccessConditionRules(const std::bitset<12>& keyOperations, uint8_t credential,
                                                        std::vector<dm::AccessConditionRule>& rules) {
    const dm::AccessCondition condition = detail::completionCondition(credential);
    const bool nonRepudiation = keyOperations.test(dm::bitOf(KeyOperation::NonRepudiation));
    // The caller works out covered just before the call, so it reflects the rules appended so far.
    auto add = [&](KeyOperation op, bool covered, dm::OperationSet ops) {
        if (keyOperations.test(dm::bitOf(op)) && !covered) rules.emplace_back(ops, condition);
    };
    add(KeyOperation::Decipher, detail::anyRuleHas(rules, kPsoDecrypt), operations({kExecute, kPsoDecrypt}));
    add(KeyOperation::KeyDecipher, detail::anyRuleHas(rules, kPsoDecrypt), operations({kExecute, kPsoDecrypt}));
    // A signing key that also has NonRepudiation needs bit 5, otherwise bit 9. Sign alone on an
    // empty list thus gives a rule with bits 2 and 9, while Sign with NonRepudiation gives bits 2
    // and 5.
    add(KeyOperation::Sign, checkKeyOperationPresent(KeyOperation::Sign, nonRepudiation, rules),
        nonRepudiation ? operations({kExecute, kPsoCds}) : operations({kExecute, kIntAuth}));
    // Takes effect for NonRepudiation without Sign; if both are set, the call above has already
    // made sure of bit 5.
    add(KeyOperation::NonRepudiation, detail::anyRuleHas(rules, kPsoCds), operations({kExecute, kPsoCds}));
    add(KeyOperation::Derive, detail::anyRuleHas(rules, kPsoDecrypt), operations({kExecute, kPsoDecrypt}));
}

// Tells whether some rule has the bit the operation needs. An operation without a case here counts
// as not present, whatever the rules hold.
bool PrivateKeyObjectHelper::checkKeyOperationPresent(KeyOperation operation, bool nonRepudiation,
                                                      std::vector<dm::AccessConditionRule> rules) {
    if (rules.empty()) return false;
    switch (operation) {
        case KeyOperation::Decipher:
        case KeyOperation::KeyDecipher:
        case KeyOperation::Derive:
            return detail::anyRuleHas(rules, kPsoDecrypt);
        case KeyOperation::NonRepudiation:
            return detail::anyRuleHas(rules, kPsoCds);
        case KeyOperation::Sign:
            // The flag changes the answer: for a single rule with bits 2 and 9, Sign is present
            // without nonRepudiation and missing with it.
            return detail::anyRuleHas(rules, nonRepudiation ? kPsoCds : kIntAuth);
        default:
            return false;
    }
}

}  // namespace chipcore::asn1
