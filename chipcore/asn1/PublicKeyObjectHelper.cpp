/*
 * Converts public key directory entries into RSA or EC key objects and encodes such objects back
 * into entries. A key's value is either held directly in the entry or referred to by a path; the
 * builders record which on the key, and toVector uses that to choose the form it writes. A source
 * element stored by toPublicKey takes precedence over both forms. Reading hands on the access
 * rules as found in the entry, and updateAccessConditionRules is a separate step that finish does
 * not perform.
 */
#include "chipcore/asn1/PublicKeyObjectHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeptEntry.h"
#include "chipcore/asn1/KeyAttributes.h"
#include "chipcore/asn1/P15Helper.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;
using dm::KeyOperation;

namespace {

// Bit positions within an access rule's operation set, used both for setting bits and for looking
// them up.
constexpr std::size_t kExecute = 2;
constexpr std::size_t kPsoVerify = 6;
constexpr std::size_t kPsoDecrypt = 7;
constexpr std::size_t kPsoEncrypt = 8;

// Public keys read their access flags on their own terms: extractable unless never
// extractable, and card generated when made on the card.
std::bitset<5> publicProperties(const p15::KeyAccessFlags* flags) {
    // With bits 1 and 4 set the key is Extractable and CardGenerated; with bits 1 and 3 it is
    // neither, as bit 3 overrides bit 1. Bits 0 and 2 are not looked at, so the other properties
    // stay clear.
    std::bitset<5> out;
    if (detail::bit(flags, 1) && !detail::bit(flags, 3)) out.set(dm::bitOf(dm::KeyProperty::Extractable));
    if (detail::bit(flags, 4)) out.set(dm::bitOf(dm::KeyProperty::CardGenerated));
    return out;
}

// Uses the same reader as private keys and then corrects the one field that public keys interpret
// differently.
detail::KeyValues readPublic(const p15::CommonObjectAttributes& coa, const p15::CommonKeyAttributes& cka,
                             const detail::ReferenceMap& references, const dm::CredentialVector* credentials) {
    detail::KeyValues v = detail::readKey(coa, cka, references, credentials);
    // Replaces the whole set instead of adding to it, so it has to come after readKey. The
    // builders and finish both work from this result.
    v.properties = publicProperties(cka.accessFlags);
    return v;
}

// The key's path: an indirect file-identifier path after the application path.
dm::CardPath publicPath(const dm::CardPath& applicationPath, const p15::ReferencedValue* indirect, uint16_t id) {
    // Stays null for a direct value, for a reference that is not a path and for a path of another
    // kind. keyPath is then left with the application path and the key reference.
    const p15::Path* path = nullptr;
    // The tests run from the outside in, since each one makes it valid to read the next member.
    if (indirect != nullptr && indirect->choiceId == p15::ReferencedValue::pathCid && indirect->path != nullptr &&
        indirect->path->efidOrTagChoice.choiceId == p15::PathChoice::efidOrPathCid) {
        path = indirect->path;
    }
    return detail::keyPath(applicationPath, path, id);
}

// Last step shared by both builders. The caller passes the generation mechanism because the
// template does not know which kind of key it has.
template <class Key>
void finish(Key& key, const detail::KeyValues& v, dm::KeyGenType generated) {
    // The flag comes from publicProperties, that is from access flag 4 of the entry.
    if (v.properties.test(dm::bitOf(dm::KeyProperty::CardGenerated))) key.setKeyGenMechanism(generated);
    key.setStartDate(v.startDate);
    key.setEndDate(v.endDate);
    key.setAllowedMechanisms(v.mechanisms);
    key.setDefaultCredentialId(v.credential);
    key.setUserConsent(v.userConsent);
    // The rules go in unchanged. A caller that wants the uncovered operations filled in has to use
    // updateAccessConditionRules itself.
    key.addAccessConditionRules(v.rules);
    key.setNative(v.native);
}

// The last argument marks the octets as an unsigned number. A modulus often starts with a byte of
// 0x80 or more, and a signed reading would turn it into a negative integer.
void setUnsigned(SNACC::AsnInt& i, const std::vector<uint8_t>& octets) {
    i.Set(octets.data(), octets.size(), true);
}

// An indirect value: the key's path relative to the application.
p15::ReferencedValue* indirectValue(const dm::KeyObject& key, const dm::CardPath& applicationPath) {
    // The smart pointer holds the value while writeKeyPath may still throw. After release() the
    // caller owns the result and has to attach it to the entry.
    auto value = std::make_unique<p15::ReferencedValue>();
    value->choiceId = p15::ReferencedValue::pathCid;
    value->path = new p15::Path();
    detail::writeKeyPath(key, applicationPath, *value->path);
    return value.release();
}

// The entry the key was read from, with the label and identifier it has now.
std::vector<uint8_t> keptEntry(const dm::PublicKeyObject& key) {
    using Choice = p15::PublicKeyChoice;
    // Gives keptKeyEntry access to the attribute blocks of the selected alternative, or two null
    // pointers if there is none. They point into the choice and must not outlive it.
    return detail::keptKeyEntry<Choice>(key, [](Choice& choice) {
        std::pair<p15::CommonObjectAttributes*, p15::CommonKeyAttributes*> parts{nullptr, nullptr};
        if (choice.choiceId == Choice::publicRSAKeyCid && choice.publicRSAKey != nullptr)
            parts = {&choice.publicRSAKey->commonObjectAttributes, &choice.publicRSAKey->classAttributes};
        else if (choice.choiceId == Choice::publicECKeyCid && choice.publicECKey != nullptr)
            parts = {&choice.publicECKey->commonObjectAttributes, &choice.publicECKey->classAttributes};
        return parts;
    });
}

}  // namespace

PublicKeyObjectHelper::Keys PublicKeyObjectHelper::toPublicKeys(const std::vector<uint8_t>& pukd,
                                                                const dm::CardPath& applicationPath,
                                                                const ReferenceMap& references,
                                                                const dm::CredentialVector* credentials) {
    // An entry that fails with a SnaccException comes back as null from the lambda, so it does not
    // end the reading of the others.
    return detail::readEntries(
        pukd, [&](const SNACC::AsnBuf& e) { return toPublicKey(e, applicationPath, references, credentials); });
}

PublicKeyObjectHelper::Keys PublicKeyObjectHelper::toPublicKeys(const std::vector<uint8_t>& pukd,
                                                                const ReferenceMap& references) {
    // The short form works with an empty application path and without a list of credentials.
    return toPublicKeys(pukd, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::PublicKeyObject> PublicKeyObjectHelper::toPublicKey(const SNACC::AsnBuf& entry,
                                                                        const dm::CardPath& applicationPath,
                                                                        const ReferenceMap& references,
                                                                        const dm::CredentialVector* credentials) {
    return toPublicKey(detail::bytesOf(entry), applicationPath, references, credentials);
}

std::unique_ptr<dm::PublicKeyObject> PublicKeyObjectHelper::toPublicKey(const std::vector<uint8_t>& entry,
                                                                        const dm::CardPath& applicationPath,
                                                                        const ReferenceMap& references,
                                                                        const dm::CredentialVector* credentials) {
    // The choice owns the decoded parts and is gone when the function returns, so the builders
    // must take what they need out of it before then. A SnaccException on the way gives null;
    // other exceptions reach the caller.
    try {
        p15::PublicKeyChoice choice;
        detail::decode(choice, entry);
        std::unique_ptr<dm::PublicKeyObject> key;
        // Just the pointer that matches the id may be followed. For a key that is neither RSA nor
        // EC nothing is built and null is returned.
        if (choice.choiceId == p15::PublicKeyChoice::publicRSAKeyCid) {
            key = toRsaPublicKey(*choice.publicRSAKey, applicationPath, references, credentials);
        } else if (choice.choiceId == p15::PublicKeyChoice::publicECKeyCid) {
            key = toEccPublicKey(*choice.publicECKey, applicationPath, references, credentials);
        }
        // With the element stored, toVector later starts from it instead of building an entry.
        // Keys taken straight from toRsaPublicKey or toEccPublicKey do not have it.
        if (key) key->setDirectoryEntry(detail::elementOf(entry));
        return key;
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<dm::PublicKeyObject> PublicKeyObjectHelper::toPublicKey(const SNACC::AsnBuf& entry,
                                                                        const ReferenceMap& references) {
    return toPublicKey(entry, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::PublicKeyObject> PublicKeyObjectHelper::toPublicKey(const std::vector<uint8_t>& entry,
                                                                        const ReferenceMap& references) {
    return toPublicKey(entry, dm::CardPath{}, references, nullptr);
}

std::unique_ptr<dm::RsaPublicKeyObject> PublicKeyObjectHelper::toRsaPublicKey(const p15::PublicKeyObjectRSA& entry,
                                                                              const dm::CardPath& applicationPath,
                                                                              const ReferenceMap& references,
                                                                              const dm::CredentialVector* credentials) {
    const detail::KeyValues v = readPublic(entry.commonObjectAttributes, entry.classAttributes, references, credentials);
    const p15::RSAPublicKeyChoiceOjectValue& value = entry.typeAttributes.value;
    // True when the value itself is in the entry. The flag steers three things below: which octets
    // are read, whether a path is looked for, and what isDirectValue later reports.
    const bool direct = value.choiceId == p15::RSAPublicKeyChoiceOjectValue::directCid && value.direct != nullptr;
    // At most one form is filled: exponent and modulus, or info. For an indirect value the three
    // stay empty, and the key carries a path without key material.
    std::vector<uint8_t> exponent, modulus, info;
    if (direct && value.direct->choiceId == p15::RSAPublicKeyChoice::rawCid && value.direct->raw != nullptr) {
        const std::vector<uint8_t> e = detail::octets(value.direct->raw->publicExponent);
        // An exponent of zero counts as absent and leaves the vector empty. Otherwise the octets
        // are rebuilt from the number, so that 65537 is held as the octets of that number and not
        // in whatever form the entry used.
        if (detail::signed32(e) != 0) exponent = Asn1Helper::i2os(Asn1Helper::os2i(e));
        modulus = detail::octets(value.direct->raw->modulus);
    } else if (direct && value.direct->choiceId == p15::RSAPublicKeyChoice::spiCid && value.direct->spi != nullptr) {
        // Kept whole, so that the entry is written back as it was.
        info = Asn1ClassHelper<SNACC::AsnInt>::toVector(*value.direct->spi);
    }
    // Taken from the entry and not from the modulus octets, so the size is also known for a key
    // whose value lies behind a path.
    const int32_t modulusLength = detail::signed32(&entry.typeAttributes.modulusLength);
    // A direct value has no path, so null is passed instead of reading the alternative that was
    // not selected.
    const dm::CardPath path = publicPath(applicationPath, direct ? nullptr : value.indirect, v.keyReference);
    auto key = std::make_unique<dm::RsaPublicKeyObject>(v.id, path, v.properties, v.operations, v.label, v.priv,
                                                        v.modifiable, false, v.destroyable);
    key->setKeySize(static_cast<uint32_t>(modulusLength));
    // Empty vectors are not handed over, which leaves the key's own defaults for parts the entry
    // did not have.
    if (!exponent.empty()) key->setPublicExponent(exponent);
    if (!modulus.empty()) key->setPublicModulus(modulus);
    if (!info.empty()) key->setPublicKeyInfo(info);
    finish(*key, v, dm::KeyGenType::RsaKeyPair);
    // Needed by toVector when it builds an entry from the fields: it decides between writing the
    // value and writing a path.
    key->setDirectValue(direct);
    return key;
}

std::unique_ptr<dm::EcPublicKeyObject> PublicKeyObjectHelper::toEccPublicKey(const p15::PublicKeyObjectEC& entry,
                                                                             const dm::CardPath& applicationPath,
                                                                             const ReferenceMap& references,
                                                                             const dm::CredentialVector* credentials) {
    const detail::KeyValues v = readPublic(entry.commonObjectAttributes, entry.classAttributes, references, credentials);
    const std::vector<uint8_t> parameters = detail::ecParametersOf(entry.typeAttributes.keyInfo);
    const p15::ECPublicKeyChoiceOjectValue& value = entry.typeAttributes.value;
    // Same split as for RSA: the selected id and an existing object are both required before the
    // value counts as direct.
    const bool direct = value.choiceId == p15::ECPublicKeyChoiceOjectValue::directCid && value.direct != nullptr;
    std::vector<uint8_t> point, info;
    if (direct && value.direct->choiceId == p15::ECPublicKeyChoice::rawCid && value.direct->raw != nullptr) {
        // The point is taken over as the octets held in the entry, without going through a number.
        point = detail::octets(*value.direct->raw);
    } else if (direct && value.direct->choiceId == p15::ECPublicKeyChoice::spkiCid && value.direct->spki != nullptr) {
        // Stored in encoded form; toVector decodes it into the same type when it writes the key.
        info = Asn1ClassHelper<p15::ECSubjectPublicKeyInfo>::toVector(*value.direct->spki);
    }
    const dm::CardPath path = publicPath(applicationPath, direct ? nullptr : value.indirect, v.keyReference);
    auto key = std::make_unique<dm::EcPublicKeyObject>(v.id, path, v.properties, v.operations, parameters, v.label,
                                                       v.priv, v.modifiable, false, v.destroyable);
    // A key gets the point or the key information, not both, as the branches above exclude each
    // other.
    if (!point.empty()) key->setEcPoint(point);
    if (!info.empty()) key->setPublicKeyInfo(info);
    finish(*key, v, dm::KeyGenType::EcKeyPair);
    key->setDirectValue(direct);
    return key;
}

std::vector<uint8_t> PublicKeyObjectHelper::toVector(const dm::PublicKeyObject& key, const dm::CardPath& applicationPath,
                                                     const ReferenceMap& references, const dm::CredentialMap& credentials) {
    // The casts lead to the overloads for the concrete classes and avoid a call back into this
    // one. They throw std::bad_cast if keyType() and the class disagree. Other key types give an
    // empty vector.
    switch (key.keyType()) {
        case dm::KeyType::Rsa:
            return toVector(dynamic_cast<const dm::RsaPublicKeyObject&>(key), applicationPath, references, credentials);
        case dm::KeyType::Ec:
            return toVector(dynamic_cast<const dm::EcPublicKeyObject&>(key), applicationPath, references, credentials);
        default:
            return {};
    }
}

std::vector<uint8_t> PublicKeyObjectHelper::toVector(const dm::PublicKeyObject& key, const ReferenceMap& references,
                                                     const dm::CredentialMap& credentials) {
    return toVector(key, dm::CardPath{}, references, credentials);
}

std::vector<uint8_t> PublicKeyObjectHelper::toVector(const dm::RsaPublicKeyObject& key,
                                                     const dm::CardPath& applicationPath, const ReferenceMap& references,
                                                     const dm::CredentialMap& credentials) {
    // A stored element ends the matter here, so isDirectValue and the other arguments have a say
    // only for keys without one.
    if (!key.getDirectoryEntry().empty()) return keptEntry(key);
    p15::PublicKeyChoice choice;
    choice.choiceId = p15::PublicKeyChoice::publicRSAKeyCid;
    choice.publicRSAKey = new p15::PublicKeyObjectRSA();
    p15::PublicKeyObjectRSA& entry = *choice.publicRSAKey;
    detail::writeObject(key, entry.commonObjectAttributes, credentials, false, "an RSA public key");
    detail::writeKey(key, entry.classAttributes, references);
    p15::RSAPublicKeyChoiceOjectValue& value = entry.typeAttributes.value;
    if (key.isDirectValue()) {
        // Held by a smart pointer until the form is complete, because decoding or fail can leave
        // the function before the object is attached to the entry.
        auto direct = std::make_unique<p15::RSAPublicKeyChoice>();
        const std::vector<uint8_t> modulus = key.getPublicModulus();
        const std::vector<uint8_t> exponent = key.getPublicExponent();
        const std::vector<uint8_t> info = key.getPublicKeyInfo();
        // Modulus and exponent are preferred and count only as a pair. If either is missing, the
        // stored key information is tried next.
        if (!modulus.empty() && !exponent.empty()) {
            direct->choiceId = p15::RSAPublicKeyChoice::rawCid;
            direct->raw = new p15::P15RSAPublicKey();
            setUnsigned(direct->raw->modulus, modulus);
            setUnsigned(direct->raw->publicExponent, exponent);
        } else if (!info.empty()) {
            direct->choiceId = p15::RSAPublicKeyChoice::spiCid;
            direct->spi = new SNACC::AsnInt();
            // Reverses the encoding done in toRsaPublicKey, where the same type was written to
            // octets.
            detail::decode(*direct->spi, info);
        } else {
            // Ends the writing with an error, since a direct value with no alternative selected
            // could not be encoded.
            detail::fail("PublicKeyObjectHelper::toVector", "RSA public key held in the directory without its value");
        }
        // The id is set along with the pointer it describes, and release() passes the object to
        // the entry, which is freed with the choice.
        value.choiceId = p15::RSAPublicKeyChoiceOjectValue::directCid;
        value.direct = direct.release();
    } else {
        value.choiceId = p15::RSAPublicKeyChoiceOjectValue::indirectCid;
        // The key material is not written in this form even if the key has it; the entry just
        // tells where the key lies.
        value.indirect = indirectValue(key, applicationPath);
    }
    // Written for direct and indirect values alike, because toRsaPublicKey reads the size from
    // here in both cases.
    entry.typeAttributes.modulusLength.Set(static_cast<int>(key.getKeySize()));
    return Asn1ClassHelper<p15::PublicKeyChoice>::toVector(choice);
}

std::vector<uint8_t> PublicKeyObjectHelper::toVector(const dm::EcPublicKeyObject& key,
                                                     const dm::CardPath& applicationPath, const ReferenceMap& references,
                                                     const dm::CredentialMap& credentials) {
    if (!key.getDirectoryEntry().empty()) return keptEntry(key);
    p15::PublicKeyChoice choice;
    choice.choiceId = p15::PublicKeyChoice::publicECKeyCid;
    choice.publicECKey = new p15::PublicKeyObjectEC();
    p15::PublicKeyObjectEC& entry = *choice.publicECKey;
    detail::writeObject(key, entry.commonObjectAttributes, credentials, false, "an ECC public key");
    detail::writeKey(key, entry.classAttributes, references);
    p15::ECPublicKeyChoiceOjectValue& value = entry.typeAttributes.value;
    if (key.isDirectValue()) {
        // Follows the RSA writer: complete the value under a smart pointer first, then attach it.
        auto direct = std::make_unique<p15::ECPublicKeyChoice>();
        const std::vector<uint8_t> point = key.getEcPoint();
        const std::vector<uint8_t> info = key.getPublicKeyInfo();
        // The point wins if the key has both a point and key information.
        if (!point.empty()) {
            direct->choiceId = p15::ECPublicKeyChoice::rawCid;
            // The length is passed along because the octets of a point may include zero bytes and
            // are not a terminated string.
            direct->raw = new SNACC::AsnOcts(reinterpret_cast<const char*>(point.data()), point.size());
        } else if (!info.empty()) {
            direct->choiceId = p15::ECPublicKeyChoice::spkiCid;
            direct->spki = new p15::ECSubjectPublicKeyInfo();
            // info must be a complete encoding of this type, as toEccPublicKey produces it;
            // anything that cannot be decoded stops the writing.
            detail::decode(*direct->spki, info);
        } else {
            detail::fail("PublicKeyObjectHelper::toVector", "EC public key held in the directory without its value");
        }
        // From here on the entry owns the value, and the id tells the encoder to write it in place
        // of a path.
        value.choiceId = p15::ECPublicKeyChoiceOjectValue::directCid;
        value.direct = direct.release();
    } else {
        value.choiceId = p15::ECPublicKeyChoiceOjectValue::indirectCid;
        value.indirect = indirectValue(key, applicationPath);
    }
    // The curve parameters belong to the entry and not to its value, so they are written for both
    // forms.
    detail::writeEcKeyInfo(key.getEcParams(), entry.typeAttributes.keyInfo);
    return Asn1ClassHelper<p15::PublicKeyChoice>::toVector(choice);
}

// Appends a rule for Encipher, KeyEncipher or Derive where the key has the operation and no rule
// allows it. Starting from an empty list with the first two set, the result is one rule with bits
// 2 and 8, because the second call already finds bit 8. Verify and VerifyRecover get no rule from
// this method.
void PublicKeyObjectHelper::updateAccessConditionRules(const std::bitset<12>& keyOperations, uint8_t credential,
                                                       std::vector<dm::AccessConditionRule>& rules) {
    // One condition is made from the credential number and shared by the rules added in this call.
    const dm::AccessCondition condition = detail::completionCondition(credential);
    // needed is the bit looked for in the existing rules, other the bit granted together with
    // kExecute. The list is captured by reference, so each call sees what the earlier ones
    // appended.
    auto add = [&](KeyOperation op, std::size_t needed, std::size_t other) {
        if (keyOperations.test(dm::bitOf(op)) && !detail::anyRuleHas(rules, needed)) {
            dm::OperationSet ops;
            ops.set(kExecute);
            ops.set(other);
            rules.emplace_back(ops, condition);
        }
    };
    add(KeyOperation::Encipher, kPsoEncrypt, kPsoEncrypt);
    add(KeyOperation::KeyEncipher, kPsoEncrypt, kPsoEncrypt);
    // Derive is tied to the decrypt bit, so a rule with bits 2 and 8 does not cover it: a key with
    // Encipher and Derive and no rules ends up with two.
    add(KeyOperation::Derive, kPsoDecrypt, kPsoDecrypt);
}

// Answers for one operation whether some rule has its bit. For a list holding one rule with bits 2
// and 8, Encipher and KeyEncipher are present, while Verify and Derive are not. Operations without
// a case, such as Sign or Decipher, give false whatever the rules contain.
bool PublicKeyObjectHelper::checkKeyOperationPresent(KeyOperation operation,
                                                     std::vector<dm::AccessConditionRule> rules) {
    if (rules.empty()) return false;
    switch (operation) {
        case KeyOperation::Encipher:
        case KeyOperation::KeyEncipher:
            return detail::anyRuleHas(rules, kPsoEncrypt);
        case KeyOperation::Verify:
        case KeyOperation::VerifyRecover:
            return detail::anyRuleHas(rules, kPsoVerify);
        case KeyOperation::Derive:
            return detail::anyRuleHas(rules, kPsoDecrypt);
        default:
            return false;
    }
}

}  // namespace chipcore::asn1
