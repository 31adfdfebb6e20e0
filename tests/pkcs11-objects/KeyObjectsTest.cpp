/*
 * Exercises secret, public and private key objects and checks what they derive on their own: check
 * values, identifiers, modulus bits, public key info and sensitivity flags. Objects come about in
 * two ways, from an attribute template through Pkcs11ObjectBuilder or from setters, where the
 * tests call computeAttributes themselves to have derived values filled in. Expected values come
 * from fixture files, known answers and the crypto layer, so an object is not compared with its
 * own output.
 */
#include <gtest/gtest.h>

#include "KeyMaterial.h"
#include "ObjectTestUtil.h"
#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"

using namespace corvex::pkcs11;
using objtest::hex;
using Buffer = chipcore::core::IntBuffer<unsigned char>;

namespace {

// Narrows what the builder makes to T. The pointer is null when the builder yields nothing or an
// object of another class, so assert on it before use where that could happen.
template <class T>
std::unique_ptr<T> build(objtest::Tmpl t) {
    auto object = Pkcs11ObjectBuilder::create(t.data(), t.count());
    return std::unique_ptr<T>(dynamic_cast<T*>(object.release()));
}

// An expected CKA_ID is this hash over the whole DER public key info, not over the bare key bits.
std::vector<uint8_t> sha1(const std::vector<uint8_t>& data) {
    return chipcore::crypto::Hash::SHA1(data);
}

}  // namespace

// A check value is three bytes long. For ciphers it is the start of a zero block encrypted under
// the key, for a generic secret the start of the SHA-1 of the value.
TEST(SecretKey, CheckValuesFromKnownAnswers) {
    struct Case {
        CK_KEY_TYPE type;
        const char* key;
        const char* check;
    } cases[] = {
        {CKK_AES, "00000000000000000000000000000000", "66E94B"},
        {CKK_AES, "000000000000000000000000000000000000000000000000", "AAE069"},
        {CKK_AES, "0000000000000000000000000000000000000000000000000000000000000000", "DC95C0"},
        {CKK_DES, "0101010101010101", "8CA64D"},
        // Two equal halves reduce triple DES to single DES.
        {CKK_DES2, "01010101010101010101010101010101", "8CA64D"},
        {CKK_DES3, "010101010101010101010101010101010101010101010101", "8CA64D"},
        {CKK_GENERIC_SECRET, "616263", "A9993E"},  // SHA-1("abc")
    };
    for (const auto& c : cases) {
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, c.type).add(CKA_VALUE, hex(c.key));
        auto key = build<SecretKeyObject>(t);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->getCheckValue(), hex(c.check)) << c.key;
    }
    // No check value for a type without a rule, nor for an AES key of another length.
    objtest::Tmpl rc4, odd;
    rc4.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_RC4).add(CKA_VALUE, hex("0102"));
    odd.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).add(CKA_VALUE, hex("0102030405"));
    EXPECT_TRUE(build<SecretKeyObject>(rc4)->getCheckValue().empty());
    EXPECT_TRUE(build<SecretKeyObject>(odd)->getCheckValue().empty());
}

// The key type fixes the length for DES (8 bytes) and triple DES (24), while AES and generic
// secrets take it from CKA_VALUE_LEN. AES without that attribute ends with an empty value instead
// of an exception, yet is still marked local.
TEST(SecretKey, GenerationAndKeySize) {
    struct Case {
        CK_KEY_TYPE type;
        CK_ULONG valueLen;  // 0: none given
        size_t expected;
    } cases[] = {{CKK_DES3, 0, 24}, {CKK_DES, 0, 8}, {CKK_AES, 32, 32}, {CKK_AES, 0, 0}, {CKK_GENERIC_SECRET, 20, 20}};
    for (const auto& c : cases) {
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, c.type);
        if (c.valueLen) t.ulong(CKA_VALUE_LEN, c.valueLen);
        auto key = build<SecretKeyObject>(t);
        // The mechanism is only recorded: the DES rows pass the AES one too and read it back
        // unchanged, with lengths that follow their own type.
        key->generateKey(CKM_AES_KEY_GEN);
        EXPECT_EQ(key->getKeyValue().size(), c.expected) << c.type;
        EXPECT_TRUE(key->isLocal());
        EXPECT_EQ(key->getKeyGenMechanism(), CKM_AES_KEY_GEN);
    }
    // DES keys cannot hold CKA_VALUE_LEN.
    SecretKeyObject des;
    // The type goes in first because the refusal of CKA_VALUE_LEN depends on it.
    des.addAttribute(CKA_KEY_TYPE, CK_ULONG(CKK_DES));
    EXPECT_FALSE(des.addAttribute(CKA_VALUE_LEN, CK_ULONG(8)));
    EXPECT_EQ(SecretKeyObject().getKeyType(), CKK_VENDOR_DEFINED);
}

// CKA_TOKEN alone brings about the flags below; the template says nothing about sensitivity,
// extraction or copying.
TEST(SecretKey, TokenKeysEndUpSensitiveAndUncopyable) {
    objtest::Tmpl t;
    t.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).add(CKA_VALUE, std::vector<uint8_t>(16, 0))
        .boolean(CKA_TOKEN, true).ulong(CKA_KEY_GEN_MECHANISM, CKM_AES_KEY_GEN);
    auto key = build<SecretKeyObject>(t);
    EXPECT_TRUE(key->isSensitive());
    EXPECT_TRUE(key->isAlwaysSensitive());
    EXPECT_FALSE(key->isExtractable());
    EXPECT_TRUE(key->isNeverExtractable());
    EXPECT_FALSE(key->isCopyable());
    EXPECT_EQ(key->getKeyGenMechanism(), CK_UNAVAILABLE_INFORMATION);  // not local
    EXPECT_TRUE(key->getValue().empty());

    SecretKeyObject mechanisms;
    // The bytes are read as an array of CK_ULONG. With 8-byte elements 20 bytes hold two, and the
    // 4 left at the end are dropped.
    mechanisms.addAttribute(CKA_ALLOWED_MECHANISMS, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(mechanisms.allowMechanisms().size(), 2u);
}

TEST(PublicKey, RsaDerivesBitsInfoAndIdentifier) {
    const auto k = objtest::rsaMaterial();
    RSAPublicKeyObject key;
    // Deliberately wrong, so that the 2048 below can only come from the modulus.
    key.setModulusBits(1024);
    key.setModulus(k.n);
    key.setPublicExponent(k.e);
    // With true the stated size is replaced by the one counted from the modulus; with false it is
    // kept, as the sized private key further down shows.
    key.computeAttributes(true);
    EXPECT_EQ(key.getModulusBits(), 2048u);
    const auto spki = objtest::fixture("rsa2048.spki.der");
    EXPECT_EQ(key.getPublicKeyInfo(), spki);
    EXPECT_EQ(key.getId(), sha1(spki));
    EXPECT_TRUE(key.getWrapTemplate().empty());

    // The certificate of the same key carries the same identifier.
    objtest::Tmpl cert;
    cert.ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .add(CKA_VALUE, objtest::fixture("rsa2048-sha256.cert.der"));
    auto certificate = Pkcs11ObjectBuilder::create(cert.data(), cert.count());
    EXPECT_EQ(certificate->getAttribute(CKA_ID)->asVector(), key.getId());
}

TEST(PublicKey, EcPointIsStoredWrappedAndInfoMatchesOpenssl) {
    struct Case {
        const char* key;
        const char* params;
        uint64_t bits;
    } cases[] = {
        {"ec-p256", "06082A8648CE3D030107", 256},
        {"ec-p384", "06052B81040022", 384},
        {"ec-p521", "06052B81040023", 521},
        {"ec-bp256", "06092B2403030208010107", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto ec = objtest::ecMaterial(c.key, hex(c.params));
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_EC).add(CKA_EC_PARAMS, ec.params)
            .add(CKA_EC_POINT, ec.point);
        auto key = build<ECPublicKeyObject>(t);
        auto wrapped = ec.point;
        // CKA_EC_POINT is a DER OCTET STRING around the raw point: tag 04, then the length. An
        // uncompressed P-256 point of 65 bytes gets 04 41; from 128 bytes on DER needs the long
        // form, so the 133 bytes of an uncompressed P-521 point get 04 81 85.
        wrapped.insert(wrapped.begin(), {0x04, static_cast<uint8_t>(ec.point.size())});
        if (ec.point.size() >= 128) wrapped.insert(wrapped.begin() + 1, 0x81);
        EXPECT_EQ(key->getECPoint(), wrapped);
        EXPECT_EQ(key->fieldSize(), c.bits);
        const auto spki = objtest::fixture(std::string(c.key) + ".spki.der");
        EXPECT_EQ(key->getPublicKeyInfo(), spki);
        EXPECT_EQ(key->getId(), sha1(spki));
        // Given wrapped, the point stays as it is.
        objtest::Tmpl w;
        w.ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, CKK_EC).add(CKA_EC_PARAMS, ec.params)
            .add(CKA_EC_POINT, wrapped).add(CKA_ID, hex("07"));
        auto again = build<ECPublicKeyObject>(w);
        EXPECT_EQ(again->getECPoint(), wrapped);
        // An identifier from the template wins over the derived hash.
        EXPECT_EQ(again->getId(), hex("07"));
    }
    ECPublicKeyObject fresh;
    // The default curve is P-384, yet the field size stays 0 until attributes are computed.
    EXPECT_EQ(fresh.getECParams(), hex("06052B81040022"));
    EXPECT_EQ(fresh.fieldSize(), 0u);
}

TEST(PrivateKey, DefaultsOfNewKeys) {
    RSAPrivateKeyObject a, b;
    EXPECT_TRUE(a.isPrivate());
    EXPECT_FALSE(a.isSensitive());
    EXPECT_TRUE(a.isExtractable());
    EXPECT_TRUE(a.canDecrypt() && a.canSign() && a.canUnWrap());
    EXPECT_FALSE(a.canSignRecover() || a.canDerive() || a.canWrap() || a.isTrusted());
    // Braces around 36 characters, the length of a textual UUID. Two new objects must not share a
    // label.
    EXPECT_EQ(a.getLabel().size(), 38u);
    EXPECT_EQ(a.getLabel().front(), '{');
    EXPECT_EQ(a.getLabel().back(), '}');
    EXPECT_NE(a.getLabel(), b.getLabel());
    EXPECT_FALSE(a.isAttributeDefined(CKA_WRAP_TEMPLATE));
    EXPECT_TRUE(a.getWrapTemplate().empty());

    ECPrivateKeyObject ec;
    EXPECT_EQ(ec.getECParams(), hex("06052B81040022"));
    EXPECT_FALSE(ec.canDecrypt() || ec.canUnWrap());
    EXPECT_TRUE(ec.canSign() && ec.canDerive());
}

TEST(PrivateKey, SessionRsaKeysGainTheMissingHalf) {
    const auto k = objtest::rsaMaterial();
    auto base = [] {
        objtest::Tmpl t;
        t.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA);
        return t;
    };
    auto plain = base();
    plain.add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, k.d);
    auto fromPlain = build<RSAPrivateKeyObject>(plain);
    // The order of the primes matters, not just their values: the coefficient is the inverse of q
    // modulo p, so swapped primes would need another one.
    EXPECT_EQ(fromPlain->getPrimeP().data(), k.p);
    EXPECT_EQ(fromPlain->getPrimeQ().data(), k.q);
    EXPECT_EQ(fromPlain->getCoefficient().data(), k.qinv);
    EXPECT_EQ(fromPlain->getModulusBits(), 2048u);
    const auto spki = objtest::fixture("rsa2048.spki.der");
    EXPECT_EQ(fromPlain->getPublicKeyInfo(), spki);
    EXPECT_EQ(fromPlain->getId(), sha1(spki));
    EXPECT_TRUE(fromPlain->isAttributeWithheld(CKA_PRIME_1) == false);  // session key, extractable

    auto crt = base();
    crt.add(CKA_PRIME_1, k.p).add(CKA_PRIME_2, k.q).add(CKA_EXPONENT_1, k.dp).add(CKA_EXPONENT_2, k.dq)
        .add(CKA_COEFFICIENT, k.qinv);
    auto fromCrt = build<RSAPrivateKeyObject>(crt);
    EXPECT_EQ(fromCrt->getModulus(), k.n);
    EXPECT_EQ(fromCrt->getPublicExponent(), k.e);
    // Checked for presence only, as one RSA key has several valid private exponents, for instance
    // reduced modulo (p-1)(q-1) or modulo lcm(p-1, q-1).
    EXPECT_FALSE(fromCrt->getPrivateExponent().empty());

    auto token = base();
    // The template asks for a readable key, but CKA_TOKEN overrides both flags. The primes are not
    // worked out here, and the key counts as ready without them.
    token.add(CKA_MODULUS, k.n).add(CKA_PUBLIC_EXPONENT, k.e).add(CKA_PRIVATE_EXPONENT, k.d)
        .boolean(CKA_TOKEN, true).boolean(CKA_SENSITIVE, false).boolean(CKA_EXTRACTABLE, true);
    auto card = build<RSAPrivateKeyObject>(token);
    EXPECT_TRUE(card->getPrimeP().empty());
    EXPECT_TRUE(card->isSensitive() && card->isAlwaysSensitive() && card->isNeverExtractable());
    EXPECT_FALSE(card->isExtractable());
    EXPECT_TRUE(card->isAttributeWithheld(CKA_PRIVATE_EXPONENT));
    EXPECT_TRUE(card->isReady());

    RSAPrivateKeyObject sized;
    sized.setModulusBits(1024);
    sized.setModulus(k.n);
    sized.setPublicExponent(k.e);
    sized.computeAttributes(false);
    EXPECT_EQ(sized.getModulusBits(), 1024u);
}

TEST(PrivateKey, Pkcs8InAndOut) {
    const auto k = objtest::rsaMaterial();
    RSAPrivateKeyObject rsa;
    rsa.setPKCS8Encoded(objtest::fixture("rsa2048.pk8.der"));
    EXPECT_EQ(rsa.getModulus(), k.n);
    EXPECT_EQ(rsa.getExponentQ().data(), k.dq);
    EXPECT_FALSE(rsa.isLocal());
    auto out = chipcore::crypto::RSAKey::importKey(rsa.getPKCS8Encoded());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->privateExponent().data(), k.d);

    RSAPrivateKeyObject untouched;
    // Unreadable input and a key of another algorithm both leave the modulus empty, without an
    // exception.
    untouched.setPKCS8Encoded(hex("300100"));
    EXPECT_TRUE(untouched.getModulus().empty());
    EXPECT_TRUE(untouched.getPKCS8Encoded().empty());
    untouched.setPKCS8Encoded(objtest::fixture("ec-p256.pk8.der"));
    EXPECT_TRUE(untouched.getModulus().empty());

    const auto ec = objtest::ecMaterial("ec-p256", objtest::kP256Params);
    ECPrivateKeyObject key;
    key.setPKCS8Encoded(objtest::fixture("ec-p256.pk8.der"));
    EXPECT_EQ(key.getECParams(), hex("06082A8648CE3D030107"));
    EXPECT_EQ(key.getKeyValue().data(), ec.value);
    EXPECT_FALSE(key.isLocal());
    auto back = chipcore::crypto::ECKey::importKey(key.getPKCS8Encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->publicKey(), ec.point);
    key.computeAttributes(false);
    EXPECT_EQ(key.fieldSize(), 256u);
    EXPECT_EQ(key.getPublicKeyInfo(), objtest::fixture("ec-p256.spki.der"));

    ECPrivateKeyObject empty;
    // Removing the default curve from a key without a value leaves nothing to encode, so the
    // export is empty rather than a failure.
    empty.setECParams({});
    EXPECT_TRUE(empty.getPKCS8Encoded().empty());
    empty.setPKCS8Encoded(hex("0102"));
    EXPECT_TRUE(empty.getKeyValue().empty());
}
