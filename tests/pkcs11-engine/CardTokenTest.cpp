// The engine over the card token of the emulated PKCS#15 card: token and mechanism information,
// log-in and PIN administration, card-key signatures verified with OpenSSL, and the commands
// that listings and polls cost, through the exported functions.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "cardemu/FileSystemCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/token/TokenInternal.h"
#include "tests/iso7816/HexBytes.h"
#include "TokenSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CardToken : public ::testing::Test {
protected:
    void SetUp() override {
        pcsc = std::make_unique<cardemu::FakePcsc>();
        pcsc->addReader(reader);
        card = std::make_shared<cardemu::Pkcs15TestCard>();
        pcsc->insertCard(reader, card);
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
        initialize();
    }
    // C_Initialize and the slots once the card's tokens are there.
    void initialize() {
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        slots = enginetest::tokenSlots(f);
        ASSERT_GE(slots.size(), 1u);
    }
    void TearDown() override {
        if (f) f->C_Finalize(nullptr);
        pcsc.reset();
    }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot, bool rw = true) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0), nullptr, nullptr, &h),
                  CKR_OK);
        return h;
    }
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE user, const std::string& pin) {
        return f->C_Login(h, user, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
    }
    int verifies() const {
        int n = 0;
        for (const auto& apdu : card->received())
            if (apdu.size() > 4 && apdu[1] == 0x20) ++n;
        return n;
    }
    // The private key of a key type among the objects the session sees.
    CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE h, CK_KEY_TYPE type) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
        return enginetest::firstObject(f, h, t, 2);
    }
    // The slot whose private key, after the user's log-in, has that key type.
    CK_SLOT_ID slotOf(CK_KEY_TYPE type) {
        for (CK_SLOT_ID s : slots) {
            CK_SESSION_HANDLE h = open(s);
            const bool in = login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin) == CKR_OK;
            const bool holds = in && privateKey(h, type) != 0;
            if (in) f->C_Logout(h);
            f->C_CloseSession(h);
            if (holds) return s;
        }
        return 0;
    }
    static bool verifiedByOpenSsl(const cardemu::PKey& key, const EVP_MD* md, const Bytes& data, const Bytes& sig) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    }
    // RSA-PSS with SHA-256, MGF1 over SHA-256 and a 32-byte salt.
    static bool pssVerifiedByOpenSsl(const cardemu::PKey& key, const Bytes& data, const Bytes& sig) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = nullptr;
        bool ok = EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    }

    // Tests that use the reader's record in the machine-wide cache name a reader of their own.
    std::string reader = "Reader";
    std::unique_ptr<cardemu::FakePcsc> pcsc;
    std::shared_ptr<cardemu::Pkcs15TestCard> card;
    CK_FUNCTION_LIST* f = nullptr;
    std::vector<CK_SLOT_ID> slots;
};

TEST_F(CardToken, TokenAndMechanismInformationComeFromTheCard) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    const std::string label(reinterpret_cast<char*>(info.label), sizeof info.label);
    EXPECT_EQ(label.rfind("Corvex Test Card", 0), 0u) << label;
    EXPECT_EQ(label.back(), ' ');
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_EQ(info.ulSessionCount, 0u);
    const CK_SESSION_HANDLE h = open(slots[0]);
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 1u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);
    f->C_CloseSession(h);

    CK_ULONG count = 0;
    ASSERT_EQ(f->C_GetMechanismList(slots[0], nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> types(count);
    ASSERT_EQ(f->C_GetMechanismList(slots[0], types.data(), &count), CKR_OK);
    for (CK_MECHANISM_TYPE t : types) {
        CK_MECHANISM_INFO m{};
        EXPECT_EQ(f->C_GetMechanismInfo(slots[0], t, &m), CKR_OK) << t;
    }
    CK_MECHANISM_INFO m{};
    ASSERT_EQ(f->C_GetMechanismInfo(slots[0], CKM_ECDSA, &m), CKR_OK);
    EXPECT_TRUE(m.flags & CKF_SIGN);
    EXPECT_EQ(f->C_GetMechanismInfo(slots[0], 0x7FFFFFF0UL, &m), CKR_MECHANISM_INVALID);
    EXPECT_EQ(f->C_GetMechanismInfo(31, CKM_ECDSA, &m), CKR_SLOT_ID_INVALID);
}

TEST_F(CardToken, LoginVerifiesWithTheCard) {
    const CK_SESSION_HANDLE h = open(slots[0]);
    struct Row {
        const char* name;
        CK_USER_TYPE user;
        std::string pin;
        CK_RV expected;
    } rows[] = {
        {"unknown user type", 3, cardemu::Pkcs15TestCard::kUserPin, CKR_USER_TYPE_INVALID},
        {"no PIN, no dialog", CKU_USER, "", CKR_ARGUMENTS_BAD},
        {"wrong PIN", CKU_USER, "999999", CKR_PIN_INCORRECT},
        {"wrong PIN again", CKU_USER, "999999", CKR_PIN_INCORRECT},
        {"right PIN", CKU_USER, cardemu::Pkcs15TestCard::kUserPin, CKR_OK},
        {"again", CKU_USER, cardemu::Pkcs15TestCard::kUserPin, CKR_USER_ALREADY_LOGGED_IN},
        {"SO while the user is in", CKU_SO, cardemu::Pkcs15TestCard::kSoPin, CKR_USER_ANOTHER_ALREADY_LOGGED_IN},
    };
    for (const Row& r : rows) {
        const int before = verifies();
        EXPECT_EQ(login(h, r.user, r.pin), r.expected) << r.name;
        // Only a PIN that was given reaches the card; nothing else logs the user in.
        if (r.expected == CKR_USER_TYPE_INVALID || r.expected == CKR_ARGUMENTS_BAD) {
            CK_SESSION_INFO s{};
            ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
            EXPECT_EQ(s.state, CKS_RW_PUBLIC_SESSION) << r.name;
        }
        if (r.expected == CKR_PIN_INCORRECT) {
            EXPECT_GT(verifies(), before) << r.name;
        }
        if (std::string(r.name) == "wrong PIN again") {
            CK_TOKEN_INFO info{};
            ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
            EXPECT_TRUE(info.flags & CKF_USER_PIN_FINAL_TRY);
        }
    }
    CK_SESSION_INFO s{};
    ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
    EXPECT_EQ(s.state, CKS_RW_USER_FUNCTIONS);
    // The right PIN restored the counter that two wrong ones brought to the last try.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_EQ(f->C_Logout(h), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(CardToken, SecurityOfficerLoginVerifiesTheSoPinEvenWhenItMustBeChanged) {
    const CK_SESSION_HANDLE ro = open(slots[0], false);
    EXPECT_EQ(login(ro, CKU_SO, cardemu::Pkcs15TestCard::kSoPin), CKR_SESSION_READ_ONLY_EXISTS);
    f->C_CloseSession(ro);
    const CK_SESSION_HANDLE h = open(slots[0]);
    // The test card's SO PIN has never been changed: it must be, and a wrong one still fails.
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_SO_PIN_TO_BE_CHANGED);
    const int before = verifies();
    EXPECT_EQ(login(h, CKU_SO, "00000000"), CKR_PIN_INCORRECT);
    EXPECT_GT(verifies(), before);
    CK_SESSION_INFO s{};
    ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
    EXPECT_EQ(s.state, CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(login(h, CKU_SO, cardemu::Pkcs15TestCard::kSoPin), CKR_OK);
    ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
    EXPECT_EQ(s.state, CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    // The forced change: the SO changes the PIN and stays logged in with the new one.
    CK_UTF8CHAR oldPin[] = "87654321";
    CK_UTF8CHAR newPin[] = "11223344";
    ASSERT_EQ(f->C_SetPIN(h, oldPin, 8, newPin, 8), CKR_OK);
    ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
    EXPECT_EQ(s.state, CKS_RW_SO_FUNCTIONS);
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_SO_PIN_TO_BE_CHANGED);
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_EQ(login(h, CKU_SO, "87654321"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(h, CKU_SO, "11223344"), CKR_OK);
}

TEST_F(CardToken, PinAdministrationChecksTheSessionAndKeepsTheLogin) {
    const CK_SESSION_HANDLE ro = open(slots[0], false);
    CK_UTF8CHAR oldPin[] = "123456";
    CK_UTF8CHAR newPin[] = "654321";
    EXPECT_EQ(f->C_SetPIN(ro, oldPin, 6, newPin, 6), CKR_SESSION_READ_ONLY);
    f->C_CloseSession(ro);
    const CK_SESSION_HANDLE h = open(slots[0]);
    EXPECT_EQ(f->C_InitPIN(h, newPin, 6), CKR_USER_NOT_LOGGED_IN);
    // No PIN and no usable dialog host: nothing changes and no success is reported.
    EXPECT_NE(f->C_SetPIN(h, nullptr, 0, nullptr, 0), CKR_OK);

    // A PIN whose length is no length (CK_UNAVAILABLE_INFORMATION) is refused as such, never
    // taken for a PIN not given (whose branch opens the dialog).
    constexpr CK_ULONG kNoLength = CK_UNAVAILABLE_INFORMATION;
    EXPECT_EQ(f->C_Login(h, CKU_USER, oldPin, kNoLength), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(login(h, CKU_USER, "123456"), CKR_OK);
    EXPECT_EQ(f->C_SetPIN(h, oldPin, 6, newPin, kNoLength), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetPIN(h, oldPin, kNoLength, newPin, 6), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_SetPIN(h, oldPin, kNoLength, newPin, kNoLength), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f->C_SetPIN(h, oldPin, 6, newPin, 6), CKR_OK);
    CK_SESSION_INFO s{};
    ASSERT_EQ(f->C_GetSessionInfo(h, &s), CKR_OK);
    EXPECT_EQ(s.state, CKS_RW_USER_FUNCTIONS);
    ASSERT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_EQ(login(h, CKU_USER, "123456"), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(h, CKU_USER, "654321"), CKR_OK);
    EXPECT_EQ(f->C_SetPIN(h, newPin, 6, oldPin, 6), CKR_OK);
}

TEST_F(CardToken, CardKeysSignAndOpenSslVerifies) {
    const Bytes data{'h', 'e', 'l', 'l', 'o'};
    Bytes digest(32);
    SHA256(data.data(), data.size(), digest.data());
    CK_RSA_PKCS_PSS_PARAMS pss{CKM_SHA256, CKG_MGF1_SHA256, 32};
    struct Row {
        const char* name;
        CK_KEY_TYPE type;
        CK_MECHANISM_TYPE mechanism;
        bool pss;
        const Bytes& input;  // what C_Sign gets: the data, or its digest for CKM_RSA_PKCS_PSS
    } rows[] = {{"ECDSA P-256 SHA-256", CKK_EC, CKM_ECDSA_SHA256, false, data},
                {"RSA PKCS#1 SHA-256", CKK_RSA, CKM_SHA256_RSA_PKCS, false, data},
                {"RSA-PSS SHA-256", CKK_RSA, CKM_SHA256_RSA_PKCS_PSS, true, data},
                {"RSA-PSS over a SHA-256 digest", CKK_RSA, CKM_RSA_PKCS_PSS, true, digest}};
    for (const Row& r : rows) {
        const CK_SLOT_ID slot = slotOf(r.type);
        ASSERT_NE(slot, 0u) << r.name;
        const CK_SESSION_HANDLE h = open(slot);
        ASSERT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_OK) << r.name;
        const CK_OBJECT_HANDLE key = privateKey(h, r.type);
        CK_BBOOL always = CK_FALSE;
        CK_ATTRIBUTE a{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
        ASSERT_EQ(f->C_GetAttributeValue(h, key, &a, 1), CKR_OK);
        CK_MECHANISM m{r.mechanism, r.pss ? &pss : nullptr, r.pss ? sizeof pss : 0};
        ASSERT_EQ(f->C_SignInit(h, &m, key), CKR_OK) << r.name;
        if (always) {
            ASSERT_EQ(login(h, CKU_CONTEXT_SPECIFIC, cardemu::Pkcs15TestCard::kUserPin), CKR_OK) << r.name;
        }
        auto* in = const_cast<uint8_t*>(r.input.data());
        CK_ULONG length = 0;
        ASSERT_EQ(f->C_Sign(h, in, r.input.size(), nullptr, &length), CKR_OK) << r.name;
        Bytes sig(length);
        ASSERT_EQ(f->C_Sign(h, in, r.input.size(), sig.data(), &length), CKR_OK) << r.name;
        sig.resize(length);
        const bool ec = r.type == CKK_EC;
        if (ec) {
            EXPECT_EQ(sig.size(), 64u) << r.name;
        }
        if (r.pss) {
            EXPECT_TRUE(pssVerifiedByOpenSsl(card->rsaKey(), data, sig)) << r.name;
        } else {
            EXPECT_TRUE(verifiedByOpenSsl(ec ? card->ecKey() : card->rsaKey(), EVP_sha256(), data,
                                          ec ? cardemu::derEcdsa(sig) : sig))
                << r.name;
        }
        f->C_CloseSession(h);
    }
}

// One slot per card: the RSA key, whose deciphering asks for the user PIN and whose signature for
// the card's signature PIN, is then on the slot the user PIN logs in to.
class CardTokenOneSlot : public CardToken {
protected:
    void SetUp() override {
        CK_FUNCTION_LIST* list = nullptr;
        ASSERT_EQ(C_GetFunctionList(&list), CKR_OK);
        ASSERT_TRUE(corvex::pkcs11::gSettings);
        virtualSlots = corvex::pkcs11::gSettings->useVirtualSlot();
        corvex::pkcs11::gSettings->setVirtualSlot(false);
        CardToken::SetUp();
    }
    void TearDown() override {
        CardToken::TearDown();
        corvex::pkcs11::gSettings->setVirtualSlot(virtualSlots);
    }
    bool virtualSlots = false;
};

TEST_F(CardTokenOneSlot, CardKeyDecryptsWhatOpenSslEncrypted) {
    ASSERT_EQ(slots.size(), 1u);
    const CK_SLOT_ID slot = slotOf(CKK_RSA);
    ASSERT_NE(slot, 0u);
    const Bytes secret{'c', 'o', 'r', 'v', 'e', 'x'};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(card->rsaKey().get(), nullptr);
    size_t n = 0;
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, nullptr, &n, secret.data(), secret.size()), 1);
    Bytes cipher(n);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &n, secret.data(), secret.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    const CK_SESSION_HANDLE h = open(slot);
    ASSERT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(h, CKK_RSA);
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE a{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    ASSERT_EQ(f->C_GetAttributeValue(h, key, &a, 1), CKR_OK);
    if (always) {
        ASSERT_EQ(login(h, CKU_CONTEXT_SPECIFIC, cardemu::Pkcs15TestCard::kUserPin), CKR_OK);
    }
    CK_ULONG length = 0;
    ASSERT_EQ(f->C_Decrypt(h, cipher.data(), cipher.size(), nullptr, &length), CKR_OK);
    Bytes plain(length);
    ASSERT_EQ(f->C_Decrypt(h, cipher.data(), cipher.size(), plain.data(), &length), CKR_OK);
    plain.resize(length);
    EXPECT_EQ(plain, secret);
}

// What a listing, a polling loop and a second process cost on the card, through the exported
// functions and the machine-wide cache.
class ApduBudget : public CardToken {
protected:
    // A reader of each test's own: the tests run at once in processes of their own and would
    // share its record.
    ApduBudget() { reader = std::string("Budget ") + ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    std::vector<Bytes> since(std::size_t from) const {
        const auto all = card->received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    static std::string dump(const std::vector<Bytes>& apdus) {
        std::string text;
        for (const Bytes& a : apdus) text += hexbytes::hex(a.data(), std::min<std::size_t>(a.size(), 24)) + "\n";
        return text;
    }
    // Token information, every object and a few attributes of each, on every token.
    void listing() {
        objectCount = 0;
        for (CK_SLOT_ID s : slots) {
            CK_TOKEN_INFO info{};
            ASSERT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK);
            CK_SESSION_HANDLE h = 0;
            ASSERT_EQ(f->C_OpenSession(s, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
            ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
            CK_OBJECT_HANDLE objects[64];
            CK_ULONG n = 0;
            ASSERT_EQ(f->C_FindObjects(h, objects, 64, &n), CKR_OK);
            ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
            for (CK_ULONG i = 0; i < n; ++i) {
                CK_ATTRIBUTE a[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
                f->C_GetAttributeValue(h, objects[i], a, 3);
            }
            objectCount += n;
            f->C_CloseSession(h);
        }
    }

    // A VERIFY that carries a PIN.
    static bool isPinVerify(const Bytes& a) { return a.size() > 5 && a[1] == 0x20 && a[4] != 0; }
    // A command that carries a PIN, an old and a new PIN, or a new PIN.
    static bool carriesPin(const Bytes& a) {
        return isPinVerify(a) || (a.size() > 5 && (a[1] == 0x24 || a[1] == 0x2C) && a[4] != 0);
    }
    static Bytes selectOfTheApplication() {
        Bytes select = {0x00, 0xA4, 0x04, 0x0C, static_cast<uint8_t>(cardemu::Pkcs15TestCard::kApplicationAid.size())};
        select.insert(select.end(), cardemu::Pkcs15TestCard::kApplicationAid.begin(),
                      cardemu::Pkcs15TestCard::kApplicationAid.end());
        return select;
    }
    // Every PIN the card received came right after a SELECT of the token's application (with
    // statusReads: or after it and PIN status reads, for a counter the selection claim did not know).
    void everyPinFollowsTheSelectionOfTheApplication(bool statusReads = false) const {
        const auto all = card->received();
        const Bytes select = selectOfTheApplication();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!carriesPin(all[i]) || foreign.count(i)) continue;
            std::size_t before = i;
            while (statusReads && before > 0 && all[before - 1].size() == 5 && all[before - 1][1] == 0x20 &&
                   all[before - 1][4] == 0)
                --before;
            ASSERT_GT(before, 0u);
            EXPECT_EQ(all[before - 1], select) << "before the PIN of command " << i;
        }
    }

    // Commands a test sent to the card itself, as another program would.
    std::set<std::size_t> foreign;

    // What the warm listing costs today under the IAS-ECC service of the card's row: once for
    // the card the identity proof (EF D003: SELECT from where the card was left, SELECT of the
    // MF, SELECT and READ BINARY) and the marker of its last update (SELECT and READ BINARY of
    // the application's info file), each token's extended-length probe of the applet, and the
    // PIN counters and PIN SDO states of each token information. Catches any growth.
    static constexpr std::size_t kWarmListing = 17;
    // The cold listing: the card's files and the probes of what it lacks, each once.
    static constexpr std::size_t kColdListing = 41;
    std::size_t objectCount = 0;
};

// How many of the commands have this instruction byte.
int count(const std::vector<Bytes>& apdus, uint8_t ins) {
    int n = 0;
    for (const Bytes& a : apdus) n += a.size() > 1 && a[1] == ins;
    return n;
}

TEST_F(ApduBudget, SecondProcessListsFromTheSharedCacheOnlyForTheSameCard) {
    // The first process: the tokens were made (the card read) by the slot list of the set-up.
    const std::vector<Bytes> cold = since(0);
    listing();
    const std::size_t objects = objectCount;
    ASSERT_GT(objects, 0u);
    // Another process keeps the reader's record while this one ends and starts again.
    chipcore::cache::SharedMemoryCache other({reader}, 0xFFFFFFFF);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    std::size_t at = card->received().size();
    initialize();
    listing();
    const std::vector<Bytes> warm = since(at);
    EXPECT_EQ(objectCount, objects);
    // Only the serial number file D003 and the application's info file 5032 are read, once for
    // both tokens, to compare the card's serial number and marker of its last update with the
    // ones the cached files were recorded for; EF.DIR comes from the cache, and the files the
    // card does not have are not asked for again.
    EXPECT_EQ(count(warm, 0xB0), 2) << dump(warm);
    const auto otherFile = [](const Bytes& a) {
        return a.size() > 6 && a[1] == 0xA4 && a[2] == 0x02 && !(a[5] == 0xD0 && a[6] == 0x03) &&
               !(a[5] == 0x50 && a[6] == 0x32);
    };
    EXPECT_EQ(std::count_if(warm.begin(), warm.end(), otherFile), 0) << dump(warm);
    EXPECT_LE(warm.size(), kWarmListing) << dump(warm);
    // The applet version object the card does not have is not asked for again.
    EXPECT_EQ(std::count_if(warm.begin(), warm.end(), [](const Bytes& a) { return a[0] == 0x00 && a[1] == 0xCA; }), 0)
        << dump(warm);

    // The record now names another card with the same ATR: nothing cached is used.
    Bytes identity;
    ASSERT_EQ(other.get(reader, corvex::pkcs11::kCardIdentityKey, identity), 0u);
    identity.back() ^= 0x01;
    ASSERT_EQ(other.update(reader, corvex::pkcs11::kCardIdentityKey, identity), 0u);
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    at = card->received().size();
    initialize();
    listing();
    const std::vector<Bytes> afresh = since(at);
    EXPECT_EQ(objectCount, objects);
    EXPECT_GE(count(afresh, 0xB0), count(cold, 0xB0)) << dump(afresh);
}

// The cold listing of both tokens: what the card lacks is asked for once. The applet version's
// "not found" is the answer of the application the creation left the card at (the claim it ends
// with holds though it emptied the reader's cache): no SELECT of the applet and no second GET
// DATA, and the PIN counters follow without a SELECT. A card that has the version object gives it.
TEST_F(ApduBudget, ColdListingAsksForWhatTheCardLacksOnce) {
    auto getData = [](const std::vector<Bytes>& apdus) {
        return std::count_if(apdus.begin(), apdus.end(),
                             [](const Bytes& a) { return a.size() > 3 && a[0] == 0x00 && a[1] == 0xCA; });
    };
    listing();
    const std::vector<Bytes> cold = since(0);
    EXPECT_LE(cold.size(), kColdListing) << dump(cold);
    EXPECT_EQ(getData(cold), 1) << dump(cold);
    const auto version =
        std::find_if(cold.begin(), cold.end(), [](const Bytes& a) { return a[0] == 0x00 && a[1] == 0xCA; });
    ASSERT_NE(version, cold.end());
    const auto nextSelectByName = std::find_if(version, cold.end(), [](const Bytes& a) { return a[1] == 0xA4 && a[2] == 0x04; });
    EXPECT_EQ(nextSelectByName, cold.end()) << dump(cold);

    // Another card (another serial number) with the version object, the reader's cache kept.
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    pcsc->removeCard(reader);
    card = std::make_shared<cardemu::Pkcs15TestCard>(cardemu::Pkcs15TestCard::defaultFixtures(), Bytes{},
                                                     hexbytes::bytes("43 56 58 00 02"));
    // The IAS-ECC applet version 1.05 in its five-byte layout.
    card->putObject(0xDF66, hexbytes::bytes("00 00 00 0B 05"));
    pcsc->insertCard(reader, card);
    initialize();
    const std::size_t at = card->received().size();
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 5);
    EXPECT_EQ(getData(since(at)), 1) << dump(since(at));
}

TEST_F(ApduBudget, PolledTokenInformationReadsOnlyThePinCounters) {
    auto poll = [&](int times) {
        const std::size_t at = card->received().size();
        for (int i = 0; i < times; ++i) {
            CK_TOKEN_INFO info{};
            EXPECT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        }
        return since(at);
    };
    poll(1);
    std::vector<Bytes> sent = poll(20);
    EXPECT_EQ(sent.size(), 40u) << dump(sent);
    EXPECT_EQ(count(sent, 0x20), 40) << dump(sent);

    CK_SESSION_HANDLE changing = 0;
    struct Case {
        const char* name;
        std::function<void()> between;
        bool selectsAgain;
    } cases[] = {
        // The log-in selected the application itself and kept what its VERIFY answered.
        {"a log-in of this process",
         [&] {
             const CK_SESSION_HANDLE h = open(slots[0], false);
             ASSERT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_OK);
             f->C_Logout(h);
             f->C_CloseSession(h);
         },
         false},
        // A PIN change without a log-in after it: the card's PIN description is rewritten too.
        // (Its session stays open: closing it would end the PIN's verification on the card.)
        {"a PIN change of this process",
         [&] {
             changing = open(slots[0]);
             std::string pin = cardemu::Pkcs15TestCard::kUserPin;
             auto* p = reinterpret_cast<CK_UTF8CHAR*>(pin.data());
             ASSERT_EQ(f->C_SetPIN(changing, p, pin.size(), p, pin.size()), CKR_OK);
         },
         true},
        // Another application reset the card.
        {"a reset", [&] { pcsc->resetCard(reader); }, true},
        // Another process of the library held the card: the reader's record claims nothing.
        {"another process",
         [&] {
             chipcore::cache::SharedMemoryCache other({reader}, 0xFFFFFFFF);
             ASSERT_EQ(other.update(reader, "!SELECTION!", Bytes(16, 0x5A)), 0u);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.between();
        sent = poll(1);
        if (c.selectsAgain) {
            ASSERT_GE(sent.size(), 3u) << dump(sent);
            EXPECT_EQ(sent[0][1], 0xA4) << dump(sent);
        } else {
            EXPECT_EQ(count(sent, 0x20), static_cast<int>(sent.size())) << dump(sent);
        }
        EXPECT_EQ(poll(1).size(), 2u);
    }
    if (changing) f->C_CloseSession(changing);
    everyPinFollowsTheSelectionOfTheApplication();
}

// A log-in and a signature after a poll: the PIN goes right after a SELECT of the token's
// application although the selection claim says the card is there; the PIN state the poll read
// is not read again, nor the state the VERIFY answered; the key's commands follow without a SELECT.
TEST_F(ApduBudget, LoginAndSignatureSendThePinAfterTheSelectionThenTheKeyCommands) {
    const struct {
        const char* name;
        CK_KEY_TYPE type;
        CK_MECHANISM_TYPE mechanism;
        Bytes instructions;
    } rows[] = {
        {"ECDSA", CKK_EC, CKM_ECDSA_SHA256, {0xA4, 0x20, 0x22, 0x88}},
        // The key asks for its PIN at each use: a context-specific log-in, its own SELECT and VERIFY;
        // nothing went to the card since, so the signature's transaction does not send them again.
        {"RSA", CKK_RSA, CKM_SHA256_RSA_PKCS, {0xA4, 0x20, 0xA4, 0x20, 0x22, 0x2A}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const CK_SLOT_ID slot = slotOf(r.type);
        ASSERT_NE(slot, 0u);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK);
        const CK_SESSION_HANDLE h = open(slot);
        CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        CK_KEY_TYPE type = r.type;
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &type, sizeof type}};
        ASSERT_EQ(f->C_FindObjectsInit(h, t, 2), CKR_OK);
        ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);

        const std::size_t at = card->received().size();
        ASSERT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_OK);
        const CK_OBJECT_HANDLE key = privateKey(h, r.type);
        CK_MECHANISM m{r.mechanism, nullptr, 0};
        ASSERT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
        if (r.type == CKK_RSA) {
            ASSERT_EQ(login(h, CKU_CONTEXT_SPECIFIC, cardemu::Pkcs15TestCard::kUserPin), CKR_OK);
        }
        Bytes data(32, 0x42), sig(512);
        CK_ULONG length = sig.size();
        ASSERT_EQ(f->C_Sign(h, data.data(), data.size(), sig.data(), &length), CKR_OK);
        const std::vector<Bytes> sent = since(at);
        Bytes instructions;
        for (const Bytes& a : sent) instructions.push_back(a[1]);
        EXPECT_EQ(instructions, r.instructions) << dump(sent);
        f->C_Logout(h);
        f->C_CloseSession(h);
    }
    // The log-out ended the PIN's verification on the card: a later PIN may follow a counter read.
    everyPinFollowsTheSelectionOfTheApplication(true);
}

// PIN administration after a poll left a selection claim that knows both PIN counters: each
// command that carries a PIN goes right after a SELECT of the token's application, and the next
// token information shows what the card's answer did to the user PIN's counter (the test card's
// service tells no maximum of tries, so the last try is what the flags can show).
TEST_F(ApduBudget, PinAdministrationSendsThePinsAfterTheSelectionAndTheCountersFollow) {
    const CK_SESSION_HANDLE h = open(slots[0]);
    auto flags = [&] {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        return info.flags;
    };
    auto pin = [](const char* text) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text)); };
    const struct {
        const char* name;
        std::function<CK_RV()> call;
        CK_RV expected;
        uint8_t ins;  // the command with the PIN
        bool finalTry;
        bool claimHolds;  // the next poll needs no SELECT: only the changed counter is unknown
    } rows[] = {
        {"C_SetPIN with a wrong old PIN", [&] { return f->C_SetPIN(h, pin("999999"), 6, pin("654321"), 6); },
         CKR_PIN_INCORRECT, 0x24, false, true},
        {"C_SetPIN with a wrong old PIN again", [&] { return f->C_SetPIN(h, pin("999999"), 6, pin("654321"), 6); },
         CKR_PIN_INCORRECT, 0x24, true, true},
        // The card's PIN description is rewritten after the change.
        {"C_SetPIN", [&] { return f->C_SetPIN(h, pin(cardemu::Pkcs15TestCard::kUserPin), 6, pin("654321"), 6); },
         CKR_OK, 0x24, false, false},
        {"C_SetPIN with the replaced PIN", [&] { return f->C_SetPIN(h, pin("123456"), 6, pin("111111"), 6); },
         CKR_PIN_INCORRECT, 0x24, false, true},
        {"C_SetPIN with the replaced PIN again", [&] { return f->C_SetPIN(h, pin("123456"), 6, pin("111111"), 6); },
         CKR_PIN_INCORRECT, 0x24, true, true},
        {"C_InitPIN by the SO",
         [&] {
             EXPECT_EQ(login(h, CKU_SO, cardemu::Pkcs15TestCard::kSoPin), CKR_OK);
             EXPECT_TRUE(flags() & CKF_USER_PIN_FINAL_TRY);
             return f->C_InitPIN(h, pin("222222"), 6);
         },
         CKR_OK, 0x2C, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A poll: the claim knows both counters, so nothing is read between the SELECT and the PIN.
        flags();
        const std::size_t at = card->received().size();
        EXPECT_EQ(r.call(), r.expected);
        const std::vector<Bytes> sent = since(at);
        const auto command = std::find_if(sent.begin(), sent.end(), [&](const Bytes& a) { return a[1] == r.ins; });
        ASSERT_NE(command, sent.end()) << dump(sent);
        ASSERT_NE(command, sent.begin()) << dump(sent);
        EXPECT_EQ(*(command - 1), selectOfTheApplication()) << dump(sent);
        const std::size_t before = card->received().size();
        EXPECT_EQ((flags() & CKF_USER_PIN_FINAL_TRY) != 0, r.finalTry);
        const std::vector<Bytes> poll = since(before);
        EXPECT_EQ(count(poll, 0xA4) == 0, r.claimHolds) << dump(poll);
    }
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    EXPECT_EQ(login(h, CKU_USER, "654321"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(h, CKU_USER, "222222"), CKR_OK);
    EXPECT_FALSE(flags() & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));
    f->C_CloseSession(h);
    // The log-out ended the verifications on the card: the log-ins after it read the counter first.
    everyPinFollowsTheSelectionOfTheApplication(true);
}

// C_InitToken waits for the SO PIN the card says must be changed: a refused change leaves it
// expired, a change the card took lets the SO re-initialise the token with the new PIN.
TEST_F(ApduBudget, InitTokenAnswersPinExpiredUntilTheSoPinIsChanged) {
    auto pin = [](const char* text) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text)); };
    const char* so = cardemu::Pkcs15TestCard::kSoPin;
    const char* changed = "11223344";
    auto setSoPin = [&](const char* oldPin, const char* newPin) {
        const CK_SESSION_HANDLE h = open(slots[0]);
        EXPECT_EQ(login(h, CKU_SO, so), CKR_OK);
        const CK_RV rv = f->C_SetPIN(h, pin(oldPin), 8, pin(newPin), 8);
        f->C_CloseSession(h);
        return rv;
    };
    auto initToken = [&](const char* soPin) {
        CK_UTF8CHAR label[32];
        std::memset(label, ' ', sizeof label);
        std::memcpy(label, "Fresh", 5);
        return f->C_InitToken(slots[0], pin(soPin), 8, label);
    };
    EXPECT_EQ(initToken(so), CKR_PIN_EXPIRED);
    EXPECT_EQ(setSoPin("99999999", changed), CKR_PIN_INCORRECT);
    EXPECT_EQ(initToken(so), CKR_PIN_EXPIRED);
    EXPECT_EQ(initToken(changed), CKR_PIN_EXPIRED);

    ASSERT_EQ(setSoPin(so, changed), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    EXPECT_FALSE(info.flags & CKF_SO_PIN_TO_BE_CHANGED);
    // The SO PIN is verified again: the replaced one is refused, the new one re-initialises.
    EXPECT_EQ(initToken(so), CKR_PIN_INCORRECT);
    const std::size_t at = card->received().size();
    EXPECT_EQ(initToken(changed), CKR_OK);
    const std::vector<Bytes> sent = since(at);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), isPinVerify)) << dump(sent);
}

// The vendor credential functions and the SO's PIN change, each after a poll: every secret goes
// right after a SELECT of the token's application (the SO's log-in with the new PIN after the
// change reads the counter the change left unknown first).
TEST_F(ApduBudget, VendorCredentialFunctionsAndTheSoSendTheSecretsAfterTheSelection) {
    CK_CREDENTIAL list[8];
    CK_ULONG n = 8;
    ASSERT_EQ(C_CredentialList(slots[0], list, &n), CKR_OK);
    CK_ULONG userPin = 0xFFFF, soPin = 0xFFFF;
    for (CK_ULONG i = 0; i < n; ++i) {
        if (list[i].ulCredentialType == 0) userPin = list[i].ulCredentialId;
        if (list[i].ulCredentialType == 2) soPin = list[i].ulCredentialId;
    }
    ASSERT_NE(userPin, 0xFFFFu);
    ASSERT_NE(soPin, 0xFFFFu);
    auto bytes = [](const char* text) { return reinterpret_cast<CK_BYTE*>(const_cast<char*>(text)); };
    const char* so = cardemu::Pkcs15TestCard::kSoPin;
    const CK_SESSION_HANDLE h = open(slots[0]);
    CK_ULONG tries = 0;
    const struct {
        const char* name;
        std::function<CK_RV()> call;
        CK_RV expected;
    } rows[] = {
        {"C_ChangeAuthenticator, change with a wrong PIN",
         [&] { return C_ChangeAuthenticator(h, 0, 0, bytes("999999"), 6, 0, bytes("333333"), 6); }, CKR_PIN_INCORRECT},
        {"C_ChangeAuthenticator, reset with the SO PIN",
         [&] { return C_ChangeAuthenticator(h, 1, 2, bytes(so), 8, 0, bytes("333333"), 6); }, CKR_OK},
        {"C_VerifyCredential", [&] { return C_VerifyCredential(h, userPin, bytes("333333"), 6, &tries); }, CKR_OK},
        {"C_ChangeCredential",
         [&] { return C_ChangeCredential(h, userPin, bytes("333333"), 6, bytes("444444"), 6); }, CKR_OK},
        {"C_VerifyCredential, the old PIN",
         [&] { return C_VerifyCredential(h, userPin, bytes("333333"), 6, &tries); }, CKR_PIN_INCORRECT},
        {"C_UnblockCredential with the SO PIN",
         [&] { return C_UnblockCredential(h, soPin, bytes(so), 8, userPin, bytes("555555"), 6); }, CKR_OK},
        // The SO PIN must be changed before the token can be re-initialised.
        {"C_SetPIN of the SO",
         [&] {
             EXPECT_EQ(login(h, CKU_SO, so), CKR_OK);
             const CK_RV rv = f->C_SetPIN(h, bytes(so), 8, bytes("11223344"), 8);
             f->C_Logout(h);
             return rv;
         },
         CKR_OK},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        const std::size_t at = card->received().size();
        EXPECT_EQ(r.call(), r.expected);
        const std::vector<Bytes> sent = since(at);
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), carriesPin)) << dump(sent);
    }
    everyPinFollowsTheSelectionOfTheApplication(true);
    EXPECT_EQ(login(h, CKU_USER, "444444"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(h, CKU_USER, "555555"), CKR_OK);
    EXPECT_EQ(login(h, CKU_SO, "11223344"), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    f->C_CloseSession(h);
}

// A secret whose application cannot be selected does not go to the card at all.
TEST_F(ApduBudget, NoSecretGoesOutWhenItsApplicationCannotBeSelected) {
    auto bytes = [](const char* text) { return reinterpret_cast<CK_BYTE*>(const_cast<char*>(text)); };
    const char* so = cardemu::Pkcs15TestCard::kSoPin;
    const CK_SESSION_HANDLE h = open(slots[0]);
    const struct {
        const char* name;
        std::function<CK_RV()> call;
    } rows[] = {
        {"C_ChangeAuthenticator, change",
         [&] { return C_ChangeAuthenticator(h, 0, 0, bytes(cardemu::Pkcs15TestCard::kUserPin), 6, 0, bytes("333333"), 6); }},
        {"C_ChangeAuthenticator, reset with the SO PIN",
         [&] { return C_ChangeAuthenticator(h, 1, 2, bytes(so), 8, 0, bytes("333333"), 6); }},
        {"C_Login", [&] { return login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        card->behaviour().refuseSelectByName = true;
        const std::size_t at = card->received().size();
        EXPECT_NE(r.call(), CKR_OK);
        const std::vector<Bytes> sent = since(at);
        card->behaviour().refuseSelectByName = false;
        EXPECT_FALSE(std::any_of(sent.begin(), sent.end(), carriesPin)) << dump(sent);
    }
    f->C_CloseSession(h);
}

// The PIN of the token's user blocked behind the library's back, then a log-in with the right
// PIN: the card's refusal is CKR_PIN_LOCKED, and a PIN known blocked is not sent again.
class BlockedPin : public ApduBudget {
protected:
    // Three wrong PINs straight to the card, as a program without the library sends them.
    void blockAtTheCard() {
        const Bytes wrong = {0x00, 0x20, 0x00, 0x81, 0x08, '9', '9', '9', '9', '9', '9', 0xFF, 0xFF};
        for (int i = 0; i < 3; ++i) {
            foreign.insert(card->received().size());
            card->process(wrong);
        }
    }
    int pinVerifies(const std::vector<Bytes>& apdus) const {
        int n = 0;
        for (const Bytes& a : apdus) n += isPinVerify(a);
        return n;
    }
    void loginIsLocked(int pinsSent) {
        const CK_SESSION_HANDLE h = open(slots[0]);
        const std::size_t at = card->received().size();
        EXPECT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_PIN_LOCKED);
        EXPECT_EQ(pinVerifies(since(at)), pinsSent) << dump(since(at));
        // Now known blocked: the counter is read again, no PIN goes.
        const std::size_t again = card->received().size();
        EXPECT_EQ(login(h, CKU_USER, cardemu::Pkcs15TestCard::kUserPin), CKR_PIN_LOCKED);
        EXPECT_EQ(pinVerifies(since(again)), 0) << dump(since(again));
        CK_TOKEN_INFO info{};
        ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
        EXPECT_TRUE(info.flags & CKF_USER_PIN_LOCKED);
        f->C_CloseSession(h);
        everyPinFollowsTheSelectionOfTheApplication();
    }
};

// By a program the library does not see: the selection claim still holds and the log-in goes by
// the counter it knew, so the card itself refuses the PIN.
TEST_F(BlockedPin, ByAnotherProgramTheCardRefusesThePin) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    blockAtTheCard();
    loginIsLocked(1);
}

// By another process of the library: its transaction left a record that claims nothing, so the
// counter is read first and no PIN is sent.
TEST_F(BlockedPin, ByAnotherProcessOfTheLibraryNoPinIsSent) {
    CK_TOKEN_INFO info{};
    ASSERT_EQ(f->C_GetTokenInfo(slots[0], &info), CKR_OK);
    blockAtTheCard();
    chipcore::cache::SharedMemoryCache other({reader}, 0xFFFFFFFF);
    ASSERT_EQ(other.update(reader, "!SELECTION!", Bytes(16, 0x5A)), 0u);
    loginIsLocked(0);
}

}  // namespace
