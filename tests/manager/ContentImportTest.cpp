// The import of certificate, PKCS#7 and PKCS#12 files into a token over the fake module: every
// item has its own outcome, so a partial import is never reported as a whole one.
#include <gtest/gtest.h>

#include <array>

#include "manager/ContentImport.h"
#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/TaskRecorder.h"

namespace corvex::manager {
namespace {

using test::dataPath;
using test::Fake;

class ContentImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initialiseWx();  // the writes run as tasks
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_MANAGER_FAKE_MODULE));
        slot = manager->getSlots().front();
        ASSERT_EQ(slot->login(secretOf("1234")), CKR_OK);
    }
    ImportOutcome import(const std::string& file, const char* password = "test") {
        return importContainer(*slot, test::readFile(dataPath("containers/" + file)), [&](Secret& out) {
            ++asked;
            if (password == nullptr) return false;
            out = secretOf(password);
            return true;
        });
    }
    static std::vector<std::string> labels(const ImportOutcome& o) {
        std::vector<std::string> out;
        for (const ImportItem& i : o.items) out.push_back(i.label);
        return out;
    }

    Fake& fake = Fake::get();
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
    Slot* slot = nullptr;
    int asked = 0;
};

TEST_F(ContentImportTest, EachContainerKind) {
    const struct Case {
        const char* file;
        ImportOutcome::Container container;
        std::vector<std::string> labels;
        int asked;
    } cases[] = {
        {"rsa.der", ImportOutcome::CERTIFICATE_FILE, {"Corvex Test rsa"}, 0},
        {"ca.pem", ImportOutcome::CERTIFICATE_FILE, {"Corvex Test Import Root"}, 0},
        {"bundle.p7b",
         ImportOutcome::PKCS7_BUNDLE,
         {"Corvex Test rsa", "Corvex Test Import Sub CA", "Corvex Test Import Root"},
         0},
        {"bundle-pem.p7b",
         ImportOutcome::PKCS7_BUNDLE,
         {"Corvex Test rsa", "Corvex Test Import Sub CA", "Corvex Test Import Root"},
         0},
        {"rsa-chain.p12",
         ImportOutcome::PKCS12_FILE,
         {"Corvex Test Import Sub CA", "Corvex Test Import Root", "Corvex Test rsa"},
         1},
        {"ec.p12", ImportOutcome::PKCS12_FILE, {"Corvex Test ec"}, 1},
        {"content.txt", ImportOutcome::UNREADABLE, {}, 0},
    };
    for (const Case& c : cases) {
        asked = 0;
        const ImportOutcome o = import(c.file);
        EXPECT_EQ(o.container, c.container) << c.file;
        EXPECT_EQ(labels(o), c.labels) << c.file;
        EXPECT_EQ(o.failed(), 0u) << c.file;
        EXPECT_EQ(asked, c.asked) << c.file;
    }
    const ImportOutcome keyed = import("rsa-chain.p12");
    EXPECT_EQ(keyed.items.back().kind, ImportItem::KEY_AND_CERTIFICATE);
    EXPECT_EQ(slot->getPrivateKeys().size(), 3u);  // RSA twice, EC once
}

TEST_F(ContentImportTest, PartialImportsAndRefusedPasswords) {
    // The second certificate of the bundle fails: one failure, the others are in.
    fake.fake_fail("C_CreateObject", CKR_DEVICE_MEMORY, 1);
    const ImportOutcome first = import("bundle.p7b");
    ASSERT_EQ(first.items.size(), 3u);
    EXPECT_EQ(first.items[0].rv, CKR_DEVICE_MEMORY);
    EXPECT_EQ(first.failed(), 1u);
    EXPECT_FALSE(first.complete());
    EXPECT_EQ(slot->getCertificates().size(), 2u);

    EXPECT_EQ(import("rsa-chain.p12", "wrong").container, ImportOutcome::PASSWORD_REFUSED);
    EXPECT_EQ(import("rsa-chain.p12", nullptr).container, ImportOutcome::PASSWORD_CANCELLED);
    // A key the token access does not take (RSA-PSS): its certificate is imported and named.
    const ImportOutcome pss = import("pss.p12");
    ASSERT_EQ(pss.items.size(), 1u);
    EXPECT_EQ(pss.items[0].kind, ImportItem::CERTIFICATE_WITHOUT_KEY);
    EXPECT_EQ(pss.items[0].rv, CKR_OK);
    // The key import fails: the item says so and no certificate follows it.
    fake.fake_fail("C_CreateObject", CKR_USER_NOT_LOGGED_IN, 1);
    const ImportOutcome ec = import("ec.p12");
    ASSERT_EQ(ec.items.size(), 1u);
    EXPECT_EQ(ec.items[0].rv, CKR_USER_NOT_LOGGED_IN);
}

// A key is checked against the token's mechanism bounds before anything is written: by the
// mechanism of its use (RSA-PKCS, ECDSA), else its generation; a token that lists no mechanism
// tells nothing and is left to judge the import.
TEST_F(ContentImportTest, KeyCheckedAgainstTheTokensMechanisms) {
    const auto refusal = [&](const std::string& file) {
        OpenedContainer opened = openContainer(test::readFile(dataPath("containers/" + file)), [](Secret& out) {
            out = secretOf("test");
            return true;
        });
        EXPECT_EQ(opened.container(), ImportOutcome::PKCS12_FILE) << file;
        return importRefusal(*slot, opened);
    };
    EXPECT_EQ(refusal("ec.p12"), "");
    EXPECT_EQ(refusal("rsa-chain.p12"), "");

    const struct Case {
        const char* name;
        std::vector<std::array<CK_ULONG, 3>> mechanisms;  // type, min, max
        std::string rsa, ec;
    } cases[] = {
        {"within", {{CKM_RSA_PKCS, 1024, 2048}, {CKM_ECDSA, 256, 521}}, "", ""},
        {"use before generation", {{CKM_RSA_PKCS, 1024, 1536}, {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096},
                                   {CKM_EC_KEY_PAIR_GEN, 384, 521}},
         "The token takes RSA keys of 1024 to 1536 bits, the file's key has 2048 bits",
         "The token takes EC keys of 384 to 521 bits, the file's key has 256 bits"},
        {"RSA only", {{CKM_RSA_PKCS, 2048, 4096}}, "", "The token takes no EC key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slot = nullptr;
        manager.reset();
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        for (const auto& [type, minimum, maximum] : c.mechanisms)
            fake.fake_add_mechanism(1, type, minimum, maximum, CKF_HW | CKF_SIGN);
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_MANAGER_FAKE_MODULE));
        slot = manager->getSlots().front();
        EXPECT_EQ(refusal("rsa-chain.p12"), c.rsa);
        EXPECT_EQ(refusal("ec.p12"), c.ec);
        EXPECT_EQ(fake.fake_object_count(), 0u);
    }
}

}  // namespace
}  // namespace corvex::manager
