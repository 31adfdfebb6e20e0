// The erase-token pages and the initialisation wizard page.
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "manager/forms/EraseForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// Drives the erase-token pages and the initialisation page inside a real window and checks their
// fields, buttons, labels and event bindings. The probes derive from the form classes and replace
// the event handlers with counters, so a posted event that reaches its handler shows up as a
// number. A test creates a host and a probe, shows the page, lets checkFields type into the text
// fields, compares the key-up count, and then clicks the buttons. The page must be shown before
// its widths and positions are checked, because it is created with size (0, 0) and laid out by the
// host.
struct WipeProbe : WipeTokenPanelUI {
    explicit WipeProbe(wxWindow* p) : WipeTokenPanelUI(p, 2003, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
    void updateView() override {}
    int keyUps = 0, wipes = 0, reinits = 0, policies = 0;
    void OnKeyUp(wxKeyEvent&) override { ++keyUps; }
    void OnWipe(wxCommandEvent&) override { ++wipes; }
    void OnReinitialize(wxCommandEvent&) override { ++reinits; }
    void OnSetPolicy(wxCommandEvent&) override { ++policies; }
};
struct WipeChallengeProbe : WipeTokenWithSOKeyPanelUI {
    explicit WipeChallengeProbe(wxWindow* p)
        : WipeTokenWithSOKeyPanelUI(p, 2003, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
    void updateView() override {}
    int keyUps = 0, wipes = 0, reinits = 0, policies = 0, selects = 0;
    void OnSelectPIN(wxCommandEvent&) override { ++selects; }
    void OnKeyUp(wxKeyEvent&) override { ++keyUps; }
    void OnWipe(wxCommandEvent&) override { ++wipes; }
    void OnReinitialize(wxCommandEvent&) override { ++reinits; }
    void OnSetPolicy(wxCommandEvent&) override { ++policies; }
};
struct ReInitProbe : ReInitPanelUI {
    explicit ReInitProbe(wxWindow* p) : ReInitPanelUI(p, 2000, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
    void updateView() override {}
    int keyUps = 0, backs = 0, finishes = 0;
    void OnKeyUp(wxKeyEvent&) override { ++keyUps; }
    void OnBack(wxCommandEvent&) override { ++backs; }
    void OnFinish(wxCommandEvent&) override { ++finishes; }
};

// Each field: at most 64 characters, 300 pixels wide, masked or not, and its key-up bound.
void checkFields(std::initializer_list<std::pair<wxTextCtrl*, bool>> fields) {
    int i = 0;
    for (auto [field, masked] : fields) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(field->HasFlag(wxTE_PASSWORD), masked);
        EXPECT_EQ(field->GetSize().GetWidth(), 300);
        // The 65 characters go in one at a time, so the field has to drop the last one itself to
        // end at 64. One key release follows the whole text, so a field adds one to the probe's
        // keyUps, not 65.
        type(field, wxString('x', 65));
        EXPECT_EQ(field->GetValue().length(), 64u);
    }
}

// The two page buttons sit below the inner panel, children of the page itself.
template <class Page>
void checkPageButtons(Page* page) {
    for (wxButton* b : {page->m_reinitializeButton, page->m_policyButton}) {
        EXPECT_EQ(b->GetParent(), page);
        // A button's rectangle is relative to its parent, here the page, so this compares
        // positions within the page and needs the layout to have run.
        EXPECT_GE(b->GetRect().GetTop(), page->m_panel->GetRect().GetBottom());
    }
    EXPECT_EQ(page->m_reinitializeButton->GetLabel(), "Reinitialize");
    EXPECT_EQ(page->m_reinitializeButton->GetToolTipText(), "Recycle the smartcard");
    EXPECT_EQ(page->m_policyButton->GetLabel(), "Set PIN Policy");
    EXPECT_EQ(page->m_policyButton->GetToolTipText(), "Reinitialize the smartcard");
    EXPECT_EQ(page->m_eraseButton->GetToolTipText(), "Erase the smartcard");
    EXPECT_EQ(page->m_message->GetLabel(), "--");
    click(page->m_eraseButton);
    click(page->m_reinitializeButton);
    click(page->m_policyButton);
    // The second click gives the policy button a count of its own. If it were bound to OnWipe, for
    // example, wipes would end at 3 and policies at 0.
    click(page->m_policyButton);
    // The counts are totals since the probe was created, so this helper fits one call per page; a
    // second call would find 2, 2 and 4.
    EXPECT_EQ(page->wipes, 1);
    EXPECT_EQ(page->reinits, 1);
    EXPECT_EQ(page->policies, 2);
}

TEST(ErasePageForms, AdministratorPasswordPage) {
    auto* host = new PageHost("erase");
    // The host is the page's parent and owns it, so destroying the host deletes the probe too. Its
    // counters must be read before that.
    auto* page = new WipeProbe(host);
    host->show(page);
    checkFields({{page->m_adminPassword, true}, {page->m_tokenLabel, false}, {page->m_newPassword, true},
                 {page->m_confirmPassword, true}});
    // Four fields with one key release each. Key-up events do not travel to parent windows, so the
    // count depends on bindings at the fields themselves.
    EXPECT_EQ(page->keyUps, 4);
    EXPECT_EQ(page->m_tokenLabel->GetParent()->GetLabel(), "New smartcard information");
    EXPECT_TRUE(page->m_infoText1->GetLabel().empty());
    checkPageButtons(page);
    screenshot(host, "erase-token-page");
    host->Destroy();
    // Destroy on a top-level window only queues the deletion. Running the loop lets the frame go
    // before the next test opens its own.
    settle(20);
}

TEST(ErasePageForms, ChallengeResponsePage) {
    auto* host = new PageHost("erase challenge");
    auto* page = new WipeChallengeProbe(host);
    host->show(page);
    checkFields({{page->m_response, false}, {page->m_tokenLabel, false}});
    EXPECT_EQ(page->keyUps, 2);
    EXPECT_EQ(page->m_credentialBox->GetValue(), "User Password (PIN)");
    EXPECT_TRUE(page->m_credentialBox->HasFlag(wxCB_READONLY));
    EXPECT_EQ(page->m_challenge->GetLabel(), "00000");
    EXPECT_EQ(page->m_infoText4->GetLabel(), " ");
    // The event carries the selector's id and object, like a real choice. Command events also
    // climb to the parents, so a handler bound on the panel or the page would be counted as well.
    wxCommandEvent chosen(wxEVT_COMBOBOX, page->m_credentialBox->GetId());
    chosen.SetEventObject(page->m_credentialBox);
    page->m_credentialBox->ProcessWindowEvent(chosen);
    EXPECT_EQ(page->selects, 0);  // the form binds no handler on the selector
    checkPageButtons(page);
    screenshot(host, "erase-token-challenge-page");
    host->Destroy();
    settle(20);
}

TEST(InitialisationPageForm, FieldsPickerAndButtons) {
    auto* host = new PageHost("initialisation");
    auto* page = new ReInitProbe(host);
    host->show(page);
    checkFields({{page->m_tokenLabel, false}, {page->m_adminPassword, true}, {page->m_adminConfirm, true},
                 {page->m_userPassword, true}, {page->m_userConfirm, true}});
    EXPECT_EQ(page->keyUps, 5);
    // This key release goes to the page, not to a field. The count moving from 5 to 6 shows that
    // the page has its own binding and that it fires once.
    wxKeyEvent up(wxEVT_KEY_UP);
    up.SetEventObject(page);
    page->ProcessWindowEvent(up);
    EXPECT_EQ(page->keyUps, 6);

    EXPECT_EQ(page->m_certificateLabel->GetLabel(), "Import certificat:");
    EXPECT_TRUE(page->m_certificateFile->GetPath().empty());
    EXPECT_TRUE(page->m_certificateFile->HasFlag(wxFLP_OPEN));
    EXPECT_TRUE(page->m_certificateFile->HasFlag(wxFLP_FILE_MUST_EXIST));
    EXPECT_LE(page->m_certificateFile->GetSize().GetWidth(), 300);
    // Unlike the erase pages' lower buttons, this one lives inside the inner panel.
    EXPECT_EQ(page->m_backButton->GetParent(), page->m_panel);
    EXPECT_EQ(page->m_backButton->GetLabel(), "< Back");
    EXPECT_EQ(page->m_finishButton->GetToolTipText(), "Complete the initialization");
    // Finish must sit against the right edge, with less than 20 pixels to spare: in a panel 700
    // pixels wide its right edge has to lie beyond 680.
    EXPECT_GT(page->m_finishButton->GetRect().GetRight(), page->m_panel->GetClientSize().GetWidth() - 20);
    click(page->m_backButton);
    click(page->m_finishButton);
    EXPECT_EQ(page->backs, 1);
    EXPECT_EQ(page->finishes, 1);
    screenshot(host, "initialisation-page");
    host->Destroy();
    settle(20);
}

}  // namespace
}  // namespace corvex::manager
