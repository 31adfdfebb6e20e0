// Token objects and key pairs of the PKCS#15 test card through the exported functions: what one
// library run writes, the next run finds on the card.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11-engine/TokenSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::Pkcs15TestCard;

CK_BBOOL kTrue = CK_TRUE;
const Bytes kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    return {type, const_cast<void*>(value), length};
}
template <class T>
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const T& value) {
    return attr(type, &value, sizeof value);
}
// The text stays where it is: literals, or strings that outlive the template.
CK_ATTRIBUTE text(CK_ATTRIBUTE_TYPE type, const char* value) {
    return attr(type, value, std::strlen(value));
}

class CardObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pcsc.addReader("Reader");
        pcsc.insertCard("Reader", card);
        ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
        start();
    }
    void TearDown() override {
        if (f) f->C_Finalize(nullptr);
    }

    // A library run: initialised, a read-write session on the card's slot, the user logged in.
    void start() {
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        // With virtual slots the card has one slot per credential: the first is the user's.
        const std::vector<CK_SLOT_ID> slots = enginetest::tokenSlots(f);
        ASSERT_GE(slots.size(), 1u);
        slot = slots.front();
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        const std::string pin = Pkcs15TestCard::kUserPin;
        ASSERT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                             pin.size()),
                  CKR_OK);
    }
    void restart() {
        ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
        start();
    }

    std::vector<CK_OBJECT_HANDLE> find(CK_OBJECT_CLASS cls, const std::string& label) {
        CK_ATTRIBUTE t[] = {attr(CKA_CLASS, cls), text(CKA_LABEL, label.c_str())};
        EXPECT_EQ(f->C_FindObjectsInit(session, t, 2), CKR_OK);
        CK_OBJECT_HANDLE found[8];
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjects(session, found, 8, &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return {found, found + n};
    }
    Bytes value(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(f->C_GetAttributeValue(session, h, &a, 1), CKR_OK);
        Bytes out(a.ulValueLen);
        a.pValue = out.data();
        EXPECT_EQ(f->C_GetAttributeValue(session, h, &a, 1), CKR_OK);
        return out;
    }

    cardemu::FakePcsc pcsc;
    std::shared_ptr<Pkcs15TestCard> card = std::make_shared<Pkcs15TestCard>();
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

TEST_F(CardObjectsTest, DataObjectCreatedChangedAndDestroyed) {
    const CK_OBJECT_CLASS data = CKO_DATA;
    const Bytes content = {0xC0, 0xDE, 0x01, 0x02};
    CK_ATTRIBUTE t[] = {attr(CKA_CLASS, data), attr(CKA_TOKEN, kTrue), text(CKA_LABEL, "Engine data"),
                        text(CKA_APPLICATION, "Engine"), attr(CKA_VALUE, content.data(), content.size())};
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(f->C_CreateObject(session, t, 5, &h), CKR_OK);

    restart();
    auto found = find(CKO_DATA, "Engine data");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(value(found[0], CKA_VALUE), content);

    CK_ATTRIBUTE label = text(CKA_LABEL, "Engine data 2");
    ASSERT_EQ(f->C_SetAttributeValue(session, found[0], &label, 1), CKR_OK);
    restart();
    EXPECT_TRUE(find(CKO_DATA, "Engine data").empty());
    found = find(CKO_DATA, "Engine data 2");
    ASSERT_EQ(found.size(), 1u);

    ASSERT_EQ(f->C_DestroyObject(session, found[0]), CKR_OK);
    EXPECT_TRUE(find(CKO_DATA, "Engine data 2").empty());
    restart();
    EXPECT_TRUE(find(CKO_DATA, "Engine data 2").empty());
}

TEST_F(CardObjectsTest, KeyPairGeneratedOnTheCardSigns) {
    const CK_OBJECT_CLASS pub = CKO_PUBLIC_KEY, priv = CKO_PRIVATE_KEY;
    const CK_KEY_TYPE ec = CKK_EC;
    CK_ATTRIBUTE publicTemplate[] = {attr(CKA_CLASS, pub), attr(CKA_KEY_TYPE, ec), attr(CKA_TOKEN, kTrue),
                                     text(CKA_LABEL, "Engine EC"), attr(CKA_VERIFY, kTrue),
                                     attr(CKA_EC_PARAMS, kP256.data(), kP256.size())};
    CK_ATTRIBUTE privateTemplate[] = {attr(CKA_CLASS, priv), attr(CKA_KEY_TYPE, ec), attr(CKA_TOKEN, kTrue),
                                      attr(CKA_PRIVATE, kTrue), text(CKA_LABEL, "Engine EC"),
                                      attr(CKA_SIGN, kTrue)};
    CK_MECHANISM generation{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    // The IAS-ECC service generates with GENERATE ASYMMETRIC KEY PAIR (47) into a new SDO.
    const int generations = card->count(0x47);
    ASSERT_EQ(f->C_GenerateKeyPair(session, &generation, publicTemplate, 6, privateTemplate, 6, &hPublic, &hPrivate),
              CKR_OK);
    EXPECT_GT(card->count(0x47), generations);
    EXPECT_EQ(hPrivate, hPublic + 1);
    const Bytes point = value(hPublic, CKA_EC_POINT);
    ASSERT_GT(point.size(), 2u);
    CK_BBOOL local = CK_FALSE;
    CK_ATTRIBUTE a = attr(CKA_LOCAL, local);
    ASSERT_EQ(f->C_GetAttributeValue(session, hPrivate, &a, 1), CKR_OK);
    EXPECT_EQ(local, CK_TRUE);

    // The point is the one of the key the card made under the first reference no key of any
    // type uses (83: the bench's RSA pair is 81, its EC pair 82).
    const cardemu::PKey onCard = card->publicKeyAt(0x83, true);
    ASSERT_TRUE(onCard);
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(onCard.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &n);
    Bytes cardPoint(n);
    EVP_PKEY_get_octet_string_param(onCard.get(), OSSL_PKEY_PARAM_PUB_KEY, cardPoint.data(), n, &n);
    EXPECT_EQ(Bytes(point.begin() + 2, point.end()), cardPoint);  // after the DER OCTET STRING header
    EXPECT_EQ(point[0], 0x04);

    // The new card key signs; OpenSSL verifies with the card's public key.
    const std::string message = "signed by the generated key";
    CK_MECHANISM ecdsa{CKM_ECDSA_SHA256, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &ecdsa, hPrivate), CKR_OK);
    Bytes signature(132);
    CK_ULONG length = signature.size();
    ASSERT_EQ(f->C_Sign(session, reinterpret_cast<CK_BYTE*>(const_cast<char*>(message.data())), message.size(),
                        signature.data(), &length),
              CKR_OK);
    ASSERT_EQ(length, 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, onCard.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLength),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);

    // The next run finds the pair on the card.
    restart();
    EXPECT_EQ(find(CKO_PUBLIC_KEY, "Engine EC").size(), 1u);
    EXPECT_EQ(find(CKO_PRIVATE_KEY, "Engine EC").size(), 1u);
}

}  // namespace
