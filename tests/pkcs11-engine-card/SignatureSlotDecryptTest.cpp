// RSA decryption by the PKCS#15 test card on its signature-PIN slot (virtual slots): the RSA key
// deciphers under the card's user PIN, which the slot's signature PIN stands for.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/Pkcs15TestCard.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11-engine/TokenSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cardemu::Pkcs15TestCard;

constexpr uint8_t kVerify = 0x20;
constexpr uint8_t kManageSecurityEnvironment = 0x22;
// The card's RSA operation: a security operation, or the raw RSA of an internal authentication.
constexpr uint8_t kPerformSecurityOperation = 0x2A;
constexpr uint8_t kInternalAuthenticate = 0x88;

class SignatureSlotDecrypt : public ::testing::Test {
protected:
    void SetUp() override {
        pcsc.addReader("Reader");
        pcsc.insertCard("Reader", card);
        ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        for (CK_SLOT_ID s : enginetest::tokenSlots(f)) {
            CK_TOKEN_INFO info{};
            ASSERT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK);
            std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
            label.erase(label.find_last_not_of(' ') + 1);
            if (label == "Corvex Test Card (Signature PIN)") slot = s;
        }
        ASSERT_NE(slot, CK_SLOT_ID(-1));
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        ASSERT_EQ(login(CKU_USER), CKR_OK);
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE type = CKK_RSA;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        CK_ULONG n = 0;
        ASSERT_EQ(f->C_FindObjectsInit(session, t, 2), CKR_OK);
        ASSERT_EQ(f->C_FindObjects(session, &key, 1, &n), CKR_OK);
        ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        ASSERT_EQ(n, 1u);
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE a{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
        ASSERT_EQ(f->C_GetAttributeValue(session, key, &a, 1), CKR_OK);
        alwaysAuthenticate = always == CK_TRUE;
    }
    void TearDown() override {
        if (f) f->C_Finalize(nullptr);
    }

    CK_RV login(CK_USER_TYPE user) {
        const std::string pin = Pkcs15TestCard::kUserPin;
        return f->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
    }
    // PKCS#1 v1.5 encryption by OpenSSL to the card's RSA key.
    Bytes encryptedToCard(const Bytes& message) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(card->rsaKey().get(), nullptr);
        size_t n = 0;
        Bytes out;
        if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, nullptr, &n, message.data(), message.size()) == 1) {
            out.resize(n);
            if (EVP_PKEY_encrypt(ctx, out.data(), &n, message.data(), message.size()) != 1) n = 0;
            out.resize(n);
        }
        EVP_PKEY_CTX_free(ctx);
        return out;
    }
    // C_DecryptInit with CKM_RSA_PKCS, the context-specific login when the key asks for it.
    void decryptInit() {
        CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
        ASSERT_EQ(f->C_DecryptInit(session, &m, key), CKR_OK);
        if (alwaysAuthenticate) {
            ASSERT_EQ(login(CKU_CONTEXT_SPECIFIC), CKR_OK);
        }
    }
    // The two calls of C_Decrypt: the first result that is not CKR_OK, or CKR_OK and the text.
    CK_RV decrypt(Bytes cipher, Bytes& plain) {
        CK_ULONG length = 0;
        if (const CK_RV rv = f->C_Decrypt(session, cipher.data(), cipher.size(), nullptr, &length); rv != CKR_OK)
            return rv;
        plain.assign(length, 0);
        const CK_RV rv = f->C_Decrypt(session, cipher.data(), cipher.size(), plain.data(), &length);
        plain.resize(rv == CKR_OK ? length : 0);
        return rv;
    }
    // The commands of an instruction that carry data, received since the index (a VERIFY without
    // data only reads the counter).
    int sentSince(std::size_t from, uint8_t ins) const {
        const auto all = card->received();
        int n = 0;
        for (std::size_t i = from; i < all.size(); ++i) n += all[i].size() > 5 && all[i][1] == ins;
        return n;
    }
    int rsaOperationsSince(std::size_t from) const {
        return sentSince(from, kPerformSecurityOperation) + sentSince(from, kInternalAuthenticate);
    }

    cardemu::FakePcsc pcsc;
    std::shared_ptr<Pkcs15TestCard> card = std::make_shared<Pkcs15TestCard>();
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = CK_SLOT_ID(-1);
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    bool alwaysAuthenticate = false;
};

TEST_F(SignatureSlotDecrypt, CardKeyDecryptsWhatOpenSslEncryptedAfterLogin) {
    const Bytes message{'o', 'n', ' ', 't', 'h', 'e', ' ', 's', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e', ' ', 's', 'l', 'o', 't'};
    const Bytes cipher = encryptedToCard(message);
    ASSERT_EQ(cipher.size(), 256u);
    const std::size_t from = card->received().size();
    decryptInit();
    const int verifications = sentSince(from, kVerify);
    Bytes plain;
    ASSERT_EQ(decrypt(cipher, plain), CKR_OK);
    EXPECT_EQ(plain, message);
    // The login state satisfies the key's condition: no PIN goes to the card again.
    EXPECT_EQ(sentSince(from, kVerify), verifications);
    EXPECT_GE(sentSince(from, kManageSecurityEnvironment), 1);
    // One decipherment: the IAS-ECC service chains the padding indicator and the cryptogram in
    // two PSO DECIPHER commands.
    EXPECT_EQ(rsaOperationsSince(from), 2);
}

// Logged out between C_DecryptInit and C_Decrypt: the key's condition is no longer met, no
// dialog may ask for the PIN, and the card is not asked.
TEST_F(SignatureSlotDecrypt, RefusedAsNotLoggedInAfterLogout) {
    decryptInit();
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    const std::size_t from = card->received().size();
    Bytes plain;
    EXPECT_EQ(decrypt(encryptedToCard({'x'}), plain), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(sentSince(from, kVerify), 0);
    EXPECT_EQ(rsaOperationsSince(from), 0);
    // The refusal ended the operation.
    EXPECT_EQ(decrypt(encryptedToCard({'x'}), plain), CKR_OPERATION_NOT_INITIALIZED);
}

}  // namespace
