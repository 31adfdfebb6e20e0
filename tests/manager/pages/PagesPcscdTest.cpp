// The wizard in the main frame over the built library and the emulated IAS-ECC card through
// pcscd: the PIN-policy step reads the card's record, writes the edited one after the
// administrative authentication, the initialisation page re-creates the PIN and PUK on the card
// with the policy's tries, the ordinary pages come back, and the policy view reads the record.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <wx/filepicker.h>

#include "ClientPreload.h"
#include "cardemu/IasEccCard.h"
#include "cardemu/VpcdClient.h"
#include "manager/SignedSettings.h"
#include "manager/TextHelpers.h"
#include "manager/app/ContentPanel.h"
#include "manager/app/ErasePanels.h"
#include "manager/app/InformationPanel.h"
#include "manager/app/PinPolicyPanels.h"
#include "manager/app/ReInitPanel.h"
#include "manager/forms/ImportDialogs.h"
#include "tests/manager/CardBench.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/pages/PageFixture.h"

namespace corvex::manager::pagetest {
namespace {

using cardemu::IasEccCard;
using Bytes = std::vector<unsigned char>;

const std::string kReader = cardemu::VpcdClient::kDefaultReader;

std::uint16_t vpcdPort() {
    const char* p = std::getenv("VPCD_PORT");
    return p ? static_cast<std::uint16_t>(std::atoi(p)) : cardemu::VpcdClient::kDefaultPort;
}

class PagesPcscdTest : public FrameFixture {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the administration key file must belong to root";
        // The fake module's test names its reader as the PC/SC reader; the others load the library.
        const bool fakeToken = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                   .find("FakeToken") != std::string::npos;
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
        // The desktop script's card is the "iasecc-admin" row of cardemu-vpcd, without a policy record.
        const bool desktopCard = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                     .find("DesktopScript") != std::string::npos;
        card = fakeToken || desktopCard ? IasEccCard::administered()
                                        : IasEccCard::administered({4, 8, 5, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        client = std::make_unique<cardemu::VpcdClient>(card, vpcdPort());
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "no vpcd reader on port " << vpcdPort();
        keyPath = (std::filesystem::temp_directory_path() / ("manager-pages-key-" + std::to_string(::getpid()))).string();
        std::ofstream(keyPath) << vectortoString(IasEccCard::kTestAdminKey, true);
        ::chmod(keyPath.c_str(), 0600);
        ManagerPaths::setCardAdminKeyFile(keyPath);
        if (fakeToken) {
            test::Fake& fake = test::Fake::get();
            fake.fake_reset();
            fake.fake_add_slot(1, kReader.c_str(), CK_TRUE);
            fake.fake_set_token(1, "Bench token", "0001",
                                CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG);
            fake.fake_set_pins(1, "1234", "13579135");
            const CK_CREDENTIAL_STATUS_INFO status{3, 3, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
            CK_CREDENTIAL pin = credential(1, CKC_CREDENTIAL_PIN, "User PIN", 2);
            CK_CREDENTIAL puk = credential(2, CKC_CREDENTIAL_PUK, "PUK");
            fake.fake_add_credential(1, &pin, "1234", &status);
            fake.fake_add_credential(1, &puk, "13579135", &status);
        }
        openFrame(fakeToken ? CORVEX_MANAGER_FAKE_MODULE : CORVEX_PKCS11_LIBRARY);
    }
    void TearDown() override {
        closeFrame();
        ManagerPaths::setCardAdminKeyFile("");
        if (!keyPath.empty()) std::remove(keyPath.c_str());
        client.reset();
        cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
    }

    // The wizard, started with that button of the information page (re-initialise or recycle).
    ReInitPanel* startWizard(wxButton* MainPanel::*button) {
        rebuild();
        frame->runSmartcardMonitor();
        frame->showPage(PageKind::INFORMATION);
        auto* info = shown<MainPanel>();
        if (info == nullptr) return nullptr;
        guitest::click(info->*button);
        return shown<ReInitPanel>();
    }

    // The PKCS#15 files, PINs and tries of the card: what an erase or an initialisation changes.
    std::vector<Bytes> cardState() const {
        std::vector<Bytes> state;
        for (std::uint16_t file : {0x5031, 0x5032, 0x4401, 0x4402, 0x4403, 0x4404, 0x3401, 0x3402})
            state.push_back(card->content({IasEccCard::kPkcs15Df, file}));
        for (std::uint8_t pin : {0x81, 0x82}) {
            state.push_back(card->pinValue(pin));
            state.push_back(Bytes{static_cast<unsigned char>(card->triesLeft(pin))});
        }
        return state;
    }

    std::shared_ptr<IasEccCard> card;
    std::unique_ptr<cardemu::VpcdClient> client;
    std::string keyPath;
};

// Fills the wizard's token label and both PINs with their confirmations.
void fillReInit(ReInitPanel& reinit, const char* label, const char* userPin, const char* adminPin) {
    guitest::type(reinit.m_tokenLabel, label);
    guitest::type(reinit.m_userPassword, userPin);
    guitest::type(reinit.m_userConfirm, userPin);
    guitest::type(reinit.m_adminPassword, adminPin);
    guitest::type(reinit.m_adminConfirm, adminPin);
}

TEST_F(PagesPcscdTest, PolicyStepAndInitialisationOnTheCard) {
    set(settings().AllowSetPINPolicyAtInitialization, true);
    set(settings().AllowInitialize, true);
    set(settings().AllowViewPINPolicy, true);
    set(settings().ReadCardPinPolicyInfo, true);
    // The policy decides the PIN lengths here, not the token's own.
    set(settings().CheckPINSize, false);
    rebuild();
    frame->runSmartcardMonitor();
    frame->showPage(PageKind::INFORMATION);
    auto* info = shown<MainPanel>();
    ASSERT_NE(info, nullptr);
    shot("card-information");

    guitest::click(info->m_reinitializeButton);
    auto* step = shown<PINPolicyPanel>();
    ASSERT_NE(step, nullptr);
    // The card's record 04 08 05 0A: both lengths, PIN tries 5, PUK tries 10.
    EXPECT_TRUE(step->m_minLengthCheck->GetValue());
    EXPECT_EQ(step->m_minLength->GetValue(), 4);
    EXPECT_EQ(step->m_maxLength->GetValue(), 8);
    EXPECT_EQ(step->m_pinTries->GetValue(), 5);
    EXPECT_EQ(step->m_pukTries->GetValue(), 10);
    EXPECT_FALSE(step->m_numericCheck->GetValue());
    shot("card-policy-step");

    step->m_minLength->SetValue(5);
    step->m_numericCheck->SetValue(true);
    step->m_numeric->SetValue(2);
    step->m_pinTries->SetValue(4);
    step->m_pukTries->SetValue(6);
    step->m_enforce->SetValue(true);
    guitest::click(step->m_nextButton);
    EXPECT_EQ(status(), "The PIN policy has been successfully updated") << step->lastError();
    const Bytes written = {5, 8, 4, 6, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(card->content({0x1001}), written);

    // The initialisation page takes its policy and tries from the record just written.
    auto* reinit = shown<ReInitPanel>();
    ASSERT_NE(reinit, nullptr);
    EXPECT_EQ(reinit->getPINTryCounter(), 4);
    EXPECT_EQ(reinit->getPUKTryCounter(), 6);
    guitest::type(reinit->m_tokenLabel, "Recycled");
    guitest::type(reinit->m_userPassword, "1234");
    // The policy asks for 5 characters at least.
    EXPECT_EQ(status(), "New Password is not compliant with the PIN policy");
    EXPECT_FALSE(reinit->m_finishButton->IsEnabled());
    shot("card-init-policy-refused");
    guitest::type(reinit->m_userPassword, "24680");
    guitest::type(reinit->m_userConfirm, "24680");
    guitest::type(reinit->m_adminPassword, "13579135");
    guitest::type(reinit->m_adminConfirm, "13579135");
    ASSERT_TRUE(reinit->m_finishButton->IsEnabled()) << status();
    shot("card-init-filled");

    MessageAnswers answers;
    guitest::click(reinit->m_finishButton);
    guitest::settle(300);
    ASSERT_EQ(answers.questions.size(), 1u);
    EXPECT_EQ(answers.questions[0], "Are you sure to want to initialize the token?");
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "The token has been successfully recycled");
    // The card's PKCS#15 application keeps its PINs as eight bytes padded with FF.
    EXPECT_EQ(card->pinValue(0x81), (Bytes{'2', '4', '6', '8', '0', 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card->triesLeft(0x81), 4);
    EXPECT_EQ(card->pinValue(0x82), (Bytes{'1', '3', '5', '7', '9', '1', '3', '5'}));
    EXPECT_EQ(card->triesLeft(0x82), 6);
    EXPECT_FALSE(status().empty());
    EXPECT_NE(shown<MainPanel>(), nullptr);
    ASSERT_NE(frame->monitor(), nullptr);
    EXPECT_TRUE(frame->monitor()->isRunning());
    shot("card-init-finished");
    // Through the library: the token carries the new label, and the new PINs log in.
    Slot* slot = frame->m_slotsManager.getCurrentSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    EXPECT_EQ(test::trimmed(slot->getLabel()), "Recycled");
    EXPECT_EQ(slot->login(secretOf("24680")), CKR_OK);
    slot->logout();
    EXPECT_EQ(slot->loginAdmin(secretOf("13579135")), CKR_OK);
    slot->logout();
    EXPECT_EQ(card->triesLeft(0x81), 4);
    EXPECT_EQ(card->triesLeft(0x82), 6);

    // The policy view reads the record through the card.
    frame->showPage(PageKind::PIN_POLICY);
    auto* view = shown<PINPolicyViewPanel>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_minLength->GetValue(), "5");
    EXPECT_EQ(view->m_numeric->GetValue(), "2");
    EXPECT_EQ(view->m_pinTries->GetValue(), "4");
    EXPECT_EQ(view->m_pukTries->GetValue(), "6");
    EXPECT_TRUE(view->m_enforce->GetValue());
    shot("card-policy-view");
}

// What scripts/manager-desktop --card iasecc-admin starts: the document of scripts/wizard-settings,
// taken under the test PKI (the trust anchors of its build-wizard folder), on the script's card.
// The card is in use, so its information page offers no Initialize: the Erase Token page's
// Reinitialize button opens the initialisation page, its Set PIN Policy button the PIN-policy step.
TEST_F(PagesPcscdTest, DesktopScriptsDocumentStartsTheWizardFromTheErasePage) {
    const std::string path = (home / "CorvexManager.xml").string();
    ASSERT_EQ(std::system(("'" + std::string(CORVEX_SOURCE_DIR) + "/scripts/wizard-settings' '" + path + "'").c_str()), 0);
    const TrustAnchors anchors{test::readText(test::dataPath("settings-pki/root.pem")),
                               test::readText(test::dataPath("settings-pki/intermediate.pem")),
                               test::readText(test::dataPath("settings-pki/signer.pem"))};
    ASSERT_TRUE(Settings::load(path, &settings(), anchors));
    rebuild();
    frame->runSmartcardMonitor();
    ASSERT_NE(frame->m_slotsManager.getCurrentSlot(), nullptr);
    auto* info = shown<MainPanel>();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->m_reinitializeButton->IsShown());

    const auto eraseTool = [&] {
        wxToolBarToolBase* tool = frame->tool(PageKind::ERASE_TOKEN);
        if (tool == nullptr) return false;
        wxCommandEvent press(wxEVT_MENU, tool->GetId());
        frame->ProcessWindowEvent(press);
        guitest::settle();
        return true;
    };
    ASSERT_TRUE(eraseTool()) << "no Erase Token tool";
    auto* erase = shown<WipeTokenPanel>();
    ASSERT_NE(erase, nullptr);
    ASSERT_TRUE(erase->m_reinitializeButton->IsShown());
    ASSERT_TRUE(erase->m_policyButton->IsShown());
    shot("desktop-erase");

    guitest::click(erase->m_reinitializeButton);
    auto* reinit = shown<ReInitPanel>();
    ASSERT_NE(reinit, nullptr);
    EXPECT_TRUE(reinit->IsShownOnScreen());
    EXPECT_TRUE(reinit->m_finishButton->IsShownOnScreen());
    shot("desktop-wizard-reinitialize");

    ASSERT_TRUE(eraseTool());
    erase = shown<WipeTokenPanel>();
    ASSERT_NE(erase, nullptr);
    guitest::click(erase->m_policyButton);
    auto* step = shown<PINPolicyPanel>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->IsShownOnScreen());
    EXPECT_TRUE(step->m_nextButton->IsShownOnScreen());
    shot("desktop-wizard-policy-step");
}

// The message boxes as MessageAnswers answers them, and the PKCS#12 password dialog filled in
// and confirmed as the user does.
class ImportAnswers : public MessageAnswers {
public:
    explicit ImportAnswers(std::string password) : m_password(std::move(password)) {}
    int passwords = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* prompt = dynamic_cast<PasswordDlg*>(dialog);
        if (prompt == nullptr) return MessageAnswers::Enter(dialog);
        ++passwords;
        const std::string password = m_password;
        prompt->CallAfter([prompt, password] {
            guitest::settle(100);
            guitest::type(prompt->m_password, wxString::FromUTF8(password));
            wxCommandEvent import(wxEVT_BUTTON, prompt->m_importButton->GetId());
            prompt->OnImport(import);
        });
        return wxID_NONE;
    }

private:
    std::string m_password;
};

// What pkcs11-tool prints for the command, with its exit code.
std::pair<int, std::string> pkcs11Tool(const std::string& arguments) {
    const std::string command =
        corvex::test::clientPreload() + "pkcs11-tool --module '" + std::string(CORVEX_PKCS11_LIBRARY) + "' " + arguments + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    return {::pclose(pipe), out};
}

// The wizard with a PKCS#12 file to import: after the card and token steps the import runs
// logged in with the PIN just set, and another program (pkcs11-tool) finds the certificate and
// its private key on the card afterwards.
TEST_F(PagesPcscdTest, InitialisationImportsTheChosenFile) {
    set(settings().AllowInitialize, true);
    set(settings().CheckPINSize, false);
    auto* reinit = startWizard(&MainPanel::m_reinitializeButton);
    ASSERT_NE(reinit, nullptr);
    fillReInit(*reinit, "Imported", "24680", "13579135");
    ASSERT_TRUE(reinit->m_certificateFile->IsShown());
    reinit->m_certificateFile->SetPath(wxString::FromUTF8(test::dataPath("containers/ec.p12")));
    ASSERT_TRUE(reinit->m_finishButton->IsEnabled()) << status();
    shot("card-init-with-file");

    ImportAnswers answers("test");
    guitest::click(reinit->m_finishButton);
    guitest::settle(300);
    EXPECT_EQ(answers.passwords, 1);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "The token has been successfully recycled");
    EXPECT_NE(shown<MainPanel>(), nullptr);
    shot("card-init-imported");

    const auto [rc, objects] = pkcs11Tool("--token-label Imported --login --pin 24680 --list-objects");
    EXPECT_EQ(rc, 0) << objects;
    EXPECT_NE(objects.find("Certificate Object"), std::string::npos) << objects;
    EXPECT_NE(objects.find("Corvex Test ec"), std::string::npos) << objects;
    EXPECT_NE(objects.find("Private Key Object; EC"), std::string::npos) << objects;
}

// A PKCS#12 file of its own with a fresh key ("rsa:4096", "ec:P-521"), password "test".
std::string p12With(const std::string& name, const std::string& key) {
    const std::filesystem::path dir = test::processDirectory("manager-wizard-files");
    const std::string k = (dir / (name + ".key")).string(), c = (dir / (name + ".pem")).string(),
                      out = (dir / (name + ".p12")).string();
    const std::string algorithm = key.substr(0, key.find(':')), parameter = key.substr(key.find(':') + 1);
    const std::string keyOptions = algorithm == "rsa" ? "-newkey rsa:" + parameter
                                                      : "-newkey ec -pkeyopt ec_paramgen_curve:" + parameter;
    const std::string command = "openssl req -x509 " + keyOptions + " -nodes -days 30 -subj '/CN=Corvex Test " + name +
                                "' -keyout '" + k + "' -out '" + c + "' >/dev/null 2>&1 && openssl pkcs12 -export " +
                                "-passout pass:test -inkey '" + k + "' -in '" + c + "' -out '" + out + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
}

// The file to import is opened (its password asked) and checked against what the token lists in
// its mechanism information before the wizard asks to go on: a wrong password or a key the card
// cannot hold (RSA-4096: the card's RSA mechanisms end at 2048 bits) stops the wizard on its
// page, says why, and leaves the card as it was; a key within the bounds then goes in.
TEST_F(PagesPcscdTest, WizardStopsOnAFileThatCannotGoInBeforeAnythingChanges) {
    set(settings().AllowInitialize, true);
    set(settings().CheckPINSize, false);
    struct Case {
        const char* name;
        std::string file;
        const char* password;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"wrong-password", test::dataPath("containers/ec.p12"), "tset", "The password is not the file's"},
        {"rsa-4096", p12With("rsa4096", "rsa:4096"), "test",
         "The token takes RSA keys of 1024 to 2048 bits, the file's key has 4096 bits"},
    };
    const std::vector<Bytes> before = cardState();
    auto* reinit = startWizard(&MainPanel::m_reinitializeButton);
    ASSERT_NE(reinit, nullptr);
    fillReInit(*reinit, "Imported", "24680", "13579135");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty()) << "openssl made no file";
        reinit->m_certificateFile->SetPath(wxString::FromUTF8(c.file));
        ASSERT_TRUE(reinit->m_finishButton->IsEnabled()) << status();
        ImportAnswers answers(c.password);
        guitest::click(reinit->m_finishButton);
        guitest::settle(300);
        EXPECT_EQ(answers.passwords, 1);
        EXPECT_TRUE(answers.questions.empty()) << answers.questions[0].ToStdString();
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0].ToStdString(),
                  "The file cannot be imported into the token\n" + c.why + "\nNothing on the card has changed.");
        EXPECT_TRUE(cardState() == before) << "the card changed";
        // The wizard stays, its entries kept for another file.
        ASSERT_EQ(shown<ReInitPanel>(), reinit);
        EXPECT_EQ(reinit->m_tokenLabel->GetValue(), "Imported");
        shot(std::string("card-init-file-refused-") + c.name);
    }

    // A P-521 key is within what the token lists for ECDSA (256 to 521 bits), and the card takes it.
    const std::string p521 = p12With("p521", "ec:P-521");
    ASSERT_FALSE(p521.empty());
    reinit->m_certificateFile->SetPath(wxString::FromUTF8(p521));
    ImportAnswers answers("test");
    guitest::click(reinit->m_finishButton);
    guitest::settle(300);
    EXPECT_EQ(answers.passwords, 1);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].ToStdString(), "The token has been successfully recycled");
    shot("card-init-imported-p521");
    const auto [rc, objects] = pkcs11Tool("--token-label Imported --login --pin 24680 --list-objects");
    EXPECT_EQ(rc, 0) << objects;
    EXPECT_NE(objects.find("Corvex Test p521"), std::string::npos) << objects;
    EXPECT_NE(objects.find("Private Key Object; EC"), std::string::npos) << objects;
}

// An import that fails after the token steps names the library's answer (here the fake token
// refuses every object).
TEST_F(PagesPcscdTest, ImportFailureNamesItsCodeWithAFakeToken) {
    set(settings().AllowInitialize, true);
    auto* reinit = startWizard(&MainPanel::m_recycleButton);
    ASSERT_NE(reinit, nullptr);
    fillReInit(*reinit, "Recycled", "2468", "13579135");
    reinit->m_certificateFile->SetPath(wxString::FromUTF8(test::dataPath("containers/ec.p12")));
    ASSERT_TRUE(reinit->m_finishButton->IsEnabled());
    test::Fake::get().fake_fail("C_CreateObject", CKR_DEVICE_MEMORY, -1);
    ImportAnswers answers("test");
    guitest::click(reinit->m_finishButton);
    guitest::settle(300);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0],
              "The token has been recycled\nThe file could not be imported into the token\n[CKR_DEVICE_MEMORY]");
    // The import ran logged in with the new PIN.
    const std::string calls = test::Fake::get().calls();
    EXPECT_NE(calls.find("C_InitPIN"), std::string::npos);
    EXPECT_NE(calls.find("C_Login user pin", calls.find("C_InitPIN")), std::string::npos) << calls;
    shot("card-recycled-import-refused");
}

// Every question before a destructive step, left by Escape or by the window's close button,
// answers No: nothing on the card changes (erase with the PUK, erase with the key's response,
// object deletion, the initialisation wizard's card and token steps).
TEST_F(PagesPcscdTest, DismissedQuestionsChangeNothingOnTheCard) {
    set(settings().AllowInitToken, true);
    set(settings().AllowReInitialize, true);
    set(settings().AllowInitialize, true);
    set(settings().AllowViewContent, true);
    set(settings().AllowDeleteObject, true);
    set(settings().CheckPINSize, false);
    rebuild();
    const std::vector<Bytes> before = cardState();
    for (guitest::Dismiss how : {guitest::Dismiss::Escape, guitest::Dismiss::CloseButton}) {
        const std::string way = how == guitest::Dismiss::Escape ? "escape" : "close";
        SCOPED_TRACE(way);
        // Erase with the PUK.
        set(settings().UnblockPINWithSOKEY, false);
        rebuild();
        frame->showPage(PageKind::ERASE_TOKEN);
        auto* erase = shown<WipeTokenPanel>();
        ASSERT_NE(erase, nullptr);
        guitest::type(erase->m_adminPassword, IasEccCard::kPuk);
        guitest::type(erase->m_tokenLabel, "Erased");
        guitest::type(erase->m_newPassword, "2468");
        guitest::type(erase->m_confirmPassword, "2468");
        ASSERT_TRUE(erase->m_eraseButton->IsEnabled());
        {
            guitest::DismissQuestions dismiss(how);
            guitest::click(erase->m_eraseButton);
            EXPECT_EQ(dismiss.questions, std::vector<wxString>{"Are you sure to want to delete all the objects in the token?"});
        }
        EXPECT_EQ(cardState(), before) << "erase with the PUK";

        // Object deletion on the content page.
        frame->showPage(PageKind::CONTENT);
        auto* content = shown<ContentPanel>();
        ASSERT_NE(content, nullptr);
        wxTreeItemIdValue cookie;
        wxTreeItemId item = content->m_tree->GetFirstChild(content->m_tree->GetRootItem(), cookie);
        while (item.IsOk() && !content->m_tree->objectOf(item))
            item = content->m_tree->GetNextChild(content->m_tree->GetRootItem(), cookie);
        ASSERT_TRUE(item.IsOk());
        content->m_tree->SelectItem(item);
        guitest::settle(50);
        ASSERT_NE(content->selectedObject(), nullptr);
        {
            guitest::DismissQuestions dismiss(how);
            wxCommandEvent click(wxEVT_BUTTON);
            content->OnDelete(click);
            // The card's first item is a certificate with its public key (not logged in): the
            // question names the key.
            EXPECT_EQ(dismiss.questions,
                      std::vector<wxString>{"Are you sure to want to delete this?\n"
                                            "Its public key is deleted with the certificate."})
                << (dismiss.questions.empty() ? std::string() : dismiss.questions[0].utf8_string());
        }
        EXPECT_EQ(cardState(), before) << "object deletion";
        shot("card-dismissed-" + way, how == guitest::Dismiss::Escape ? guitest::Shot::Fresh : guitest::Shot::MayRepeat);

        // The initialisation wizard: PIN re-creation and C_InitToken.
        frame->showPage(PageKind::INFORMATION);
        auto* info = shown<MainPanel>();
        ASSERT_NE(info, nullptr);
        guitest::click(info->m_recycleButton);
        auto* reinit = shown<ReInitPanel>();
        ASSERT_NE(reinit, nullptr);
        fillReInit(*reinit, "Recycled", "2468", "13579135");
        ASSERT_TRUE(reinit->m_finishButton->IsEnabled());
        {
            guitest::DismissQuestions dismiss(how);
            guitest::click(reinit->m_finishButton);
            guitest::settle(100);
            ASSERT_EQ(dismiss.questions.size(), 1u);
            EXPECT_EQ(dismiss.questions[0], "Are you sure to want to initialize the token?");
        }
        EXPECT_EQ(cardState(), before) << "initialisation";

        // Erase with the response to the key's challenge.
        set(settings().UnblockPINWithSOKEY, true);
        rebuild();
        frame->showPage(PageKind::ERASE_TOKEN);
        auto* keyErase = shown<WipeTokenSoKeyPanel>();
        ASSERT_NE(keyErase, nullptr);
        guitest::click(keyErase->m_challengeButton);
        guitest::type(keyErase->m_tokenLabel, "Erased");
        guitest::type(keyErase->m_response, wxString(vectortoString(card->expectedAuthentication(), false)));
        ASSERT_TRUE(keyErase->m_eraseButton->IsEnabled());
        {
            guitest::DismissQuestions dismiss(how);
            guitest::click(keyErase->m_eraseButton);
            EXPECT_EQ(dismiss.questions, std::vector<wxString>{"Are you sure to want to delete all the objects in the token?"});
        }
        EXPECT_EQ(cardState(), before) << "erase with the response";
    }
}

// The fake module's token in the PC/SC reader of the emulated card: the card step and the
// token steps all succeed, and the wizard ends with the ordinary pages and one monitor.
TEST_F(PagesPcscdTest, RecyclingSucceedsWithAFakeTokenOnTheCardsReader) {
    set(settings().AllowInitialize, true);
    auto* reinit = startWizard(&MainPanel::m_recycleButton);
    ASSERT_NE(reinit, nullptr);
    // The card's record holds no try counters: the PIN and PUK get 3.
    EXPECT_EQ(reinit->getPINTryCounter(), 0);
    fillReInit(*reinit, "Recycled", "2468", "13579135");
    ASSERT_TRUE(reinit->m_finishButton->IsEnabled());
    MessageAnswers answers;
    guitest::click(reinit->m_finishButton);
    guitest::settle(300);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "The token has been successfully recycled");
    EXPECT_EQ(card->pinValue(0x81), (Bytes{'2', '4', '6', '8', 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card->triesLeft(0x81), 3);
    EXPECT_EQ(card->pinValue(0x82), (Bytes{'1', '3', '5', '7', '9', '1', '3', '5'}));
    EXPECT_EQ(card->triesLeft(0x82), 3);
    const std::string calls = test::Fake::get().calls();
    EXPECT_NE(calls.find("C_InitToken label=[Recycled"), std::string::npos);
    EXPECT_NE(calls.find("C_InitPIN"), std::string::npos);
    EXPECT_NE(shown<MainPanel>(), nullptr);
    ASSERT_NE(frame->monitor(), nullptr);
    EXPECT_TRUE(frame->monitor()->isRunning());
    shot("card-recycled");
}


// The challenge-response unblock page over the library's token of the card: a refresh asks the
// card nothing; the challenge comes when the user asks for it, and the card's own response to it
// unblocks the user PIN.
TEST_F(PagesPcscdTest, ChallengeResponseUnblockOnTheCard) {
    set(settings().UnblockPINWithSOKEY, true);
    set(settings().CheckPINSize, false);
    rebuild();
    Slot* slot = frame->m_slotsManager.getCurrentSlot();
    ASSERT_NE(slot, nullptr);
    for (int i = 0; i < 3; ++i) slot->login(secretOf("0000"));
    ASSERT_EQ(card->triesLeft(0x81), 0);
    frame->m_slotsManager.refresh(false);
    rebuild();
    const Bytes before = card->lastChallenge();
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    auto* unblock = shown<UnblockPINSOKeyPanel>();
    ASSERT_NE(unblock, nullptr);
    ASSERT_EQ(unblock->m_credentialBox->GetCount(), 1u);
    frame->refreshCurrentPanel();
    EXPECT_EQ(unblock->m_challenge->GetLabel(), "--------");
    EXPECT_EQ(card->lastChallenge(), before) << "a refresh asked the card for a challenge";
    guitest::type(unblock->m_newField, "2468");
    guitest::type(unblock->m_confirmField, "2468");
    guitest::type(unblock->m_responseField, "0000000000000000");
    EXPECT_FALSE(unblock->m_actionButton->IsEnabled()) << "a response without a challenge";
    shot("card-challenge-unblock-none");
    // A wrong response first: refused, the PIN stays blocked, the challenge is gone.
    guitest::click(unblock->m_challengeButton);
    EXPECT_EQ(unblock->m_challenge->GetLabel(), wxString(vectortoString(card->lastChallenge(), true)));
    guitest::type(unblock->m_responseField, "0000000000000000");
    ASSERT_TRUE(unblock->m_actionButton->IsEnabled());
    {
        MessageAnswers answers;
        guitest::click(unblock->m_actionButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], "User PIN unblocked failed\n[CKR_PIN_INCORRECT]");
    }
    EXPECT_EQ(card->triesLeft(0x81), 0);
    EXPECT_EQ(unblock->m_challenge->GetLabel(), "--------");
    EXPECT_TRUE(unblock->m_responseField->IsEmpty());
    // A fresh challenge asked for, and the card's answer to that one.
    guitest::click(unblock->m_challengeButton);
    const Bytes fresh = card->expectedAuthentication();
    ASSERT_EQ(fresh.size(), 8u);
    guitest::type(unblock->m_newField, "2468");
    guitest::type(unblock->m_confirmField, "2468");
    guitest::type(unblock->m_responseField, wxString(vectortoString(fresh, false)));
    ASSERT_TRUE(unblock->m_actionButton->IsEnabled());
    shot("card-challenge-unblock");
    {
        MessageAnswers answers;
        guitest::click(unblock->m_actionButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], "User PIN unblocked successfully");
    }
    EXPECT_EQ(card->pinValue(0x81), (Bytes{'2', '4', '6', '8', 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(card->triesLeft(0x81), 3);
    shot("card-challenge-unblocked");
}

// The challenge-response erase page over the library's token of the card. A refresh asks the
// card nothing; the user asks for the challenge of the token's administration key, and the
// response verifies that key (C_VerifyCredential) before C_InitToken runs under it: the PUK is
// never tried with it.
TEST_F(PagesPcscdTest, ChallengeResponseEraseOnTheCard) {
    set(settings().UnblockPINWithSOKEY, true);
    set(settings().AllowInitToken, true);
    rebuild();
    const Bytes tokenInfo = card->content({IasEccCard::kPkcs15Df, 0x5032});
    const Bytes puk = card->pinValue(0x82);
    const int pukTries = card->triesLeft(0x82);
    Slot* slot = frame->m_slotsManager.getCurrentSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->getAdminKey().size(), 1u);
    const Bytes before = card->lastChallenge();
    frame->showPage(PageKind::ERASE_TOKEN);
    auto* erase = shown<WipeTokenSoKeyPanel>();
    ASSERT_NE(erase, nullptr);
    frame->refreshCurrentPanel();
    EXPECT_EQ(erase->m_challenge->GetLabel(), "--------");
    EXPECT_EQ(card->lastChallenge(), before) << "a refresh asked the card for a challenge";
    shot("card-challenge-erase-none");
    const auto ask = [&] {
        guitest::click(erase->m_challengeButton);
        const std::string text = erase->m_challenge->GetLabel().ToStdString();
        EXPECT_EQ(text, vectortoString(card->lastChallenge(), true));
        EXPECT_EQ(text.size(), 24u) << text;
        // A DES key answers 16 hexadecimal characters.
        EXPECT_EQ(erase->responseLength(), 16u);
        return text;
    };
    const auto attempt = [&](const wxString& response, const char* picture) {
        guitest::type(erase->m_tokenLabel, "Erased");
        guitest::type(erase->m_response, response);
        EXPECT_TRUE(erase->m_eraseButton->IsEnabled());
        shot(picture);
        MessageAnswers answers;
        guitest::click(erase->m_eraseButton);
        EXPECT_EQ(answers.questions.size(), 1u);
        EXPECT_EQ(answers.questions.empty() ? wxString() : answers.questions[0],
                  "Are you sure to want to delete all the objects in the token?");
        return answers.messages;
    };
    // A wrong response: refused by the card, nothing erased and no PUK try spent; the challenge is gone.
    ask();
    std::vector<wxString> messages = attempt("0000000000000000", "card-challenge-erase-wrong");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].ToStdString(), "Error Token initialization\n[CKR_PIN_INCORRECT]");
    EXPECT_EQ(card->content({IasEccCard::kPkcs15Df, 0x5032}), tokenInfo);
    EXPECT_EQ(card->pinValue(0x82), puk);
    EXPECT_EQ(card->triesLeft(0x82), pukTries);
    EXPECT_EQ(erase->m_challenge->GetLabel(), "--------");
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled());

    // The card's response to a new challenge erases the token and relabels it.
    ask();
    const Bytes response = card->expectedAuthentication();
    ASSERT_EQ(response.size(), 8u);
    messages = attempt(wxString(vectortoString(response, false)), "card-challenge-erase-response");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].ToStdString(), "All the objects in the token have been deleted");
    EXPECT_TRUE(erase->m_response->IsEmpty());
    EXPECT_TRUE(erase->m_tokenLabel->IsEmpty());
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled());
    EXPECT_EQ(erase->m_challenge->GetLabel(), "--------");
    shot("card-challenge-erase-done");
    EXPECT_NE(card->content({IasEccCard::kPkcs15Df, 0x5032}), tokenInfo);
    EXPECT_EQ(card->pinValue(0x82), puk);
    EXPECT_EQ(card->triesLeft(0x82), pukTries);

    // A challenge asked for and the page left: it is dropped.
    ask();
    frame->showPage(PageKind::INFORMATION);
    EXPECT_EQ(erase->m_challenge->GetLabel(), "--------");
    // The ordinary pages stay, over a token with the new label that logs in with the card's PIN.
    EXPECT_NE(shown<MainPanel>(), nullptr);
    slot = frame->m_slotsManager.getCurrentSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->getCardInfo(), CKR_OK);
    EXPECT_EQ(test::trimmed(slot->getLabel()), "Erased");
    EXPECT_EQ(slot->login(secretOf(IasEccCard::kUserPin)), CKR_OK);
}

}  // namespace
}  // namespace corvex::manager::pagetest
