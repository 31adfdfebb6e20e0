// Key generation, wrapping, unwrapping and derivation through the exported functions: RFC 3394
// key wrap, the ENCRYPT_DATA derivations, and ECDH with the X9.63 key derivation over a NIST
// CAVP key-agreement vector (derived values as python3-cryptography's X963KDF gives them).
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "SoftToken.h"

namespace enginetest {
namespace {

using KeyManagementTest = EngineBench;

// Asks twice, as C_GetAttributeValue expects: with a null pValue it only writes the length into
// ulValueLen, and the second call fills a buffer of that size. A refusal at either step gives
// empty bytes, so a comparison with a known value then fails instead of passing unnoticed.
Bytes valueOf(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK) return {};
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    if (f->C_GetAttributeValue(s, h, &a, 1) != CKR_OK) return {};
    return v;
}

// Each vector goes through the same round: wrap and compare with the published bytes, try a short
// buffer, unwrap and read the value back, then damage the wrapped bytes. The damage has to come
// last because it changes the buffer in place.
TEST_F(KeyManagementTest, Rfc3394WrapAndUnwrap) {
    struct Case {
        const char* name;
        const char* kek;
        const char* key;
        const char* wrapped;
    };
    // The wrapped form is 8 bytes longer than the key, for the integrity block that RFC 3394 puts
    // in front: 16 bytes become 24, and 32 become 40.
    const Case cases[] = {
        {"4.1 128-bit KEK, 128-bit key", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
        {"4.3 256-bit KEK, 128-bit key", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
        {"4.6 256-bit KEK, 256-bit key", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
         "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CK_OBJECT_HANDLE kek = secretKey(CKK_AES, hex(c.kek));
        const CK_OBJECT_HANDLE key = secretKey(CKK_GENERIC_SECRET, hex(c.key));
        CK_MECHANISM m{CKM_AES_KEY_WRAP, nullptr, 0};
        Bytes wrapped;
        ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_WrapKey(session, &m, kek, key, o, l); }, wrapped),
                  CKR_OK);
        EXPECT_EQ(hex(wrapped), c.wrapped);
        // A short buffer: the needed length is not written over the caller's.
        CK_BYTE small[8];
        // The length is read as well as written by the call: here it tells of 8 bytes of room,
        // while the shortest vector needs 24.
        CK_ULONG length = sizeof small;
        EXPECT_EQ(f->C_WrapKey(session, &m, kek, key, small, &length), CKR_BUFFER_TOO_SMALL);

        const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        const CK_KEY_TYPE type = CKK_GENERIC_SECRET;
        // CKA_SENSITIVE false and CKA_EXTRACTABLE true are what let valueOf read CKA_VALUE
        // afterwards. No CKA_VALUE_LEN is given, so the key's length has to come from the
        // unwrapped data.
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_SENSITIVE, kFalse),
                                       attr(CKA_EXTRACTABLE, kTrue)};
        CK_OBJECT_HANDLE unwrapped = 0;
        ASSERT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), t.data(), t.size(), &unwrapped),
                  CKR_OK);
        EXPECT_EQ(hex(valueOf(f, session, unwrapped, CKA_VALUE)), c.key);
        // A changed byte fails the integrity check.
        wrapped[3] ^= 1;
        EXPECT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), t.data(), t.size(), &unwrapped),
                  CKR_WRAPPED_KEY_INVALID);
    }
}

// The calls here pass a null output buffer, which only asks for the length. The refusals are
// expected even so: key types, extractability, mechanism and access are to be checked before a
// length is told.
TEST_F(KeyManagementTest, WrapRules) {
    const CK_OBJECT_HANDLE aes = secretKey(CKK_AES, Bytes(16, 1));
    const CK_OBJECT_HANDLE des3 = secretKey(CKK_DES3, hex("0123456789abcdef23456789abcdef01456789abcdef0123"));
    const CK_OBJECT_HANDLE des2 = secretKey(CKK_DES2, hex("0123456789abcdef23456789abcdef01"));
    const CK_OBJECT_HANDLE locked = secretKey(CKK_AES, Bytes(16, 2), false);
    Bytes iv(8, 0);
    CK_MECHANISM des3Cbc{CKM_DES3_CBC, iv.data(), 8};
    CK_MECHANISM aesEcb{CKM_AES_ECB, nullptr, 0};
    CK_ULONG length = 0;
    EXPECT_EQ(f->C_WrapKey(session, &des3Cbc, des3, aes, nullptr, &length), CKR_OK);
    // Two DES blocks of 8 bytes hold the 16-byte AES key exactly, so the wrapped length equals the
    // key's length.
    EXPECT_EQ(length, 16u);
    // A double-length DES2 key is accepted for the DES3 mechanism, whereas the AES key on the next
    // call is refused for its type.
    EXPECT_EQ(f->C_WrapKey(session, &des3Cbc, des2, aes, nullptr, &length), CKR_OK);
    EXPECT_EQ(f->C_WrapKey(session, &des3Cbc, aes, des3, nullptr, &length), CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    // The wrapping key and mechanism fit each other here, so the refusal can only come from the
    // key to be wrapped.
    EXPECT_EQ(f->C_WrapKey(session, &aesEcb, aes, locked, nullptr, &length), CKR_KEY_UNEXTRACTABLE);
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(f->C_WrapKey(session, &sha, aes, des3, nullptr, &length), CKR_MECHANISM_INVALID);
    // The key to wrap passes the session's access check too: a private key is no longer there
    // for a public session.
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE aesType = CKK_AES;
    const Bytes kekValue(16, 5);
    // The wrapping key is made with CKA_PRIVATE false so that it stays visible once the user is
    // logged out. Otherwise the refusal below could be about the wrapping key and would prove
    // nothing of the key to wrap.
    const CK_OBJECT_HANDLE publicKek = create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, aesType),
                                               attr(CKA_VALUE, kekValue), attr(CKA_PRIVATE, kFalse),
                                               attr(CKA_WRAP, kTrue)});
    const CK_OBJECT_HANDLE privateKey = secretKey(CKK_AES, Bytes(16, 6));
    // The same call succeeds while the user is logged in, which ties the later refusal to the
    // login state alone.
    EXPECT_EQ(f->C_WrapKey(session, &aesEcb, publicKek, privateKey, nullptr, &length), CKR_OK);
    // This flag stays down for the rest of the test, so checks that need private objects belong
    // above this line.
    token->user = false;
    EXPECT_EQ(f->C_WrapKey(session, &aesEcb, publicKek, privateKey, nullptr, &length), CKR_KEY_HANDLE_INVALID);
    // The two handles have separate error codes: an unknown wrapping key gives
    // CKR_WRAPPING_KEY_HANDLE_INVALID, while an unreachable key to wrap gives
    // CKR_KEY_HANDLE_INVALID as above.
    EXPECT_EQ(f->C_WrapKey(session, &aesEcb, 999, publicKek, nullptr, &length), CKR_WRAPPING_KEY_HANDLE_INVALID);
}

// A wrapping key can carry CKA_UNWRAP_TEMPLATE, attributes that the keys it unwraps must agree
// with. One wrapped value is unwrapped with three templates, so the differing answers come from
// the templates and not from the data.
TEST_F(KeyManagementTest, UnwrapTemplateRules) {
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE aesType = CKK_AES;
    const Bytes kekValue(16, 9);
    CK_ATTRIBUTE signOnly = attr(CKA_SIGN, kTrue);
    // The value of CKA_UNWRAP_TEMPLATE is itself an array of CK_ATTRIBUTE, with its length in
    // bytes and not in entries. The one entry, signOnly, therefore has a length of sizeof
    // signOnly.
    const CK_OBJECT_HANDLE kek = create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, aesType), attr(CKA_VALUE, kekValue),
                                         attr(CKA_WRAP, kTrue), attr(CKA_UNWRAP, kTrue),
                                         attr(CKA_UNWRAP_TEMPLATE, &signOnly, sizeof signOnly)});
    const CK_OBJECT_HANDLE key = secretKey(CKK_GENERIC_SECRET, Bytes(16, 3));
    CK_MECHANISM m{CKM_AES_KEY_WRAP, nullptr, 0};
    Bytes wrapped;
    ASSERT_EQ(twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_WrapKey(session, &m, kek, key, o, l); }, wrapped),
              CKR_OK);
    const CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    // The first two templates differ in CKA_SIGN alone: true agrees with the wrapping key's entry,
    // false contradicts it. The third names the key type but leaves out the class.
    std::vector<CK_ATTRIBUTE> agrees = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, generic), attr(CKA_SIGN, kTrue)};
    std::vector<CK_ATTRIBUTE> differs = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, generic), attr(CKA_SIGN, kFalse)};
    std::vector<CK_ATTRIBUTE> noClass = {attr(CKA_KEY_TYPE, generic)};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), agrees.data(), agrees.size(), &h),
              CKR_OK);
    EXPECT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), differs.data(), differs.size(), &h),
              CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), noClass.data(), noClass.size(), &h),
              CKR_TEMPLATE_INCOMPLETE);
}

// A big number of an OpenSSL key, big-endian, in `size` bytes (0: as long as it is).
Bytes keyNumber(EVP_PKEY* key, const char* name, int size = 0) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1) return {};
    Bytes out(static_cast<std::size_t>(size > 0 ? size : BN_num_bytes(n)));
    BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
    BN_clear_free(n);
    return out;
}

// The signature (raw r || s for ECDSA) verifies over the message with the key.
bool verifies(EVP_PKEY* key, const Bytes& message, Bytes signature) {
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // Both numbers have the width of the curve's order: 64 bytes split into 32 and 32 for
        // P-256, 96 into 48 and 48 for P-384.
        const int half = static_cast<int>(signature.size() / 2);
        // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them and they
        // must not be freed separately.
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), half, nullptr),
                       BN_bin2bn(signature.data() + half, half, nullptr));
        // Starting from a null pointer makes i2d_ECDSA_SIG allocate the buffer itself, which is
        // why it is released with OPENSSL_free once copied.
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        if (length <= 0) return false;
        signature.assign(der, der + length);
        OPENSSL_free(der);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest is fixed to SHA-256, so the mechanisms under test must hash with it too, P-384
    // included. For RSA, OpenSSL's default PKCS #1 v1.5 padding matches CKM_SHA256_RSA_PKCS.
    // EVP_DigestVerify may return 0 or a negative number on failure, hence the comparison with 1.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// An unwrapped private key is whole as one created from its values: the public key that goes
// with it, and signatures that verify with the wrapped key's public key.
TEST_F(KeyManagementTest, UnwrappedPrivateKeyIsWholeAsACreatedOne) {
    const CK_OBJECT_HANDLE kek = secretKey(CKK_AES, Bytes(16, 0x2A));
    const CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY;
    // A null curve selects RSA; the encoded curve identifier in params is used for EC only.
    struct Case {
        const char* name;
        CK_KEY_TYPE type;
        const char* curve;
        Bytes params;
        CK_MECHANISM_TYPE sign;
    };
    const Case cases[] = {
        {"EC P-256", CKK_EC, "P-256", hex("06082a8648ce3d030107"), CKM_ECDSA_SHA256},
        {"EC P-384", CKK_EC, "P-384", hex("06052b81040022"), CKM_ECDSA_SHA256},
        {"RSA-2048", CKK_RSA, nullptr, {}, CKM_SHA256_RSA_PKCS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EVP_PKEY* key = c.curve ? EVP_EC_gen(c.curve) : EVP_RSA_gen(2048);
        ASSERT_NE(key, nullptr);
        unsigned char* spkiBytes = nullptr;
        // i2d_PUBKEY gives the DER SubjectPublicKeyInfo, the same form as CKA_PUBLIC_KEY_INFO, so
        // the two can be compared byte for byte.
        const int spkiLength = i2d_PUBKEY(key, &spkiBytes);
        ASSERT_GT(spkiLength, 0);
        const Bytes spki(spkiBytes, spkiBytes + spkiLength);
        OPENSSL_free(spkiBytes);
        // CK_ATTRIBUTE holds a pointer and a length and not a copy, so the bytes the template
        // points at are kept here until the object has been created.
        std::vector<Bytes> values;
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, priv), attr(CKA_KEY_TYPE, c.type), attr(CKA_SIGN, kTrue),
                                       attr(CKA_EXTRACTABLE, kTrue), attr(CKA_SENSITIVE, kFalse)};
        if (c.curve) {
            // Both entries are in place before attributes are taken from them. The scalar is
            // padded to the curve's width, 48 bytes for 384 bits and 32 for P-256.
            values = {c.params, keyNumber(key, OSSL_PKEY_PARAM_PRIV_KEY, EVP_PKEY_get_bits(key) == 384 ? 48 : 32)};
            t.push_back(attr(CKA_EC_PARAMS, values[0]));
            t.push_back(attr(CKA_VALUE, values[1]));
        } else {
            // RSA has no fixed widths here: keyNumber is called without a size, so each number
            // goes into the template without leading zeros.
            const std::pair<CK_ATTRIBUTE_TYPE, const char*> numbers[] = {
                {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},           {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
                {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},  {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
                {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},     {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
            // Room for all the numbers is reserved first, so push_back does not move the elements
            // while attributes taken from earlier ones are in use.
            values.reserve(std::size(numbers));
            for (const auto& [type, name] : numbers) {
                values.push_back(keyNumber(key, name));
                t.push_back(attr(type, values.back()));
            }
        }
        const CK_OBJECT_HANDLE created = create(t);
        // The template for an EC key holds only the curve and the scalar, so the public key must
        // have been worked out from them. This also sets the baseline for the unwrapped key below.
        ASSERT_EQ(valueOf(f, session, created, CKA_PUBLIC_KEY_INFO), spki);

        Bytes iv(16, 0);
        // An encoded private key is seldom a multiple of the 16-byte AES block, so the padding
        // variant of CBC is used. The same mechanism, with the same IV, serves to wrap and to
        // unwrap.
        CK_MECHANISM m{CKM_AES_CBC_PAD, iv.data(), iv.size()};
        Bytes wrapped;
        ASSERT_EQ(
            twoCalls([&](CK_BYTE* o, CK_ULONG* l) { return f->C_WrapKey(session, &m, kek, created, o, l); }, wrapped),
            CKR_OK);
        // No curve, scalar or RSA number is given here: they have to come out of the wrapped data.
        // CKA_SIGN is asked for because the key signs below.
        std::vector<CK_ATTRIBUTE> unwrapTemplate = {attr(CKA_CLASS, priv), attr(CKA_KEY_TYPE, c.type),
                                                    attr(CKA_SIGN, kTrue)};
        CK_OBJECT_HANDLE unwrapped = 0;
        ASSERT_EQ(f->C_UnwrapKey(session, &m, kek, wrapped.data(), wrapped.size(), unwrapTemplate.data(),
                                 unwrapTemplate.size(), &unwrapped),
                  CKR_OK);
        EXPECT_EQ(valueOf(f, session, unwrapped, CKA_PUBLIC_KEY_INFO), spki) << "not the wrapped key's public key";

        const Bytes message(100, 0x33);
        CK_MECHANISM sign{c.sign, nullptr, 0};
        Bytes signature;
        ASSERT_EQ(f->C_SignInit(session, &sign, unwrapped), CKR_OK);
        ASSERT_EQ(twoCalls(
                      [&](CK_BYTE* o, CK_ULONG* l) {
                          return f->C_Sign(session, const_cast<CK_BYTE*>(message.data()), message.size(), o, l);
                      },
                      signature),
                  CKR_OK);
        // The check uses OpenSSL's own key, not the library's public object, so a fault shared by
        // the library's signing and verifying would still show.
        EXPECT_TRUE(verifies(key, message, signature));
        EVP_PKEY_free(key);
    }
}

// The derived key is the encryption of the given data under the base key. With ECB, 32 bytes of
// data are two separate blocks, which give the 32-byte AES key compared below.
TEST_F(KeyManagementTest, EncryptDataDerivation) {
    const Bytes baseValue = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const CK_OBJECT_HANDLE base = secretKey(CKK_AES, baseValue);
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    const CK_KEY_TYPE aes = CKK_AES, des3 = CKK_DES3;
    const CK_ULONG len32 = 32, len20 = 20;
    Bytes data = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    // The mechanism points at this structure, so changing ulLen in the loop below changes what the
    // next C_DeriveKey sees without building the mechanism again.
    CK_KEY_DERIVATION_STRING_DATA param{data.data(), 32};
    CK_MECHANISM m{CKM_AES_ECB_ENCRYPT_DATA, &param, sizeof param};
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, aes), attr(CKA_VALUE_LEN, len32),
                                   attr(CKA_SENSITIVE, kFalse), attr(CKA_EXTRACTABLE, kTrue)};
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(f->C_DeriveKey(session, &m, base, t.data(), t.size(), &derived), CKR_OK);
    EXPECT_EQ(hex(valueOf(f, session, derived, CKA_VALUE)),
              "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf");

    struct Refusal {
        const char* name;
        CK_ULONG dataLength;
        std::vector<CK_ATTRIBUTE> t;
        CK_RV rv;
    };
    // Each row spoils one thing: 20 bytes of data are no multiple of the 16-byte block, 20 is no
    // AES key length (16, 24 or 32), a DES3 key has a fixed length that a template may not set,
    // and the last template lacks the class.
    const Refusal refusals[] = {
        {"20 bytes of data", 20, t, CKR_MECHANISM_PARAM_INVALID},
        {"AES of 20 bytes", 32, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, aes), attr(CKA_VALUE_LEN, len20)},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"DES3 with a length", 32, {attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, des3), attr(CKA_VALUE_LEN, len32)},
         CKR_ATTRIBUTE_READ_ONLY},
        {"no class", 32, {attr(CKA_KEY_TYPE, aes), attr(CKA_VALUE_LEN, len32)}, CKR_TEMPLATE_INCOMPLETE},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        param.ulLen = r.dataLength;
        std::vector<CK_ATTRIBUTE> rt = r.t;
        EXPECT_EQ(f->C_DeriveKey(session, &m, base, rt.data(), rt.size(), &derived), r.rv);
    }
}

// One private key and one peer point run through several key derivations, so the raw shared secret
// of the first case is the input to the hashes in the others.
TEST_F(KeyManagementTest, Ecdh1DeriveWithX963) {
    // NIST CAVP ECC CDH, P-256, count 0.
    const Bytes d = hex("7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
    // The point is uncompressed: the byte 04, then x and y of 32 bytes each, 65 bytes in all.
    Bytes peer = hex("04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
                     "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
    const Bytes p256 = hex("06082a8648ce3d030107");
    const CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY, secret = CKO_SECRET_KEY;
    const CK_KEY_TYPE ec = CKK_EC, generic = CKK_GENERIC_SECRET;
    const CK_OBJECT_HANDLE base =
        create({attr(CKA_CLASS, priv), attr(CKA_KEY_TYPE, ec), attr(CKA_EC_PARAMS, p256), attr(CKA_VALUE, d),
                attr(CKA_DERIVE, kTrue)});
    Bytes shared = hex("a1b2c3");
    struct Case {
        const char* name;
        CK_EC_KDF_TYPE kdf;
        bool withShared;
        CK_ULONG length;
        const char* value;
    };
    // The X9.63 derivation joins hash blocks and cuts the result to length. SHA-256 gives 32 bytes
    // a block, so 16 bytes are half of one and 48 are one and a half; SHA-1 gives 20, so 32 bytes
    // are 20 plus 12 of a second block. The lengths thus cover both the cutting and the block
    // counter.
    const Case cases[] = {
        {"no KDF: the shared secret", CKD_NULL, false, 32,
         "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
        {"SHA-256, 16 bytes", CKD_SHA256_KDF, false, 16, "65aa794ac84c5cee664468c1409a35e7"},
        {"SHA-256 with shared data, 48 bytes (two blocks)", CKD_SHA256_KDF, true, 48,
         "b1bdbade9a9d19d7c3f04930c7ddd50175e7e64d0e4abf27e7609a3a9254633667f7dbb93dca905bdd3525b0c7d22c69"},
        {"SHA-1, 32 bytes", CKD_SHA1_KDF, false, 32, "c93cfd15ba4148858a531b99624f93c611bf674f282b52c12383c70b3dbe273d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CK_ECDH1_DERIVE_PARAMS params{c.kdf, c.withShared ? static_cast<CK_ULONG>(shared.size()) : 0,
                                      c.withShared ? shared.data() : nullptr, static_cast<CK_ULONG>(peer.size()),
                                      peer.data()};
        CK_MECHANISM m{CKM_ECDH1_DERIVE, &params, sizeof params};
        std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, generic),
                                       attr(CKA_VALUE_LEN, c.length), attr(CKA_SENSITIVE, kFalse),
                                       attr(CKA_EXTRACTABLE, kTrue)};
        CK_OBJECT_HANDLE derived = 0;
        ASSERT_EQ(f->C_DeriveKey(session, &m, base, t.data(), t.size(), &derived), CKR_OK);
        EXPECT_EQ(hex(valueOf(f, session, derived, CKA_VALUE)), c.value);
    }
    // Without a derivation function there is nothing to mix shared data into, so it must be
    // refused instead of dropped in silence. The key and peer are those that worked above, which
    // leaves the shared data as the cause.
    CK_ECDH1_DERIVE_PARAMS nullWithShared{CKD_NULL, static_cast<CK_ULONG>(shared.size()), shared.data(),
                                          static_cast<CK_ULONG>(peer.size()), peer.data()};
    CK_MECHANISM m{CKM_ECDH1_DERIVE, &nullWithShared, sizeof nullWithShared};
    const CK_ULONG len = 16;
    std::vector<CK_ATTRIBUTE> t = {attr(CKA_CLASS, secret), attr(CKA_KEY_TYPE, generic), attr(CKA_VALUE_LEN, len)};
    CK_OBJECT_HANDLE derived = 0;
    EXPECT_EQ(f->C_DeriveKey(session, &m, base, t.data(), t.size(), &derived), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(KeyManagementTest, GenerateKeyAndPairRules) {
    // A session EC pair on the default curve: the identifiers are the SHA-1 of the public key.
    CK_MECHANISM ecGen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // Null templates with a count of zero are allowed, so the curve, the identifier and the
    // private flag checked below are the library's defaults. The curve is the one the P-384 case
    // above names.
    ASSERT_EQ(f->C_GenerateKeyPair(session, &ecGen, nullptr, 0, nullptr, 0, &pub, &priv), CKR_OK);
    EXPECT_EQ(hex(valueOf(f, session, pub, CKA_EC_PARAMS)), "06052b81040022");
    // Both halves must carry the same identifier, since that is how a caller finds one from the
    // other. Its 20 bytes are the length of a SHA-1 digest.
    const Bytes id = valueOf(f, session, pub, CKA_ID);
    EXPECT_EQ(id.size(), 20u);
    EXPECT_EQ(valueOf(f, session, priv, CKA_ID), id);
    EXPECT_EQ(valueOf(f, session, priv, CKA_PRIVATE), Bytes{1});
    EXPECT_EQ(valueOf(f, session, pub, CKA_PRIVATE), Bytes{0});
    // A given CKA_ID stays.
    const Bytes own = {1, 2, 3};
    std::vector<CK_ATTRIBUTE> withId = {attr(CKA_ID, own)};
    ASSERT_EQ(f->C_GenerateKeyPair(session, &ecGen, withId.data(), 1, withId.data(), 1, &pub, &priv), CKR_OK);
    EXPECT_EQ(valueOf(f, session, pub, CKA_ID), own);

    struct Refusal {
        const char* name;
        CK_MECHANISM_TYPE mechanism;
        std::vector<CK_ATTRIBUTE> pub;
        CK_RV rv;
    };
    const CK_KEY_TYPE rsa = CKK_RSA;
    const CK_OBJECT_CLASS wrongClass = CKO_PRIVATE_KEY;
    const Bytes unknownCurve = hex("06032b0601");
    // The template is at fault in the first three rows: key type, class and curve. The last has an
    // empty template and a mechanism that makes a single secret key, so only the mechanism can be
    // refused.
    const Refusal refusals[] = {
        {"EC pair with an RSA key type", CKM_EC_KEY_PAIR_GEN, {attr(CKA_KEY_TYPE, rsa)}, CKR_TEMPLATE_INCONSISTENT},
        {"public template of the private class", CKM_EC_KEY_PAIR_GEN, {attr(CKA_CLASS, wrongClass)},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"unknown curve", CKM_EC_KEY_PAIR_GEN, {attr(CKA_EC_PARAMS, unknownCurve)}, CKR_CURVE_NOT_SUPPORTED},
        {"no pair mechanism", CKM_AES_KEY_GEN, {}, CKR_MECHANISM_INVALID},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        CK_MECHANISM m{r.mechanism, nullptr, 0};
        std::vector<CK_ATTRIBUTE> t = r.pub;
        EXPECT_EQ(f->C_GenerateKeyPair(session, &m, t.data(), t.size(), nullptr, 0, &pub, &priv), r.rv);
    }
    // A token pair goes to the card.
    std::vector<CK_ATTRIBUTE> onCard = {attr(CKA_TOKEN, kTrue)};
    EXPECT_EQ(f->C_GenerateKeyPair(session, &ecGen, onCard.data(), 1, nullptr, 0, &pub, &priv),
              CKR_FUNCTION_NOT_SUPPORTED);
    // The count shows that the request reached the card and was not turned down earlier. Being
    // exactly one, it also shows that the session pairs and refusals above did not go there.
    EXPECT_EQ(token->cardGenerations, 1);

    // Secret keys: software session keys of the mechanism's length.
    const CK_ULONG len = 32;
    std::vector<CK_ATTRIBUTE> aesTemplate = {attr(CKA_VALUE_LEN, len), attr(CKA_SENSITIVE, kFalse),
                                             attr(CKA_EXTRACTABLE, kTrue)};
    CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(f->C_GenerateKey(session, &aesGen, aesTemplate.data(), aesTemplate.size(), &key), CKR_OK);
    EXPECT_EQ(valueOf(f, session, key, CKA_VALUE).size(), 32u);
    const CK_KEY_TYPE des3 = CKK_DES3;
    // The key type contradicts the mechanism and the length is missing as well; the contradiction
    // is the error expected.
    std::vector<CK_ATTRIBUTE> mismatch = {attr(CKA_KEY_TYPE, des3)};
    EXPECT_EQ(f->C_GenerateKey(session, &aesGen, mismatch.data(), 1, &key), CKR_TEMPLATE_INCONSISTENT);
    CK_MECHANISM sha{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(f->C_GenerateKey(session, &sha, aesTemplate.data(), aesTemplate.size(), &key), CKR_MECHANISM_INVALID);
    // Set last because the token stays read-only from here on. The key asked for next has
    // CKA_TOKEN true, so it would have to be written to the token.
    token->readOnly = true;
    std::vector<CK_ATTRIBUTE> tokenKey = {attr(CKA_TOKEN, kTrue), attr(CKA_VALUE_LEN, len)};
    EXPECT_EQ(f->C_GenerateKey(session, &aesGen, tokenKey.data(), tokenKey.size(), &key), CKR_TOKEN_WRITE_PROTECTED);
}

}  // namespace
}  // namespace enginetest
