// The object directories of the test card image (PrKD, PuKD, SKD, CD, DCOD) and
// its file-system description, built with the generated module's encoders in
// the DER form the writers produce. Keys and files sit below the application
// DF 3F00 5015; the AOD's user PIN (authId 01) protects the private objects.
#pragma once

#include "asn1/P15CardImage.h"

namespace p15image {

// Names the protecting PIN twice, as the object's own authId and as the condition of a single
// access rule. The operations are bit positions in an 11-bit access mode. Call it on an object
// that has no rules yet, because the new list is simply assigned.
inline void protectedBy(p15::CommonObjectAttributes& coa, uint8_t authId, std::initializer_list<std::size_t> operations) {
    coa.authId = octs({authId});
    coa.accessControlRules = new p15::CommonObjectAttributesSeqOf();
    p15::AccessControlRule r;
    setBits(r.accessMode, 11, operations);
    r.securityCondition.choiceId = p15::SecurityCondition::authIdCid;
    r.securityCondition.authId = octs({authId});
    coa.accessControlRules->push_back(r);
}

// Usage and access are lists of bit positions, in strings of 10 and 5 bits. Access flags are
// allocated even for an empty list, so the field is then present with no bit set. References from
// 0x80 up need a second octet in DER: 0x81 becomes 02 02 00 81.
inline void keyAttributes(p15::CommonKeyAttributes& cka, uint8_t id, std::initializer_list<std::size_t> usage,
                          std::initializer_list<std::size_t> access, int reference) {
    setOcts(cka.iD, {id});
    setBits(cka.usage, 10, usage);
    cka.accessFlags = new p15::KeyAccessFlags();
    setBits(*cka.accessFlags, 5, access);
    cka.keyReference = new SNACC::AsnInt(reference);
}

// The element must be one whole encoded value with tag and length, since it goes through the BER
// decoder to fill the any. The number of octets used is not looked at.
inline SNACC::AsnAny anyOf(const Bytes& element) {
    SNACC::AsnAny any;
    SNACC::AsnBuf buf(reinterpret_cast<const char*>(element.data()), element.size());
    SNACC::AsnLen used = 0;
    any.BDec(buf, used);
    return any;
}

// Tag 06, length 8, then the object identifier 1.2.840.10045.3.1.7 of the curve P-256. The tag and
// length belong here because anyOf decodes a full element.
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// Returns a new object on each call, and the key record it is assigned to takes ownership. Two
// keys must therefore not share one result.
inline p15::KeyInfoECPublicKey* namedCurve() {
    auto* info = new p15::KeyInfoECPublicKey();
    info->choiceId = p15::KeyInfoECPublicKey::paramsAndOpsCid;
    info->paramsAndOps = new p15::PublicECParamAndOps();
    info->paramsAndOps->param = anyOf(kP256);
    return info;
}

// An RSA signature key (reference 0x81, file 4B01) and an EC authentication key
// (reference 0x82, file 4B02, operational).
inline Bytes prkdRsa() {
    p15::PrivateKeyChoice c;
    c.choiceId = p15::PrivateKeyChoice::privateRSAKeyCid;
    c.privateRSAKey = new p15::PrivateKeyObjectRSA();
    p15::PrivateKeyObjectRSA& k = *c.privateRSAKey;
    common(k.commonObjectAttributes, "Signature key", {0});
    protectedBy(k.commonObjectAttributes, 0x01, {2, 5});
    // Identifier 0x45 is what links this key to its public half in pukdRsa and to the certificate
    // in cdDirect. A change here has to be made in all three.
    keyAttributes(k.classAttributes, 0x45, {2, 9}, {0, 2, 3, 4}, 0x81);
    k.classAttributes.algReference = new p15::CommonKeyAttributesSeqOf();
    k.classAttributes.algReference->push_back(p15::Reference(3));
    k.typeAttributes.value = efPath({0x4B, 0x01});
    k.typeAttributes.modulusLength.Set(2048);
    return der(c);
}

inline Bytes prkdEc() {
    p15::PrivateKeyChoice c;
    c.choiceId = p15::PrivateKeyChoice::privateECKeyCid;
    c.privateECKey = new p15::PrivateKeyObjectEC();
    p15::PrivateKeyObjectEC& k = *c.privateECKey;
    common(k.commonObjectAttributes, "Auth key", {0, 1});
    protectedBy(k.commonObjectAttributes, 0x01, {2, 9});
    // Set for this key and left out of the RSA key, just as the algorithm reference is set there
    // and left out here, so the two records cover these optional fields both present and absent.
    k.commonObjectAttributes.currentLCS = new p15::LifeCycleStatus(5);
    keyAttributes(k.classAttributes, 0x46, {2}, {0}, 0x82);
    // Here the path sits inside a choice, unlike the plain path of the RSA key. choiceId selects
    // which pointer the encoder follows, so the two have to be set together.
    k.typeAttributes.value.choiceId = p15::ReferencedValue::pathCid;
    k.typeAttributes.value.path = new p15::Path(efPath({0x4B, 0x02}));
    k.typeAttributes.keyInfo = namedCurve();
    return der(c);
}

// The records follow one another with no outer sequence around them, so a reader has to loop until
// the bytes run out. The RSA key comes first.
inline Bytes prkd() {
    Bytes out = prkdRsa();
    append(out, prkdEc());
    return out;
}

// An RSA key held in the directory and an EC key in the file 4B03.
inline Bytes pukdRsa() {
    p15::PublicKeyChoice c;
    c.choiceId = p15::PublicKeyChoice::publicRSAKeyCid;
    c.publicRSAKey = new p15::PublicKeyObjectRSA();
    p15::PublicKeyObjectRSA& k = *c.publicRSAKey;
    common(k.commonObjectAttributes, "Signature key", {});
    keyAttributes(k.classAttributes, 0x45, {6}, {4}, 0x81);
    k.typeAttributes.value.choiceId = p15::RSAPublicKeyChoiceOjectValue::directCid;
    k.typeAttributes.value.direct = new p15::RSAPublicKeyChoice();
    k.typeAttributes.value.direct->choiceId = p15::RSAPublicKeyChoice::rawCid;
    k.typeAttributes.value.direct->raw = new p15::P15RSAPublicKey();
    // The first octet, C3, has its top bit set. The final true in the Set call marks the number as
    // unsigned, so DER puts 00 in front and the modulus does not turn negative. Eight octets give
    // the 64 bits stated in modulusLength below, and the two must be changed together.
    const Bytes modulus = {0xC3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    k.typeAttributes.value.direct->raw->modulus.Set(modulus.data(), modulus.size(), true);
    k.typeAttributes.value.direct->raw->publicExponent.Set(65537);
    k.typeAttributes.modulusLength.Set(64);
    return der(c);
}

inline Bytes pukdEc() {
    p15::PublicKeyChoice c;
    c.choiceId = p15::PublicKeyChoice::publicECKeyCid;
    c.publicECKey = new p15::PublicKeyObjectEC();
    p15::PublicKeyObjectEC& k = *c.publicECKey;
    common(k.commonObjectAttributes, "Auth key", {});
    // The empty access list still yields an access flags field, one without any bit set, in
    // contrast to bit 4 on the RSA public key.
    keyAttributes(k.classAttributes, 0x46, {6}, {}, 0x82);
    k.typeAttributes.value.choiceId = p15::ECPublicKeyChoiceOjectValue::indirectCid;
    k.typeAttributes.value.indirect = new p15::ReferencedValue();
    k.typeAttributes.value.indirect->choiceId = p15::ReferencedValue::pathCid;
    k.typeAttributes.value.indirect->path = new p15::Path(efPath({0x4B, 0x03}));
    k.typeAttributes.keyInfo = namedCurve();
    return der(c);
}

inline Bytes pukd() {
    Bytes out = pukdRsa();
    append(out, pukdEc());
    return out;
}

// A two-key triple-DES key of 128 bits made on the card.
inline Bytes skd() {
    p15::SecretKeyChoice c;
    c.choiceId = p15::SecretKeyChoice::genericSecretKeyCid;
    c.genericSecretKey = new p15::GenericSecretKey();
    p15::GenericSecretKey& k = *c.genericSecretKey;
    common(k.commonObjectAttributes, "MAC key", {0});
    protectedBy(k.commonObjectAttributes, 0x01, {2, 8});
    // Access bit 4 is the flag for a key generated on the card.
    keyAttributes(k.classAttributes, 0x47, {0, 1}, {0, 4}, 0x83);
    k.subClassAttributes = new p15::CommonSecretKeyAttributes();
    // The length counts the DES parity bits: two keys of 8 octets are 16 octets, or 128 bits,
    // although 112 of them are effective.
    k.subClassAttributes->keyLen = new SNACC::AsnInt(128);
    k.typeAttributes.keyType = SNACC::AsnOid("1.3.36.3.1.3");
    return der(c);
}

// A trusted CA certificate in the file 4331, and an untrusted one held in the directory.
const Bytes kCertificate = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};

inline Bytes cdByPath() {
    p15::CertificateObjectX509 c;
    common(c.commonObjectAttributes, "CA", {});
    setOcts(c.classAttributes.iD, {0x50});
    // The record owns this pointer and its constructor may already have filled it with a default,
    // so the old value is freed before the new one is stored. Deleting a null pointer does
    // nothing.
    delete c.classAttributes.authority;
    c.classAttributes.authority = new SNACC::AsnBool(true);
    c.typeAttributes.value.choiceId = p15::CertificateObjectValue::indirectCid;
    c.typeAttributes.value.indirect = new p15::ReferencedValue();
    c.typeAttributes.value.indirect->choiceId = p15::ReferencedValue::pathCid;
    c.typeAttributes.value.indirect->path = new p15::Path(efPath({0x43, 0x31}));
    return der(c);
}

inline Bytes cdDirect() {
    p15::CertificateObjectX509 c;
    common(c.commonObjectAttributes, "User", {0});
    protectedBy(c.commonObjectAttributes, 0x01, {0});
    // protectedBy has set both the object's authId and the rule. Removing the first leaves a
    // private object whose PIN can be found through its access rule alone. The pointer is set to
    // null so that the record's destructor does not free it a second time.
    delete c.commonObjectAttributes.authId;
    c.commonObjectAttributes.authId = nullptr;
    setOcts(c.classAttributes.iD, {0x45});
    c.typeAttributes.value.choiceId = p15::CertificateObjectValue::directCid;
    // The content is a SEQUENCE of the integers 1 and 2, not a real certificate. That is enough
    // here, because the value is carried as an opaque element.
    c.typeAttributes.value.direct = new SNACC::AsnAny(anyOf(kCertificate));
    return der(c);
}

inline Bytes cd() {
    Bytes out = cdByPath();
    append(out, cdDirect());
    return out;
}

inline Bytes dcod() {
    p15::DataContainerObjectDO d;
    common(d.commonObjectAttributes, "Container", {1});
    d.classAttributes.applicationName = new chipcore::iso7816_15::UTF8String2();
    // The check mark takes three octets in UTF-8, so these 9 characters fill 11 octets, and a
    // length counted in characters would show up as an error.
    setText(*d.classAttributes.applicationName, "Lecteur ✓");
    d.classAttributes.applicationOID = new SNACC::AsnOid("1.2.3.4");
    d.typeAttributes = efPath({0x50, 0x01});
    return der(d);
}

// Builds one file entry from its name, identifier, access condition code and size in bytes. None
// of the three attribute bits is set.
inline p15::EF ef(const std::string& name, const Bytes& id, int code, int size) {
    p15::EF e;
    setText(e.name, name);
    setOcts(e.efid, id);
    e.efAccessCondition.Set(code);
    setBits(e.att, 3, {});
    e.fileSize.Set(size);
    return e;
}

// Files a and b at the top, the directory d1 with one file.
inline Bytes fileSystem() {
    p15::FileSystem fs;
    fs.files.push_back(ef("a.bin", {0x01, 0x02}, 1, 256));
    fs.files.push_back(ef("b.bin", {0x01, 0x03}, 6, 16));
    p15::DF d;
    setText(d.name, "d1");
    setOcts(d.efid, {0x50, 0x00});
    d.dfAccessCondition.Set(1);
    // The directory is filled completely before it is added below, because the list stores a copy
    // and later changes to d would not reach it.
    d.files.push_back(ef("f1", {0x50, 0x01}, 5, 1024));
    fs.directories.push_back(d);
    return der(fs);
}

}  // namespace p15image
