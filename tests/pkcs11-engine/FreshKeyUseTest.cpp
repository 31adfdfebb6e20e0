// A key pair generated on the card serves, in the process that made it, each use its template
// asked for, as it does once the library is initialised again.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

using cardemu::FakePcsc;
using Bytes = std::vector<uint8_t>;

const std::string kReader = "Fresh key reader " + std::to_string(::getpid());
CK_BBOOL kTrue = CK_TRUE;
const Bytes kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

CK_UTF8CHAR* text(std::string& s) {
    return reinterpret_cast<CK_UTF8CHAR*>(s.data());
}

struct Session {
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE h = 0;
};

// A session logged in as the user on the first token of an engine initialised over the reader.
CK_RV openLoggedIn(const enginetest::InitializedEngine& engine, const char* pin, Session& s) {
    if (engine.f == nullptr) return CKR_GENERAL_ERROR;
    s.f = engine.f;
    const auto slots = enginetest::tokenSlots(s.f);
    if (slots.empty()) return CKR_TOKEN_NOT_PRESENT;
    s.slot = slots[0];
    if (const CK_RV rv = s.f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s.h);
        rv != CKR_OK)
        return rv;
    std::string p = pin;
    return s.f->C_Login(s.h, CKU_USER, text(p), p.size());
}

// The key use a template asks for, and the call that makes it with the private key.
struct Use {
    const char* name;
    CK_ATTRIBUTE_TYPE attribute;
    bool rsa;
    CK_MECHANISM_TYPE mechanism;
    CK_FLAGS flag;
    std::function<CK_RV(const Session&, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub)> run;
};

// The RSA public key's modulus and exponent as an OpenSSL key.
EVP_PKEY* publicKeyOf(const Session& s, CK_OBJECT_HANDLE pub) {
    uint8_t n[512], e[16];
    CK_ATTRIBUTE a[] = {{CKA_MODULUS, n, sizeof n}, {CKA_PUBLIC_EXPONENT, e, sizeof e}};
    if (s.f->C_GetAttributeValue(s.h, pub, a, 2) != CKR_OK) return nullptr;
    BIGNUM* bn = BN_bin2bn(n, static_cast<int>(a[0].ulValueLen), nullptr);
    BIGNUM* be = BN_bin2bn(e, static_cast<int>(a[1].ulValueLen), nullptr);
    EVP_PKEY* key = nullptr;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (bld && bn && be && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && ctx && EVP_PKEY_fromdata_init(ctx) == 1)
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    return key;
}

// The bytes enciphered for the RSA public key with PKCS #1 v1.5 padding.
Bytes encipherFor(EVP_PKEY* key, const Bytes& clear) {
    Bytes out(512);
    std::size_t length = out.size();
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, out.data(), &length, clear.data(), clear.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) return {};
    out.resize(length);
    return out;
}

CK_RV deriveWith(const Session& s, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE) {
    // The peer: a fresh key of the same curve.
    EVP_PKEY* peer = EVP_EC_gen("P-256");
    uint8_t point[80];
    std::size_t length = 0;
    const bool ok = peer && EVP_PKEY_get_octet_string_param(peer, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                                            &length) == 1;
    EVP_PKEY_free(peer);
    if (!ok) return CKR_HOST_MEMORY;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    CK_ULONG valueLength = 32;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &generic, sizeof generic},
                        {CKA_TOKEN, &no, sizeof no},
                        {CKA_VALUE_LEN, &valueLength, sizeof valueLength}};
    CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, static_cast<CK_ULONG>(length), point};
    CK_MECHANISM m{CKM_ECDH1_DERIVE, &params, sizeof params};
    CK_OBJECT_HANDLE derived = 0;
    return s.f->C_DeriveKey(s.h, &m, priv, t, 4, &derived);
}

CK_RV signWith(const Session& s, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE) {
    CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
    Bytes hash(32, 0x3C), signature(128);
    CK_ULONG length = signature.size();
    if (const CK_RV rv = s.f->C_SignInit(s.h, &m, priv); rv != CKR_OK) return rv;
    return s.f->C_Sign(s.h, hash.data(), hash.size(), signature.data(), &length);
}

CK_RV decryptWith(const Session& s, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub) {
    const Bytes clear(24, 0x61);
    EVP_PKEY* key = publicKeyOf(s, pub);
    const Bytes enciphered = encipherFor(key, clear);
    EVP_PKEY_free(key);
    if (enciphered.empty()) return CKR_HOST_MEMORY;
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    Bytes out(512);
    CK_ULONG length = out.size();
    if (const CK_RV rv = s.f->C_DecryptInit(s.h, &m, priv); rv != CKR_OK) return rv;
    Bytes in = enciphered;
    const CK_RV rv = s.f->C_Decrypt(s.h, in.data(), in.size(), out.data(), &length);
    if (rv == CKR_OK && Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)) != clear)
        return CKR_GENERAL_ERROR;
    return rv;
}

CK_RV unwrapWith(const Session& s, CK_OBJECT_HANDLE priv, CK_OBJECT_HANDLE pub) {
    const Bytes value(16, 0x2E);
    EVP_PKEY* key = publicKeyOf(s, pub);
    Bytes wrapped = encipherFor(key, value);
    EVP_PKEY_free(key);
    if (wrapped.empty()) return CKR_HOST_MEMORY;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE aes = CKK_AES;
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &aes, sizeof aes}, {CKA_TOKEN, &no, sizeof no}};
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    CK_OBJECT_HANDLE unwrapped = 0;
    return s.f->C_UnwrapKey(s.h, &m, priv, wrapped.data(), wrapped.size(), t, 3, &unwrapped);
}

const Use kUses[] = {
    {"derive", CKA_DERIVE, false, CKM_ECDH1_DERIVE, CKF_DERIVE, deriveWith},
    {"sign", CKA_SIGN, false, CKM_ECDSA, CKF_SIGN, signWith},
    {"decrypt", CKA_DECRYPT, true, CKM_RSA_PKCS, CKF_DECRYPT, decryptWith},
    {"unwrap", CKA_UNWRAP, true, CKM_RSA_PKCS, CKF_UNWRAP, unwrapWith},
};

// A token pair generated with the use alone asked of its private key.
CK_RV generate(const Session& s, const Use& use, CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv) {
    CK_BYTE id[] = {0x46, static_cast<CK_BYTE>(use.attribute & 0xFF)};
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    std::vector<CK_ATTRIBUTE> publicTemplate = {{CKA_TOKEN, &kTrue, sizeof kTrue}, {CKA_ID, id, sizeof id}};
    if (use.rsa) {
        publicTemplate.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
        publicTemplate.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
    } else {
        publicTemplate.push_back({CKA_EC_PARAMS, const_cast<uint8_t*>(kP256.data()), kP256.size()});
    }
    CK_ATTRIBUTE privateTemplate[] = {{CKA_TOKEN, &kTrue, sizeof kTrue},
                                      {CKA_PRIVATE, &kTrue, sizeof kTrue},
                                      {CKA_ID, id, sizeof id},
                                      {use.attribute, &kTrue, sizeof kTrue}};
    CK_MECHANISM m{use.rsa ? CKM_RSA_PKCS_KEY_PAIR_GEN : CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    return s.f->C_GenerateKeyPair(s.h, &m, publicTemplate.data(), static_cast<CK_ULONG>(publicTemplate.size()),
                                  privateTemplate, 4, &pub, &priv);
}

// The token key of the class with the identifier the use's pair was generated with.
CK_OBJECT_HANDLE findKey(const Session& s, const Use& use, CK_OBJECT_CLASS cls) {
    CK_BYTE id[] = {0x46, static_cast<CK_BYTE>(use.attribute & 0xFF)};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id, sizeof id}};
    return enginetest::firstObject(s.f, s.h, t, 2);
}

struct Family {
    const char* name;
    std::function<std::shared_ptr<cardemu::Card>()> make;
    const char* pin;
    // The card's keys agree secrets: the PKCS#15 and IAS-ECC keys refuse the mechanism, in the
    // process that made them as after a new initialisation.
    bool derives;
};

const Family kFamilies[] = {
    {"Veritra", [] { return std::make_shared<cardemu::VeritraTestCard>(); }, cardemu::VeritraTestCard::kUserPin,
     true},
    {"PKCS#15", [] { return std::make_shared<cardemu::Pkcs15TestCard>(); }, cardemu::Pkcs15TestCard::kUserPin,
     false},
    {"IAS-ECC", [] { return cardemu::makeVpcdCard("iasecc"); }, cardemu::IasEccCard::kUserPin, false},
};

}  // namespace

// Each use asked of a generated key, with the key in the process that made it and again after a
// new initialisation: the same answer, success, on every family whose card makes the pair.
TEST(FreshKeyUse, AGeneratedKeyServesItsUsesBeforeAndAfterANewInitialisation) {
    for (const Family& family : kFamilies)
        for (const Use& use : kUses) {
            SCOPED_TRACE(std::string(family.name) + " " + use.name);
            FakePcsc pcsc;
            pcsc.addReader(kReader);
            pcsc.insertCard(kReader, family.make());
            CK_RV fresh = CKR_GENERAL_ERROR;
            {
                const enginetest::InitializedEngine engine;
                Session s;
                ASSERT_EQ(openLoggedIn(engine, family.pin, s), CKR_OK);
                // A use whose mechanism the token does not offer is no use of its keys.
                CK_MECHANISM_INFO info{};
                if (s.f->C_GetMechanismInfo(s.slot, use.mechanism, &info) != CKR_OK || !(info.flags & use.flag))
                    continue;
                CK_OBJECT_HANDLE pub = 0, priv = 0;
                ASSERT_EQ(generate(s, use, pub, priv), CKR_OK);
                fresh = use.run(s, priv, pub);
            }
            const enginetest::InitializedEngine engine;
            Session s;
            ASSERT_EQ(openLoggedIn(engine, family.pin, s), CKR_OK);
            const CK_OBJECT_HANDLE priv = findKey(s, use, CKO_PRIVATE_KEY), pub = findKey(s, use, CKO_PUBLIC_KEY);
            ASSERT_NE(priv, 0u);
            ASSERT_NE(pub, 0u);
            const CK_RV again = use.run(s, priv, pub);
            if (use.attribute != CKA_DERIVE || family.derives) {
                EXPECT_EQ(again, CKR_OK) << "0x" << std::hex << again;
            }
            EXPECT_EQ(fresh, again) << "0x" << std::hex << fresh;
        }
}
