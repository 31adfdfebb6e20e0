// The token access over the built library on the emulated PKCS#15 card, through a real pcscd
// and its vpcd reader: slots, log-in and PINs, objects, key generation, the token tasks and the
// slot monitor's reports of removal and insertion.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VeritraTestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Containers.h"
#include "manager/ContentImport.h"
#include "manager/ReaderAtr.h"
#include "manager/Settings.h"
#include "manager/SlotMonitor.h"
#include "manager/SlotsManager.h"
#include "manager/TextHelpers.h"
#include "manager/TokenTasks.h"
#include "tests/manager/CardBench.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/MonitorReports.h"
#include "tests/manager/TaskRecorder.h"

namespace corvex::manager {
namespace {

using cardemu::Pkcs15TestCard;
using test::TaskRecorder;

// Drives the token access against emulated cards that a vpcd client presents to a running pcscd,
// so calls pass through the built PKCS#11 library and the real reader layer. The fixture inserts a
// new PKCS#15 card, initialises a SlotsManager and finds the bench reader's slot by its trimmed
// name; its tests then work on that slot directly, through tasks or beside a monitor. Order
// matters: the card must be seen before the manager starts, and the one shared reader must be seen
// empty between cards. The final test does without the fixture and repeats that cycle for each
// card family.
const std::string kReader = cardemu::VpcdClient::kDefaultReader;

using test::trimmed;
using test::vpcdPort;

// Waits for a report of the state for the bench's reader.
bool waitFor(test::MonitorReports& reports, ReaderState state) {
    // The predicate searches the whole list it is handed, not just the newest entry, so a report
    // about another reader arriving last does not hide the match.
    return reports.waitUntil([&](const std::vector<test::MonitorReports::Report>& events) {
        for (const auto& e : events)
            if (e.first == state && trimmed(e.second) == kReader) return true;
        return false;
    });
}

// The manager is given a pointer to settings, so settings is declared before it and outlives it.
class CardPcscdTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initialiseWx();
        // The card of a test before is seen gone first, so that the wait below sees this one.
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        card = std::make_shared<Pkcs15TestCard>();
        client = std::make_unique<cardemu::VpcdClient>(card, vpcdPort());
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, which
        // therefore has to work while manager is still null.
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader on port " << vpcdPort();
        manager = std::make_unique<SlotsManager>(&settings);
        // Initialised only once the card has been seen, because readerSlot() accepts the bench's
        // slot only with a card present.
        ASSERT_TRUE(manager->initialize(CORVEX_PKCS11_LIBRARY));
        slot = readerSlot();
        ASSERT_NE(slot, nullptr);
    }
    void TearDown() override {
        // The manager goes first, so the library is closed while the card is still in the reader;
        // the client, and with it the card, follows.
        manager.reset();
        client.reset();
        // The next test, maybe of another program, finds the reader empty.
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    }
    // The slot whose trimmed description is exactly the reader's name ("Reader 1" never matches
    // "Reader 10").
    Slot* readerSlot() {
        for (Slot* s : manager->getSlots())
            if (trimmed(s->getReaderName()) == kReader && s->isCardPresent()) return s;
        return nullptr;
    }

    std::shared_ptr<Pkcs15TestCard> card;
    std::unique_ptr<cardemu::VpcdClient> client;
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
    // Borrowed from the manager, which owns the slots: it must not be used after the manager is
    // reset or has rebuilt its list.
    Slot* slot = nullptr;
};

TEST_F(CardPcscdTest, TokenFactsLogInAndPins) {
    EXPECT_EQ(slot->getCardInfo(), CKR_OK);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // blanks that pad the label to 32 characters do not matter here.
    EXPECT_EQ(slot->getLabel().rfind("Corvex Test Card", 0), 0u) << slot->getLabel();
    EXPECT_EQ(slot->getLabel().size(), 32u);
    EXPECT_EQ(slot->getSerial().size(), 16u);
    // Only the two low bits are required: a state of 3 or 7 would pass, a state of 1 would not.
    EXPECT_EQ(slot->getCardState() & 3, 3);
    EXPECT_EQ(slot->getAtr(), Pkcs15TestCard::kAtr);
    EXPECT_EQ(readerAtr("  " + kReader + "  "), Pkcs15TestCard::kAtr);
    EXPECT_TRUE(readerAtr("Virtual PCD 00").empty());
    EXPECT_EQ(slot->login(secretOf("000000")), CKR_PIN_INCORRECT);
    ASSERT_EQ(slot->login(secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
    EXPECT_TRUE(slot->isUserLogged());
    // The PIN is changed and then changed back, so the log-in at the end, after the log-out, shows
    // that the card holds the first PIN again.
    EXPECT_EQ(slot->changePin(secretOf(Pkcs15TestCard::kUserPin), secretOf("654321")), CKR_OK);
    EXPECT_EQ(slot->changePin(secretOf("654321"), secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
    EXPECT_EQ(slot->logout(), CKR_OK);
    EXPECT_EQ(slot->login(secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
}

TEST_F(CardPcscdTest, UnblockInitialiseAndImport) {
    // The security officer's PIN sets a new user PIN.
    EXPECT_EQ(slot->unlockPin(secretOf("00000000"), secretOf("111111"), true), CKR_PIN_INCORRECT);
    ASSERT_EQ(slot->unlockPin(secretOf(Pkcs15TestCard::kSoPin), secretOf("111111"), true), CKR_OK);
    // Setting a new user PIN through the security officer leaves no user logged in, so the writes
    // below need their own log-in with 111111.
    EXPECT_FALSE(slot->isUserLogged());
    ASSERT_EQ(slot->login(secretOf("111111")), CKR_OK);
    // A certificate and a key written to the card, found again by a new search.
    const chipcore::crypto::X509Certificate ca(std::string(CORVEX_MANAGER_DATA) + "/containers/ca.pem");
    ASSERT_EQ(slot->createCertificate(ca), CKR_OK);
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    bool found = false;
    // The subject picks the candidate and the full DER value decides, so a certificate with the
    // same name but other contents does not count as found.
    for (const auto& [h, c] : slot->getCertificates())
        if (c->attribute(CKA_SUBJECT) == ca.subjectNameDER()) found = c->getValue() == ca.getValue();
    EXPECT_TRUE(found);
    // The card's SO PIN must be changed before the token can be initialised with it.
    ASSERT_EQ(slot->loginAdmin(secretOf(Pkcs15TestCard::kSoPin)), CKR_OK);
    // With the security officer logged in, changePin changes the SO PIN; after a user log-in the
    // same call changes the user's.
    ASSERT_EQ(slot->changePin(secretOf(Pkcs15TestCard::kSoPin), secretOf("12121212")), CKR_OK);
    // The refused PIN comes first and the accepted one second, so the second run also shows that a
    // refused attempt does not block a later initialisation.
    const std::pair<const char*, CK_RV> attempts[] = {{"00000000", CKR_PIN_INCORRECT}, {"12121212", CKR_OK}};
    for (const auto& [so, rv] : attempts) {
        // A preset that neither expected code equals: a task that ended without storing its result
        // would fail the comparison below.
        unsigned long result = 0x12345;
        InitTokenTask init(slot, secretOf(so), "Renamed", &result);
        TaskRecorder recorder;
        // The thread ends without error for the wrong PIN too; the token's refusal travels only in
        // result.
        ASSERT_EQ(recorder.run(init), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events, TaskRecorder::operation("Initializing token..."));
        EXPECT_EQ(result, rv) << so;
    }
}

// A PKCS#12 file whose certificate has no key usage extension (which restricts nothing): its key
// is imported able to sign and to derive, and signs on the card; OpenSSL verifies the signature
// with the certificate's public key.
TEST_F(CardPcscdTest, KeyOfACertificateWithoutKeyUsageSigns) {
    ASSERT_EQ(slot->login(secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
    const std::vector<unsigned char> file = test::readFile(test::dataPath("containers/nokeyusage.p12"));
    const ImportOutcome outcome = importContainer(*slot, file, [](Secret& out) {
        out = secretOf("test");
        return true;
    });
    ASSERT_TRUE(outcome.complete());
    // The file is opened a second time, apart from the import, to have the certificate that the
    // card's copy and the signature are compared with.
    chipcore::crypto::Pkcs12 p12(file);
    ASSERT_TRUE(p12.parse(secretOf("test")));
    // This reference points into an object that p12 holds, so p12 has to live until the signature
    // has been verified.
    const chipcore::crypto::X509Certificate& certificate = *p12.getCertificate();
    // Guards the fixture: with a key usage extension present, the sign and derive checks below
    // would no longer show the unrestricted case.
    ASSERT_FALSE(certificate.hasKeyUsageExtension());

    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    const PKCS11Object* stored = nullptr;
    for (const auto& [h, c] : slot->getCertificates())
        if (c->getValue() == certificate.getValue()) stored = c.get();
    ASSERT_NE(stored, nullptr);
    // Certificate and key are tied by an equal CKA_ID, so this also shows that the import gave
    // both the same one.
    PKCS11Object* key = slot->findPrivateKey(stored->findAttribute(CKA_ID));
    ASSERT_NE(key, nullptr);
    CK_SESSION_HANDLE s = 0;
    ASSERT_EQ(slot->session(s), CKR_OK);
    // The library's function list is used directly from here on, so the attributes and the
    // signature come from the module itself and not from the slot's own tables.
    CK_FUNCTION_LIST* f = slot->functions();
    // Both start as CK_FALSE, so a value that the module did not write cannot pass for a
    // permission.
    CK_BBOOL sign = CK_FALSE, derive = CK_FALSE;
    CK_ATTRIBUTE uses[] = {{CKA_SIGN, &sign, sizeof(sign)}, {CKA_DERIVE, &derive, sizeof(derive)}};
    ASSERT_EQ(f->C_GetAttributeValue(s, key->getHandle(), uses, 2), CKR_OK);
    EXPECT_EQ(sign, CK_TRUE);
    EXPECT_EQ(derive, CK_TRUE);

    unsigned char digest[SHA256_DIGEST_LENGTH];
    const unsigned char data[] = "signed by a key its certificate does not restrict";
    SHA256(data, sizeof(data), digest);
    // CKM_ECDSA does no hashing of its own: it signs the bytes it is given, which is why the
    // SHA-256 digest is made beforehand and the same digest is verified.
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(s, &ecdsa, key->getHandle()), CKR_OK);
    unsigned char signature[132];
    // In and out: the call reads the buffer's 132 bytes as room and stores the signature's real
    // length, 64 for this key.
    CK_ULONG length = sizeof(signature);
    ASSERT_EQ(f->C_Sign(s, digest, sizeof(digest), signature, &length), CKR_OK);
    ASSERT_EQ(length, 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // PKCS#11 gives r and s as two plain halves of 32 bytes, while OpenSSL verifies a DER
    // structure, so the halves are rebuilt into one. set0 hands both numbers to sig, and
    // ECDSA_SIG_free releases them with it.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature, 32, nullptr), BN_bin2bn(signature + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the output itself; it is released by OPENSSL_free at the
    // end.
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(X509_get0_pubkey(certificate.get()), nullptr);
    ASSERT_NE(verify, nullptr);
    EXPECT_EQ(EVP_PKEY_verify_init(verify), 1);
    // Compared with 1 and not tested for truth, because an OpenSSL error can be negative and would
    // count as true.
    EXPECT_EQ(EVP_PKEY_verify(verify, der, static_cast<std::size_t>(derLength), digest, sizeof(digest)), 1);
    EVP_PKEY_CTX_free(verify);
    OPENSSL_free(der);
}

TEST_F(CardPcscdTest, ObjectsOfTheCard) {
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    // Before the log-in the two certificates are visible but no private key is; the same search
    // after it finds two keys as well.
    EXPECT_EQ(slot->getCertificates().size(), 2u);
    EXPECT_TRUE(slot->getPrivateKeys().empty());
    ASSERT_EQ(slot->login(secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    EXPECT_EQ(slot->getPrivateKeys().size(), 2u);
    // A set drops duplicates, so a size of 2 at the end proves that the two certificates carry
    // different labels.
    std::set<std::string> labels;
    for (const auto& [h, c] : slot->getCertificates()) {
        labels.insert(c->getLabel());
        EXPECT_TRUE(c->isCertificate());
        EXPECT_FALSE(c->getValue().empty());
        EXPECT_NE(slot->findPrivateKey(c->findAttribute(CKA_ID)), nullptr) << c->getLabel();
    }
    EXPECT_EQ(labels.size(), 2u);
}

TEST_F(CardPcscdTest, TasksOnTheCard) {
    ASSERT_EQ(slot->login(secretOf(Pkcs15TestCard::kUserPin)), CKR_OK);
    unsigned long result = 0x12345;
    {
        GenerateKeyTask task(slot, "P-256", false, &result);
        TaskRecorder recorder;
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events, TaskRecorder::operation("Generating key..."));
        EXPECT_EQ(result, CKR_OK);
    }
    std::vector<unsigned char> random;
    {
        // Set again because the key task left CKR_OK here, which would otherwise pass for this
        // task's own result.
        result = 0x12345;
        GenerateRandomTask task(slot, &random, &result);
        TaskRecorder recorder;
        ASSERT_EQ(recorder.run(task), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events, TaskRecorder::operation("Generating random..."));
        // Both outcomes are accepted, but result and buffer must agree: 8 bytes on success,
        // nothing on a failure.
        if (result == CKR_OK)
            EXPECT_EQ(random.size(), 8u);
        else
            EXPECT_TRUE(random.empty());
    }
}

TEST_F(CardPcscdTest, MonitorReportsRemovalAndInsertionAndEndsAtFinalize) {
    test::MonitorReports reports;
    SlotMonitor monitor(manager.get(), &reports);
    monitor.run();
    client->remove();
    // The removal is awaited before the card goes back in, so the two changes cannot merge into
    // one that the monitor never sees.
    ASSERT_TRUE(waitFor(reports, NO_CARD));
    ASSERT_TRUE(client->insert());
    ASSERT_TRUE(waitFor(reports, CARD_PRESENT));
    {
        cMutex scoped(manager->mutex());
        // The slot is asked for anew under the manager's lock: the monitor's thread rebuilds the
        // slots on an event, so the fixture's pointer may be stale by now.
        Slot* current = manager->getCurrentSlot();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(trimmed(current->getReaderName()), kReader);
    }
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

// The manager counts a card writable (Import, Generate, Edit label) when the card makes its own
// key pairs: so on each family that does, the maker's card among them.
TEST(CardWritable, EachFamilyThatMakesItsKeyPairsIsWritable) {
    test::initialiseWx();
    // The cards are all created up front but share one reader, so each pass of the loop inserts
    // one and takes it out before the next.
    const struct {
        const char* name;
        std::shared_ptr<cardemu::Card> card;
    } cards[] = {{"PKCS#15", std::make_shared<Pkcs15TestCard>()},
                 {"IAS-ECC", cardemu::makeVpcdCard("iasecc")},
                 {"Veritra", std::make_shared<cardemu::VeritraTestCard>()}};
    for (const auto& c : cards) {
        SCOPED_TRACE(c.name);
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        cardemu::VpcdClient client(c.card, vpcdPort());
        ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15)));
        {
            // The inner block ends the manager, and with it the library, before the card is
            // removed.
            Settings settings;
            SlotsManager manager(&settings);
            ASSERT_TRUE(manager.initialize(CORVEX_PKCS11_LIBRARY));
            Slot* slot = nullptr;
            for (Slot* s : manager.getSlots())
                if (trimmed(s->getReaderName()) == kReader && s->isCardPresent()) slot = s;
            ASSERT_NE(slot, nullptr);
            EXPECT_FALSE(slot->readOnly());
        }
        client.remove();
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    }
}

}  // namespace
}  // namespace corvex::manager
