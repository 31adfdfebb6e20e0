#include "chipcore/asn1/SecretKeyObjectHelper.h"

#include "chipcore/asn1/Asn1Decode.h"
#include "chipcore/asn1/Asn1Helper.h"
#include "chipcore/asn1/KeyAttributes.h"
#include "chipcore/core/IntBuffer.h"

namespace chipcore::asn1 {

namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;

const std::string SecretKeyObjectHelper::STR_OID_DES = "1.3.36.3.1.1";
const std::string SecretKeyObjectHelper::STR_OID_3DES = "1.3.36.3.1.3";
const std::string SecretKeyObjectHelper::STR_OID_AES = "2.16.840.1.101.3.4.1";

namespace {

// A key length in bits: non-negative and within 32 bits.
uint32_t keyLengthOf(const p15::CommonSecretKeyAttributes* attributes) {
    if (attributes == nullptr || attributes->keyLen == nullptr) return 0;
    const std::vector<uint8_t> c = detail::octets(*attributes->keyLen);
    if (!c.empty() && (c[0] & 0x80)) detail::fail("keyLen", "negative key length");
    return detail::unsigned32(c);
}

dm::KeyGenType desKind(uint32_t size) {
    return size == 64 ? dm::KeyGenType::DesKey : size == 128 ? dm::KeyGenType::Des2Key : dm::KeyGenType::Des3Key;
}

// The entry the key was read from, with the label and identifier it has now: the card's bytes
// when neither changed.
std::vector<uint8_t> keptEntry(const dm::SecretKeyObject& key) {
    const core::IntBuffer<uint8_t>& entry = key.getDirectoryEntry();
    p15::SecretKeyChoice choice;
    asn1rt::safeBDec(choice, entry.ptr(), entry.size());
    if (choice.choiceId != p15::SecretKeyChoice::genericSecretKeyCid || choice.genericSecretKey == nullptr) {
        return entry.data();
    }
    const bool relabelled = detail::relabel(choice.genericSecretKey->commonObjectAttributes, key.getLabel());
    const bool renamed = detail::replaceOctets(choice.genericSecretKey->classAttributes.iD, key.getId());
    if (!relabelled && !renamed) return entry.data();
    return Asn1ClassHelper<p15::SecretKeyChoice>::toVector(choice);
}

}  // namespace

SecretKeyObjectHelper::Keys SecretKeyObjectHelper::toSecretKeys(const std::vector<uint8_t>& skd,
                                                                const dm::CardPath& applicationPath,
                                                                const ReferenceMap& references,
                                                                const dm::CredentialVector* credentials) {
    return detail::readEntries(
        skd, [&](const SNACC::AsnBuf& e) { return toSecretKey(e, applicationPath, references, credentials); });
}

std::unique_ptr<dm::SecretKeyObject> SecretKeyObjectHelper::toSecretKey(const SNACC::AsnBuf& entry,
                                                                        const dm::CardPath& applicationPath,
                                                                        const ReferenceMap& references,
                                                                        const dm::CredentialVector* credentials) {
    // An entry may hold a key value itself: its octets stay in erasing storage.
    std::vector<uint8_t> raw = detail::bytesOf(entry);
    const core::IntBuffer<uint8_t> octets(raw);
    core::secureErase(raw);
    try {
        p15::SecretKeyChoice choice;
        asn1rt::safeBDec(choice, octets.ptr(), octets.size());
        if (choice.choiceId != p15::SecretKeyChoice::genericSecretKeyCid) return nullptr;
        auto key = toGenericSecretKey(*choice.genericSecretKey, applicationPath, references, credentials);
        if (key) key->setDirectoryEntry(core::IntBuffer<uint8_t>(octets.ptr(), asn1rt::checkBer({octets.ptr(), octets.size()})));
        return key;
    } catch (const SNACC::SnaccException&) {
        return nullptr;
    }
}

std::unique_ptr<dm::SecretKeyObject> SecretKeyObjectHelper::toSecretKey(const std::vector<uint8_t>& entry,
                                                                        const dm::CardPath& applicationPath,
                                                                        const ReferenceMap& references,
                                                                        const dm::CredentialVector* credentials) {
    const SNACC::AsnBuf buf(reinterpret_cast<const char*>(entry.data()), entry.size());
    return toSecretKey(buf, applicationPath, references, credentials);
}

std::unique_ptr<dm::SecretKeyObject> SecretKeyObjectHelper::toGenericSecretKey(const p15::GenericSecretKey& entry,
                                                                               const dm::CardPath& applicationPath,
                                                                               const ReferenceMap& references,
                                                                               const dm::CredentialVector* credentials) {
    const detail::KeyValues v = detail::readKey(entry.commonObjectAttributes, entry.classAttributes, references, credentials);
    const uint32_t length = keyLengthOf(entry.subClassAttributes);
    const char* text = entry.typeAttributes.keyType;
    const std::string oid = text ? text : "";
    dm::KeyType type = dm::KeyType::Des;
    uint32_t size = length;
    dm::KeyGenType kind;
    if (oid == STR_OID_3DES) {
        if (size == 0) size = 192;
        kind = desKind(size);
    } else if (oid == STR_OID_DES) {
        if (size == 0) size = 64;
        kind = desKind(size);
    } else if (oid == STR_OID_AES) {
        type = dm::KeyType::Aes;
        kind = dm::KeyGenType::AesKey;
    } else {
        kind = desKind(size);
    }
    auto key = std::make_unique<dm::SecretKeyObject>(v.label, v.priv, v.modifiable, false, v.destroyable);
    key->setKeySize(size);
    key->addAccessConditionRules(v.rules);
    key->setDefaultCredentialId(v.credential);
    key->setUserConsent(v.userConsent);
    key->setNative(v.native);
    key->setStartDate(v.startDate);
    key->setEndDate(v.endDate);
    key->setAllowedMechanisms(v.mechanisms);
    const core::IntBuffer<uint8_t> id(v.id);
    key->setId(id.data());
    key->setKeyOperations(v.operations);
    key->setKeyProperties(v.properties);
    key->setKeyType(type);
    if (v.properties.test(dm::bitOf(dm::KeyProperty::CardGenerated))) key->setKeyGenMechanism(kind);
    dm::CardPath path;
    path.adfList = applicationPath.adfList;
    path.id = v.keyReference;
    key->setPath(path);
    return key;
}

std::vector<uint8_t> SecretKeyObjectHelper::toVector(const dm::SecretKeyObject& key, const dm::CardPath&,
                                                     const ReferenceMap& references, const dm::CredentialMap& credentials) {
    if (!key.getDirectoryEntry().empty()) return keptEntry(key);
    p15::SecretKeyChoice choice;
    choice.choiceId = p15::SecretKeyChoice::genericSecretKeyCid;
    choice.genericSecretKey = new p15::GenericSecretKey();
    p15::GenericSecretKey& entry = *choice.genericSecretKey;
    detail::writeObject(key, entry.commonObjectAttributes, credentials, true);
    detail::writeKey(key, entry.classAttributes, references);
    entry.subClassAttributes = new p15::CommonSecretKeyAttributes();
    entry.subClassAttributes->keyLen = new SNACC::AsnInt();
    const uint32_t size = key.getKeySize();
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                                        static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    entry.subClassAttributes->keyLen->Set(bytes.data(), bytes.size(), true);
    if (key.keyType() == dm::KeyType::Aes) {
        entry.typeAttributes.keyType = SNACC::AsnOid(STR_OID_AES.c_str());
    } else if (key.keyType() == dm::KeyType::Des) {
        entry.typeAttributes.keyType = SNACC::AsnOid((size == 64 ? STR_OID_DES : STR_OID_3DES).c_str());
    }
    return Asn1ClassHelper<p15::SecretKeyChoice>::toVector(choice);
}

std::vector<uint8_t> SecretKeyObjectHelper::toVector(const dm::SecretKeyObject& key, const ReferenceMap& references,
                                                     const dm::CredentialMap& credentials) {
    return toVector(key, dm::CardPath{}, references, credentials);
}

}  // namespace chipcore::asn1
