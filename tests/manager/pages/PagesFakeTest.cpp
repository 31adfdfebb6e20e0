// The information, PIN-policy and initialisation pages in the main frame over the fake module:
// the information page's state table, the PIN-policy view, and the wizard from the information
// page to the initialisation page and back to the ordinary pages with one reader monitor.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "manager/forms/TaskProgressDialog.h"

#include "manager/app/ErasePanels.h"
#include "manager/app/InformationPanel.h"
#include "manager/app/PasswordPanels.h"
#include "manager/app/PinPolicyPanels.h"
#include "manager/app/ReInitPanel.h"
#include "tests/manager/ManagerTestSupport.h"
#include "tests/manager/pages/PageFixture.h"

namespace corvex::manager::pagetest {
namespace {

using test::Fake;

constexpr CK_FLAGS kReady = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;

const wxColour kRed(255, 0, 0), kOrange(255, 128, 0);

class PagesFakeTest : public FrameFixture {
protected:
    void SetUp() override {
        fake.fake_reset();
        token(kReady, 3, CKC_LCS_ACTIVATED, 1);
        openFrame(CORVEX_MANAGER_FAKE_MODULE);
    }
    void TearDown() override { closeFrame(); }

    // One token in "Reader One": a user PIN (tries, state), a PUK and a signature PIN.
    void token(CK_FLAGS flags, CK_ULONG pinTries, CK_ULONG pinState, CK_ULONG signatureTries) {
        fake.fake_reset();
        fake.fake_add_slot(1, "Reader One", CK_TRUE);
        fake.fake_set_token(1, "Bench token", "0001", flags);
        fake.fake_set_pins(1, "1234", "12345678");
        const CK_CREDENTIAL_STATUS_INFO pin{3, pinTries, 0, 0, pinState, 0, {}};
        const CK_CREDENTIAL_STATUS_INFO puk{5, 5, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
        const CK_CREDENTIAL_STATUS_INFO sig{3, signatureTries, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
        CK_CREDENTIAL userPin = credential(1, CKC_CREDENTIAL_PIN, "User PIN", 2);
        CK_CREDENTIAL userPuk = credential(2, CKC_CREDENTIAL_PUK, "PUK");
        CK_CREDENTIAL sigPin = credential(3, CKC_CREDENTIAL_SIGNATURE_PIN, "Signature PIN", 4);
        fake.fake_add_credential(1, &userPin, "1234", &pin);
        fake.fake_add_credential(1, &userPuk, "12345678", &puk);
        fake.fake_add_credential(1, &sigPin, "9999", &sig);
        CK_CREDENTIAL adminKey = credential(10, CKC_CREDENTIAL_ADMIN_KEY, "Admin key");
        adminKey.ulPinFormat = 4;  // triple-DES
        fake.fake_add_credential(1, &adminKey, "ABCDEFGH", &puk);
    }
    MainPanel* information() {
        frame->m_slotsManager.refresh(false);
        frame->showPage(PageKind::INFORMATION);
        guitest::settle(30);
        return shown<MainPanel>();
    }

    // What a silent token left the window doing while the step ran.
    struct Silence {
        bool held = false, handled = false, progress = false;
    };
    // Runs the step while the module holds the call until the window has handled an event
    // posted to it (at most 10 s), which runs `during` as well.
    Silence whileSilent(const char* call, const std::string& name, const std::function<void()>& step,
                        const std::function<void()>& during = {}) {
        Silence result;
        std::atomic<bool> handled{false}, progress{false};
        fake.fake_hold(call);
        std::thread silent([&] {
            for (int i = 0; i < 1000 && !fake.fake_holding(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result.held = fake.fake_holding() != 0;
            // While the token is silent, what is posted to the window is handled.
            frame->CallAfter([&] {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* dialog = dynamic_cast<TaskProgressDialog*>(w); dialog && dialog->IsShown()) {
                        progress = true;
                        guitest::screenshot(dialog, "page-silent-token-" + name, guitest::Shot::MayRepeat);
                    }
                if (during) during();
                handled = true;
            });
            for (int i = 0; i < 1000 && !handled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result.handled = handled;
            fake.fake_hold(nullptr);
        });
        step();
        silent.join();
        result.progress = progress;
        return result;
    }
    // The information page's shown texts with their colours, its shown buttons and the status bar.
    std::vector<std::string> informationShown() {
        std::vector<std::string> out;
        auto* page = shown<MainPanel>();
        if (page == nullptr) return out;
        for (wxStaticText* text : guitest::findAll<wxStaticText>(page))
            if (text->IsShown())
                out.push_back(text->GetLabel().utf8_string() + " | " +
                              text->GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX).utf8_string());
        for (wxButton* button : guitest::findAll<wxButton>(page))
            if (button->IsShown()) out.push_back("button " + button->GetLabel().utf8_string());
        out.push_back("status " + status().utf8_string());
        return out;
    }

    Fake& fake = Fake::get();
};

// Every static text shown on the page is as wide as its text, lies inside the page (the frame has
// one size, its default and smallest) and under no other control: nothing of it is hidden.
// The three fields of a password page typed, as the user types them.
template <class Page>
void typeEntries(Page* page, const char* first, const char* fresh, const char* confirmation) {
    guitest::type(page->m_firstField, first);
    guitest::type(page->m_newField, fresh);
    guitest::type(page->m_confirmField, confirmation);
}

// What the monitor posts when a card comes to "Reader One".
void readerEvent(CorvexManagerFrame* frame) {
    wxCommandEvent event(wxEVT_READER, 1);
    event.SetString("Reader One");
    frame->OnSmartCardEvent(event);
}

void expectTextsFit(wxWindow* page, const std::string& where) {
    guitest::settle(30);
    const wxRect inside = page->GetScreenRect();
    int checked = 0;
    for (wxStaticText* text : guitest::findAll<wxStaticText>(page)) {
        if (!text->IsShownOnScreen() || text->GetLabel().empty()) continue;
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        const wxSize need = dc.GetMultiLineTextExtent(text->GetLabel());
        const wxRect at = text->GetScreenRect();
        const std::string label = text->GetLabel().utf8_string();
        EXPECT_GE(at.width, need.x) << where << ": \"" << label << "\" is cut";
        EXPECT_GE(at.height, need.y) << where << ": \"" << label << "\" is cut";
        EXPECT_TRUE(inside.Contains(at)) << where << ": \"" << label << "\" leaves the page";
        // A text that grew without the page laid out again runs under its neighbours.
        for (wxWindow* other : text->GetParent()->GetChildren()) {
            if (other == text || !other->IsShownOnScreen() || dynamic_cast<wxStaticBox*>(other)) continue;
            EXPECT_FALSE(other->GetScreenRect().Intersects(at))
                << where << ": \"" << label << "\" runs under " << other->GetClassInfo()->GetClassName();
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << where;
}

TEST_F(PagesFakeTest, InformationStateTable) {
    struct Case {
        const char* name;
        CK_FLAGS flags;
        CK_ULONG pinTries, pinState, signatureTries;
        int checkCardOperationalState;
        bool failStatus;
        const char* state;
        wxColour stateColour;
        const char* pin;
        wxColour pinColour;
        const char* signature;
    };
    const wxColour page = wxNullColour;  // the page's own colour
    const Case cases[] = {
        {"operational", kReady, 3, CKC_LCS_ACTIVATED, 3, 255, false, "Operational", page, "3 tries remaining", page,
         "3 tries remaining"},
        {"transport", kReady, 3, CKC_LCS_DEACTIVATED, 3, 255, false, "Non-Operational", kOrange,
         "Card is not operational yet: Change your PIN to activate the card (3 tries remaining)", kOrange,
         "3 tries remaining"},
        {"transport-pin-only", kReady, 3, CKC_LCS_DEACTIVATED, 3, 0, false, "Operational", page,
         "PIN is not operational yet as it is in transport mode. Change your PIN to activate it (3 tries remaining)",
         kOrange, "3 tries remaining"},
        {"pin-blocked", kReady | CKF_USER_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3, 255, false, "Operational", page,
         "Blocked", kRed, "3 tries remaining"},
        {"permanently-blocked", kReady | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3, 255, false,
         "Permanently blocked", kRed, "Permanently blocked", kRed, "3 tries remaining"},
        {"last-try", kReady | CKF_USER_PIN_FINAL_TRY, 1, CKC_LCS_ACTIVATED, 1, 255, false, "Operational", page,
         "Warning - Last try", kOrange, "Warning - Last try"},
        {"signature-blocked", kReady, 3, CKC_LCS_ACTIVATED, 0, 255, false, "Operational", page, "3 tries remaining",
         page, "Blocked"},
        {"status-unreadable", kReady, 3, CKC_LCS_ACTIVATED, 3, 255, true, "Operational", page, "Not available", page,
         "Not available"},
        {"not-initialized", CKF_RNG, 3, CKC_LCS_ACTIVATED, 3, 255, false, "Not initialized", kOrange, "--", page,
         "--"},
        {"not-personalized", CKF_TOKEN_INITIALIZED | CKF_RNG, 3, CKC_LCS_ACTIVATED, 3, 255, false,
         "Not personalized", kOrange, "3 tries remaining", page, "3 tries remaining"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token(c.flags, c.pinTries, c.pinState, c.signatureTries);
        if (c.failStatus) fake.fake_fail("C_CredentialStatus", CKR_DEVICE_ERROR, -1);
        settings().CheckCardOperationalState.AssignValue(c.checkCardOperationalState);
        MainPanel* p = information();
        ASSERT_NE(p, nullptr);
        const wxColour own = p->GetForegroundColour();
        EXPECT_EQ(p->m_tokenState->GetLabel(), c.state);
        EXPECT_EQ(p->m_tokenState->GetForegroundColour(), c.stateColour.IsOk() ? c.stateColour : own);
        EXPECT_EQ(p->m_pin->GetLabel(), c.pin);
        if (std::strcmp(c.pin, "--") != 0) {
            EXPECT_EQ(p->m_pin->GetForegroundColour(), c.pinColour.IsOk() ? c.pinColour : own);
        }
        EXPECT_EQ(p->m_sigPin->GetLabel(), c.signature);
        EXPECT_TRUE(p->m_pin->IsShown());
        const char* puk = std::strcmp(c.pin, "--") == 0 ? "--"
                          : std::strcmp(c.name, "permanently-blocked") == 0 ? "Permanently blocked"
                          : c.failStatus ? "Not available" : "5 tries remaining";
        EXPECT_EQ(p->m_puk->GetLabel(), puk);
        EXPECT_EQ(p->m_tokenLabel->GetLabel().Trim(), "Bench token");
        shot("information-" + std::string(c.name));
    }
    settings().CheckCardOperationalState.AssignValue(255);

    // No token in the reader: "Absent" and dashes.
    fake.fake_remove(1);
    MainPanel* p = information();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_tokenState->GetLabel(), "Absent");
    EXPECT_EQ(p->m_tokenLabel->GetLabel(), "--");
    shot("information-absent");
}

TEST_F(PagesFakeTest, InformationButtonsBySettings) {
    set(settings().AllowInitialize, true);
    rebuild();
    token(CKF_RNG, 3, CKC_LCS_ACTIVATED, 3);
    MainPanel* p = information();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->m_reinitializeButton->IsShown());
    EXPECT_EQ(p->m_reinitializeButton->GetLabel(), "Initialize");
    EXPECT_FALSE(p->m_recycleButton->IsShown());
    shot("information-initialize");
    // Once shown, the button stays for an operational token.
    token(kReady, 3, CKC_LCS_ACTIVATED, 3);
    p = information();
    EXPECT_TRUE(p->m_reinitializeButton->IsShown());

    set(settings().AllowReInitializeCardBlocked, true);
    set(settings().AllowSetPINPolicy, true);
    rebuild();
    token(kReady | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3);
    p = information();
    EXPECT_EQ(p->m_reinitializeButton->GetLabel(), "Reinitialize");
    EXPECT_TRUE(p->m_recycleButton->IsShown());
    shot("information-permanently-blocked-buttons");
}

TEST_F(PagesFakeTest, PinPolicyViewShowsTheTokenPolicy) {
    const std::string file = test::tempPath("policy.xml");
    std::ofstream(file) << "<Policy><Configuration><Strong Activate=\"1\"/>"
                           "<Range Minimum=\"6\" Maximum=\"10\" Activate=\"1\"/>"
                           "<Masking Numeric=\"2\" Uppercase=\"1\" Activate=\"1\"/></Configuration></Policy>";
    set(settings().AllowViewPINPolicy, true);
    set(settings().ReadCardPinPolicyInfo, true);
    frame->m_slotsManager.setPinPolicyFile(file);
    rebuild();
    frame->showPage(PageKind::PIN_POLICY);
    auto* view = shown<PINPolicyViewPanel>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_minLength->GetValue(), "6");
    EXPECT_EQ(view->m_maxLength->GetValue(), "10");
    EXPECT_EQ(view->m_numeric->GetValue(), "2");
    EXPECT_EQ(view->m_uppercase->GetValue(), "1");
    EXPECT_EQ(view->m_alpha->GetValue(), "");
    // The file carries no try counters: 0 shows 3.
    EXPECT_EQ(view->m_pinTries->GetValue(), "3");
    EXPECT_TRUE(view->m_enforce->GetValue());
    EXPECT_FALSE(view->m_enforce->IsEnabled());
    shot("policy-view");
    // Without a token every field is emptied.
    fake.fake_remove(1);
    frame->m_slotsManager.refresh(false);
    view->updateView();
    EXPECT_EQ(view->m_minLength->GetValue(), "");
    EXPECT_FALSE(view->m_enforce->GetValue());
    std::remove(file.c_str());
}

TEST_F(PagesFakeTest, WizardRunsToTheOrdinaryPagesWithOneMonitor) {
    set(settings().AllowReInitialize, true);
    set(settings().AllowReInitializeCardBlocked, true);
    set(settings().AllowSetPINPolicyAtInitialization, true);
    set(settings().AllowInitialize, true);
    rebuild();
    frame->runSmartcardMonitor();
    ASSERT_NE(frame->monitor(), nullptr);
    token(kReady | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3);
    MainPanel* info = information();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->m_reinitializeButton->IsShown());

    // The fake's reader is no PC/SC reader: the policy step keeps its defaults.
    guitest::click(info->m_reinitializeButton);
    auto* step = shown<PINPolicyPanel>();
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(frame->m_notebook->GetPageText(0), "Smartcard Initialization");
    EXPECT_EQ(step->m_minLength->GetValue(), 4);
    EXPECT_EQ(step->m_maxLength->GetValue(), 8);
    EXPECT_EQ(step->record(), (std::vector<unsigned char>{4, 8, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    step->m_minLengthCheck->SetValue(false);
    step->m_enforce->SetValue(true);
    EXPECT_EQ(step->record()[0], 0);
    EXPECT_EQ(step->record()[10], 1);
    shot("wizard-policy-step");

    // The write fails: the user is told and chooses to go on (never a success text).
    {
        // The card step runs under its progress dialog, then the question comes.
        MessageAnswers answers(wxID_YES);
        guitest::click(step->m_nextButton);
        EXPECT_EQ(answers.questions.size(), 1u);
    }
    EXPECT_EQ(status(), "PIN policy updating failed");
    auto* reinit = shown<ReInitPanel>();
    ASSERT_NE(reinit, nullptr);
    EXPECT_EQ(frame->m_reinitPage, reinit);
    EXPECT_TRUE(reinit->m_backButton->IsShown());
    EXPECT_FALSE(reinit->m_finishButton->IsEnabled());
    EXPECT_EQ(reinit->m_infoText1->GetLabel(), "The token label is empty");
    EXPECT_EQ(reinit->m_infoText2->GetLabel(), "The user password is empty");
    EXPECT_EQ(reinit->m_infoText3->GetLabel(), "The administrator password is empty");
    shot("wizard-init-empty");

    guitest::type(reinit->m_tokenLabel, "Recycled");
    guitest::type(reinit->m_userPassword, "1234");
    guitest::type(reinit->m_userConfirm, "12345");
    EXPECT_EQ(reinit->m_infoText2->GetLabel(), "Confirmed user password should be equal to user password");
    EXPECT_FALSE(reinit->m_finishButton->IsEnabled());
    guitest::type(reinit->m_userConfirm, "1234");
    guitest::type(reinit->m_adminPassword, "1234567890123");
    guitest::type(reinit->m_adminConfirm, "1234567890123");
    // Thirteen characters are more than the token's maximum of 12.
    EXPECT_FALSE(reinit->m_finishButton->IsEnabled());
    guitest::type(reinit->m_adminPassword, "12345678");
    guitest::type(reinit->m_adminConfirm, "12345678");
    EXPECT_TRUE(reinit->m_finishButton->IsEnabled());
    shot("wizard-init-filled");

    // Back shows a new policy step; Next again replaces the first initialisation page.
    guitest::click(reinit->m_backButton);
    step = shown<PINPolicyPanel>();
    ASSERT_NE(step, nullptr);
    {
        // The card step runs under its progress dialog, then the question comes.
        MessageAnswers answers(wxID_YES);
        guitest::click(step->m_nextButton);
        EXPECT_EQ(answers.questions.size(), 1u);
    }
    reinit = shown<ReInitPanel>();
    ASSERT_NE(reinit, nullptr);
    guitest::type(reinit->m_tokenLabel, "Recycled");
    guitest::type(reinit->m_userPassword, "1234");
    guitest::type(reinit->m_userConfirm, "1234");
    guitest::type(reinit->m_adminPassword, "12345678");
    guitest::type(reinit->m_adminConfirm, "12345678");

    // Finish: the card step fails (no card in a PC/SC reader of that name); the token is left
    // alone, the user is told why, and the ordinary pages come back with one monitor.
    const unsigned long waitsBefore = fake.fake_wait_calls();
    {
        MessageAnswers answers;
        guitest::click(reinit->m_finishButton);
        ASSERT_EQ(answers.questions.size(), 1u);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_TRUE(answers.messages[0].StartsWith("Recycling failed\nThe PIN and PUK could not be created on the card"))
            << answers.messages[0];
    }
    guitest::settle(300);
    EXPECT_EQ(fake.calls().find("C_InitToken"), std::string::npos);
    EXPECT_NE(shown<MainPanel>(), nullptr);
    EXPECT_EQ(frame->currentPage(), frame->page(PageKind::INFORMATION));
    EXPECT_EQ(frame->m_notebook->GetPageText(0), "Information");
    ASSERT_NE(frame->monitor(), nullptr);
    EXPECT_TRUE(frame->monitor()->isRunning());
    // One new wait after the library's re-initialisation, not two loops.
    guitest::settle(400);
    EXPECT_EQ(fake.fake_wait_calls() - waitsBefore, 1u);
    shot("wizard-finished");
}

TEST_F(PagesFakeTest, ChangePasswordMessages) {
    struct Case {
        const char* name;
        int entry;  // 0 user PIN, 1 PUK
        const char* current;
        const char* failing;  // function made to fail, or null
        CK_RV rv;
        bool failStatus;
        const char* message;
    };
    const Case cases[] = {
        {"wrong", 0, "4321", nullptr, 0, false, "Wrong User PIN.\n[CKR_PIN_INCORRECT]\r\n3 tries remaining"},
        {"blocked", 0, "1234", "C_SetPIN", CKR_PIN_LOCKED, false,
         "User PIN blocked.\n[CKR_PIN_LOCKED]\r\n3 tries remaining\r\nUnblock it on the Unblock page"},
        // The library's change dialog left with Escape: no error.
        {"cancelled", 0, "1234", "C_SetPIN", CKR_CANCEL, false, nullptr},
        {"other", 0, "1234", "C_SetPIN", CKR_DEVICE_ERROR, false,
         "Error change PIN\n[CKR_DEVICE_ERROR]\r\n3 tries remaining"},
        {"status-unreadable", 0, "1234", "C_SetPIN", CKR_DEVICE_ERROR, true, "change PIN : FAILED"},
        {"changed", 0, "1234", nullptr, 0, false, "User PIN changed successfully"},
        {"puk-wrong", 1, "00000000", nullptr, 0, false, "Wrong PUK.\n[CKR_PIN_INCORRECT]\r\n5 tries remaining"},
        {"puk-login-refused", 1, "12345678", "C_Login", CKR_DEVICE_ERROR, false,
         "Error login Admin\n[CKR_DEVICE_ERROR]\r\n5 tries remaining"},
        {"puk-changed", 1, "12345678", nullptr, 0, false, "PUK changed successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token(kReady, 3, CKC_LCS_ACTIVATED, 3);
        frame->m_slotsManager.refresh(false);
        frame->showPage(PageKind::CHANGE_PASSWORD);
        auto* page = shown<ChangePINPanel>();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->m_credentialBox->GetCount(), 3u);  // user PIN, PUK, signature PIN
        EXPECT_EQ(page->m_credentialBox->GetString(0), "User PIN");
        EXPECT_EQ(page->m_newField->GetHint(), "New User PIN");
        EXPECT_FALSE(page->m_actionButton->IsEnabled());
        page->m_credentialBox->SetSelection(c.entry);
        wxCommandEvent select(wxEVT_COMBOBOX, page->m_credentialBox->GetId());
        page->OnSelectPIN(select);
        const char* fresh = c.entry == 0 ? "5678" : "87654321";
        guitest::type(page->m_firstField, c.current);
        guitest::type(page->m_newField, fresh);
        EXPECT_FALSE(page->m_actionButton->IsEnabled());
        guitest::type(page->m_confirmField, fresh);
        ASSERT_TRUE(page->m_actionButton->IsEnabled());
        expectTextsFit(page, c.name);
        if (c.failing) fake.fake_fail(c.failing, c.rv, 1);
        if (c.failStatus) fake.fake_fail("C_CredentialStatus", CKR_DEVICE_ERROR, -1);
        MessageAnswers answers;
        guitest::click(page->m_actionButton);
        if (c.message == nullptr) {
            EXPECT_TRUE(answers.messages.empty()) << answers.messages[0];
            continue;
        }
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], c.message);
        const bool success = std::strstr(c.message, "successfully") != nullptr;
        EXPECT_EQ(page->m_firstField->IsEmpty(), success);
        shot("change-" + std::string(c.name));
    }
    // The PUK in its transport state is changed as a credential, without an administrator log-in.
    token(kReady, 3, CKC_LCS_ACTIVATED, 3);
    const CK_CREDENTIAL_STATUS_INFO transport{5, 5, 0, 0, CKC_LCS_DEACTIVATED, 0, {}};
    fake.fake_reset();
    fake.fake_add_slot(1, "Reader One", CK_TRUE);
    fake.fake_set_token(1, "Bench token", "0001", kReady);
    CK_CREDENTIAL puk = credential(2, CKC_CREDENTIAL_PUK, "PUK");
    fake.fake_add_credential(1, &puk, "12345678", &transport);
    frame->m_slotsManager.refresh(false);
    frame->showPage(PageKind::CHANGE_PASSWORD);
    auto* page = shown<ChangePINPanel>();
    ASSERT_NE(page, nullptr);
    typeEntries(page, "12345678", "11112222", "11112222");
    MessageAnswers answers;
    guitest::click(page->m_actionButton);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "PUK changed successfully");
    EXPECT_NE(fake.calls().find("C_ChangeCredential 2"), std::string::npos);
    EXPECT_EQ(fake.calls().find("C_Login so"), std::string::npos);
}

// The rows both password pages share: the length mode's bounds and equality, and all rows hidden
// under a PIN pad while nothing is typed.
// A token that stops answering in the middle of a page action (the fake holds the call, as a card
// that does not answer holds SCardTransmit): the window keeps handling its events, with the
// progress dialog up, until the token answers; the outcome and its message are those of a prompt
// answer. Each action of a page that talks to the token.
TEST_F(PagesFakeTest, ASilentTokenLeavesTheWindowHandlingEvents) {
    struct Case {
        const char* name;
        const char* held;
        std::function<void()> act;
        const char* message;
    };
    // Change PIN with this current PIN, the new one 5678.
    auto change = [&](const char* current) {
        return [&, current] {
            frame->showPage(PageKind::CHANGE_PASSWORD);
            auto* page = shown<ChangePINPanel>();
            ASSERT_NE(page, nullptr);
            typeEntries(page, current, "5678", "5678");
            ASSERT_TRUE(page->m_actionButton->IsEnabled());
            guitest::click(page->m_actionButton);
        };
    };
    const Case cases[] = {
        {"change", "C_SetPIN", change("1234"), "User PIN changed successfully"},
        {"change-wrong", "C_SetPIN", change("4321"), "Wrong User PIN.\n[CKR_PIN_INCORRECT]\r\n3 tries remaining"},
        {"unblock", "C_InitPIN",
         [&] {
             frame->showPage(PageKind::UNBLOCK_PASSWORD);
             auto* page = shown<UnblockPINPanel>();
             ASSERT_NE(page, nullptr);
             typeEntries(page, "12345678", "2468", "2468");
             ASSERT_TRUE(page->m_actionButton->IsEnabled());
             guitest::click(page->m_actionButton);
         },
         "User PIN unblocked successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        token(kReady, 3, CKC_LCS_ACTIVATED, 3);
        frame->m_slotsManager.refresh(false);
        MessageAnswers answers;
        const Silence silence = whileSilent(c.held, c.name, c.act);
        ASSERT_TRUE(silence.held) << "the action never reached the token";
        EXPECT_TRUE(silence.handled) << "the window handled nothing while the token was silent";
        EXPECT_TRUE(silence.progress) << "no progress dialog while the token was silent";
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], c.message);
    }
}

// A refresh that a reader event or a page switch starts reads the token the same way: while the
// token is silent the window goes on handling events under the progress dialog, and afterwards
// the page shows what it shows with a prompt token.
TEST_F(PagesFakeTest, ASilentTokenLeavesTheWindowHandlingEventsOnARefresh) {
    struct Case {
        const char* name;
        // The page shown before the refresh.
        PageKind before;
        std::function<void()> refresh;
    };
    const auto event = [&] { readerEvent(frame); };
    const Case cases[] = {
        {"reader-event", PageKind::INFORMATION, event},
        {"page-switch", PageKind::CHANGE_PASSWORD, [&] { frame->showPage(PageKind::INFORMATION); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A signature PIN on its last try, so that the page shows more than the defaults.
        token(kReady, 3, CKC_LCS_ACTIVATED, 1);
        frame->m_slotsManager.refresh(false);
        frame->showPage(c.before);
        c.refresh();
        guitest::settle(30);
        const std::vector<std::string> prompt = informationShown();
        std::string all;
        for (const std::string& line : prompt) all += line + "\n";
        ASSERT_NE(all.find("Bench token"), std::string::npos) << all;
        ASSERT_NE(all.find("Warning - Last try"), std::string::npos) << all;

        token(kReady, 3, CKC_LCS_ACTIVATED, 1);
        frame->m_slotsManager.refresh(false);
        frame->showPage(c.before);
        // A reader event that comes meanwhile waits for the refresh to end.
        const Silence silence =
            whileSilent("C_GetTokenInfo", std::string("refresh-") + c.name, c.refresh, event);
        ASSERT_TRUE(silence.held) << "the refresh never asked the token";
        EXPECT_TRUE(silence.handled) << "the window handled nothing while the token was silent";
        EXPECT_TRUE(silence.progress) << "no progress dialog while the token was silent";
        std::vector<std::string> after = informationShown();
        // The status line is the deferred event's once it has run.
        for (int i = 0; i < 100 && status() != "Event detected on Reader One"; ++i) guitest::settle(50);
        EXPECT_EQ(status(), "Event detected on Reader One") << "the reader event of the refresh was lost";
        ASSERT_FALSE(after.empty());
        after.pop_back();
        std::vector<std::string> expected = prompt;
        expected.pop_back();
        EXPECT_EQ(after, expected);
    }
}

// What a refresh shows of the token the worker has read: the window's thread lays each page out,
// after a page switch and after a reader event, without a call of its own to the library.
TEST_F(PagesFakeTest, ARefreshLeavesTheLibraryToTheWorker) {
    const std::pair<PageKind, const char*> pages[] = {
        {PageKind::INFORMATION, "information"},       {PageKind::CONTENT, "content"},
        {PageKind::CHANGE_PASSWORD, "change"},        {PageKind::UNBLOCK_PASSWORD, "unblock"},
        {PageKind::ERASE_TOKEN, "erase"},             {PageKind::PIN_POLICY, "policy"},
        {PageKind::PERSONAL_INFO, "personal"},
    };
    for (xmls::xBool* shown : {&settings().AllowViewContent, &settings().AllowChangePIN, &settings().AllowUnblockPIN,
                               &settings().AllowInitToken, &settings().AllowViewPINPolicy,
                               &settings().DisplayPersonalInfo})
        set(*shown, true);
    rebuild();
    for (const auto& [kind, name] : pages) {
        ASSERT_NE(frame->page(kind), nullptr) << name;
        SCOPED_TRACE(name);
        token(kReady, 3, CKC_LCS_ACTIVATED, 1);
        frame->m_slotsManager.refresh(false);
        fake.fake_watch_thread(1);
        frame->showPage(kind);
        EXPECT_EQ(fake.watchedCalls(), "") << "page switch";
        fake.fake_watch_thread(1);
        readerEvent(frame);
        EXPECT_EQ(fake.watchedCalls(), "") << "reader event";
        fake.fake_watch_thread(0);
    }
}

TEST_F(PagesFakeTest, LengthRowsAndPinPadRowsOfThePasswordPages) {
    const auto check = [&](auto* page, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_NE(page, nullptr);
        guitest::type(page->m_newField, "12");
        guitest::type(page->m_confirmField, "12");
        EXPECT_TRUE(page->m_checkText1->GetLabel().StartsWith("Minimum PIN length 4 ")) << page->m_checkText1->GetLabel();
        EXPECT_TRUE(page->m_checkText2->GetLabel().StartsWith("Maximum PIN length 8 ")) << page->m_checkText2->GetLabel();
        EXPECT_EQ(page->m_checkText3->GetLabel(), "New PIN equal to confirmed new PIN");
        shot(std::string("length-rows-") + name);
    };
    set(settings().DisplayEntryInfoMode, 1);
    rebuild();
    frame->showPage(PageKind::CHANGE_PASSWORD);
    check(shown<ChangePINPanel>(), "change");
    token(kReady | CKF_USER_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3);
    frame->m_slotsManager.refresh(false);
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    check(shown<UnblockPINPanel>(), "unblock");

    const auto hidden = [](auto* page) {
        for (wxWindow* w : std::initializer_list<wxWindow*>{page->m_checkIcon1, page->m_checkText1, page->m_checkIcon2,
                                                            page->m_checkText2, page->m_checkIcon3, page->m_checkText3})
            if (w->IsShown()) return false;
        return true;
    };
    set(settings().DisplayEntryInfoMode, 0);
    set(settings().AllowPINPad, true);
    rebuild();
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    ASSERT_NE(shown<UnblockPINPanel>(), nullptr);
    EXPECT_TRUE(hidden(shown<UnblockPINPanel>()));
    token(kReady, 3, CKC_LCS_ACTIVATED, 3);
    frame->m_slotsManager.refresh(false);
    frame->showPage(PageKind::CHANGE_PASSWORD);
    ASSERT_NE(shown<ChangePINPanel>(), nullptr);
    EXPECT_TRUE(hidden(shown<ChangePINPanel>()));
}

TEST_F(PagesFakeTest, UnblockWithThePuk) {
    token(kReady | CKF_USER_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3);
    frame->m_slotsManager.refresh(false);
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    auto* page = shown<UnblockPINPanel>();
    ASSERT_NE(page, nullptr);
    // The signature PIN names no unblocking credential of its kinds; the user PIN's is the PUK.
    ASSERT_EQ(page->m_credentialBox->GetCount(), 1u);
    EXPECT_EQ(page->m_firstField->GetHint(), "PUK");
    EXPECT_EQ(page->m_newField->GetHint(), "New User PIN");
    shot("unblock-empty");
    const std::pair<const char*, const char*> attempts[] = {
        {"00000000", "Wrong PUK.\n[CKR_PIN_INCORRECT]\r\n5 tries remaining"},
        {"12345678", "User PIN unblocked successfully"},
    };
    for (const auto& [puk, message] : attempts) {
        guitest::type(page->m_firstField, puk);
        guitest::type(page->m_newField, "2468");
        guitest::type(page->m_confirmField, "2468");
        ASSERT_TRUE(page->m_actionButton->IsEnabled());
        MessageAnswers answers;
        guitest::click(page->m_actionButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], message);
    }
    EXPECT_TRUE(page->m_newField->IsEmpty());
    EXPECT_NE(fake.calls().find("C_InitPIN"), std::string::npos);
    shot("unblock-done");
}

// A token whose PIN its administration key unblocks (the PIV KWE card): the PUK page has
// nothing to list and says why, its fields at rest.
TEST_F(PagesFakeTest, UnblockPageSaysWhyItListsNothing) {
    fake.fake_reset();
    fake.fake_add_slot(1, "Reader One", CK_TRUE);
    fake.fake_set_token(1, "KWE token", "0001", kReady);
    const CK_CREDENTIAL_STATUS_INFO status{3, 3, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
    CK_CREDENTIAL pin = credential(1, CKC_CREDENTIAL_PIN, "PIN", 2);
    CK_CREDENTIAL key = credential(2, CKC_CREDENTIAL_ADMIN_KEY, "Admin SOKEY", 255);
    key.ulPinFormat = 4;
    CK_CREDENTIAL puk = credential(5, CKC_CREDENTIAL_PUK, "PUK");
    fake.fake_add_credential(1, &pin, "123456", &status);
    fake.fake_add_credential(1, &key, "ABCDEFGH", &status);
    fake.fake_add_credential(1, &puk, "12345678", &status);
    frame->m_slotsManager.refresh(false);
    rebuild();
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    auto* page = shown<UnblockPINPanel>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->m_credentialBox->GetCount(), 0u);
    EXPECT_EQ(page->m_checkText1->GetLabel(),
              "PIN is unblocked with the response to a challenge of the administration key, not with a PUK");
    EXPECT_FALSE(page->m_firstField->IsEnabled());
    EXPECT_FALSE(page->m_actionButton->IsEnabled());
    shot("unblock-nothing-listed");
}

TEST_F(PagesFakeTest, ChallengeResponseUnblockAndErase) {
    set(settings().UnblockPINWithSOKEY, true);
    set(settings().AllowInitToken, true);
    rebuild();
    token(kReady | CKF_USER_PIN_LOCKED, 0, CKC_LCS_ACTIVATED, 3);
    frame->m_slotsManager.refresh(false);
    rebuild();
    frame->showPage(PageKind::UNBLOCK_PASSWORD);
    auto* unblock = shown<UnblockPINSOKeyPanel>();
    ASSERT_NE(unblock, nullptr);
    // The page's refresh asks for no challenge: the user does.
    frame->refreshCurrentPanel();
    EXPECT_EQ(unblock->m_challenge->GetLabel(), "--------");
    EXPECT_EQ(fake.calls().find("C_GetAuthenticationChallenge"), std::string::npos);
    EXPECT_TRUE(unblock->m_challengeButton->IsShown());
    EXPECT_FALSE(unblock->m_challengeButton->GetToolTipText().empty());
    guitest::click(unblock->m_challengeButton);
    EXPECT_EQ(unblock->m_challenge->GetLabel(), "C0 C1 C2 C3 C4 C5 C6 C7 ");
    expectTextsFit(unblock, "challenge shown");
    // Every rule row has its text, the response's too before it is typed.
    EXPECT_EQ(unblock->m_checkText1->GetLabel(), "The response code is empty");
    EXPECT_NE(fake.calls().find("C_GetAuthenticationChallenge 10 16"), std::string::npos);
    // A triple-DES key takes 16 hexadecimal characters.
    guitest::type(unblock->m_responseField, "414243444546474");
    guitest::type(unblock->m_newField, "2468");
    guitest::type(unblock->m_confirmField, "2468");
    EXPECT_FALSE(unblock->m_actionButton->IsEnabled());
    EXPECT_EQ(unblock->m_checkText1->GetLabel(), "The size of the response code is incorrect");
    guitest::type(unblock->m_responseField, "4142434445464748");
    ASSERT_TRUE(unblock->m_actionButton->IsEnabled());
    expectTextsFit(unblock, "response and new PIN typed");
    EXPECT_FALSE(unblock->m_checkText1->GetLabel().empty());
    shot("challenge-unblock");
    {
        MessageAnswers answers;
        guitest::click(unblock->m_actionButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        // The response goes as the bytes it spells ("ABCDEFGH"), the key's value on the fake.
        EXPECT_EQ(answers.messages[0], "User PIN unblocked successfully");
    }
    EXPECT_NE(fake.calls().find("C_UnblockCredential 10 1"), std::string::npos);
    // The answered challenge is gone.
    EXPECT_EQ(unblock->m_challenge->GetLabel(), "--------");

    frame->showPage(PageKind::ERASE_TOKEN);
    auto* erase = shown<WipeTokenSoKeyPanel>();
    ASSERT_NE(erase, nullptr);
    EXPECT_EQ(erase->m_challenge->GetLabel(), "--------");
    guitest::type(erase->m_tokenLabel, "Erased");
    guitest::type(erase->m_response, "4142434445464748");
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled()) << "a response without a challenge";
    guitest::click(erase->m_challengeButton);
    EXPECT_EQ(erase->m_challenge->GetLabel(), "C0 C1 C2 C3 C4 C5 C6 C7 ");
    expectTextsFit(erase, "erase page with its challenge");
    guitest::type(erase->m_tokenLabel, "Erased");
    guitest::type(erase->m_response, "4142434445464740");
    ASSERT_TRUE(erase->m_eraseButton->IsEnabled());
    {
        MessageAnswers answers;
        guitest::click(erase->m_eraseButton);
        ASSERT_EQ(answers.questions.size(), 1u);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], "Error Token initialization\n[CKR_PIN_INCORRECT]");
    }
    // The response verifies the key; C_InitToken is not reached with a wrong one.
    EXPECT_NE(fake.calls().find("C_VerifyCredential 10"), std::string::npos);
    EXPECT_EQ(fake.calls().find("C_InitToken"), std::string::npos);
    guitest::click(erase->m_challengeButton);
    guitest::type(erase->m_tokenLabel, "Erased");
    guitest::type(erase->m_response, "4142434445464748");
    {
        MessageAnswers answers;
        guitest::click(erase->m_eraseButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], "All the objects in the token have been deleted");
    }
    EXPECT_NE(fake.calls().find("C_InitToken label=[Erased"), std::string::npos);
    EXPECT_NE(fake.calls().find("C_InitToken under the verified key"), std::string::npos);
    EXPECT_TRUE(erase->m_tokenLabel->IsEmpty());
    shot("challenge-erase");
}

// The response length follows the erase key: an AES key answers 32 hexadecimal characters.
TEST_F(PagesFakeTest, ChallengeResponseEraseWithAnAesKey) {
    set(settings().UnblockPINWithSOKEY, true);
    set(settings().AllowInitToken, true);
    fake.fake_reset();
    fake.fake_add_slot(1, "Reader One", CK_TRUE);
    fake.fake_set_token(1, "Bench token", "0001", kReady);
    const CK_CREDENTIAL_STATUS_INFO status{3, 3, 0, 0, CKC_LCS_ACTIVATED, 0, {}};
    CK_CREDENTIAL userPin = credential(1, CKC_CREDENTIAL_PIN, "User PIN", 2);
    fake.fake_add_credential(1, &userPin, "1234", &status);
    CK_CREDENTIAL aes = credential(12, CKC_CREDENTIAL_ADMIN_KEY, "AES key");
    aes.ulPinFormat = 3;
    aes.ulMaxLength = 32;
    fake.fake_add_credential(1, &aes, "0123456789abcdef", &status);
    frame->m_slotsManager.refresh(false);
    rebuild();
    frame->showPage(PageKind::ERASE_TOKEN);
    auto* erase = shown<WipeTokenSoKeyPanel>();
    ASSERT_NE(erase, nullptr);
    guitest::click(erase->m_challengeButton);
    EXPECT_EQ(erase->responseLength(), 32u);
    guitest::type(erase->m_tokenLabel, "Erased");
    const std::string hex = "30313233343536373839616263646566";
    guitest::type(erase->m_response, hex.substr(0, 16));
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled()) << "16 characters for an AES key";
    guitest::type(erase->m_response, hex);
    ASSERT_TRUE(erase->m_eraseButton->IsEnabled());
    shot("challenge-erase-aes");
    MessageAnswers answers;
    guitest::click(erase->m_eraseButton);
    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0], "All the objects in the token have been deleted");
    EXPECT_NE(fake.calls().find("C_VerifyCredential 12"), std::string::npos);
    EXPECT_NE(fake.calls().find("C_InitToken under the verified key"), std::string::npos);
}

TEST_F(PagesFakeTest, EraseWithTheAdministratorPassword) {
    set(settings().AllowInitToken, true);
    set(settings().AllowReInitialize, true);
    rebuild();
    token(kReady, 3, CKC_LCS_ACTIVATED, 3);
    frame->m_slotsManager.refresh(false);
    frame->showPage(PageKind::ERASE_TOKEN);
    auto* erase = shown<WipeTokenPanel>();
    ASSERT_NE(erase, nullptr);
    EXPECT_EQ(erase->m_adminPassword->GetHint(), "PUK");
    EXPECT_EQ(erase->m_newPassword->GetHint(), "New User PIN");
    EXPECT_TRUE(erase->m_reinitializeButton->IsShown());
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled());
    const std::pair<const char*, const char*> attempts[] = {
        {"00000000", "Error Token initialization\n[CKR_PIN_INCORRECT]"},
        {"12345678", "All the objects in the token have been deleted"},
    };
    for (const auto& [so, message] : attempts) {
        guitest::type(erase->m_adminPassword, so);
        guitest::type(erase->m_tokenLabel, "Fresh");
        guitest::type(erase->m_newPassword, "1357");
        guitest::type(erase->m_confirmPassword, "1357");
        ASSERT_TRUE(erase->m_eraseButton->IsEnabled());
        shot(std::string("erase-") + so);
        MessageAnswers answers;
        guitest::click(erase->m_eraseButton);
        ASSERT_EQ(answers.messages.size(), 1u);
        EXPECT_EQ(answers.messages[0], message);
    }
    EXPECT_NE(fake.calls().find("C_InitPIN"), std::string::npos);
    EXPECT_FALSE(erase->m_eraseButton->IsEnabled());

    // Answering No changes nothing.
    guitest::type(erase->m_adminPassword, "12345678");
    guitest::type(erase->m_tokenLabel, "Other");
    guitest::type(erase->m_newPassword, "1357");
    guitest::type(erase->m_confirmPassword, "1357");
    {
        MessageAnswers no(wxID_NO);
        guitest::click(erase->m_eraseButton);
        EXPECT_EQ(no.questions.size(), 1u);
        EXPECT_TRUE(no.messages.empty());
    }
    EXPECT_EQ(fake.calls().find("C_InitToken label=[Other"), std::string::npos);

    // Reinitialize opens the initialisation page in re-initialisation mode.
    guitest::click(erase->m_reinitializeButton);
    EXPECT_NE(shown<ReInitPanel>(), nullptr);
    EXPECT_EQ(frame->m_reinitPage, shown<ReInitPanel>());
}

}  // namespace
}  // namespace corvex::manager::pagetest
