// Refused calls answer a code of their function's own list: an encryption with a card key whose
// log-in ended in another session, a secret key the card cannot generate, a log-in of a blocked
// security officer's PIN without a PIN given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TokenSlots.h"
#include "cardemu/FakePcsc.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace {

using cardemu::FakePcsc;

// A reader of this process alone: the machine-wide record of its card is not shared with the
// same test in another process.
const std::string kReader = "Refusal reader " + std::to_string(::getpid());

// C_Encrypt's, C_EncryptUpdate's and C_EncryptFinal's answers for a call that did not encipher.
const std::set<CK_RV> kEncryptList = {CKR_ARGUMENTS_BAD,
                                      CKR_BUFFER_TOO_SMALL,
                                      CKR_CRYPTOKI_NOT_INITIALIZED,
                                      CKR_DATA_INVALID,
                                      CKR_DATA_LEN_RANGE,
                                      CKR_DEVICE_ERROR,
                                      CKR_DEVICE_MEMORY,
                                      CKR_DEVICE_REMOVED,
                                      CKR_FUNCTION_CANCELED,
                                      CKR_FUNCTION_FAILED,
                                      CKR_GENERAL_ERROR,
                                      CKR_HOST_MEMORY,
                                      CKR_OPERATION_NOT_INITIALIZED,
                                      CKR_SESSION_CLOSED,
                                      CKR_SESSION_HANDLE_INVALID};

// The engine over one card in a reader, one slot per card.
struct OneCard {
    FakePcsc pcsc;
    bool virtualSlots = false;
    std::unique_ptr<enginetest::InitializedEngine> engine;
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;

    explicit OneCard(std::shared_ptr<cardemu::Card> card) {
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, std::move(card));
        CK_FUNCTION_LIST* list = nullptr;
        EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
        virtualSlots = corvex::pkcs11::gSettings->useVirtualSlot();
        corvex::pkcs11::gSettings->setVirtualSlot(false);
        engine = std::make_unique<enginetest::InitializedEngine>();
        f = engine->f;
        const auto slots = f ? enginetest::tokenSlots(f) : std::vector<CK_SLOT_ID>{};
        if (!slots.empty()) slot = slots[0];
    }
    ~OneCard() {
        engine.reset();
        corvex::pkcs11::gSettings->setVirtualSlot(virtualSlots);
    }
    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE type, const char* pin) {
        std::string text = pin != nullptr ? pin : "";
        return f->C_Login(h, type, pin != nullptr ? reinterpret_cast<CK_UTF8CHAR*>(text.data()) : nullptr,
                          text.size());
    }
};

CK_RV generateAes(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE& key) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG length = 16;
    std::string label = "refusal aes";
    CK_BYTE id[] = {0x5A, 0x01};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},           {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &yes, sizeof yes},           {CKA_PRIVATE, &yes, sizeof yes},
                        {CKA_SENSITIVE, &yes, sizeof yes},       {CKA_VALUE_LEN, &length, sizeof length},
                        {CKA_ENCRYPT, &yes, sizeof yes},         {CKA_DECRYPT, &yes, sizeof yes},
                        {CKA_LABEL, label.data(), label.size()}, {CKA_ID, id, sizeof id}};
    CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
    return f->C_GenerateKey(h, &mechanism, t, sizeof t / sizeof t[0], &key);
}

}  // namespace

// An encryption with the card's secret key begun under a log-in that another session then ended:
// the call answers a code of the encryption calls' list, nothing goes to the card, and the
// operation is over.
TEST(RefusalCodes, AnEncryptionEndsWithItsLoginWithACodeOfItsList) {
    struct Step {
        const char* name;
        std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE)> call;
    };
    static std::vector<CK_BYTE> clear(32, 0x42), out(64);
    const Step steps[] = {
        {"C_Encrypt",
         [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
             CK_ULONG length = out.size();
             return f->C_Encrypt(h, clear.data(), clear.size(), out.data(), &length);
         }},
        {"C_EncryptUpdate",
         [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
             CK_ULONG length = out.size();
             return f->C_EncryptUpdate(h, clear.data(), clear.size(), out.data(), &length);
         }},
        {"C_EncryptFinal",
         [](CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h) {
             CK_ULONG length = out.size();
             return f->C_EncryptFinal(h, out.data(), &length);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        OneCard bench(std::make_shared<cardemu::VeritraTestCard>());
        ASSERT_NE(bench.slot, 0u);
        const CK_SESSION_HANDLE first = bench.open(), second = bench.open();
        ASSERT_EQ(bench.login(first, CKU_USER, cardemu::VeritraTestCard::kUserPin), CKR_OK);
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(generateAes(bench.f, first, key), CKR_OK);
        std::vector<CK_BYTE> iv(16, 0x11);
        CK_MECHANISM mechanism{CKM_AES_CBC, iv.data(), iv.size()};
        // The key enciphers while the log-in lasts.
        ASSERT_EQ(bench.f->C_EncryptInit(first, &mechanism, key), CKR_OK);
        ASSERT_EQ(steps[0].call(bench.f, first), CKR_OK);

        ASSERT_EQ(bench.f->C_EncryptInit(first, &mechanism, key), CKR_OK);
        ASSERT_EQ(bench.f->C_Logout(second), CKR_OK);
        bench.pcsc.clearCounts();
        const CK_RV rv = step.call(bench.f, first);
        EXPECT_NE(rv, CKR_OK);
        EXPECT_TRUE(kEncryptList.count(rv)) << "0x" << std::hex << rv;
        EXPECT_EQ(bench.pcsc.count(FakePcsc::Transmit), 0);
        EXPECT_EQ(step.call(bench.f, first), CKR_OPERATION_NOT_INITIALIZED);
    }
}

// A secret key on a PIV card, which keeps none: the template cannot be met (or the token is
// read-only), never a failure of the library.
TEST(RefusalCodes, ASecretKeyTheCardCannotKeepIsRefusedByItsTemplate) {
    struct Case {
        const char* card;
        const char* pin;
        CK_RV rv;
    };
    const Case cases[] = {
        {"piv-kwe", cardemu::PivTestCard::kPin, CKR_TEMPLATE_INCONSISTENT},
        {"ebadge", cardemu::PivTestCard::kPin, CKR_TEMPLATE_INCONSISTENT},
        // The plain PIV card's token is read-only.
        {"piv", cardemu::PivTestCard::kPin, CKR_TOKEN_WRITE_PROTECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        OneCard bench(cardemu::makeVpcdCard(c.card));
        ASSERT_NE(bench.slot, 0u);
        const CK_SESSION_HANDLE h = bench.open();
        ASSERT_EQ(bench.login(h, CKU_USER, c.pin), CKR_OK);
        CK_OBJECT_HANDLE key = 0;
        const CK_RV rv = generateAes(bench.f, h, key);
        EXPECT_EQ(rv, c.rv) << "0x" << std::hex << rv;
    }
}

// The security officer's PIN blocked on the PKCS#15 card, whose token also flags it to be
// changed: a log-in without a PIN answers that it is blocked.
TEST(RefusalCodes, ABlockedSecurityOfficerPinAnswersLockedFirst) {
    OneCard bench(std::make_shared<cardemu::Pkcs15TestCard>());
    ASSERT_NE(bench.slot, 0u);
    const CK_SESSION_HANDLE h = bench.open();
    CK_RV rv = CKR_OK;
    for (int i = 0; i < 20 && rv != CKR_PIN_LOCKED; ++i) rv = bench.login(h, CKU_SO, "00000000");
    ASSERT_EQ(rv, CKR_PIN_LOCKED);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(bench.f->C_GetTokenInfo(bench.slot, &info), CKR_OK);
    ASSERT_NE(info.flags & CKF_SO_PIN_LOCKED, 0u);
    EXPECT_EQ(bench.login(h, CKU_SO, nullptr), CKR_PIN_LOCKED);
    // A context-specific log-in without a PIN still has nothing to verify with.
    EXPECT_EQ(bench.login(h, CKU_CONTEXT_SPECIFIC, nullptr), CKR_ARGUMENTS_BAD);
}
