// The token access over the fake module: what no real module does on request (a log-in without
// a PIN answered by the UI host, scripted errors, vendor records), the exact calls and
// templates the slot makes, and the slot monitor's reports and endings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Containers.h"
#include "manager/Cryptoki.h"
#include "manager/Settings.h"
#include "manager/SlotMonitor.h"
#include "manager/SlotsManager.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/MonitorReports.h"

namespace corvex::manager {
namespace {

using test::dataPath;
using test::Fake;

// Exercises SlotsManager, Slot and SlotMonitor over a scripted PKCS#11 module that holds slots,
// credentials and objects, fails on request and logs its calls, so tests can check results and
// exact call sequences. The fake is a single shared object, so SetUp resets and scripts it before
// a new manager loads the module. Slot changes scripted later reach the manager through refresh()
// or a monitor's event, and either may replace the Slot objects, so pointers are fetched again
// afterwards. The monitor tests add a second thread and wait on its reports or on the fake's
// counters, with time limits.
std::string padded(const std::string& s, std::size_t n) {
    // Needs n to be at least the string's length, since the difference is unsigned; "Fake" with 16
    // gets 12 blanks.
    return s + std::string(n - s.size(), ' ');
}

// The defaults describe a plain credential: format 1 and unblock id 0, meaning that no other
// credential unblocks it. The label must fit its fixed field.
CK_CREDENTIAL credential(CK_ULONG id, CK_ULONG type, const char* label, CK_ULONG format = 1,
                         CK_ULONG unblock = 0) {
    CK_CREDENTIAL c{};
    c.ulCredentialId = id;
    c.ulCredentialType = type;
    // PKCS#11 text fields are filled with blanks and carry no terminating zero, so the blanks go
    // in first and the label is copied over them without its end.
    std::memset(c.label, ' ', sizeof(c.label));
    std::memcpy(c.label, label, std::strlen(label));
    c.ulMinLength = 4;
    c.ulMaxLength = 8;
    c.ulPinFormat = format;
    c.ulUnblockCredentialId = unblock;
    return c;
}

// Slot 1 holds a token with five credentials, slot 2 starts empty, and the tests rely on these
// ids: 11 the PIN, 12 its PUK, 13 the signature PIN, 14 the admin key, 15 a type the slot does not
// know.
class FakeModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        fake.fake_add_slot(2, "Reader Two", CK_FALSE);
        // The RSA mechanism carries CKF_HW and the EC one does not; that difference alone makes
        // the slot report RSA key generation but no EC key generation.
        fake.fake_add_mechanism(1, CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, CKF_HW | CKF_GENERATE_KEY_PAIR);
        fake.fake_add_mechanism(1, CKM_EC_KEY_PAIR_GEN, 256, 384, CKF_GENERATE_KEY_PAIR);
        const CK_CREDENTIAL_STATUS_INFO three{3, 3, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
        // Zeros in the counters describe a card that gives no counter; the slot then reports 3
        // tries.
        const CK_CREDENTIAL_STATUS_INFO noCounter{0, 0, 0, 0, CKC_LCS_DEACTIVATED, 0, {}};
        CK_CREDENTIAL pin = credential(11, CKC_CREDENTIAL_PIN, "User PIN", 1, 12);
        CK_CREDENTIAL puk = credential(12, CKC_CREDENTIAL_PUK, "PUC");
        CK_CREDENTIAL sig = credential(13, CKC_CREDENTIAL_SIGNATURE_PIN, "Signature PIN", 5);
        CK_CREDENTIAL admin = credential(14, CKC_CREDENTIAL_ADMIN_KEY, "Admin key", 4);
        CK_CREDENTIAL odd = credential(15, 77, "Another");
        fake.fake_add_credential(1, &pin, "1234", &three);
        fake.fake_add_credential(1, &puk, "87654321", &noCounter);
        fake.fake_add_credential(1, &sig, "9999", &three);
        fake.fake_add_credential(1, &admin, "", &three);
        fake.fake_add_credential(1, &odd, "", &three);
        // Created last, because initialize reads the slots as scripted above.
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_MANAGER_FAKE_MODULE));
    }
    void TearDown() override { manager.reset(); }

    // Gives null for an unknown id. The pointer is good only until the slots are rebuilt, so
    // callers ask again after a refresh.
    Slot* slot(CK_SLOT_ID id) {
        for (Slot* s : manager->getSlots())
            if (s->getSlotID() == id) return s;
        return nullptr;
    }
    // The added line end makes the last argument match in full: "2 0" is not found in "2 01". The
    // log grows from the last reset, so this tells that a call was made, not when.
    bool called(const std::string& line) { return fake.calls().find(line + "\n") != std::string::npos; }

    Fake& fake = Fake::get();
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
};

TEST_F(FakeModuleTest, SlotsTokenFactsAndVirtualSlotsOff) {
    // With virtual slots off, initialize sends this parameter to the module; a later test with the
    // setting on expects it to be absent.
    EXPECT_TRUE(called("C_SetPKCS11Parameter 2 0"));
    ASSERT_EQ(manager->getSlots().size(), 2u);
    Slot* one = slot(1);
    EXPECT_EQ(one->getReaderName(), padded("Reader One", 64));
    EXPECT_TRUE(one->isCardPresent());
    EXPECT_FALSE(slot(2)->isCardPresent());
    EXPECT_EQ(one->getLabel(), padded("Fake Token", 32));
    EXPECT_EQ(one->getSerial(), padded("FAKE0001", 16));
    EXPECT_EQ(one->getModel(), padded("Fake", 16));
    EXPECT_EQ(one->getAppletVersion(), "3.7");
    EXPECT_EQ(one->getFreeMemory(), "-1");
    EXPECT_EQ(one->getCardState(), 3);
    EXPECT_EQ(one->getPINState(), 0);
    EXPECT_EQ(one->getMinPinLen(), 4u);
    EXPECT_EQ(one->getMaxPinLen(), 12u);
    // Without a token there is nothing to read: the serial is empty and the longest PIN falls back
    // to 64, where slot 1 gives its token's 12.
    EXPECT_EQ(slot(2)->getSerial(), "");
    EXPECT_EQ(slot(2)->getMaxPinLen(), 64u);
    EXPECT_EQ(one->getCardInfo(), CKR_OK);
    EXPECT_TRUE(one->isRSAKeyGen());
    EXPECT_FALSE(one->isECCKeyGen());  // listed without CKF_HW
    EXPECT_FALSE(one->readOnly());
    EXPECT_EQ(one->getRSAMaxKeySize(), 4096u);
    EXPECT_EQ(one->getECCMinKeySize(), 256u);
    // The 50 bytes 00 to 31 (hexadecimal) are shown in groups of 10, 10, 20 and 10.
    EXPECT_EQ(one->getFullAppletVersion(),
              "00010203040506070809 / 0A0B0C0D0E0F10111213 / 1415161718191A1B1C1D1E1F2021222324252627 / "
              "28292A2B2C2D2E2F3031");
    EXPECT_EQ(one->getPlatformName(), "Fake Platform 7");
    EXPECT_TRUE(one->getAtr().empty());
    // The current slot: the first with a token until one is chosen.
    EXPECT_EQ(manager->getCurrentSlot(), one);
    // A slot can be chosen without a token in it; the preference for one with a token holds only
    // while no choice has been made.
    manager->setCurrentSlot(2);
    EXPECT_EQ(manager->getCurrentSlot(), slot(2));
}

TEST_F(FakeModuleTest, TokenFlagsGiveTheStates) {
    fake.fake_set_token(1, "T", "S",
                        CKF_TOKEN_INITIALIZED | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED |
                            CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_COUNT_LOW | 0x10000000UL);
    // The slot keeps what it read at first, so the new flags show only after a refresh.
    manager->refresh(false);
    // The states are sets of bits, so several conditions show at once: 1 and 4 make 5 for the
    // card, 4 and 2 make 6 for the PIN, and 1, 4 and 0x100 make 0x105 for the PUK.
    EXPECT_EQ(slot(1)->getCardState(), 1 | 4);
    EXPECT_EQ(slot(1)->getPINState(), 4 | 2);
    EXPECT_EQ(slot(1)->getPUKState(), 1 | 4 | 0x100);
}

TEST_F(FakeModuleTest, CredentialsInLabelOrderWithTheirStatus) {
    Slot* s = slot(1);
    ASSERT_NE(s->getPin(), nullptr);
    EXPECT_EQ(s->getPin()->id, 11u);
    EXPECT_EQ(s->getPin()->label, "User PIN");
    EXPECT_EQ(s->getPin()->unblockId, 12u);
    EXPECT_EQ(s->getPuk()->label, "PUC");
    EXPECT_EQ(s->getSignaturePin()->format, 5u);
    // A type outside the known ones is kept and can be found by its id, only marked as unknown.
    EXPECT_EQ(s->findCrendentialById(15)->type, Credential::UNKNOWN);
    EXPECT_EQ(s->getSignaturePuk(), nullptr);
    EXPECT_EQ(s->getAdminKey().size(), 1u);
    std::int32_t tries = 0;
    // A start value that is no expected state, so the check below proves that the call wrote it.
    unsigned state = 99;
    EXPECT_EQ(s->getPinInfo(tries, state), CKR_OK);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(state, CKC_LCS_ACTIVATED);
    EXPECT_EQ(s->getPukInfo(tries, state), CKR_OK);
    EXPECT_EQ(tries, 3);  // no counter
    EXPECT_EQ(state, CKC_LCS_DEACTIVATED);
    tries = 7;
    state = 7;
    // No signature PUK exists, so the call fails before it touches its outputs, and both sevens
    // must survive.
    EXPECT_EQ(s->getSignaturePukInfo(tries, state), CKR_GENERAL_ERROR);
    EXPECT_EQ(tries, 7);
    EXPECT_EQ(state, 7u);
    // The last argument limits the scripted error to one call; later calls work again.
    fake.fake_fail("C_CredentialStatus", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(s->getPinInfo(tries, state), CKR_DEVICE_ERROR);
    // A status that cannot be read gives -1 tries, to be told apart from 0, while the state keeps
    // its old value.
    EXPECT_EQ(tries, -1);
    EXPECT_EQ(state, 7u);
}

TEST_F(FakeModuleTest, AnOversizedCredentialListIsNotTaken) {
    const CK_CREDENTIAL_STATUS_INFO st{3, 3, 0, 0, 0, 0, {}};
    // Ids 100 to 169 go to slot 2, which has no credentials from SetUp, so whatever is found there
    // would come from this list.
    for (CK_ULONG i = 0; i < 70; ++i) {
        CK_CREDENTIAL c = credential(100 + i, CKC_CREDENTIAL_PIN, "Many");
        fake.fake_add_credential(2, &c, "", &st);
    }
    Slot* s = slot(2);
    // The count is bounded before anything is sized: the library's second answer is refused,
    // and the slot has no credentials rather than more than it made room for.
    EXPECT_EQ(s->getPin(), nullptr);
    EXPECT_TRUE(s->getAdminKey().empty());
}

TEST_F(FakeModuleTest, SignaturePinStandsInOnlyWithVirtualSlots) {
    fake.fake_reset();
    fake.fake_add_slot(1, "Reader One", CK_TRUE);
    const CK_CREDENTIAL_STATUS_INFO st{3, 3, 0, 0, 0, 0, {}};
    CK_CREDENTIAL sig = credential(13, CKC_CREDENTIAL_SIGNATURE_PIN, "Signature PIN");
    fake.fake_add_credential(1, &sig, "9999", &st);
    // A new manager is needed: the module is told about virtual slots only during initialize, so
    // the setting has to be in place before that.
    manager.reset();
    settings.UseVirtualSlot.setText("true");
    manager = std::make_unique<SlotsManager>(&settings);
    ASSERT_TRUE(manager->initialize(CORVEX_MANAGER_FAKE_MODULE));
    EXPECT_FALSE(called("C_SetPKCS11Parameter 2 0"));
    ASSERT_NE(slot(1)->getPin(), nullptr);
    // With no user PIN on the token, the signature PIN is given in its place.
    EXPECT_EQ(slot(1)->getPin()->id, 13u);
    // The setting is read at each request, so the same slot stops offering the signature PIN at
    // once, without a refresh.
    settings.UseVirtualSlot.setText("false");
    EXPECT_EQ(slot(1)->getPin(), nullptr);
}

TEST_F(FakeModuleTest, LogInWithAnEmptyPinLeavesTheEntryToTheLibrary) {
    Slot* s = slot(1);
    const struct {
        const char* name;
        CK_RV uiHost;
        CK_RV expected;
    } cases[] = {{"UI host collects the PIN", CKR_OK, CKR_OK},
                 {"user cancels", CKR_FUNCTION_CANCELED, CKR_FUNCTION_CANCELED},
                 {"wrong PIN at the UI host", CKR_PIN_INCORRECT, CKR_PIN_INCORRECT}};
    for (const auto& c : cases) {
        // Scripts the answer to a log-in without a PIN, as though the UI host had asked the user
        // for it.
        fake.fake_set_empty_pin_login(c.uiHost);
        // An empty secret must reach the module as a null PIN, not as a PIN of length 0; the log
        // is checked for that after the loop.
        EXPECT_EQ(s->login(Secret()), c.expected) << c.name;
        EXPECT_EQ(s->isUserLogged(), c.expected == CKR_OK) << c.name;
        // Ends the session of the case that succeeded, so that the next one does not start already
        // logged in; the result is ignored because the other cases have no log-in to end.
        s->logout();
    }
    EXPECT_TRUE(called("C_Login user null"));
    EXPECT_TRUE(called("C_OpenSession rw"));
    EXPECT_EQ(s->login(secretOf("1234")), CKR_OK);
    // Already logged in counts as done.
    EXPECT_EQ(s->login(secretOf("1234")), CKR_OK);
    EXPECT_TRUE(s->isUserLogged());
    EXPECT_EQ(s->logout(), CKR_OK);
    EXPECT_FALSE(s->isUserLogged());
    EXPECT_EQ(s->login(secretOf("0000")), CKR_PIN_INCORRECT);
    EXPECT_FALSE(s->isUserLogged());
}

TEST_F(FakeModuleTest, PinPolicyOfTheCardMergedWithTheFile) {
    const std::string file = test::tempPath("QXPinPolicy.xml");
    std::ofstream(file)
        << "<P><Configuration><Range Minimum=\"6\" Maximum=\"12\" Activate=\"1\"/></Configuration></P>";
    // Even with a file set, no policy is given while the setting that enables it is off.
    manager->setPinPolicyFile(file);
    EXPECT_EQ(slot(1)->getPinPolicy(), nullptr);  // ReadCardPinPolicyInfo is off by default
    settings.ReadCardPinPolicyInfo.setText("true");
    // The reader below captures this by reference, so each case changes the card's answer just by
    // assigning a new record.
    std::vector<unsigned char> record = {4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0};
    int reads = 0;
    manager->setCardPolicyReader([&](Slot&, std::vector<unsigned char>& out) {
        ++reads;
        out = record;
        return true;
    });
    const struct {
        const char* name;
        std::vector<unsigned char> record;
        int min, max;
        unsigned pinTries;
    } cases[] = {{"card and file merged", {4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0}, 6, 12, 3},
                 {"a short record gives no card policy", {4, 8, 3}, 6, 12, 0}};
    for (const auto& c : cases) {
        record = c.record;
        // Rebuilding the slots drops the policy they had read, so each case makes the reader run
        // once more.
        manager->refresh(false);
        PinPolicy* p = slot(1)->getPinPolicy();
        ASSERT_NE(p, nullptr) << c.name;
        // Where both sources speak, the file's range wins: the record's 4 and 8 give way to 6 and
        // 12, while the try counter of 3 still comes from the card. The short record is ignored
        // whole, so its counter is 0 and not 3.
        EXPECT_EQ(p->getMinPin(), c.min) << c.name;
        EXPECT_EQ(p->getMaxPin(), c.max) << c.name;
        EXPECT_EQ(p->getPINTryCounter(), c.pinTries) << c.name;
        EXPECT_EQ(slot(1)->getPinPolicy(), p) << c.name;  // read once
    }
    // One read for each of the two cases, although each asked for the policy twice.
    EXPECT_EQ(reads, 2);
    manager->setPinPolicyFile("/nonexistent/QXPinPolicy.xml");
    record = {4, 8, 3, 10, 0, 0, 0, 0, 0, 0, 0};
    manager->refresh(false);
    ASSERT_NE(slot(1)->getPinPolicy(), nullptr);
    // With the file missing the card's record stands alone, and its maximum of 8 applies instead
    // of 12.
    EXPECT_EQ(slot(1)->getPinPolicy()->getMaxPin(), 8);
}

TEST_F(FakeModuleTest, PinOperations) {
    Slot* s = slot(1);
    // The PIN is changed here without a log-in before it; the old PIN passed in is enough.
    EXPECT_EQ(s->changePin(secretOf("1234"), secretOf("5678")), CKR_OK);
    EXPECT_EQ(s->login(secretOf("5678")), CKR_OK);
    s->logout();
    // Unblocking: a fresh SO session, C_InitPIN, then log-out and close.
    EXPECT_EQ(s->unlockPin(secretOf("bad"), secretOf("1111"), true), CKR_PIN_INCORRECT);
    EXPECT_EQ(s->unlockPin(secretOf("87654321"), secretOf("1111"), true), CKR_OK);
    const std::string calls = fake.calls();
    // Searched as one piece, so nothing may come between the four calls: the SO is logged out and
    // the session closed straight after the new PIN is set.
    EXPECT_NE(calls.find("C_Login so pin\nC_InitPIN\nC_Logout\nC_CloseSession\n"), std::string::npos)
        << calls;
    EXPECT_EQ(s->login(secretOf("1111")), CKR_OK);
    EXPECT_EQ(s->changeCredential(13, secretOf("9999"), secretOf("8888")), CKR_OK);
    // The old secret was replaced just above, so using it again must be refused.
    EXPECT_EQ(s->changeCredential(13, secretOf("9999"), secretOf("7777")), CKR_PIN_INCORRECT);
    // Credential 12 unblocks 13 here by the ids passed in, although credential 13 itself names no
    // unblocking credential.
    EXPECT_EQ(s->unlockSignaturePin(12, secretOf("87654321"), 13, secretOf("4444"), true), CKR_OK);
    EXPECT_EQ(s->changeCredential(13, secretOf("4444"), secretOf("4445")), CKR_OK);
    EXPECT_EQ(s->unlockChallengePin(14, {0x01}, 13, secretOf("1")), CKR_PIN_INCORRECT);
    // The user logged in with 1111 further up, so this shows that the credential operations since
    // then have ended that log-in.
    EXPECT_FALSE(s->isUserLogged());
}

TEST_F(FakeModuleTest, ChallengesAndRandom) {
    Slot* s = slot(1);
    std::vector<unsigned char> challenge(16, 0xEE);
    EXPECT_EQ(s->getAuthenticationChallenge(14, challenge), CKR_OK);
    // The vector's size is the room offered on entry and is cut to the answer on return: 16 bytes
    // in, 8 out.
    EXPECT_EQ(challenge, (std::vector<unsigned char>{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7}));
    std::vector<unsigned char> small(4, 0xEE);
    EXPECT_EQ(s->getAuthenticationChallenge(14, small), CKR_BUFFER_TOO_SMALL);
    // A buffer of 4 is too small for the 8 bytes and must come back with its size and contents
    // unchanged.
    EXPECT_EQ(small, std::vector<unsigned char>(4, 0xEE));
    std::vector<unsigned char> random{1, 2, 3};
    EXPECT_EQ(s->getChallenge(random), CKR_OK);
    // Unlike the authentication challenge, this call pays no heed to the size passed in: 3 bytes
    // become 8.
    EXPECT_EQ(random, (std::vector<unsigned char>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
    fake.fake_fail("C_GenerateRandom", CKR_DEVICE_ERROR, 1);
    EXPECT_EQ(s->getChallenge(random), CKR_DEVICE_ERROR);
    EXPECT_EQ(random.size(), 8u);
}

TEST_F(FakeModuleTest, TokenLabelIsBlankPaddedAndCutOnACharacter) {
    Slot* s = slot(1);
    const struct {
        std::string label;
        std::string sent;
    } cases[] = {
        {"New", padded("New", 32)},
        {std::string(40, 'x'), std::string(32, 'x')},
        // 31 ASCII bytes and a two-byte character: the character does not fit and is left out.
        {std::string(31, 'a') + "\xC3\xA9", padded(std::string(31, 'a'), 32)},
        {"", std::string(32, ' ')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s->initToken(secretOf("87654321"), c.label), CKR_OK);
        // The fake logs the label between brackets, so missing or surplus blanks at its end show
        // in the comparison.
        EXPECT_TRUE(called("C_InitToken label=[" + c.sent + "]")) << c.label;
    }
    EXPECT_EQ(s->initToken(secretOf("wrong"), "x"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(called("C_CloseAllSessions"));
}

TEST_F(FakeModuleTest, KeyGenerationTemplatesAndTable) {
    // Pins the table's size, first and last entry, so that an added, lost or moved entry at the
    // ends is noticed.
    ASSERT_EQ(keyGenInfo().size(), 24u);
    EXPECT_STREQ(keyGenInfo()[0].name, "RSA 1024");
    EXPECT_STREQ(keyGenInfo()[23].name, "FRP256v1");
    Slot* s = slot(1);
    ASSERT_EQ(s->login(secretOf("1234")), CKR_OK);
    // Names must match the table exactly: a size that is not listed and a different letter case
    // are refused alike.
    EXPECT_EQ(s->generateKey("RSA 512", false), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(s->generateKey("rsa 2048", false), CKR_ATTRIBUTE_TYPE_INVALID);
    ASSERT_EQ(s->generateKey("RSA 2048", true), CKR_OK);
    EXPECT_EQ(s->getPrivateKeys().size(), 1u);
    EXPECT_EQ(s->getPublicKeys().size(), 0u);  // a session object, not kept
    const CK_OBJECT_HANDLE priv = s->getPrivateKeys().begin()->first;
    for (CK_ATTRIBUTE_TYPE t : {CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_DECRYPT, CKA_SIGN, CKA_UNWRAP})
        EXPECT_EQ(fake.attribute(priv, t), std::vector<unsigned char>{1}) << t;
    // The fake numbers the public key just before its private key, so the handle of the public one
    // is one less. The slot does not list it, and this is the way to reach it.
    const CK_OBJECT_HANDLE pub = priv - 1;
    EXPECT_EQ(fake.attribute(pub, CKA_TOKEN), std::vector<unsigned char>{0});
    // The exponent 65537 as big-endian bytes without leading zeros.
    EXPECT_EQ(fake.attribute(pub, CKA_PUBLIC_EXPONENT), (std::vector<unsigned char>{1, 0, 1}));
    CK_ULONG bits = 0;
    // The attribute comes back as raw bytes in the machine's CK_ULONG layout, so it is copied and
    // not cast, which avoids alignment trouble.
    std::memcpy(&bits, fake.attribute(pub, CKA_MODULUS_BITS).data(), sizeof(bits));
    EXPECT_EQ(bits, 2048u);

    const struct {
        const char* name;
        std::vector<unsigned char> params;
    } curves[] = {
        {"P-256", {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
        {"P-521", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}},
        {"BrainpoolP512t1", {0x06, 0x09, 0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0E}},
        {"FRP256v1", {0x06, 0x0A, 0x2A, 0x81, 0x7A, 0x01, 0x81, 0x5F, 0x65, 0x82, 0x00, 0x01}},
    };
    for (const auto& c : curves) {
        ASSERT_EQ(s->generateKey(c.name, true), CKR_OK) << c.name;
        // The table is ordered by handle and the fake's handles grow, so the last entry is the key
        // just made.
        const CK_OBJECT_HANDLE ecPub = s->getPublicKeys().rbegin()->first;
        EXPECT_EQ(fake.attribute(ecPub, CKA_EC_PARAMS), c.params) << c.name;
        // For EC the public key is stored on the token, so the slot lists it, unlike the RSA one
        // above.
        EXPECT_EQ(fake.attribute(ecPub, CKA_TOKEN), std::vector<unsigned char>{1}) << c.name;
    }
    fake.fake_fail("C_GenerateKeyPair", CKR_DEVICE_MEMORY, 1);
    EXPECT_EQ(s->generateKey("P-384", false), CKR_DEVICE_MEMORY);
}

TEST_F(FakeModuleTest, ImportedCertificatesAndKeysCarryDerAttributes) {
    Slot* s = slot(1);
    ASSERT_EQ(s->login(secretOf("1234")), CKR_OK);
    chipcore::crypto::Pkcs12 p12(test::readFile(dataPath("containers/rsa-chain.p12")));
    ASSERT_TRUE(p12.parse(secretOf("test")));
    ASSERT_NE(p12.getKey(), nullptr);
    chipcore::crypto::X509Certificate& cert = *p12.getCertificate();
    settings.EnableAlwaysAuthenticateForNonRepudiationKey.setText("true");
    std::vector<unsigned char> id;
    // The id is filled in by the call, 20 bytes here, and is handed on to createCertificate so
    // that key and certificate share a CKA_ID.
    ASSERT_EQ(s->createKey(p12.getKey(), &cert, id), CKR_OK);
    EXPECT_EQ(id.size(), 20u);
    const CK_OBJECT_HANDLE key = s->getPrivateKeys().begin()->first;
    const std::string cn = "Corvex Test rsa";
    // The key takes its label from the certificate's common name, without a terminating zero.
    EXPECT_EQ(fake.attribute(key, CKA_LABEL), std::vector<unsigned char>(cn.begin(), cn.end()));
    EXPECT_EQ(fake.attribute(key, CKA_ALWAYS_AUTHENTICATE), std::vector<unsigned char>{1});
    EXPECT_EQ(fake.attribute(key, CKA_SENSITIVE), std::vector<unsigned char>{1});
    EXPECT_FALSE(fake.attribute(key, CKA_PRIVATE_EXPONENT).empty());
    ASSERT_EQ(s->createCertificate(cert, id), CKR_OK);
    const CK_OBJECT_HANDLE c = s->getCertificates().begin()->first;
    EXPECT_EQ(fake.attribute(c, CKA_SUBJECT), cert.subjectNameDER());
    EXPECT_EQ(fake.attribute(c, CKA_ISSUER), cert.issuerNameDER());
    EXPECT_EQ(fake.attribute(c, CKA_SERIAL_NUMBER), cert.serialNumberDER());
    // 0x02 is the DER tag of an INTEGER, so tag and length are stored along with the number.
    EXPECT_EQ(fake.attribute(c, CKA_SERIAL_NUMBER)[0], 0x02);  // a DER INTEGER, not its text
    EXPECT_EQ(fake.attribute(c, CKA_VALUE), cert.getValue());
    EXPECT_EQ(fake.attribute(c, CKA_ID), id);

    // Categorisation: a self-issued CA is an authority but is never marked trusted; with 2 every
    // other certificate is "other entity".
    const struct {
        const char* setting;
        const char* file;
        CK_ULONG category;
    } cases[] = {{"0", "ca.pem", 0},
                 {"1", "ca.pem", 2},
                 {"1", "sub.pem", 0},
                 {"2", "sub.pem", 3},
                 {"2", "rsa.der", 3}};
    // The cases trace the rule: ca.pem gets 0 with setting 0 and 2 with setting 1; sub.pem, which
    // another CA issued, gets 0 with setting 1 and 3 with setting 2, and so does the leaf.
    for (const auto& k : cases) {
        settings.EnableCertificateCategorization.setText(k.setting);
        chipcore::crypto::X509Certificate x(dataPath(std::string("containers/") + k.file));
        ASSERT_TRUE(x.hasCertificate()) << k.file;
        ASSERT_EQ(s->createCertificate(x), CKR_OK);
        const CK_OBJECT_HANDLE h = s->getCertificates().rbegin()->first;
        CK_ULONG category = 99;
        std::memcpy(&category, fake.attribute(h, CKA_CERTIFICATE_CATEGORY).data(), sizeof(category));
        EXPECT_EQ(category, k.category) << k.setting << " " << k.file;
        EXPECT_EQ(fake.attribute(h, CKA_TRUSTED), std::vector<unsigned char>{0}) << k.file;
    }
    chipcore::crypto::Pkcs12 ec(test::readFile(dataPath("containers/ec.p12")));
    ASSERT_TRUE(ec.parse(secretOf("test")));
    // Without a certificate the key is still accepted, and the id is filled in anew.
    ASSERT_EQ(s->createKey(ec.getKey(), nullptr, id), CKR_OK);
    const CK_OBJECT_HANDLE ecKey = s->getPrivateKeys().rbegin()->first;
    EXPECT_EQ(fake.attribute(ecKey, CKA_EC_PARAMS),
              (std::vector<unsigned char>{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
    EXPECT_EQ(fake.attribute(ecKey, CKA_VALUE).size(), 32u);
}

// Adds an object to slot 1 behind the manager's back; it appears in the slot's tables only after a
// search. The template points into the arguments, which live until the call returns.
CK_OBJECT_HANDLE addObject(Fake& fake, CK_OBJECT_CLASS cls, const std::string& label, const std::string& id,
                           bool isPrivate, bool token = true) {
    CK_BBOOL priv = isPrivate, tok = token;
    CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof(cls)},
                        {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                        {CKA_ID, const_cast<char*>(id.data()), id.size()},
                        {CKA_PRIVATE, &priv, 1},
                        {CKA_TOKEN, &tok, 1}};
    return fake.fake_add_object(1, a, 5);
}

TEST_F(FakeModuleTest, ObjectSearchKeySetsAndDeletion) {
    // Both halves of the pair get the id 01, which is all that links them in the lookups below.
    const CK_OBJECT_HANDLE privKey = addObject(fake, CKO_PRIVATE_KEY, "k", "\x01", true);
    const CK_OBJECT_HANDLE pubKey = addObject(fake, CKO_PUBLIC_KEY, "k", "\x01", false);
    // The last argument makes this a session object, which the plain search passes over.
    addObject(fake, CKO_PUBLIC_KEY, "session", "\x02", false, false);
    addObject(fake, CKO_DATA, "data", "", false);
    CK_OBJECT_CLASS cls = CKO_PERSONAL_INFORMATION_DATA;
    const std::string surname = "Doe", address = "Main Street 1";
    // A present value, an empty one and missing ones are mixed on purpose, to show how each is
    // displayed further down.
    CK_ATTRIBUTE personal[] = {{CKA_CLASS, &cls, sizeof(cls)},
                               {CKA_SURNAME, const_cast<char*>(surname.data()), surname.size()},
                               {CKA_GIVEN_NAME, nullptr, 0},
                               {CKA_DOMICILE_ADDRESS, const_cast<char*>(address.data()), address.size()}};
    fake.fake_add_object(1, personal, 4);
    Slot* s = slot(1);
    ASSERT_EQ(s->searchObjects(false), CKR_OK);
    EXPECT_EQ(s->getPrivateKeys().size(), 0u);  // private objects only after log-in
    EXPECT_EQ(s->getPublicKeys().size(), 1u);
    EXPECT_EQ(s->getDataObjects().size(), 1u);
    ASSERT_EQ(s->login(secretOf("1234")), CKR_OK);
    // With true the session object is listed too: the public keys go from one to two.
    ASSERT_EQ(s->searchObjects(true), CKR_OK);
    EXPECT_EQ(s->getPrivateKeys().size(), 1u);
    EXPECT_EQ(s->getPublicKeys().size(), 2u);
    PKCS11Object* pub = s->getPublicKeys().at(pubKey).get();
    EXPECT_EQ(s->findPrivateKey(pub->findAttribute(CKA_ID)), s->getPrivateKeys().at(privKey).get());
    EXPECT_EQ(s->findPrivateKey(nullptr), nullptr);
    // Collects by id across the kinds of key: the private and the public key with id 01, but not
    // the session key with id 02.
    std::map<unsigned long, PKCS11Object*> keys;
    s->addKeysInList(pub->findAttribute(CKA_ID), keys);
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(pub->getLabel(), "k (Public Key)");
    EXPECT_TRUE(pub->isModifiable());

    // The set only points at objects that the slot's tables own. Once one is deleted the set must
    // not be used again, which is why a new one is made for the second deletion.
    KeySet set(s->getPrivateKeys().at(privKey).get(), pub, nullptr);
    EXPECT_EQ(set.getLabel(), "Key Pair");
    EXPECT_FALSE(set.isCertificate());
    EXPECT_FALSE(set.isModifiable());
    EXPECT_EQ(set.modifyLabel("none"), CKR_OK);
    // The private key is refused, the public key goes: from the token and from the tables.
    fake.fake_fail("C_DestroyObject", CKR_DEVICE_ERROR, 1);
    DeletionOutcome outcome;
    EXPECT_EQ(s->deleteObject(&set, &outcome), CKR_DEVICE_ERROR);
    // Two public keys become one: the pair's is gone and the session key stays.
    EXPECT_EQ(s->getPublicKeys().size(), 1u);
    EXPECT_EQ(s->getPrivateKeys().size(), 1u);
    ASSERT_EQ(outcome.kept.size(), 1u);
    // The outcome names the part that stayed and its error, so a half-done deletion can be told
    // from a full one although the return value is just the error.
    EXPECT_EQ(outcome.kept[0].part, DeletionOutcome::PRIVATE_KEY);
    EXPECT_EQ(outcome.kept[0].rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(outcome.deleted, 1u);
    EXPECT_FALSE(outcome.loginEnded);
    KeySet both(s->getPrivateKeys().at(privKey).get(), nullptr, nullptr);
    EXPECT_EQ(s->deleteObject(&both), CKR_OK);
    EXPECT_EQ(s->getPrivateKeys().size(), 0u);
    PKCS11Object* data = s->getDataObjects().begin()->second.get();
    const unsigned long before = fake.fake_object_count();
    EXPECT_EQ(s->deleteObject(data), CKR_OK);
    EXPECT_TRUE(s->getDataObjects().empty());
    EXPECT_EQ(fake.fake_object_count(), before - 1);
    // Deleting nothing counts as done.
    EXPECT_EQ(s->deleteObject(nullptr), CKR_OK);

    PKCS11PersonalInformationData* personalData = s->getPersonalInfo();
    ASSERT_NE(personalData, nullptr);
    EXPECT_EQ(personalData->getSurname(), "Doe");
    // An empty name and a birth date that is absent both show as dashes, while an absent residence
    // address shows as an empty string.
    EXPECT_EQ(personalData->getGivenName(), "---");
    EXPECT_EQ(personalData->getBirthDate(), "---");
    EXPECT_EQ(personalData->getDomicileAddress(), "Main Street 1");
    EXPECT_EQ(personalData->getResidenceAddress(), "");
    // The second request returns the same object, so the data is read from the token once.
    EXPECT_EQ(s->getPersonalInfo(), personalData);
}

TEST_F(FakeModuleTest, SlotHandlesDoNotOutliveARebuild) {
    Slot* s = slot(1);
    const SlotHandle h = manager->handleOf(s);
    EXPECT_EQ(manager->find(h), s);
    manager->refresh(false);
    // The old handle must find nothing, even though a slot with the same id exists again; a handle
    // taken after the rebuild works.
    EXPECT_EQ(manager->find(h), nullptr);
    EXPECT_NE(manager->find(manager->handleOf(slot(1))), nullptr);
    manager->refresh(true);
    EXPECT_EQ(manager->getSlots().size(), 2u);
    const std::string calls = fake.calls();
    // A refresh with true restarts the library, and the parameter has to be sent again because the
    // module starts anew.
    EXPECT_NE(calls.find("C_Finalize\nC_Initialize\nC_SetPKCS11Parameter 2 0\n"), std::string::npos) << calls;
    EXPECT_EQ(slot(1)->login(secretOf("1234")), CKR_OK);
}

TEST_F(FakeModuleTest, ReaderNamesMatchExactly) {
    fake.fake_add_slot(10, "Reader 10", CK_TRUE);
    fake.fake_add_slot(3, "Reader 1", CK_TRUE);
    manager->refresh(false);
    // Blanks around the name are ignored, but letter case and full length count. Slot 10 is added
    // before slot 3, so a search by prefix could take "Reader 10" for "Reader 1".
    const struct {
        const char* name;
        CK_SLOT_ID slot;
    } cases[] = {{"Reader 1", 3}, {"  Reader 1 ", 3}, {"Reader 10", 10},
                 {"Reader", 0},   {"reader 1", 0},    {"", 0}};
    for (const auto& c : cases) {
        Slot* s = manager->findSlotByReader(c.name);
        // No slot here has the id 0, so it can stand for "not found".
        EXPECT_EQ(s ? s->getSlotID() : 0, c.slot) << "[" << c.name << "]";
    }
}

TEST_F(FakeModuleTest, LoadFailuresAndAMissingLibrary) {
    // The fixture's manager is released first, as it uses the same module in this process.
    manager.reset();
    SlotsManager none;
    EXPECT_FALSE(none.initialize("/nonexistent/libnothing.so"));
    EXPECT_TRUE(none.getSlots().empty());
    EXPECT_EQ(none.getCurrentSlot(), nullptr);
    fake.fake_fail("C_Initialize", CKR_DEVICE_ERROR, 1);
    EXPECT_FALSE(none.initialize(CORVEX_MANAGER_FAKE_MODULE));
    // The scripted error is used up by the first attempt, so the same manager must be able to
    // start after a failure.
    EXPECT_TRUE(none.initialize(CORVEX_MANAGER_FAKE_MODULE));
    EXPECT_EQ(none.getSlots().size(), 2u);
}

using Reports = test::MonitorReports;

// Polls up to 500 times with 10 ms between, about 5 seconds, so that a condition that never comes
// fails the test instead of hanging it.
bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(FakeModuleTest, MonitorReportsInsertionRemovalAndAVanishedSlot) {
    Reports reports;
    SlotMonitor monitor(manager.get(), &reports);
    monitor.run();
    fake.fake_insert(2);
    // The count is of all reports so far, so the waits below ask for 2 and 3 and not for one new
    // report each time.
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_EQ(reports.events()[0], std::make_pair(CARD_PRESENT, padded("Reader Two", 64)));
    // Without virtual slots the current slot follows the inserted card.
    EXPECT_EQ(manager->currentSlotId(), 2u);
    fake.fake_remove(2);
    ASSERT_TRUE(reports.waitFor(2));
    EXPECT_EQ(reports.events()[1], std::make_pair(NO_CARD, padded("Reader Two", 64)));
    fake.fake_drop_slot(2);
    ASSERT_TRUE(reports.waitFor(3));
    // The slot is gone when the report is made, so its reader can no longer be named and the name
    // is empty.
    EXPECT_EQ(reports.events()[2], std::make_pair(NO_CARD, std::string()));
    EXPECT_EQ(manager->getSlots().size(), 1u);
    // C_Finalize ends the wait and the thread.
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    // Stopping finalises the library for the manager as well: it has no function list until it is
    // initialised again.
    EXPECT_EQ(manager->functions(), nullptr);
}

// A card that does not answer while the monitor reads the new slots holds the monitor's
// thread only: the slots' lock, which the window's pages take, stays free, and the event is
// reported once the card answers.
TEST_F(FakeModuleTest, ASilentTokenDuringAnEventLeavesTheSlotsLockFree) {
    Reports reports;
    SlotMonitor monitor(manager.get(), &reports);
    monitor.run();
    fake.fake_hold("C_GetTokenInfo");
    fake.fake_insert(2);
    // The lock is tried only once the monitor's thread is known to sit inside the held call; an
    // earlier attempt would succeed and prove nothing.
    ASSERT_TRUE(eventually([&] { return fake.fake_holding() != 0; }));
    std::atomic<bool> locked{false};
    std::thread page([&] {
        cMutex scoped(manager->mutex());
        locked = true;
    });
    const bool free = eventually([&] { return locked.load(); });
    // The hold is lifted before the join and before the result is checked: were the lock held by
    // the monitor, the page's thread could not end until the token answers.
    fake.fake_hold(nullptr);
    page.join();
    EXPECT_TRUE(free) << "the slots' lock was held while the token was silent";
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_EQ(reports.events()[0], std::make_pair(CARD_PRESENT, padded("Reader Two", 64)));
    // The monitor is still running, so the slot is looked up and read under the lock.
    cMutex scoped(manager->mutex());
    Slot* s = slot(2);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isCardPresent());
    monitor.stop();
}

TEST_F(FakeModuleTest, AMonitorLeftRunningEndsWithItsObject) {
    Reports reports;
    {
        SlotMonitor monitor(manager.get(), &reports);
        monitor.run();
        // Waits until the monitor has entered the module's wait, so that the end of the block has
        // to break off a wait in progress.
        ASSERT_TRUE(eventually([&] { return fake.fake_wait_calls() > 0; }));
    }
    EXPECT_EQ(manager->functions(), nullptr);
}

TEST_F(FakeModuleTest, MonitorKeepsTheCurrentSlotWithVirtualSlots) {
    settings.UseVirtualSlot.setText("true");
    manager->setCurrentSlot(1);
    Reports reports;
    SlotMonitor monitor(manager.get(), &reports);
    monitor.run();
    fake.fake_insert(2);
    ASSERT_TRUE(reports.waitFor(1));
    // The same insertion moves the current slot to 2 when virtual slots are off; here the chosen
    // slot stays.
    EXPECT_EQ(manager->currentSlotId(), 1u);
    monitor.release();
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(FakeModuleTest, MonitorEndsOnAWaitErrorAndPollsAWaitThatDoesNotBlock) {
    Reports reports;
    SlotMonitor failing(manager.get(), &reports);
    fake.fake_set_wait_result(CKR_DEVICE_ERROR);
    failing.run();
    ASSERT_TRUE(eventually([&] { return !failing.isRunning(); }));
    // Gives a thread that kept retrying the time to show itself in the call counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake.fake_wait_calls(), 1u);  // one failed wait, no spinning
    EXPECT_TRUE(reports.events().empty());

    // A library without a blocking wait is asked without blocking, at a steady pace.
    fake.fake_set_wait_result(CKR_FUNCTION_NOT_SUPPORTED);
    SlotMonitor polling(manager.get(), &reports);
    polling.run();
    fake.fake_insert(2);
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_EQ(reports.events()[0].first, CARD_PRESENT);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Fewer than 12 waits although 600 ms have passed means a pause between them; a loop without
    // one would make far more.
    EXPECT_LT(fake.fake_wait_calls(), 12u);
    EXPECT_TRUE(polling.isRunning());
    polling.stop();
    EXPECT_FALSE(polling.isRunning());
}

TEST_F(FakeModuleTest, VendorCallsWithoutAnInitialisedLibrary) {
    Slot* s = slot(1);
    // The slot object is still used after the library is closed: its vendor calls must answer with
    // an error code instead of calling into the module.
    manager->close();
    std::int32_t tries = 0;
    unsigned state = 0;
    EXPECT_EQ(s->changeCredential(13, secretOf("a"), secretOf("b")), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(s->getCredentialInfo(13, tries, state), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
}  // namespace corvex::manager
