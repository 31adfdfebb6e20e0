// Token signers on the file-system card: PKCS#1 v1.5, PSS and ECDSA signatures verify with
// OpenSSL; the refusals (multi-part data of a single-part mechanism, an EC answer that does not
// decode, PSS parameters the card does not run); qualified signatures need a fresh verification.
#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "TokenCryptoBench.h"
#include "pkcs11/cryptokihelpers/CipherFactories.h"
#include "pkcs11/cryptokihelpers/SignerFactories.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/tokencrypto/TokenSigner.h"

using namespace cryptotest;
using chipcore::crypto::Signer;
using corvex::pkcs11::createAsymmetricTokenSigner;

namespace {

CK_MECHANISM mech(CK_MECHANISM_TYPE type, void* parameter = nullptr, CK_ULONG length = 0) {
    return CK_MECHANISM{type, parameter, length};
}

Bytes message() {
    Bytes m(300);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7);
    return m;
}

// Init, the message in two parts, final.
Bytes multiPart(Signer& signer, const Bytes& m) {
    signer.signInit();
    signer.signUpdate(Bytes(m.begin(), m.begin() + 100));
    signer.signUpdate(Bytes(m.begin() + 100, m.end()));
    Bytes signature;
    EXPECT_TRUE(signer.signFinal(signature)) << signer.getError();
    return signature;
}

TEST(TokenSigner, HashAndSignMechanismsVerifyWithOpenssl) {
    CryptoBench b;
    struct Case {
        CK_MECHANISM_TYPE mechanism;
        const EVP_MD* md;
        bool ec;
    } cases[] = {
        {CKM_SHA1_RSA_PKCS, EVP_sha1(), false},     {CKM_SHA256_RSA_PKCS, EVP_sha256(), false},
        {CKM_SHA384_RSA_PKCS, EVP_sha384(), false}, {CKM_SHA512_RSA_PKCS, EVP_sha512(), false},
        {CKM_SHA3_256_RSA_PKCS, EVP_sha3_256(), false}, {CKM_ECDSA_SHA256, EVP_sha256(), true},
        {CKM_ECDSA_SHA384, EVP_sha384(), true},
    };
    const Bytes m = message();
    for (const auto& c : cases) {
        CK_RV rv = 0;
        CK_MECHANISM mechanism = mech(c.mechanism);
        auto signer = createAsymmetricTokenSigner(c.ec ? static_cast<corvex::pkcs11::KeyObject*>(&b.ecKey)
                                                       : static_cast<corvex::pkcs11::KeyObject*>(&b.rsaKey),
                                                  &mechanism, nullptr, b.token.get(), rv);
        ASSERT_TRUE(signer) << c.mechanism << " rv " << rv;
        const Bytes signature = multiPart(*signer, m);
        if (c.ec) {
            // r || s, each of the field size.
            ASSERT_EQ(signature.size(), 64u) << c.mechanism;
            EXPECT_TRUE(verifies(b.ec, c.md, m, derOf(signature))) << c.mechanism;
            EXPECT_EQ(b.service->last.mechanism, c.mechanism);
        } else {
            EXPECT_EQ(signature.size(), 256u);
            EXPECT_TRUE(verifies(b.rsa, c.md, m, signature)) << c.mechanism;
            // The card gets the whole DigestInfo under the raw PKCS#1 mechanism.
            EXPECT_EQ(b.service->last.mechanism, CKM_RSA_PKCS);
            EXPECT_EQ(b.service->last.data.size(),
                      static_cast<size_t>(EVP_MD_get_size(c.md)) + (c.md == EVP_sha1() ? 15u : 19u));
        }
    }
}

TEST(TokenSigner, SinglePartMechanismsSignTheDataAsGiven) {
    CryptoBench b;
    const Bytes digest(32, 0x42);
    Bytes digestInfo = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());

    CK_RV rv = 0;
    CK_MECHANISM rsaPkcs = mech(CKM_RSA_PKCS);
    auto rsa = createAsymmetricTokenSigner(&b.rsaKey, &rsaPkcs, nullptr, b.token.get(), rv);
    ASSERT_TRUE(rsa);
    const Bytes rsaSignature = rsa->sign(digestInfo.data(), digestInfo.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, b.rsa.get(), nullptr);
    EXPECT_TRUE(EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                EVP_PKEY_verify(ctx, rsaSignature.data(), rsaSignature.size(), digest.data(), digest.size()) == 1);
    EVP_PKEY_CTX_free(ctx);
    // Not always-authenticate: the algorithm stays the raw one.
    EXPECT_EQ(rsa->algorithm(), Signer::RsaPkcs1);

    CK_MECHANISM ecdsa = mech(CKM_ECDSA);
    auto ec = createAsymmetricTokenSigner(&b.ecKey, &ecdsa, nullptr, b.token.get(), rv);
    ASSERT_TRUE(ec);
    const Bytes ecSignature = ec->sign(digest.data(), digest.size());
    ASSERT_EQ(ecSignature.size(), 64u);
    ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, b.ec.get(), nullptr);
    const Bytes der = derOf(ecSignature);
    EXPECT_TRUE(EVP_PKEY_verify_init(ctx) == 1 &&
                EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1);
    EVP_PKEY_CTX_free(ctx);

    // Multi-part data of a single-part mechanism would be signed as nothing: refused.
    rsa->signUpdate(digestInfo);
    Bytes untouched{1, 2, 3};
    EXPECT_FALSE(rsa->signFinal(untouched));
    EXPECT_EQ(rsa->getError(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

TEST(TokenSigner, EcAnswerThatDoesNotDecodeFails) {
    CryptoBench b;
    b.service->derEcdsa = false;
    CK_RV rv = 0;
    CK_MECHANISM mechanism = mech(CKM_ECDSA_SHA256);
    // A card's raw r || s of the field size is taken as it is.
    auto rawAnswer = createAsymmetricTokenSigner(&b.ecKey, &mechanism, nullptr, b.token.get(), rv);
    ASSERT_TRUE(rawAnswer);
    rawAnswer->signInit();
    rawAnswer->signUpdate(message());
    Bytes taken;
    ASSERT_TRUE(rawAnswer->signFinal(taken));
    EXPECT_EQ(taken.size(), 64u);
    EXPECT_NE(taken, Bytes(64, 0));
    // An answer in neither form fails.
    b.service->truncateEcdsa = true;
    auto signer = createAsymmetricTokenSigner(&b.ecKey, &mechanism, nullptr, b.token.get(), rv);
    ASSERT_TRUE(signer);
    signer->signInit();
    signer->signUpdate(message());
    Bytes out{9};
    EXPECT_FALSE(signer->signFinal(out));
    EXPECT_EQ(signer->getError(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(out, Bytes{9});
    CK_MECHANISM raw = mech(CKM_ECDSA);
    auto oneShot = createAsymmetricTokenSigner(&b.ecKey, &raw, nullptr, b.token.get(), rv);
    EXPECT_TRUE(oneShot->sign(Bytes(32, 1)).empty());
    EXPECT_EQ(oneShot->getError(), CKR_FUNCTION_FAILED);
}

TEST(TokenSigner, PssVerifiesAndForeignParametersAreRefused) {
    CryptoBench b;
    const Bytes m = message();
    CK_RV rv = 0;
    CK_RSA_PKCS_PSS_PARAMS sha256{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_MECHANISM hashed = mech(CKM_SHA256_RSA_PKCS_PSS, &sha256, sizeof sha256);
    auto signer = createAsymmetricTokenSigner(&b.rsaKey, &hashed, nullptr, b.token.get(), rv);
    ASSERT_TRUE(signer);
    EXPECT_TRUE(verifies(b.rsa, EVP_sha256(), m, multiPart(*signer, m), RSA_PKCS1_PSS_PADDING));

    CK_RSA_PKCS_PSS_PARAMS sha384{CKM_SHA384, CKG_MGF1_SHA384, 48};
    CK_MECHANISM single = mech(CKM_RSA_PKCS_PSS, &sha384, sizeof sha384);
    auto pss = createAsymmetricTokenSigner(&b.rsaKey, &single, nullptr, b.token.get(), rv);
    ASSERT_TRUE(pss);
    Bytes digest(48);
    EVP_Digest(m.data(), m.size(), digest.data(), nullptr, EVP_sha384(), nullptr);
    EXPECT_TRUE(verifies(b.rsa, EVP_sha384(), m, pss->sign(digest.data(), digest.size()), RSA_PKCS1_PSS_PADDING));
    EXPECT_EQ(b.service->last.mechanism, CKM_SHA384_RSA_PKCS_PSS);

    struct Bad {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        CK_RSA_PKCS_PSS_PARAMS params;
    } bad[] = {
        {"salt the card does not use", CKM_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 20}},
        {"MGF1 of another hash", CKM_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA1, 32}},
        {"hash of another mechanism", CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA384, CKG_MGF1_SHA384, 48}},
        {"not a SHA hash", CKM_RSA_PKCS_PSS, {CKM_MD5, CKG_MGF1_SHA1, 16}},
    };
    for (auto& c : bad) {
        CK_MECHANISM mechanism = mech(c.mechanism, &c.params, sizeof c.params);
        EXPECT_FALSE(createAsymmetricTokenSigner(&b.rsaKey, &mechanism, nullptr, b.token.get(), rv)) << c.name;
        EXPECT_EQ(rv, CKR_MECHANISM_PARAM_INVALID) << c.name;
    }
    CK_MECHANISM missing = mech(CKM_RSA_PKCS_PSS);
    EXPECT_FALSE(createAsymmetricTokenSigner(&b.rsaKey, &missing, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_ARGUMENTS_BAD);
    CK_MECHANISM ecOnRsa = mech(CKM_ECDSA);
    EXPECT_FALSE(createAsymmetricTokenSigner(&b.rsaKey, &ecOnRsa, nullptr, b.token.get(), rv));
    EXPECT_EQ(rv, CKR_KEY_TYPE_INCONSISTENT);
}

TEST(TokenSigner, SignatureSizeRoundsBitsUp) {
    struct Case {
        Bytes modulus;
        uint32_t bits;
        size_t size;
    } cases[] = {{Bytes(256, 0xC1), 0, 256}, {Bytes{}, 2047, 256}, {Bytes{}, 2048, 256}, {Bytes{}, 1025, 129}};
    for (const auto& c : cases) {
        corvex::pkcs11::RSAPrivateKeyObject key;
        if (!c.modulus.empty()) key.setModulus(c.modulus);
        key.setModulusBits(c.bits);
        corvex::pkcs11::TokenSigner signer(&key, Signer::RsaPkcs1Sha256, nullptr, nullptr);
        EXPECT_EQ(signer.signatureSize(), c.size) << c.bits;
    }
}

// r || s of the order's length for every curve, told again from what the first key of a curve
// gave; parameters naming no curve give no size.
TEST(TokenSigner, EcSignatureSizeIsTwiceTheOrder) {
    const std::pair<const char*, size_t> cases[] = {{"1.2.840.10045.3.1.7", 64},   {"1.3.132.0.34", 96},
                                                    {"1.3.132.0.35", 132},         {"1.3.36.3.3.2.8.1.1.9", 80},
                                                    {"1.3.36.3.3.2.8.1.1.1", 40},  {"1.2.840.10045.3.1.7", 64},
                                                    {"1.2.3.4", 0}};
    for (const auto& [oid, size] : cases) {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        ASSERT_NE(object, nullptr) << oid;
        unsigned char* der = nullptr;
        const int length = i2d_ASN1_OBJECT(object, &der);
        ASN1_OBJECT_free(object);
        ASSERT_GT(length, 0) << oid;
        const Bytes params(der, der + length);
        OPENSSL_free(der);
        corvex::pkcs11::ECPrivateKeyObject key;
        key.setECParams(params);
        corvex::pkcs11::TokenSigner signer(&key, Signer::EcdsaSha256, nullptr, nullptr);
        EXPECT_EQ(signer.signatureSize(), size) << oid;
    }
}

// The key asks for a verification at every use: the login before it serves one signature, the
// PIN the token holds is never presented again for it, also with virtual slots on a card whose
// mode would let the login state stand for the verification.
TEST(TokenSigner, QualifiedSignatureNeedsAFreshVerification) {
    CryptoBench b(0x01);
    b.service->caps.flags[chipcore::card::CardCapabilities::paddingPerformedOnCardForQualifiedRSASignature] = true;
    b.service->caps.capabilityLevel = 3;
    b.rsaKey.addAttribute(CKA_ALWAYS_AUTHENTICATE, true);
    b.rsaKey.setAc({{chipcore::datamodel::KeyOperation::NonRepudiation,
                     chipcore::datamodel::AccessCondition(0x01, 0x01, 0x00)}});
    ASSERT_EQ(b.token->authenticate(CKU_USER, secret("1234")), CKR_OK);
    b.bench.settings(aidRecognition() + property("EnableVirtualSlot", "true"));
    ASSERT_TRUE(corvex::pkcs11::gSettings->useVirtualSlot());
    const Bytes m = message();
    CK_RV rv = 0;
    CK_MECHANISM mechanism = mech(CKM_SHA256_RSA_PKCS);
    // The user's log-in is no verification for this key: without the operation's own
    // context-specific log-in nothing goes to the card, and no dialog asks for a PIN.
    auto unauthorised = createAsymmetricTokenSigner(&b.rsaKey, &mechanism, nullptr, b.token.get(), rv);
    unauthorised->signInit();
    unauthorised->signUpdate(m);
    Bytes none;
    const int verifiesBefore = b.bench.card->count(0x20);
    EXPECT_FALSE(unauthorised->signFinal(none));
    EXPECT_NE(unauthorised->getError(), CKR_OK);
    EXPECT_EQ(b.service->digitalSignatures, 0);
    EXPECT_EQ(b.bench.card->count(0x20), verifiesBefore);

    // The operation's context-specific log-in (the slot's PIN stands for the key's credential).
    corvex::pkcs11::Session session(0, true, nullptr, nullptr);
    ASSERT_EQ(b.token->reAuthenticate(session, secret("1234")), CKR_OK);
    auto first = createAsymmetricTokenSigner(&b.rsaKey, &mechanism, &session, b.token.get(), rv);
    const Bytes signature = multiPart(*first, m);
    const int verifies0 = b.bench.card->count(0x20);
    EXPECT_TRUE(verifies(b.rsa, EVP_sha256(), m, signature));
    EXPECT_EQ(b.service->digitalSignatures, 1);
    // The card pads: it gets the bare digest under the hash-and-sign mechanism.
    EXPECT_EQ(b.service->last.mechanism, CKM_SHA256_RSA_PKCS);
    EXPECT_EQ(b.service->last.data.size(), 32u);

    // Its log-in served that signature alone.
    auto second = createAsymmetricTokenSigner(&b.rsaKey, &mechanism, &session, b.token.get(), rv);
    second->signInit();
    second->signUpdate(m);
    Bytes out;
    EXPECT_FALSE(second->signFinal(out));
    // No dialog here: refused, where the login state and the held PIN used to let it through.
    EXPECT_NE(second->getError(), CKR_OK);
    EXPECT_EQ(b.service->digitalSignatures, 1);
    EXPECT_EQ(b.bench.card->count(0x20), verifies0);
}

}  // namespace

namespace {

// A card that hashes qualified RSA signatures gets the whole message, but only for a key bound
// to exactly this mechanism and unless the setting turns it off.
TEST(TokenSigner, OnCardHashOnlyForAKeyOfOneMechanism) {
    CryptoBench b;
    b.service->caps.flags[chipcore::card::CardCapabilities::qualifiedRSASignatureOnCardHash] = true;
    const Bytes m = message();
    struct Case {
        const char* name;
        std::vector<CK_MECHANISM_TYPE> allowed;
        bool disabled;
        size_t sent;
    } cases[] = {
        {"one mechanism", {CKM_SHA256_RSA_PKCS}, false, m.size()},
        {"two mechanisms", {CKM_SHA256_RSA_PKCS, CKM_SHA1_RSA_PKCS}, false, 51},
        {"another mechanism", {CKM_SHA384_RSA_PKCS}, false, 51},
        {"turned off", {CKM_SHA256_RSA_PKCS}, true, 51},
    };
    for (const auto& c : cases) {
        b.bench.settings(aidRecognition() + property("DisableSignatureOnCardHash", c.disabled ? "true" : "false"));
        b.rsaKey.addAttribute(CKA_ALLOWED_MECHANISMS, c.allowed.data(),
                              static_cast<CK_ULONG>(c.allowed.size() * sizeof(CK_MECHANISM_TYPE)));
        CK_RV rv = 0;
        CK_MECHANISM mechanism = mech(CKM_SHA256_RSA_PKCS);
        auto signer = createAsymmetricTokenSigner(&b.rsaKey, &mechanism, nullptr, b.token.get(), rv);
        signer->signInit();
        signer->signUpdate(Bytes(m.begin(), m.begin() + 10));
        signer->signUpdate(Bytes(m.begin() + 10, m.end()));
        Bytes out;
        signer->signFinal(out);
        EXPECT_EQ(b.service->last.data.size(), c.sent) << c.name;
    }
}

}  // namespace
