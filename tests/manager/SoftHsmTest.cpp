// The token access and the token tasks over SoftHSM 2, a module of another maker: initialisation,
// PINs, key generation, import with DER attributes, objects, its missing vendor functions and
// its slot-event wait, which does not block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chipcore/framework-crypto/X509Certificate.h"
#include "manager/Containers.h"
#include "manager/ContentImport.h"
#include "manager/Settings.h"
#include "manager/SlotMonitor.h"
#include "manager/SlotsManager.h"
#include "manager/TokenTasks.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/TaskRecorder.h"

namespace corvex::manager {
namespace {

using test::dataPath;
using test::TaskRecorder;

// Runs the manager's slot, import, task and monitor code against a real SoftHSM 2 module. The
// fixture writes a private configuration, initialises a token through SlotsManager, finds it again
// by label and sets its user PIN, so a test starts with an empty token and nobody logged in. Tests
// that work on objects log in first, change the token, and mostly call searchObjects before
// counting, so that the counts come from the module and not from lists kept along the way.
const char kSo[] = "12345678";
const char kUser[] = "1234";

class SoftHsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from here with manager and dir still empty, a state TearDown has to
        // cope with.
        if (std::string(CORVEX_SOFTHSM2_MODULE).empty() || !std::filesystem::exists(CORVEX_SOFTHSM2_MODULE))
            GTEST_SKIP() << "softhsm2 is not installed (scripts/setup installs it)";
        test::initialiseWx();  // imports and tasks run as wx threads
        // The process id keeps test processes that run side by side out of each other's tokens.
        // Removing the directory first clears what a crashed run with the same id left.
        dir = std::filesystem::path(::testing::TempDir()) / ("softhsm-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "tokens");
        // SoftHSM reads its configuration when the module is initialised, so the file, the token
        // directory and the environment variable must be in place before manager->initialize.
        std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                             << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        ::setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_SOFTHSM2_MODULE));
        ASSERT_FALSE(manager->getSlots().empty());
        Slot* fresh = manager->getSlots().front();
        ASSERT_EQ(fresh->initToken(secretOf(kSo), "Manager Test"), CKR_OK);
        // SoftHSM moves a newly initialised token to another slot when the slots are listed again,
        // so the token is looked up by label and the pointer in fresh is not used any more.
        manager->refresh(false);
        slot = byLabel("Manager Test");
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->unlockPin(secretOf(kSo), secretOf(kUser), true), CKR_OK);
    }
    void TearDown() override {
        // The manager goes first, so that it no longer works on the token files when their
        // directory is deleted. After this slot points to nothing valid.
        manager.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // PKCS#11 token labels have a fixed 32 characters padded with blanks, so the 12 characters of
    // Manager Test are compared with 20 blanks added. A label longer than 32 would make the count
    // wrap around.
    Slot* byLabel(const std::string& label) {
        for (Slot* s : manager->getSlots())
            if (s->isCardPresent() && s->getLabel() == label + std::string(32 - label.size(), ' ')) return s;
        return nullptr;
    }

    std::filesystem::path dir;
    // Declared before manager, which holds a pointer to it, so that it is destroyed after it.
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
    Slot* slot = nullptr;
};

TEST_F(SoftHsmTest, LogInPinsAndTokenFacts) {
    EXPECT_EQ(slot->getCardInfo(), CKR_OK);
    EXPECT_EQ(slot->getCardState() & 3, 3);
    EXPECT_EQ(slot->getMaxPinLen(), 255u);
    // SoftHSM reports key-pair generation in software only: the token counts as read-only.
    EXPECT_TRUE(slot->readOnly());
    EXPECT_GE(slot->getRSAMaxKeySize(), 4096u);
    // A log-in without a PIN is refused by this module (no UI host behind it).
    EXPECT_EQ(slot->login(Secret()), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(slot->isUserLogged());
    EXPECT_EQ(slot->login(secretOf("0000")), CKR_PIN_INCORRECT);
    ASSERT_EQ(slot->login(secretOf(kUser)), CKR_OK);
    // Logging in again while logged in counts as success and does not surface as an error.
    EXPECT_EQ(slot->login(secretOf(kUser)), CKR_OK);
    EXPECT_EQ(slot->changePin(secretOf(kUser), secretOf("5678")), CKR_OK);
    EXPECT_EQ(slot->logout(), CKR_OK);
    EXPECT_EQ(slot->login(secretOf("5678")), CKR_OK);
    std::vector<unsigned char> random;
    EXPECT_EQ(slot->getChallenge(random), CKR_OK);
    EXPECT_EQ(random.size(), 8u);
    // The log-in just before getChallenge succeeded, so fetching a challenge ends the user's
    // log-in.
    EXPECT_FALSE(slot->isUserLogged());
}

TEST_F(SoftHsmTest, VendorFunctionsAreMissing) {
    EXPECT_EQ(slot->getPin(), nullptr);
    // Start values that no call here should leave behind: after the failures tries must read -1,
    // not a stale 9.
    std::int32_t tries = 9;
    unsigned state = 9;
    EXPECT_EQ(slot->getPinInfo(tries, state), CKR_GENERAL_ERROR);
    EXPECT_EQ(slot->getCredentialInfo(1, tries, state), CKR_GENERAL_ERROR);
    EXPECT_EQ(tries, -1);
    EXPECT_EQ(slot->changeCredential(1, secretOf("a"), secretOf("b")), CKR_GENERAL_ERROR);
    EXPECT_EQ(slot->getFullAppletVersion(), "");
    EXPECT_EQ(slot->getPlatformName(), "");
    EXPECT_EQ(slot->getPersonalInfo(), nullptr);
}

TEST_F(SoftHsmTest, GeneratedImportedAndDeletedObjects) {
    ASSERT_EQ(slot->login(secretOf(kUser)), CKR_OK);
    for (const char* name : {"RSA 2048", "P-256", "P-521", "BrainpoolP256r1", "secp256k1"})
        EXPECT_EQ(slot->generateKey(name, false), CKR_OK) << name;
    EXPECT_EQ(slot->generateKey("RSA 1024", true), CKR_OK);
    // The five pairs made with false add a private and a public key each. The pair made with true
    // adds only its private key to the lists, hence 6 and 5.
    EXPECT_EQ(slot->getPrivateKeys().size(), 6u);
    EXPECT_EQ(slot->getPublicKeys().size(), 5u);

    chipcore::crypto::Pkcs12 p12(test::readFile(dataPath("containers/rsa-chain.p12")));
    ASSERT_TRUE(p12.parse(secretOf("test")));
    std::vector<unsigned char> id;
    // createKey fills id, and the certificate is stored under the same value. That shared CKA_ID
    // is how findPrivateKey later gets from the certificate to its key.
    ASSERT_EQ(slot->createKey(p12.getKey(), p12.getCertificate(), id), CKR_OK);
    ASSERT_EQ(slot->createCertificate(*p12.getCertificate(), id), CKR_OK);
    settings.EnableCertificateCategorization.setText("1");
    for (const auto& ca : *p12.getCaCertificates()) ASSERT_EQ(slot->createCertificate(*ca), CKR_OK);

    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    EXPECT_EQ(slot->getPrivateKeys().size(), 7u);
    EXPECT_EQ(slot->getPublicKeys().size(), 5u);  // the session key is not listed
    ASSERT_EQ(slot->getCertificates().size(), 3u);
    // The attributes other applications look certificates up by are DER, as the module stored them.
    const chipcore::crypto::X509Certificate& cert = *p12.getCertificate();
    PKCS11Object* stored = nullptr;
    for (const auto& [h, o] : slot->getCertificates())
        if (o->attribute(CKA_ID) == id) stored = o.get();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->attribute(CKA_SUBJECT), cert.subjectNameDER());
    EXPECT_EQ(stored->attribute(CKA_ISSUER), cert.issuerNameDER());
    EXPECT_EQ(stored->attribute(CKA_SERIAL_NUMBER), cert.serialNumberDER());
    EXPECT_EQ(stored->getValue(), cert.getValue());
    EXPECT_EQ(stored->getLabel(), "Corvex Test rsa");
    PKCS11Object* key = slot->findPrivateKey(stored->findAttribute(CKA_ID));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->getLabel(), "Corvex Test rsa (RSA Private Key)");

    EXPECT_EQ(stored->modifyLabel("renamed"), CKR_OK);
    EXPECT_EQ(stored->getLabel(), "renamed");
    KeySet set(key, nullptr, stored);
    EXPECT_EQ(set.getLabel(), "RSA Key Pair");
    // Deleting the set deletes its members: private keys go from 7 to 6 and certificates from 3 to
    // 2. The raw pointers key and stored are not used after this.
    EXPECT_EQ(slot->deleteObject(&set), CKR_OK);
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    EXPECT_EQ(slot->getPrivateKeys().size(), 6u);
    EXPECT_EQ(slot->getCertificates().size(), 2u);
}

TEST_F(SoftHsmTest, ContainerImports) {
    ASSERT_EQ(slot->login(secretOf(kUser)), CKR_OK);
    const auto ask = [](Secret& out) {
        out = secretOf("test");
        return true;
    };
    for (const char* file : {"rsa.pem", "bundle-pem.p7b", "ec.p12", "brainpool.p12", "nomac.p12"}) {
        const ImportOutcome o =
            importContainer(*slot, test::readFile(dataPath(std::string("containers/") + file)), ask);
        EXPECT_TRUE(o.complete()) << file;
        EXPECT_FALSE(o.items.empty()) << file;
    }
    ASSERT_EQ(slot->searchObjects(false), CKR_OK);
    EXPECT_EQ(slot->getCertificates().size(), 1u + 3u + 3u);
    EXPECT_EQ(slot->getPrivateKeys().size(), 3u);
}

TEST_F(SoftHsmTest, TokenTasks) {
    test::initialiseWx();
    ASSERT_EQ(slot->login(secretOf(kUser)), CKR_OK);
    chipcore::crypto::X509Certificate ca(dataPath("containers/ca.pem"));
    std::vector<unsigned char> random;
    unsigned long result = 0;
    GenerateKeyTask key(slot, "P-384", false, &result);
    ImportCertificateTask cert(slot, &ca, &result);
    GenerateRandomTask rnd(slot, &random, &result);
    const std::pair<Task*, const char*> tasks[] = {
        {&key, "Generating key..."}, {&cert, "Importing certificate..."}, {&rnd, "Generating random..."}};
    for (const auto& [task, text] : tasks) {
        // The tasks share one result variable, so a value that is not CKR_OK is put in before each
        // run to expose a task that does not report.
        result = 0x12345;
        TaskRecorder recorder;
        ASSERT_EQ(recorder.run(*task), wxTHREAD_NO_ERROR);
        EXPECT_EQ(recorder.events, TaskRecorder::operation(text)) << text;
        EXPECT_EQ(result, CKR_OK) << text;
    }
    EXPECT_EQ(random.size(), 8u);
    result = 0;
    // A wrong PIN does not keep the thread from running. The failure arrives only through result,
    // which was set to 0, the value of CKR_OK, beforehand.
    InitTokenTask init(slot, secretOf("wrong"), "Again", &result);
    TaskRecorder recorder;
    ASSERT_EQ(recorder.run(init), wxTHREAD_NO_ERROR);
    EXPECT_EQ(result, CKR_PIN_INCORRECT);
}

class Count : public ISmartCardEventNotifier {
public:
    void readerEvent(ReaderState, const std::string&) override { ++events; }
    // Atomic, because the monitor may report from its own thread while the test reads the counter.
    std::atomic<int> events{0};
};

TEST_F(SoftHsmTest, MonitorPollsAndStopsAtFinalize) {
    Count count;
    // Declared after count, so the monitor is destroyed before the notifier it points to.
    SlotMonitor monitor(manager.get(), &count);
    monitor.run();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(monitor.isRunning());  // no blocking wait here: the monitor polls
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(count.events.load(), 0);
}

}  // namespace
}  // namespace corvex::manager
