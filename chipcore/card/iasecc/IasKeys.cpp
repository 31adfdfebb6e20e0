// Key creation and import on an IAS-ECC card: the control parameters of a key SDO, then its
// algorithm and its components, one PUT DATA each. Keys to be generated get the control
// parameters, the algorithm and (EC) the domain parameters; the card's generation fills them.
#include <map>

#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/card/iasecc/IasKeyBuilders.h"
#include "chipcore/card/iasecc/IasService.h"
#include "chipcore/framework-crypto/BigInteger.h"

namespace chipcore::ias {

using namespace datamodel;
using Buffer = IasService::Buffer;
using Bytes = IasService::Bytes;
using Status = IasService::Status;
using M = CryptoMechanism;

// The table is built once, on the first call, and callers get a copy of an entry. An identifier
// goes to the card as it stands here: mechanism 0x40, for example, gives FF 14 01 00.
std::vector<uint8_t> toAlgoIdentifier(CryptoMechanism mechanism) {
    static const std::map<uint32_t, std::vector<uint8_t>> mechanismToIdentifier = {
        {0x01, {0xFF, 0x20, 0x01, 0x00}},       {0x06, {0xFF, 0x11, 0x01, 0x00}},
        {0x46, {0xFF, 0x13, 0x01, 0x00}},       {0x40, {0xFF, 0x14, 0x01, 0x00}},
        {0x41, {0xFF, 0x15, 0x01, 0x00}},       {0x42, {0xFF, 0x16, 0x01, 0x00}},
        {0x0E, {0xFF, 0x11, 0x02, 0x00}},       {0x47, {0xFF, 0x13, 0x02, 0x00}},
        {0x43, {0xFF, 0x14, 0x02, 0x00}},       {0x44, {0xFF, 0x15, 0x02, 0x00}},
        {0x45, {0xFF, 0x16, 0x02, 0x00}},       {0x80000001, {0xFF, 0x31, 0x02, 0x00}},
        {0x80000002, {0xFF, 0x34, 0x02, 0x00}}, {0x1041, {0xFF, 0x20, 0x08, 0x00}},
        {0x1042, {0xFF, 0x11, 0x08, 0x00}},     {0x1043, {0xFF, 0x13, 0x08, 0x00}},
        {0x1044, {0xFF, 0x14, 0x08, 0x00}},     {0x1045, {0xFF, 0x15, 0x08, 0x00}},
        {0x1046, {0xFF, 0x16, 0x08, 0x00}},     {0x1050, {0xFF, 0x30, 0x04, 0x00}},
    };
    // The search uses the unsigned 32-bit value, so that entries with the top bit set, such as
    // 0x80000001, are found as well.
    const auto found = mechanismToIdentifier.find(static_cast<uint32_t>(mechanism));
    return found == mechanismToIdentifier.end() ? std::vector<uint8_t>{0x00} : found->second;
}

namespace {

// Only the first allowed mechanism counts, so the order of the key's list decides what the SDO
// carries. An empty list gives the single byte 00, as an unknown mechanism does.
Buffer algorithmOf(const KeyObject& key) {
    const auto mechanisms = key.getAllowedMechanisms();
    return Buffer(mechanisms.empty() ? std::vector<uint8_t>{0x00} : toAlgoIdentifier(mechanisms.front()));
}

// Keeps the low five bits of the path's file id as the SDO number: 0x81 gives 1 and 0x9F gives 31.
// Ids that differ only in higher bits name the same number.
uint8_t referenceOf(const KeyObject& key) {
    return static_cast<uint8_t>(key.getPath().id & 0x1F);
}

template <class Docp>
Buffer encodedDocp(const Docp& docp) {
    // The buffer is sized first and then filled through a raw pointer, so encodedValueSize() must
    // cover all that encodedValue() writes.
    Buffer out(docp.encodedValueSize());
    docp.encodedValue(out.ptr());
    return out;
}

// Fills the fields that the four key kinds share, changing the caller's builder in place. Tries
// and uses are zero for keys, and the same access rules serve the contact and the contactless
// interface.
template <class Builder>
Builder& commonDocp(Builder& builder, uint8_t cls, uint8_t reference, int16_t length, uint8_t nonRepudiation,
                    const Bytes& rules) {
    return builder.objectClass(cls)
        .objId(reference)
        .name("")
        .maxNumberTries(0)
        .remainingTries(0)
        .maxNumberOfUses(0)
        .remainingUsages(0)
        .nonRepudiationFlag(nonRepudiation)
        .objectLength(length)
        .acContact(rules)
        .acContactless(rules);
}

Buffer bigEndian(const crypto::BigInteger& value) {
    return Buffer(crypto::toVector(value));
}

// The domain parameters of a named curve as key components.
struct Domain {
    Buffer p, a, b, g, n, h;
};

// Turns a named curve into the byte strings that the component encoders take. cofactorWidth
// affects only h.
Domain domainOf(const crypto::NamedCurve& curve, uint64_t cofactorWidth) {
    Domain d;
    d.p = bigEndian(curve.curve.p);
    d.a = bigEndian(curve.curve.a);
    d.b = bigEndian(curve.curve.b);
    // The width is the prime's length in whole bytes, rounded up: 256 bits give 32, and 521 bits
    // give (521 + 7) / 8 = 66.
    curve.generator.encoded(d.g, false, (curve.curve.p.bitSize() + 7) / 8);
    d.n = bigEndian(curve.order);
    d.h = bigEndian(crypto::BigInteger(curve.cofactor));
    // A cofactor of 1 is encoded as 01, and as 00 01 when the width is 2. Any other width leaves
    // the encoding as it is.
    if (d.h.size() == 1 && cofactorWidth == 2) {
        Buffer wide(2);
        wide.ptr()[0] = 0x00;
        wide.ptr()[1] = d.h.ptr()[0];
        d.h = wide;
    }
    return d;
}

// The key number, the algorithm and the domain parameters of an EC key's components.
template <class Builder>
Builder& withDomain(Builder& builder, const KeyObject& key, const Domain& d) {
    // The result is the concrete builder, so the caller can go on with q() for a public key or d()
    // for a private one before build().
    return builder.objId(referenceOf(key)).algo(algorithmOf(key)).p(d.p).a(d.a).b(d.b).g(d.g).n(d.n).h(d.h);
}

}  // namespace

// The width is the card's keyEncodingVariant capability; domainOf acts on the value 2 alone.
uint64_t IasService::cofactorWidth() {
    card::CardCapabilities capabilities;
    getCardCapabilities(capabilities);
    return capabilities.keyEncodingVariant;
}

// The first step of each key kind: it creates the SDO by writing its control parameters. The
// caller names the Builder, which selects the kind, while Key is deduced from the argument. A null
// key, a missing card or a key without access rules is refused before anything is sent.
template <class Builder, class Key>
Status IasService::writeControlParameters(Key* key, uint8_t cls, int16_t length, uint8_t nonRepudiation,
                                          bool& created) {
    // Cleared before any return, so a refused call never reports an SDO as created.
    created = false;
    if (!key || !m_iasCard) return kWrongParameters;
    const auto rules = m_rules.getAccessCondition(key);
    if (!rules) return kWrongParameters;
    Builder builder;
    commonDocp(builder, cls, referenceOf(*key), length, nonRepudiation, *rules);
    const auto docp = builder.build();
    if (!docp) return kGeneralError;
    const Status s = putDataSDO(encodedDocp(*docp));
    // True only once the card has accepted the control parameters. It stays true if a later
    // component fails, and the pair functions rely on that for their cleanup.
    created = s == kOk;
    return s;
}

template <class Doup>
Status IasService::writeDomain(const Doup& doup) {
    // The braced list encodes all seven components before the first one is sent. They go out in
    // this order, algorithm first, and a failure leaves the earlier ones written.
    for (const Buffer& component : {doup.encodeAlgoComponent(), doup.encodePrimePComponent(),
                                    doup.encodeCoeffAComponent(), doup.encodeCoeffBComponent(),
                                    doup.encodePointGComponent(), doup.encodeOrderNComponent(),
                                    doup.encodeCofactorHComponent()}) {
        const Status s = putDataSDO(component);
        if (s != kOk) return s;
    }
    return kOk;
}

// The SDO number comes from the key's path; keyReference and secret serve only the credential
// check between the components.
Status IasService::rsaPrivate(RsaPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret,
                              bool& created) {
    // The arguments are evaluated before writeControlParameters can refuse a null key, hence the
    // tests on key here. A 2048-bit key gives the length 256.
    Status s = writeControlParameters<DOCPRsaPrivateKeyBuilder>(
        key, 0x90, key ? static_cast<int16_t>(key->getKeySize() / 8) : 0, key && key->getUserConsent() != 0 ? 1 : 0,
        created);
    if (s != kOk) return s;
    const Buffer algorithm = algorithmOf(*key);
    const uint8_t reference = referenceOf(*key);
    // This temporary object carries only the number and the algorithm, which is all this component
    // needs; the full object is built once the key values are known to be present.
    s = putDataSDO(DOUPRsaPrivateKey(reference, algorithm).encodeAlgoComponent());
    if (s != kOk) return s;
    // One empty CRT value is enough to treat the key as one the card will generate. kOk then means
    // that the control parameters and the algorithm were written, and no private value.
    if (key->getPrimeP().empty() || key->getPrimeQ().empty() || key->getExponentP().empty() ||
        key->getExponentQ().empty() || key->getCoefficient().empty())
        return kOk;
    const auto doup = DOUPRsaPrivateKeyBuilder()
                          .objId(reference)
                          .algo(algorithm)
                          .p(key->getPrimeP())
                          .q(key->getPrimeQ())
                          .dp(key->getExponentP())
                          .dq(key->getExponentQ())
                          .coef(key->getCoefficient())
                          .build();
    if (!doup) return kGeneralError;
    for (const Buffer& component : {doup->encodePComponent(), doup->encodeQComponent(), doup->encodeDPComponent(),
                                    doup->encodeDQComponent(), doup->encodeCoefComponent()}) {
        s = putDataSDO(component);
        if (s != kOk) return s;
        // With user consent set, the credential is presented again after each component, the last
        // one included. An error from that check is returned although the component before it has
        // been written.
        if (key->getUserConsent() != 0) {
            uint8_t tries = 0;
            s = authenticateCredential(keyReference, secret, tries);
            if (s != kOk) return s;
        }
    }
    return kOk;
}

Status IasService::rsaPublic(RsaPublicKeyObject* key, bool& created) {
    Status s = writeControlParameters<DOCPRsaPublicKeyBuilder>(
        key, 0xA0, key ? static_cast<int16_t>(key->getKeySize() / 8) : 0, 0, created);
    if (s != kOk) return s;
    const Buffer algorithm = algorithmOf(*key);
    const uint8_t reference = referenceOf(*key);
    const auto doup = DOUPRsaPublicKeyBuilder()
                          .objId(reference)
                          .algo(algorithm)
                          .modulus(Buffer(key->getPublicModulus()))
                          .publicExponent(Buffer(key->getPublicExponent()))
                          .build();
    // Sent for imported and generated keys alike, and before the modulus.
    s = putDataSDO(doup->encodeComponentForkeyGeneration());
    if (s != kOk) return s;
    // An empty modulus marks a key that the card will generate.
    if (key->getPublicModulus().empty()) return kOk;
    return putDataSDO(doup->encodeModulusComponent());
}

Status IasService::ecPrivate(EcPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret,
                             bool& created) {
    // Set here as well, because the checks below can return before writeControlParameters clears
    // it.
    created = false;
    if (!key || !m_iasCard) return kWrongParameters;
    // An unknown curve sends nothing.
    const auto curve = card::keyinfo::curveOf(key->getEcParams());
    if (!curve) return kWrongParameters;
    // The curve and the card's cofactor width are settled before the SDO is created, so a refusal
    // up to here leaves nothing on the card.
    const Domain domain = domainOf(*curve, cofactorWidth());
    Status s = writeControlParameters<DOCPEcPrivateKeyBuilder>(
        key, 0x92, static_cast<int16_t>(key->getKeySize()), key->getUserConsent() != 0 ? 1 : 0, created);
    if (s != kOk) return s;
    // The algorithm component carries the identifier of the key's mechanism, as for the other
    // three kinds.
    DOUPEcPrivateKeyBuilder builder;
    const auto doup = withDomain(builder, *key, domain).d(key->getValue()).build();
    s = writeDomain(*doup);
    // Without a private value the key is left for the card to generate, with its domain parameters
    // in place.
    if (s != kOk || key->getValue().empty()) return s;
    s = putDataSDO(doup->encodePrivateKeyComponent());
    if (s != kOk || key->getUserConsent() == 0) return s;
    uint8_t tries = 0;
    // The result is that of the credential check, so an error here does not mean that the private
    // value was refused.
    return authenticateCredential(keyReference, secret, tries);
}

Status IasService::ecPublic(EcPublicKeyObject* key, bool& created) {
    created = false;
    if (!key || !m_iasCard) return kWrongParameters;
    const auto curve = card::keyinfo::curveOf(key->getEcParams());
    if (!curve) return kWrongParameters;
    const Domain domain = domainOf(*curve, cofactorWidth());
    Status s = writeControlParameters<DOCPEcPublicKeyBuilder>(key, 0xA2, static_cast<int16_t>(key->getKeySize()), 0,
                                                              created);
    if (s != kOk) return s;
    DOUPEcPublicKeyBuilder builder;
    const auto doup = withDomain(builder, *key, domain).q(Buffer(key->getEcPoint())).build();
    s = writeDomain(*doup);
    // An empty point marks a key to be generated; the domain parameters have been written by then.
    if (s != kOk || key->getEcPoint().empty()) return s;
    return putDataSDO(doup->encodePointQComponent());
}

// The single-key functions drop the created flag: after a failure, what was already written stays
// on the card, and any removal is up to the caller.
Status IasService::createRsaKey(RsaPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret) {
    bool created = false;
    return rsaPrivate(key, keyReference, secret, created);
}

Status IasService::createRsaKey(RsaPublicKeyObject* key) {
    bool created = false;
    return rsaPublic(key, created);
}

Status IasService::createEccKey(EcPrivateKeyObject* key, uint8_t keyReference, crypto::SecureBuffer* secret) {
    bool created = false;
    return ecPrivate(key, keyReference, secret, created);
}

Status IasService::createEccKey(EcPublicKeyObject* key) {
    bool created = false;
    return ecPublic(key, created);
}

// A failed pair removes only the halves this call created: an SDO whose control parameters the
// card refused (one that exists already, for instance) is not this call's to delete.
Status IasService::createRsaKeyPair(RsaPrivateKeyObject* privateKey, RsaPublicKeyObject* publicKey) {
    // The pointers are tested before getPath() is used. A null key gives kFunctionNotSupported
    // here, not the kWrongParameters of the single-key functions.
    if (!privateKey || !publicKey || !m_iasCard) return kFunctionNotSupported;
    // The cleanup names both halves by the private key's number, so the two paths must agree in
    // their low five bits.
    const uint16_t id = privateKey->getPath().id;
    bool publicCreated = false, privateCreated = false;
    Status s = rsaPublic(publicKey, publicCreated);
    // Reference 0 and a null secret suit a key without private components, for which rsaPrivate
    // returns before any credential check.
    if (s == kOk) s = rsaPrivate(privateKey, 0, nullptr, privateCreated);
    if (s == kOk) return kOk;
    if (publicCreated || privateCreated)
        m_iasCard->deleteKeyPair(id & 0x1F, KeyType::Rsa, privateCreated, publicCreated);
    // The caller gets the status of the failed creation; the result of the deletion is not
    // reported.
    return s;
}

Status IasService::createEccKeyPair(EcPrivateKeyObject* privateKey, EcPublicKeyObject* publicKey) {
    if (!privateKey || !publicKey || !m_iasCard) return kFunctionNotSupported;
    const uint16_t id = privateKey->getPath().id;
    bool publicCreated = false, privateCreated = false;
    // The public half goes first. If the card then refuses the private control parameters, only
    // publicCreated is true and only the public half is deleted; with an unknown curve both flags
    // stay false and no deletion is sent.
    Status s = ecPublic(publicKey, publicCreated);
    if (s == kOk) s = ecPrivate(privateKey, 0, nullptr, privateCreated);
    if (s == kOk) return kOk;
    if (publicCreated || privateCreated)
        m_iasCard->deleteKeyPair(id & 0x1F, KeyType::Ec, privateCreated, publicCreated);
    return s;
}

}  // namespace chipcore::ias
