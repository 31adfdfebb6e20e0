// Card data-model objects to PKCS#11 objects and back, over a PKCS#15-style
// application made from the fixture keys and certificates.
#include <gtest/gtest.h>

#include "KeyMaterial.h"
#include "ObjectTestUtil.h"
#include "chipcore/datamodel/Builders.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"

using namespace corvex::pkcs11;
using objtest::hex;
namespace m = chipcore::datamodel;

namespace {

// Turns a list of operations into the set the data model uses; bitOf gives the position of each
// one in it.
m::KeyOperationSet ops(std::initializer_list<m::KeyOperation> list) {
    m::KeyOperationSet s;
    for (auto o : list) s.set(m::bitOf(o));
    return s;
}

m::KeyPropertySet props(std::initializer_list<m::KeyProperty> list) {
    m::KeyPropertySet s;
    for (auto p : list) s.set(m::bitOf(p));
    return s;
}

// Makes a path with one application identifier and one file identifier, the two parts that come
// back in CKA_UNIQUE_ID.
m::CardPath pathOf(uint16_t id) {
    m::CardPath p;
    p.adfList = {hex("A000000063")};
    p.id = id;
    return p;
}

// The model holds dates as the raw characters of their ASN.1 text, without a terminating null.
std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// In order: the access byte 2, the credential 0x81, and 0 for no alternative credential.
const m::AccessCondition kPin(2, 0x81, 0);

// Gives null for an object of another class and for an empty pointer. The result is borrowed, so
// the unique_ptr must outlive it.
template <class T>
T* as(const std::unique_ptr<Pkcs11Object>& o) {
    return dynamic_cast<T*>(o.get());
}

}  // namespace

// Takes a card key to PKCS#11, then a session key to the data model and back again. The two
// directions are not mirror images: signing with authentication on every use becomes
// non-repudiation on the card.
TEST(Conversion, PrivateKeysBothWays) {
    const auto k = objtest::rsaMaterial();
    auto model = m::RsaPrivateKeyObjectBuilder()
                     .label("Auth key").priv(true).id({0x45}).keySize(2048)
                     .keyOperations(ops({m::KeyOperation::Sign, m::KeyOperation::Decipher}))
                     .keyProperties(props({m::KeyProperty::Sensitive, m::KeyProperty::AlwaysSensitive,
                                           m::KeyProperty::NeverExtractable, m::KeyProperty::CardGenerated}))
                     .keyGen(m::KeyGenType::RsaKeyPair).path(pathOf(0x4401))
                     .keyOperationAccess({{m::KeyOperation::Sign, kPin}, {m::KeyOperation::Decipher, kPin}})
                     .allowedMechanisms({m::CryptoMechanism::Sha256RsaPkcs})
                     .startDate(bytes("250131120000Z")).endDate(bytes("20391231235959Z"))
                     .publicKeyInfo(objtest::fixture("rsa2048.spki.der"))
                     .build();
    auto object = toPKCS11Object(model.get());
    auto* key = as<RSAPrivateKeyObject>(object);
    ASSERT_NE(key, nullptr);
    // The identifier joins the object class, the application and the file in hex: 3 for
    // CKO_PRIVATE_KEY, then A000000063, then 4401.
    EXPECT_EQ(key->getUniqueId(), "3:A000000063:4401");
    EXPECT_TRUE(key->isToken() && key->isPrivate() && key->isSensitive() && !key->isExtractable());
    EXPECT_TRUE(key->canSign() && key->canDecrypt());
    // The model has neither user consent nor the non-repudiation, sign-recover or derive
    // operations, so none of these may appear by default.
    EXPECT_FALSE(key->isAlwaysAuthenticate() || key->canSignRecover() || key->canDerive());
    EXPECT_TRUE(key->isLocal());
    EXPECT_EQ(key->getKeyGenMechanism(), CKM_RSA_PKCS_KEY_PAIR_GEN);
    EXPECT_EQ(key->getModulusBits(), 2048u);  // from the card, without a modulus
    EXPECT_TRUE(key->getModulus().empty());
    // The start date has a two-digit year and the end date a four-digit one. Both come out as
    // eight digits with the time dropped: 250131120000Z becomes 20250131.
    EXPECT_EQ(objtest::dateText(key->getStartDate()), "20250131");
    EXPECT_EQ(objtest::dateText(key->getEndDate()), "20391231");
    EXPECT_EQ(key->allowMechanisms(), std::vector<CK_MECHANISM_TYPE>{CKM_SHA256_RSA_PKCS});
    EXPECT_EQ(key->getAc(m::KeyOperation::Sign).credentialID, 0x81);
    EXPECT_FALSE(key->isReady());

    // Back, as the token writes a new key: the sign operation, CRT form, no d.
    objtest::Tmpl t;
    t.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).add(CKA_MODULUS, k.n)
        .add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, k.d).boolean(CKA_PRIVATE, true)
        .boolean(CKA_SIGN, true).boolean(CKA_ALWAYS_AUTHENTICATE, true).text(CKA_LABEL, "Signature key")
        .add(CKA_ID, {0x46});
    auto session = Pkcs11ObjectBuilder::create(t.data(), t.count());
    // 0x81 is the credential and 0x82 its alternative; both are expected in the access rule
    // checked below.
    auto back = toDataModelObject(session.get(), 0x81, 0x82);
    auto* rsa = dynamic_cast<m::RsaPrivateKeyObject*>(back.get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->getLabel(), "Signature key");
    EXPECT_EQ(rsa->getId(), hex("46"));
    // The template gives no size. It follows from the modulus: 256 bytes times 8 is 2048 bits.
    EXPECT_EQ(rsa->getKeySize(), 2048u);
    // CKA_SIGN together with CKA_ALWAYS_AUTHENTICATE turns into non-repudiation with a user
    // consent of 1, and the plain sign operation stays off.
    EXPECT_TRUE(rsa->canNonRepudiate());
    EXPECT_FALSE(rsa->canSign());
    EXPECT_EQ(rsa->getUserConsent(), 1);
    EXPECT_EQ(rsa->getPublicModulus(), k.n);
    // The template held only n, e and d, so the primes had to be computed. Their order matters as
    // well: with p and q exchanged, both p and the coefficient would differ from the fixture.
    EXPECT_EQ(rsa->getPrimeP().data(), k.p);
    EXPECT_EQ(rsa->getCoefficient().data(), k.qinv);
    EXPECT_EQ(rsa->getDefaultCredentialId(), 0x81);
    const auto rules = rsa->getAccessConditionRules();
    // An assertion, because back() on an empty vector is undefined. The last rule is the one that
    // governs use of the key.
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.back().getAccessCondition().acByte, 2);
    EXPECT_EQ(rules.back().getAccessCondition().credentialID, 0x81);
    EXPECT_EQ(rules.back().getAccessCondition().credentialAltID, 0x82);
    // A non-repudiation key gets the signature operation and not internal authentication, which a
    // plain signing key gets in KeyAccessRules below.
    EXPECT_TRUE(rules.back().getOperations().test(m::bitOf(m::OperationValue::PsoCds)));
    EXPECT_FALSE(rules.back().getOperations().test(m::bitOf(m::OperationValue::IntAuth)));

    // And to the token again: CKA_SIGN and CKA_ALWAYS_AUTHENTICATE come back.
    auto again = toPKCS11Object(rsa);
    EXPECT_TRUE(as<RSAPrivateKeyObject>(again)->canSign());
    EXPECT_TRUE(as<RSAPrivateKeyObject>(again)->isAlwaysAuthenticate());

    // User consent alone asks for authentication on every use.
    auto consent = m::EcPrivateKeyObjectBuilder().userConsent(1).ecParams(objtest::kP256Params)
                       .keyOperations(ops({m::KeyOperation::Derive})).build();
    auto ec = toPKCS11Object(consent.get());
    EXPECT_TRUE(as<ECPrivateKeyObject>(ec)->isAlwaysAuthenticate());
    EXPECT_EQ(as<ECPrivateKeyObject>(ec)->getECParams(), objtest::kP256Params);
    EXPECT_TRUE(as<ECPrivateKeyObject>(ec)->canDerive());
    EXPECT_FALSE(as<ECPrivateKeyObject>(ec)->canSign());
    // The cast picks the overload, as a bare nullptr would not name one. A null model object gives
    // an empty result.
    EXPECT_FALSE(toPKCS11Object(static_cast<m::RsaPrivateKeyObject*>(nullptr)));
}

// Public keys keep their values in both directions and end up with no credential, whatever
// identifiers the caller passes.
TEST(Conversion, PublicKeysBothWays) {
    const auto k = objtest::rsaMaterial();
    auto rsaModel = m::RsaPublicKeyObjectBuilder().label("Auth pub").id({0x45}).keySize(2048)
                        .publicModulus(k.n).publicExponent(k.e)
                        .keyOperations(ops({m::KeyOperation::NonRepudiation, m::KeyOperation::Encipher}))
                        .path(pathOf(0x4501)).build();
    auto rsa = toPKCS11Object(rsaModel.get());
    auto* pub = as<RSAPublicKeyObject>(rsa);
    ASSERT_NE(pub, nullptr);
    EXPECT_TRUE(pub->canVerify());  // non-repudiation
    EXPECT_TRUE(pub->canEncrypt());
    // Encipher alone allows encryption. Wrapping is a separate permission and must not come along
    // with it.
    EXPECT_FALSE(pub->canWrap());
    // The model held just the modulus and the exponent, so the encoded key was put together from
    // them and has to match the fixture byte for byte.
    EXPECT_EQ(pub->getPublicKeyInfo(), objtest::fixture("rsa2048.spki.der"));
    EXPECT_EQ(pub->getId(), hex("45"));
    auto rsaBack = toDataModelObject(pub, 0x81, 0);
    auto* rb = dynamic_cast<m::RsaPublicKeyObject*>(rsaBack.get());
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->getPublicModulus(), k.n);
    EXPECT_EQ(rb->getKeySize(), 2048u);
    EXPECT_TRUE(rb->canVerify() && rb->canEncipher());
    EXPECT_EQ(rb->getKeyProperties().count(), 0u);
    // 0x81 was passed in, but it is not taken over here.
    EXPECT_EQ(rb->getDefaultCredentialId(), 0);  // a public key

    const auto ec = objtest::ecMaterial("ec-p384", hex("06052B81040022"));
    auto ecModel = m::EcPublicKeyObjectBuilder().label("ECDH pub").id({0x47}).ecParams(ec.params)
                       .ecPoint(ec.point).keyOperations(ops({m::KeyOperation::Derive})).build();
    auto ecObject = toPKCS11Object(ecModel.get());
    auto* ecPub = as<ECPublicKeyObject>(ecObject);
    ASSERT_NE(ecPub, nullptr);
    // PKCS#11 wraps the point in a DER OCTET STRING, which adds a tag and one length byte. An
    // uncompressed P-384 point of 97 bytes thus becomes 99.
    EXPECT_EQ(ecPub->getECPoint().size(), ec.point.size() + 2);
    EXPECT_EQ(ecPub->fieldSize(), 384u);
    auto ecBack = toDataModelObject(ecPub, 0x81, 0);
    auto* eb = dynamic_cast<m::EcPublicKeyObject*>(ecBack.get());
    ASSERT_NE(eb, nullptr);
    // The way back has to strip that wrapper, or the card would get a point two bytes too long.
    EXPECT_EQ(eb->getEcPoint(), ec.point);
    EXPECT_EQ(eb->getEcParams(), ec.params);
    // No key size was set in the model; 384 comes from the curve parameters.
    EXPECT_EQ(eb->getKeySize(), 384u);
    EXPECT_TRUE(eb->canDerive());
}

TEST(Conversion, SecretKeysBothWays) {
    // One row per choice made from type and size. DES needs the size: 64, 128 and 192 bits give
    // the three DES types and 256 gives none. AES is recognised even with a size of 0, and RSA is
    // refused as it is not a secret key.
    struct Case {
        m::KeyType type;
        CK_ULONG bits;
        CK_KEY_TYPE expected;
    } types[] = {{m::KeyType::Des, 64, CKK_DES},   {m::KeyType::Des, 128, CKK_DES2},
                 {m::KeyType::Des, 192, CKK_DES3}, {m::KeyType::Des, 256, CK_UNAVAILABLE_INFORMATION},
                 {m::KeyType::Aes, 0, CKK_AES},    {m::KeyType::Rsa, 2048, CK_UNAVAILABLE_INFORMATION}};
    for (const auto& c : types) EXPECT_EQ(toSecretKeyType(c.type, c.bits), c.expected);

    auto aes = m::SecretKeyObjectBuilder().keyType(m::KeyType::Aes).keySize(256).label("AES")
                   .keyOperations(ops({m::KeyOperation::Encipher, m::KeyOperation::NonRepudiation}))
                   .keyProperties(props({m::KeyProperty::CardGenerated})).keyGen(m::KeyGenType::Des2Key)
                   .value(std::vector<uint8_t>(32, 0x11)).build();
    auto object = toPKCS11Object(aes.get());
    auto* key = as<SecretKeyObject>(object);
    ASSERT_NE(key, nullptr);
    // The model counts bits and CKA_VALUE_LEN counts bytes: 256 / 8 = 32.
    EXPECT_EQ(key->getAttribute(CKA_VALUE_LEN)->asInteger(), 32u);
    EXPECT_TRUE(key->getKeyValue().empty());  // the value stays on the card
    // Non-repudiation gives the right to sign, but not the right to verify.
    EXPECT_TRUE(key->canSign());
    EXPECT_FALSE(key->canVerify());
    // The mechanism follows the model's keyGen value and not the key type, which is why an AES key
    // can report DES2 generation here.
    EXPECT_EQ(key->getKeyGenMechanism(), CKM_DES2_KEY_GEN);

    auto des = m::SecretKeyObjectBuilder().keyType(m::KeyType::Des).keySize(192).build();
    auto desObject = toPKCS11Object(des.get());
    EXPECT_EQ(as<SecretKeyObject>(desObject)->getKeyType(), CKK_DES3);
    // A DES key's length is fixed by its type, and no CKA_VALUE_LEN is set, unlike for the AES key
    // above.
    EXPECT_FALSE(desObject->isAttributeDefined(CKA_VALUE_LEN));

    // Back: the key type and size come from the object, the value as stored.
    objtest::Tmpl t;
    t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).add(CKA_VALUE, std::vector<uint8_t>(32, 7))
        .boolean(CKA_SENSITIVE, true);
    auto session = Pkcs11ObjectBuilder::create(t.data(), t.count());
    auto back = toDataModelObject(session.get(), 0x81, 0);
    auto* sb = dynamic_cast<m::SecretKeyObject*>(back.get());
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->keyType(), m::KeyType::Aes);
    // Derived from the stored value: 32 bytes times 8 bits.
    EXPECT_EQ(sb->getKeySize(), 256u);
    // CKA_SENSITIVE keeps the value from readers, but the conversion must still get it, or the
    // card would receive an empty key.
    EXPECT_EQ(sb->getValue().data(), std::vector<uint8_t>(32, 7));
    EXPECT_EQ(sb->getDefaultCredentialId(), 0x81);
    objtest::Tmpl g;
    g.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET).add(CKA_VALUE, {1, 2});
    auto generic = Pkcs11ObjectBuilder::create(g.data(), g.count());
    // A generic secret ends up as Des in the data model. The converted object is a temporary that
    // lives to the end of the statement, so the pointer may be used only inside it.
    EXPECT_EQ(dynamic_cast<m::SecretKeyObject*>(toDataModelObject(generic.get(), 0, 0).get())->keyType(),
              m::KeyType::Des);
}

TEST(Conversion, CertificatesAndDataObjects) {
    const auto der = objtest::fixture("ec-p256-sha256.cert.der");
    struct Case {
        m::CertificateCategory category;
        // These are the two flags passed to the conversion along with the model. authority
        // overrides the model's category: TokenUser with authority gives 2. trusted leaves the
        // category alone: OtherEntity stays 3.
        bool authority, trusted;
        CK_ULONG expected;
    } cases[] = {{m::CertificateCategory::Unspecified, false, false, 1},
                 {m::CertificateCategory::TokenUser, false, false, 1},
                 {m::CertificateCategory::OtherEntity, false, true, 3},
                 {m::CertificateCategory::TokenUser, true, true, 2},
                 {m::CertificateCategory::Authority, false, false, 2}};
    for (const auto& c : cases) {
        auto model = m::X509CertificateObjectBuilder().label("cert").id({0x45}).value(der).category(c.category)
                         .path(pathOf(0x4301)).build();
        auto object = toPKCS11Object(model.get(), c.authority, c.trusted);
        auto* cert = as<X509CertificateObject>(object);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(cert->getCertificateCategory(), c.expected);
        EXPECT_EQ(cert->isTrusted(), c.trusted);
        EXPECT_EQ(cert->getSubject(), objtest::tbsElement("ec-p256-sha256", 5));
        // The same scheme as for keys, with 1 for CKO_CERTIFICATE in front.
        EXPECT_EQ(cert->getUniqueId(), "1:A000000063:4301");
        auto back = toDataModelObject(cert, 0x81, 0);
        auto* x = dynamic_cast<m::X509CertificateObject*>(back.get());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->getValue(), der);
        EXPECT_EQ(x->getId(), hex("45"));
        // The model's categories and the PKCS#11 ones share their numbers, so a plain cast
        // compares them. An Unspecified model comes back as 1, the token user, and not as it was.
        EXPECT_EQ(static_cast<CK_ULONG>(x->getCategory()), c.expected);
        EXPECT_EQ(static_cast<CK_ULONG>(toCertificateCategory(cert)), c.expected);
        EXPECT_EQ(x->getDefaultCredentialId(), 0);
    }
    // Without an object the category is Unspecified, whereas an Unspecified model converted above
    // gives 1.
    EXPECT_EQ(toCertificateCategory(nullptr), m::CertificateCategory::Unspecified);
    // Not an X.509 certificate: nothing to convert, either way.
    m::CertificateObject plain("plain", false, true, true, true);
    EXPECT_FALSE(toPKCS11Object(&plain, false, false));
    auto attr = Pkcs11ObjectBuilder().objectClass(CKO_CERTIFICATE).certificateType(CKC_X_509_ATTR_CERT).build();
    EXPECT_FALSE(toDataModelObject(attr.get(), 0, 0));
    // The type is still recognised although the object itself can't be converted.
    EXPECT_EQ(toObjectType(attr.get()), m::ObjectType::AttributeCertificate);

    auto opaque = m::OpaqueDataObjectBuilder().label("Data").application("app").applicationOID(hex("06032A0304"))
                      .value({0xDA, 0x7A}).priv(true).path(pathOf(0x5100)).build();
    auto data = toPKCS11Object(opaque.get());
    auto* d = as<DataObject>(data);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getApplication(), "app");
    EXPECT_EQ(d->getObjectId(), hex("06032A0304"));
    // The model has two bytes, but they are not passed on, so an empty value does not mean that
    // the card file is empty.
    EXPECT_TRUE(d->getValue().empty());
    EXPECT_TRUE(d->isPrivate());
    // The same object handed over as a plain data object gets neither.
    auto plainData = toPKCS11Object(static_cast<m::DataObject*>(opaque.get()));
    EXPECT_EQ(as<DataObject>(plainData)->getApplication(), "app");  // still an opaque data object
    auto back = toDataModelObject(d, 0x81, 0x82);
    auto* od = dynamic_cast<m::OpaqueDataObject*>(back.get());
    ASSERT_NE(od, nullptr);
    EXPECT_EQ(od->getApplicationOID(), hex("06032A0304"));
    // Even a private data object gets no default credential. What protects it is the single access
    // rule checked below, which carries the alternative credential.
    EXPECT_EQ(od->getDefaultCredentialId(), 0);
    const auto rules = od->getAccessConditionRules();
    // Stops the test before rules[0] is read from an empty list.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].getAccessCondition().credentialAltID, 0x82);

    // A key handed over as a plain data object becomes the key it is.
    auto ecModel = m::EcPrivateKeyObjectBuilder().ecParams(objtest::kP256Params).build();
    // The conversion goes by the object's real type, not by the type of the pointer. The result is
    // a temporary, so it is only tested for null here.
    EXPECT_TRUE(as<ECPrivateKeyObject>(toPKCS11Object(static_cast<m::DataObject*>(ecModel.get()))));
}

// Follows how the number of access rules depends on the key's flags: a modifiable, usable key has
// three, a fixed one two, and a fixed one without any use just one.
TEST(Conversion, KeyAccessRules) {
    // CKA_DERIVE, CKA_DECRYPT and CKA_UNWRAP are switched off explicitly, so that CKA_SIGN alone
    // decides whether the key counts as usable.
    auto key = [](bool priv, bool modifiable, bool usable) {
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_EC).boolean(CKA_PRIVATE, priv)
            .boolean(CKA_MODIFIABLE, modifiable).boolean(CKA_SIGN, usable).boolean(CKA_DERIVE, false)
            .boolean(CKA_DECRYPT, false).boolean(CKA_UNWRAP, false);
        return Pkcs11ObjectBuilder::create(t.data(), t.count());
    };
    // Of class CKO_PRIVATE_KEY, but with CKA_PRIVATE false. That flag and not the class decides:
    // the three rules ask for no credential although 0x81 and 0x82 are passed in.
    auto pub = key(false, true, true);
    auto rules = buildKeyAc(as<KeyObject>(pub), 0x81, 0x82);
    ASSERT_EQ(rules.size(), 3u);
    for (const auto& r : rules) EXPECT_EQ(r.getAccessCondition().acByte, 0);
    EXPECT_TRUE(rules[2].getOperations().test(m::bitOf(m::OperationValue::IntAuth)));

    struct Case {
        // An alternative credential counts only if it differs from the main one: 0x82 is kept,
        // while 0x81 repeats the main credential and becomes 0.
        uint8_t alt, expected;
    } alts[] = {{0x82, 0x82}, {0, 0}, {0x81, 0}};
    for (const auto& c : alts) {
        auto priv = key(true, true, true);
        auto r = buildKeyAc(as<KeyObject>(priv), 0x81, c.alt);
        EXPECT_EQ(r.back().getAccessCondition().acByte, 2);
        EXPECT_EQ(r.back().getAccessCondition().credentialID, 0x81);
        EXPECT_EQ(r.back().getAccessCondition().credentialAltID, c.expected);
    }
    auto fixed = key(true, false, true);
    EXPECT_EQ(buildKeyAc(as<KeyObject>(fixed), 0x81, 0).size(), 2u);
    auto unused = key(true, false, false);
    EXPECT_EQ(buildKeyAc(as<KeyObject>(unused), 0x81, 0).size(), 1u);
    auto access = buildKeyOperationAccess(as<KeyObject>(fixed), 0x81, 0);
    // at() throws if Sign is missing from the map, so this also checks that the entry exists.
    EXPECT_EQ(access.at(m::KeyOperation::Sign).credentialID, 0x81);
    // Compares the whole set: Sign must be there and no other operation with it.
    EXPECT_EQ(toKeyOperations(as<KeyObject>(fixed)), ops({m::KeyOperation::Sign}));
    EXPECT_EQ(toKeyOperations(static_cast<KeyObject*>(nullptr)).count(), 0u);
}

// updateModelObject reports whether the model was changed and, through its last argument, whether
// the content was. The steps build on each other, as the same model and object are used throughout
// the first part.
TEST(Conversion, TypesAndUpdates) {
    auto opaque = m::OpaqueDataObjectBuilder().label("old").value({1}).build();
    auto data = toPKCS11Object(opaque.get());
    auto* d = as<DataObject>(data);
    bool content = false;
    // Right after the conversion both sides agree, so there is nothing to write.
    EXPECT_FALSE(updateModelObject(opaque.get(), data.get(), content));
    // A label change while the card value was never read keeps the value.
    data->setAttribute(CKA_LABEL, "new", 3);
    EXPECT_TRUE(updateModelObject(opaque.get(), data.get(), content));
    EXPECT_FALSE(content);
    EXPECT_EQ(opaque->getLabel(), "new");
    // The object's own value is empty until it is read from the card. Copying it along with the
    // label would wipe the data.
    EXPECT_EQ(opaque->getValue(), std::vector<uint8_t>{1});
    // Once read, a changed value is copied and marks the content changed.
    const uint8_t two[] = {2};
    data->setAttribute(CKA_VALUE, two, 1);
    // Marks the value as read. Before this call an update leaves the model's value as it is.
    d->setReady(true);
    EXPECT_TRUE(updateModelObject(opaque.get(), data.get(), content));
    EXPECT_TRUE(content);
    EXPECT_EQ(opaque->getValue(), std::vector<uint8_t>{2});
    // The update above brought the model into line, so repeating it must report no change and
    // cause no further write.
    EXPECT_FALSE(updateModelObject(opaque.get(), data.get(), content));

    // An authority certificate's model object is of another kind: nothing changes.
    auto ca = m::X509CertificateObjectBuilder().category(m::CertificateCategory::Authority)
                  .value(objtest::fixture("rsa2048-sha256.cert.der")).build();
    // Converted with both flags set, the object counts as a TrustedCertificate, which no longer
    // matches the model it came from. The changed label is therefore not copied.
    auto caObject = toPKCS11Object(ca.get(), true, true);
    caObject->setAttribute(CKA_LABEL, "x", 1);
    EXPECT_FALSE(updateModelObject(ca.get(), caObject.get(), content));
    EXPECT_EQ(toObjectType(caObject.get()), m::ObjectType::TrustedCertificate);

    auto pubModel = m::RsaPublicKeyObjectBuilder().id({1}).build();
    auto pub = toPKCS11Object(pubModel.get());
    // Unlike a data object's value, a changed identifier is taken over without setReady() being
    // called first.
    as<KeyObject>(pub)->setId({2});
    EXPECT_TRUE(updateModelObject(pubModel.get(), pub.get(), content));
    EXPECT_EQ(pubModel->getId(), hex("02"));

    EXPECT_EQ(toObjectType(nullptr), m::ObjectType::Other);
    EXPECT_EQ(toObjectType(pub.get()), m::ObjectType::PublicKey);
    EXPECT_EQ(toKeyType(pub.get()), m::KeyType::Rsa);
    // A data object has no key type, and asking for one gives Undefined.
    EXPECT_EQ(toKeyType(data.get()), m::KeyType::Undefined);
    auto des = Pkcs11ObjectBuilder().objectClass(CKO_SECRET_KEY).keyType(CKK_DES2).build();
    // The data model has one Des type for the DES lengths; the size tells them apart on the way
    // back, as toSecretKeyType shows.
    EXPECT_EQ(toKeyType(des.get()), m::KeyType::Des);
    EXPECT_EQ(toObjectType(des.get()), m::ObjectType::SecretKey);
}
