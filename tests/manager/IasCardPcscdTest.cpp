// The manager's direct card access on the emulated IAS-ECC card through a real pcscd and its
// vpcd reader: the PIN-policy record written after the administrative authentication and read
// back (also as the token's policy), the PIN and PUK re-created with exact commands and then
// used through the library, and the refusals that must leave the card untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cardemu/IasEccCard.h"
#include "cardemu/PcscConnection.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "manager/CardSteps.h"
#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "manager/TextHelpers.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager {
namespace {

using cardemu::IasEccCard;
using Bytes = std::vector<unsigned char>;

const std::string kReader = cardemu::VpcdClient::kDefaultReader;

std::uint16_t vpcdPort() {
    const char* p = std::getenv("VPCD_PORT");
    return p ? static_cast<std::uint16_t>(std::atoi(p)) : cardemu::VpcdClient::kDefaultPort;
}

Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A root-only key file, as the direct card steps require.
std::string keyFile(const Bytes& key) {
    static int n = 0;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("manager-admin-key-" + std::to_string(::getpid()) + "-" + std::to_string(++n)))
                                 .string();
    std::ofstream(path) << vectortoString(key, true);
    ::chmod(path.c_str(), 0600);
    return path;
}

class IasCardPcscdTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the administration key file must belong to root";
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        card = IasEccCard::administered(hex("04 08 05 0A 00 00 00 00 00 00 00 00 00 00 00 00 00"));
        client = std::make_unique<cardemu::VpcdClient>(card, vpcdPort());
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "no vpcd reader on port " << vpcdPort();
        manager = std::make_unique<SlotsManager>(&settings);
        ASSERT_TRUE(manager->initialize(CORVEX_PKCS11_LIBRARY));
        for (Slot* s : manager->getSlots()) {
            std::wstring name = toWstring(s->getReaderName());
            trimSpace(name);
            if (toString(name) == kReader) slot = s;
        }
        ASSERT_NE(slot, nullptr);
        manager->setCurrentSlot(slot->getSlotID());
        keyPath = keyFile(IasEccCard::kTestAdminKey);
    }
    void TearDown() override {
        manager.reset();
        client.reset();
        if (!keyPath.empty()) ::unlink(keyPath.c_str());
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    }
    CardSteps steps(const Bytes& key) {
        const std::string path = key == IasEccCard::kTestAdminKey ? keyPath : keyFile(key);
        CardSteps s(*manager, CardAdminKey::load(path));
        if (path != keyPath) ::unlink(path.c_str());
        s.setTrace([this](const Bytes& c, const Bytes& a) {
            commands.push_back(c);
            answers.push_back(a);
        });
        return s;
    }
    // The commands without the authentication data (they depend on the challenge).
    std::vector<Bytes> shape() const {
        std::vector<Bytes> out = commands;
        for (Bytes& c : out)
            if (c.size() > 4 && c[1] == 0x82) c.resize(5);
        return out;
    }

    std::shared_ptr<IasEccCard> card;
    std::unique_ptr<cardemu::VpcdClient> client;
    Settings settings;
    std::unique_ptr<SlotsManager> manager;
    Slot* slot = nullptr;
    std::string keyPath;
    std::vector<Bytes> commands, answers;
};

const Bytes kSelectApplet = hex("00 A4 04 00 10 A0 00 00 09 5E 01 08 00 07 00 00 FE 00 00 01 00 00");
const Bytes kSelectMf = hex("00 A4 01 0C 02 3F 00");
const std::vector<Bytes> kAuthentication = {hex("00 A4 01 0C 02 D0 03"), hex("00 B0 00 00 00"),
                                            hex("00 22 81 A4 06 80 01 1C 83 01 1E"), hex("00 84 00 00 08"),
                                            hex("00 82 00 00 18")};

std::vector<Bytes> sequence(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(IasCardPcscdTest, PolicyRecordWrittenAndReadBack) {
    CardSteps s = steps(IasEccCard::kTestAdminKey);
    Bytes record;
    ASSERT_TRUE(s.readPinPolicy(record)) << s.error();
    EXPECT_EQ(record, hex("04 08 05 0A 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(commands, (std::vector<Bytes>{kSelectApplet, kSelectMf, hex("00 A4 01 0C 02 10 01"),
                                            hex("00 B0 00 00 00")}));

    commands.clear();
    const Bytes written = hex("06 0C 04 07 01 00 02 00 00 01 01 00 00 00 00 00 00");
    ASSERT_TRUE(s.updatePinPolicy(written)) << s.error();
    Bytes update = hex("00 D6 00 00 11");
    update.insert(update.end(), written.begin(), written.end());
    EXPECT_EQ(shape(), sequence({{kSelectApplet, kSelectMf}, kAuthentication, {hex("00 A4 01 0C 02 10 01"), update}}));
    ASSERT_EQ(commands[6].size(), 5u + 24u);
    EXPECT_TRUE(card->adminAuthenticated());
    EXPECT_EQ(card->content({0x1001}), written);

    // The token's policy comes from the record the card now holds.
    settings.ReadCardPinPolicyInfo.setText("true");
    manager->setCardPolicyReader([&s](Slot& sl, Bytes& r) { return s.readPinPolicy(sl, r); });
    manager->refresh(false);
    Slot* current = manager->getCurrentSlot();
    ASSERT_NE(current, nullptr);
    PinPolicy* policy = current->getPinPolicy();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->getMinPin(), 6);
    EXPECT_EQ(policy->getMaxPin(), 12);
    EXPECT_EQ(policy->getPINTryCounter(), 4u);
    EXPECT_EQ(policy->getPUKTryCounter(), 7u);
    EXPECT_EQ(policy->getNbAlphaNum(), 1);
    EXPECT_EQ(policy->getNbNum(), 2);
    EXPECT_EQ(policy->getNbUppercase(), 1);
    EXPECT_TRUE(policy->isWeak());
}

TEST_F(IasCardPcscdTest, AnswersInPiecesAreCollected) {
    // Every answer comes in 3-byte pieces: 61xx is answered with GET RESPONSE until 9000.
    card->setMaxChunk(3);
    CardSteps s = steps(IasEccCard::kTestAdminKey);
    Bytes record;
    ASSERT_TRUE(s.readPinPolicy(record)) << s.error();
    EXPECT_EQ(record, hex("04 08 05 0A 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    int getResponses = 0;
    for (const Bytes& c : commands) getResponses += c.size() == 5 && c[1] == 0xC0;
    EXPECT_GE(getResponses, 5);
    EXPECT_TRUE(s.updatePinPolicy(Bytes(17, 1))) << s.error();
}

TEST_F(IasCardPcscdTest, RefusalsTouchNothing) {
    struct Case {
        const char* name;
        Bytes key;
        std::string pin, puk;
        int blockSize;
        bool sendsCommands;
    };
    const Case cases[] = {
        {"wrong administration key", Bytes(24, 0x11), "1234", "12345678", 64, true},
        {"PIN longer than its block", IasEccCard::kTestAdminKey, std::string(9, '1'), "12345678", 8, false},
        {"PUK longer than its block", IasEccCard::kTestAdminKey, "1234", std::string(65, '2'), 64, false},
        {"empty PIN", IasEccCard::kTestAdminKey, "", "12345678", 64, false},
        {"block too large for one-byte lengths", IasEccCard::kTestAdminKey, "1234", "12345678", 113, false},
        {"no block", IasEccCard::kTestAdminKey, "1234", "12345678", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands.clear();
        CardSteps s = steps(c.key);
        EXPECT_FALSE(s.recreatePins(secretOf(c.pin), secretOf(c.puk), 3, 3, c.blockSize));
        EXPECT_FALSE(s.error().empty());
        for (const Bytes& command : commands) EXPECT_NE(command[1], 0xDB) << "PUT DATA sent";
        EXPECT_EQ(!commands.empty(), c.sendsCommands);
        EXPECT_EQ(card->pinValue(0x81), hex("31 32 33 34 FF FF FF FF"));
        EXPECT_EQ(card->pinValue(0x82), Bytes(IasEccCard::kPuk, IasEccCard::kPuk + 8));
    }
    commands.clear();
    CardSteps wrong = steps(Bytes(24, 0x11));
    EXPECT_FALSE(wrong.updatePinPolicy(Bytes(17, 1)));
    EXPECT_EQ(card->content({0x1001}), hex("04 08 05 0A 00 00 00 00 00 00 00 00 00 00 00 00 00"));

    // Without a key file the steps are off and say why.
    CardSteps none(*manager, CardAdminKey::load("/nonexistent/card-admin.key"));
    EXPECT_FALSE(none.updatePinPolicy(Bytes(17, 1)));
    EXPECT_NE(none.error().find("cannot be opened"), std::string::npos);
}

TEST_F(IasCardPcscdTest, AnotherCardInTheReaderIsLeftAlone) {
    // The token's card goes; another IAS card (another answer-to-reset) comes into the reader
    // before the slots are read again: nothing is deleted on it.
    client.reset();
    ASSERT_TRUE(cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10)));
    auto other = IasEccCard::administered({}, cardemu::IsoCard::Protocol::T0);
    ASSERT_NE(other->atr(), card->atr());
    client = std::make_unique<cardemu::VpcdClient>(other, vpcdPort());
    ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15)));
    CardSteps s = steps(IasEccCard::kTestAdminKey);
    EXPECT_FALSE(s.recreatePins(secretOf("4321"), secretOf("87654321"), 3, 3, 64));
    EXPECT_NE(s.error().find("not the card of the token"), std::string::npos) << s.error();
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(other->pinValue(0x81), hex("31 32 33 34 FF FF FF FF"));
}

// The cards cardemu-vpcd offers by name: on the plain IAS-ECC card, which the manager cannot
// administer, the policy step and the PIN step of the wizard refuse for the same reason and change
// nothing; on "iasecc-admin" both succeed with the test administration key.
TEST_F(IasCardPcscdTest, TheWizardStepsOnTheOfferedCards) {
    struct Case {
        const char* name;
        bool administrable;
    };
    for (const Case& c : {Case{"iasecc", false}, Case{"iasecc-admin", true}}) {
        SCOPED_TRACE(c.name);
        client.reset();
        ASSERT_TRUE(cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10)));
        auto offered = std::dynamic_pointer_cast<IasEccCard>(cardemu::makeVpcdCard(c.name));
        ASSERT_NE(offered, nullptr);
        ASSERT_EQ(offered->atr(), card->atr());
        client = std::make_unique<cardemu::VpcdClient>(offered, vpcdPort());
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15)));
        const Bytes pinBefore = offered->pinValue(0x81);
        CardSteps policy = steps(IasEccCard::kTestAdminKey);
        const bool written = policy.updatePinPolicy(Bytes(17, 1));
        CardSteps pins = steps(IasEccCard::kTestAdminKey);
        const bool recreated = pins.recreatePins(secretOf("4321"), secretOf("87654321"), 3, 3, 64);
        EXPECT_EQ(written, c.administrable) << policy.error();
        EXPECT_EQ(recreated, c.administrable) << pins.error();
        if (c.administrable) continue;
        EXPECT_FALSE(policy.error().empty());
        EXPECT_EQ(policy.error(), pins.error());
        EXPECT_EQ(offered->pinValue(0x81), pinBefore);
    }
}

TEST_F(IasCardPcscdTest, ConnectionsAndTransactions) {
    PCSCManager pcsc;
    // Only the exact reader name: a prefix of it names no reader.
    EXPECT_THROW(IASCard(pcsc, L"Virtual PCD 00"), SCError);
    IASCard direct(pcsc, toWstring("  " + kReader + " "));
    direct.beginTransaction();
    EXPECT_THROW(direct.beginTransaction(), SCError);
    EXPECT_TRUE(direct.selectApplet());
    EXPECT_FALSE(direct.selectEF(0x4242));
    Bytes content = {0x01};
    EXPECT_FALSE(direct.readBinary(content));
    EXPECT_EQ(content, Bytes{0x01});
    // Without an administration key there is no authentication.
    EXPECT_FALSE(direct.mutualAuthentication());
    // Without the policy file the read stops at the refused selection: nothing else is read.
    EXPECT_TRUE(direct.selectApplet());
    EXPECT_NO_THROW(direct.execute(hex("00 E4 00 00 02 10 01")));
    direct.endTransaction(false);
    EXPECT_FALSE(direct.inTransaction());
    CardSteps s = steps(IasEccCard::kTestAdminKey);
    Bytes record = {0xEE};
    EXPECT_TRUE(s.readPinPolicy(record)) << s.error();
    EXPECT_EQ(record, Bytes{0xEE});
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), hex("00 A4 01 0C 02 10 01"));
}

TEST_F(IasCardPcscdTest, PinsRecreatedThenUsedThroughTheLibrary) {
    // The library's token of the card logs in with the bench PIN before the re-creation.
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    ASSERT_EQ(slot->login(secretOf(IasEccCard::kUserPin)), CKR_OK);
    slot->logout();
    CardSteps s = steps(IasEccCard::kTestAdminKey);
    ASSERT_TRUE(s.recreatePins(secretOf("4321"), secretOf("87654321"), 5, 10, 64)) << s.error();
    auto create = [](unsigned char r, unsigned char t, const std::string& value) {
        Bytes header = hex("00 DB 3F FF 26 70 24 BF 81 00 20 A0 1E 9A 01 00 9B 01 00 A1 16 8C 0A F3 00 00 33 2E 00 "
                           "90 12 90 2E 9C 08 F3 00 00 33 2E 00 90 12");
        header[9] = r;
        header[15] = header[18] = t;
        Bytes body = hex("00 DB 3F FF 51 70 4F BF 81 00 4B 7F 41 48 80 01 40 81 01 40 82 40");
        body[9] = r;
        Bytes block(64, 0xFF);
        std::copy(value.begin(), value.end(), block.begin());
        body.insert(body.end(), block.begin(), block.end());
        return std::vector<Bytes>{header, body};
    };
    EXPECT_EQ(shape(), sequence({{kSelectApplet, kSelectMf},
                                 kAuthentication,
                                 {hex("00 DB 3F FF 06 70 04 BF 81 01 00")},
                                 create(0x01, 0x05, "4321"),
                                 {hex("00 DB 3F FF 06 70 04 BF 81 02 00")},
                                 create(0x02, 0x0A, "87654321")}));
    // Stored as the card's PKCS#15 application describes its PINs: eight bytes padded with FF.
    EXPECT_EQ(card->pinValue(0x81), hex("34 33 32 31 FF FF FF FF"));
    EXPECT_EQ(card->triesLeft(0x81), 5);
    EXPECT_EQ(card->pinValue(0x82), hex("38 37 36 35 34 33 32 31"));
    EXPECT_EQ(card->triesLeft(0x82), 10);

    // Then the token through the library, as the initialisation goes on.
    manager->refresh(true);
    Slot* current = manager->getCurrentSlot();
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(current->getCardInfo(), CKR_OK);
    // The re-created user PIN is the one the library's log-in presents; the old one is refused.
    EXPECT_EQ(current->login(secretOf(IasEccCard::kUserPin)), CKR_PIN_INCORRECT);
    EXPECT_EQ(current->login(secretOf("4321")), CKR_OK);
    current->logout();
    const Bytes tokenInfo = card->content({IasEccCard::kPkcs15Df, 0x5032});
    // The card's PUK (the token's SO PIN) carries no last-change date: it has no age, and the
    // re-created one initialises the token at once, also after a refresh.
    EXPECT_EQ(current->initToken(secretOf("87654321"), "Recycled"), CKR_OK);
    manager->refresh(true);
    current = manager->getCurrentSlot();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->initToken(secretOf("87654321"), "Recycled"), CKR_OK);
    // The SO PIN changed through the library (SO log-in with the re-created PUK, C_SetPIN) is the
    // one that does afterwards.
    ASSERT_EQ(current->loginAdmin(secretOf("87654321")), CKR_OK);
    ASSERT_EQ(current->changePin(secretOf("87654321"), secretOf("13572468")), CKR_OK);
    current->logout();
    EXPECT_EQ(card->pinValue(0x82), hex("31 33 35 37 32 34 36 38"));
    EXPECT_EQ(current->initToken(secretOf("87654321"), "Recycled"), CKR_PIN_INCORRECT);
    EXPECT_EQ(current->initToken(secretOf("13572468"), "Recycled"), CKR_OK);
    // The card keeps both PINs; the token carries the new label.
    EXPECT_EQ(card->pinValue(0x81), hex("34 33 32 31 FF FF FF FF"));
    EXPECT_EQ(card->pinValue(0x82), hex("31 33 35 37 32 34 36 38"));
    const Bytes written = card->content({IasEccCard::kPkcs15Df, 0x5032});
    EXPECT_NE(written, tokenInfo);
    const std::string label = "Recycled";
    EXPECT_NE(std::search(written.begin(), written.end(), label.begin(), label.end()), written.end());
    EXPECT_EQ(current->getLabel(), label + std::string(24, ' '));
    // The token is usable after it: the user PIN the initialisation left logs in.
    EXPECT_EQ(current->login(secretOf("4321")), CKR_OK);
    current->logout();
    // C_InitPIN after the SO log-in with the SO PIN sets the user PIN.
    EXPECT_EQ(current->unlockPin(secretOf("13572468"), secretOf("5678"), true), CKR_OK);
    EXPECT_EQ(card->pinValue(0x81), hex("35 36 37 38 FF FF FF FF"));
    EXPECT_EQ(current->login(secretOf("4321")), CKR_PIN_INCORRECT);
    EXPECT_EQ(current->login(secretOf("5678")), CKR_OK);
}


TEST_F(IasCardPcscdTest, ChallengeResponseUnblockThroughTheLibrary) {
    // The library's IAS-ECC token offers its SO key (DES, card reference 01) as the
    // challenge-response credential that unblocks the user PIN.
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    const std::list<Credential> keys = slot->getAdminKey();
    ASSERT_EQ(keys.size(), 1u);
    const Credential key = keys.front();
    EXPECT_EQ(key.format, 4u);
    const Credential* found = slot->findCrendentialByType(Credential::USER_PIN);
    ASSERT_NE(found, nullptr);
    const Credential pin = *found;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slot->login(secretOf("0000")), i < 2 ? CKR_PIN_INCORRECT : CKR_PIN_LOCKED);
    EXPECT_EQ(card->triesLeft(0x81), 0);

    // A wrong response leaves the PIN as it was.
    Bytes challenge(8, 0);
    ASSERT_EQ(slot->getAuthenticationChallenge(static_cast<unsigned char>(key.id), challenge), CKR_OK);
    ASSERT_EQ(challenge.size(), 8u);
    EXPECT_EQ(slot->unlockChallengePin(key.id, Bytes(8, 0), pin.id, secretOf("2468")), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->pinValue(0x81), hex("31 32 33 34 FF FF FF FF"));
    EXPECT_EQ(card->triesLeft(0x81), 0);

    // The card's response to a fresh challenge unblocks it with the new value.
    ASSERT_EQ(slot->getAuthenticationChallenge(static_cast<unsigned char>(key.id), challenge), CKR_OK);
    const Bytes response = card->expectedAuthentication();
    ASSERT_EQ(response.size(), 8u);
    EXPECT_EQ(slot->unlockChallengePin(key.id, response, pin.id, secretOf("2468")), CKR_OK);
    EXPECT_EQ(card->pinValue(0x81), hex("32 34 36 38 FF FF FF FF"));
    EXPECT_EQ(card->triesLeft(0x81), 3);
    EXPECT_EQ(slot->login(secretOf("2468")), CKR_OK);
}

// C_InitToken never reads its secret as the administration key's response: an SO PIN of the
// challenge's length right after the key's challenge is the SO PIN. The response goes to
// C_VerifyCredential for the key, and only a C_InitToken without SO PIN right after it
// initialises under the key.
TEST_F(IasCardPcscdTest, InitTokenTakesTheSoPinAfterAChallengeAndTheResponseOnlyThroughTheKey) {
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    const std::list<Credential> keys = slot->getAdminKey();
    ASSERT_EQ(keys.size(), 1u);
    const auto key = static_cast<unsigned char>(keys.front().id);
    const Bytes tokenInfo = card->content({IasEccCard::kPkcs15Df, 0x5032});
    const int pukTries = card->triesLeft(0x82);
    Bytes challenge(8, 0);

    // The right 8-byte SO PIN after the key's challenge: the token is initialised with it.
    ASSERT_EQ(std::string(IasEccCard::kPuk).size(), challenge.size());
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    ASSERT_EQ(slot->initToken(secretOf(IasEccCard::kPuk), "By the PUK"), CKR_OK);
    EXPECT_EQ(card->triesLeft(0x82), pukTries);
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    EXPECT_EQ(slot->getLabel(), "By the PUK" + std::string(22, ' '));
    EXPECT_NE(card->content({IasEccCard::kPkcs15Df, 0x5032}), tokenInfo);
    // A wrong SO PIN of that length is a wrong SO PIN: one PUK try, no key try.
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    Bytes labelled = card->content({IasEccCard::kPkcs15Df, 0x5032});
    EXPECT_EQ(slot->initToken(secretOf("87654321"), "Wrong"), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->triesLeft(0x82), pukTries - 1);
    EXPECT_EQ(card->content({IasEccCard::kPkcs15Df, 0x5032}), labelled);
    ASSERT_EQ(slot->initToken(secretOf(IasEccCard::kPuk), "By the PUK"), CKR_OK);
    EXPECT_EQ(card->triesLeft(0x82), pukTries);
    // The card's response given as the SO PIN is no SO PIN either.
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    const Bytes response = card->expectedAuthentication();
    ASSERT_EQ(response.size(), 8u);
    labelled = card->content({IasEccCard::kPkcs15Df, 0x5032});
    EXPECT_EQ(slot->initToken(Secret(response.data(), response.size()), "Response"), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->content({IasEccCard::kPkcs15Df, 0x5032}), labelled);
    ASSERT_EQ(slot->initToken(secretOf(IasEccCard::kPuk), "By the PUK"), CKR_OK);
    labelled = card->content({IasEccCard::kPkcs15Df, 0x5032});

    // Through the key: a wrong response is refused and erases nothing; the right one erases.
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    EXPECT_EQ(slot->initTokenUnderKey(key, Bytes(8, 0), "Wrong"), CKR_PIN_INCORRECT);
    EXPECT_EQ(card->content({IasEccCard::kPkcs15Df, 0x5032}), labelled);
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    ASSERT_EQ(slot->initTokenUnderKey(key, card->expectedAuthentication(), "By the key"), CKR_OK);
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    EXPECT_EQ(slot->getLabel(), "By the key" + std::string(22, ' '));
    EXPECT_EQ(card->triesLeft(0x82), pukTries);
    // Without a verified key, no SO PIN initialises nothing; nor after a log-in since the key.
    const Bytes byKey = card->content({IasEccCard::kPkcs15Df, 0x5032});
    EXPECT_NE(slot->initToken(Secret(), "Nothing"), CKR_OK);
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(slot->session(session), CKR_OK);
    Bytes right = card->expectedAuthentication();
    auto verify = reinterpret_cast<CK_C_VerifyCredential>(manager->cryptoki()->symbol("C_VerifyCredential"));
    ASSERT_NE(verify, nullptr);
    CK_ULONG tries = 0;
    ASSERT_EQ(verify(session, key, right.data(), right.size(), &tries), CKR_OK);
    ASSERT_EQ(slot->login(secretOf(IasEccCard::kUserPin)), CKR_OK);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    EXPECT_NE(manager->cryptoki()->functions()->C_InitToken(slot->getSlotID(), nullptr, 0, label), CKR_OK);
    EXPECT_EQ(card->content({IasEccCard::kPkcs15Df, 0x5032}), byKey);
}

TEST_F(IasCardPcscdTest, ChallengeResponseEraseLeavesTheSoKeyUnauthenticated) {
    // The SO key's response was given for the erase alone: right after it, with the session that
    // verified the key still open, another program on the card cannot set the user PIN with the
    // authentication it would leave behind.
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    const std::list<Credential> keys = slot->getAdminKey();
    ASSERT_EQ(keys.size(), 1u);
    const auto key = static_cast<unsigned char>(keys.front().id);
    Bytes challenge(8, 0);
    ASSERT_EQ(slot->getAuthenticationChallenge(key, challenge), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(slot->session(session), CKR_OK);
    Bytes response = card->expectedAuthentication();
    auto verify = reinterpret_cast<CK_C_VerifyCredential>(manager->cryptoki()->symbol("C_VerifyCredential"));
    ASSERT_NE(verify, nullptr);
    CK_ULONG tries = 0;
    ASSERT_EQ(verify(session, key, response.data(), response.size(), &tries), CKR_OK);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof(label));
    ASSERT_EQ(manager->cryptoki()->functions()->C_InitToken(slot->getSlotID(), nullptr, 0, label), CKR_OK);
    cardemu::PcscConnection other(kReader);
    ASSERT_TRUE(other.connected());
    const Bytes pin = card->pinValue(0x81);
    EXPECT_EQ(other.send(kSelectApplet), 0x9000);
    EXPECT_EQ(other.send(hex("00 2C 02 81 08 39 38 37 36 FF FF FF FF")), 0x6982);
    EXPECT_EQ(card->pinValue(0x81), pin);
}

}  // namespace
}  // namespace corvex::manager
