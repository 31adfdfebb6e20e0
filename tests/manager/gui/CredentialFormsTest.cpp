// The change, unblock and challenge-response unblock page layouts.
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "manager/forms/CredentialForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// A working page over a form that counts what reaches its handlers.
template <class Form>
struct Probe : Form {
    Probe(wxWindow* parent) : Form(parent, 2001, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, wxEmptyString) {}
    void updateView() override {}
    // Shared by the three probes, so that checkCredentialPage can read the same names whatever the
    // form calls its action handler.
    int selects = 0, keyUps = 0, actions = 0;
    // No Skip here or in OnKeyUp: the event counts once and its processing ends.
    void OnSelectPIN(wxCommandEvent&) override { ++selects; }
    void OnKeyUp(wxKeyEvent&) override { ++keyUps; }
};
struct ChangeProbe : Probe<ChangePINPanelUI> {
    using Probe::Probe;
    // This form's button leads to OnChange, the other two forms' to OnUnblock; all of them feed
    // the same counter.
    void OnChange(wxCommandEvent&) override { ++actions; }
};
struct UnblockProbe : Probe<UnblockPINPanelUI> {
    using Probe::Probe;
    void OnUnblock(wxCommandEvent&) override { ++actions; }
};
struct ChallengeProbe : Probe<UnblockPINWithSOKeyPanelUI> {
    using Probe::Probe;
    void OnUnblock(wxCommandEvent&) override { ++actions; }
};

template <class Page>
void checkCredentialPage(const char* shot, std::vector<wxString> choices, wxTextCtrl* Page::*first,
                         bool firstMasked, const wxString& action) {
    // Names the page in every failure message, since three pages run through the same lines.
    SCOPED_TRACE(shot);
    auto* host = new PageHost(shot);
    auto* page = new Page(host);
    host->show(page);

    // A wrong count returns from this function before GetString can be called with a bad index;
    // the calling test still goes on to its next page.
    ASSERT_EQ(page->m_credentialBox->GetCount(), choices.size());
    for (size_t i = 0; i < choices.size(); ++i) EXPECT_EQ(page->m_credentialBox->GetString(i), choices[i]);
    EXPECT_EQ(page->m_credentialBox->GetValue(), "User Password (PIN)");
    EXPECT_TRUE(page->m_credentialBox->HasFlag(wxCB_READONLY));
    EXPECT_GE(page->m_credentialBox->GetSize().GetWidth(), 200);

    // The first field has a different member name in the challenge form, so the caller passes it
    // as a pointer to member; the other two names are common to all the forms.
    wxTextCtrl* fields[] = {page->*first, page->m_newField, page->m_confirmField};
    for (int i = 0; i < 3; ++i) {
        wxTextCtrl* field = fields[i];
        EXPECT_EQ(field->GetSize().GetWidth(), 300) << i;
        // With firstMasked false, only field 0 must show its text: the expected values are false,
        // true, true. With true, all three are masked.
        EXPECT_EQ(field->HasFlag(wxTE_PASSWORD), i > 0 || firstMasked) << i;
        EXPECT_TRUE(field->IsEmpty()) << i;
        // Six characters more than the field accepts, so the length of 64 below proves the limit
        // cuts the input.
        type(field, wxString('7', 70));
        EXPECT_EQ(field->GetValue().length(), 64u) << i;
    }
    // One key-up for each call of type, not for each of the 70 characters.
    EXPECT_EQ(page->keyUps, 3);
    EXPECT_EQ(page->m_actionButton->GetLabel(), action);
    EXPECT_EQ(page->m_actionButton->GetToolTipText(), action);
    // The action button is the last stop of the keyboard order, after the three fields.
    const std::vector<wxWindow*> order = tabOrder(page);
    // The selection box, three fields and the button make five stops. Stopping here also keeps
    // back() and size() - 2 valid.
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order.back(), page->m_actionButton);
    EXPECT_EQ(order[order.size() - 2], page->m_confirmField);
    // Screen coordinates hold even if the button and the field have different parents.
    EXPECT_GT(page->m_actionButton->GetScreenRect().GetLeft(), page->m_confirmField->GetScreenRect().GetRight());

    // Changing a combo box from code sends no selection event, so the one a user's choice would
    // cause is built here.
    wxCommandEvent chosen(wxEVT_COMBOBOX, page->m_credentialBox->GetId());
    chosen.SetEventObject(page->m_credentialBox);
    page->m_credentialBox->ProcessWindowEvent(chosen);
    click(page->m_actionButton);
    // Exactly one: neither the typing nor the button press may count as a selection.
    EXPECT_EQ(page->selects, 1);
    EXPECT_EQ(page->actions, 1);
    screenshot(host, shot);
    host->Destroy();
    settle(20);
}

TEST(CredentialPageForms, ControlsLimitsAndBindings) {
    checkCredentialPage<ChangeProbe>("change-password-page", {"User Password (PIN)", "Admin Password (PUK)"},
                                     &ChangeProbe::m_firstField, true, "Change");
    checkCredentialPage<UnblockProbe>("unblock-password-page", {"User Password (PIN)"}, &UnblockProbe::m_firstField,
                                      true, "Unblock");
    // The response is the one first field that must be readable while typed, hence false.
    checkCredentialPage<ChallengeProbe>("unblock-challenge-page", {"User Password (PIN)"},
                                        &ChallengeProbe::m_responseField, false, "Unblock");
}

TEST(CredentialPageForms, ChallengePageKeepsTheButtonAtTheBottom) {
    auto* host = new PageHost("challenge");
    auto* page = new ChallengeProbe(host);
    host->show(page);
    EXPECT_EQ(page->m_challenge->GetLabel(), "00000");
    EXPECT_EQ(page->m_challenge->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(page->m_checkText3->GetLabel(), "");
    // The fourth check line takes the spare height: the button sits near the group's bottom.
    const wxRect box = page->m_actionButton->GetParent()->GetScreenRect();
    // Both bottoms are in screen coordinates, because the button's own rectangle is relative to
    // the group. A group ending at 600 with the button ending at 575 leaves 25 and passes; ending
    // at 560 leaves 40 and fails.
    EXPECT_LT(box.GetBottom() - page->m_actionButton->GetScreenRect().GetBottom(), 40);
    host->Destroy();

    auto* changeHost = new PageHost("change");
    auto* change = new ChangeProbe(changeHost);
    changeHost->show(change);
    // A single space, unlike the empty third line of the challenge page: the two texts are not
    // interchangeable here.
    EXPECT_EQ(change->m_checkText1->GetLabel(), " ");
    EXPECT_TRUE(change->m_credentialBox->HasFlag(wxCB_DROPDOWN));
    changeHost->Destroy();
    settle(20);
}

}  // namespace
}  // namespace corvex::manager
