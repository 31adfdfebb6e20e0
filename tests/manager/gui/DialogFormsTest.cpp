// The dialog layouts: password, settings, key generation, About box.
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "manager/forms/DialogForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// Shows the dialog modally and presses the button once the modal loop runs; the result of
// ShowModal is returned.
int pressInModal(wxDialog* dialog, wxButton* button) {
    // Queued before ShowModal because that call blocks; the pending click runs once its loop
    // handles events. The button must end the modal loop, otherwise ShowModal never returns and
    // the test hangs.
    dialog->CallAfter([button] { click(button); });
    return dialog->ShowModal();
}

// The dialog is examined while shown modelessly, then run modally to see which result its Cancel
// button gives.
TEST(DialogForms, PasswordDialog) {
    struct Dialog : PasswordDlgUI {
        using PasswordDlgUI::PasswordDlgUI;
        int keyUps = 0, imports = 0;
        void OnKeyUp(wxKeyEvent&) override { ++keyUps; }
        // Without Skip the press stops here, so the count is its only effect.
        void OnImport(wxCommandEvent&) override { ++imports; }
    };
    auto* dialog = new Dialog(nullptr, wxID_ANY, "Certificate Import", wxDefaultPosition, wxSize(406, 242));
    dialog->Show();
    // Sizes and positions are read only after the pending layout work had a chance to run.
    settle();
    // The given size, grown where this toolkit's texts would be clipped.
    EXPECT_GE(dialog->GetSize().GetWidth(), 406);
    EXPECT_GE(dialog->GetSize().GetHeight(), 242);
    // The texts keep a margin to the dialog's edge: none of their letters is cut.
    EXPECT_LT(dialog->m_explanation->GetRect().GetRight(), dialog->GetClientSize().GetWidth() - 10);
    EXPECT_LT(dialog->m_prompt->GetRect().GetRight(), dialog->GetClientSize().GetWidth() - 5);
    // The dialog must be tall enough for its lowest row, even where the toolkit's controls are
    // higher than the requested size allows for.
    EXPECT_LE(dialog->m_cancelButton->GetRect().GetBottom(), dialog->GetClientSize().GetHeight());
    EXPECT_EQ(dialog->m_title->GetLabel(), "Password");
    EXPECT_EQ(dialog->m_title->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(dialog->m_password->HasFlag(wxTE_PASSWORD));
    EXPECT_GE(dialog->m_password->GetSize().GetWidth(), 350);
    EXPECT_TRUE(dialog->m_message->GetLabel().empty());
    EXPECT_EQ(dialog->m_importButton->GetId(), 1011);
    // Enter in the dialog therefore acts as Import, not as Cancel.
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->m_importButton);
    type(dialog->m_password, "pw");
    // The two characters arrive as one call of type and give one key-up.
    EXPECT_EQ(dialog->keyUps, 1);
    click(dialog->m_importButton);
    EXPECT_EQ(dialog->imports, 1);
    EXPECT_TRUE(dialog->IsShown());  // Import does not close the dialog by itself
    screenshot(dialog, "password-dialog");
    // ShowModal shows the dialog itself, so the modeless showing ends first.
    dialog->Hide();
    EXPECT_EQ(pressInModal(dialog, dialog->m_cancelButton), wxID_CANCEL);
    // Still the one import from the direct click: Cancel must not pass through OnImport.
    EXPECT_EQ(dialog->imports, 1);
    // The dialog has no parent that would delete it, so each test destroys its own.
    dialog->Destroy();
}

TEST(DialogForms, SettingsDialog) {
    struct Dialog : SettingsDlgUI {
        using SettingsDlgUI::SettingsDlgUI;
        int checks = 0, logs = 0, oks = 0;
        void OnPINTimeoutChecked(wxCommandEvent&) override { ++checks; }
        void OnLogChecked(wxCommandEvent&) override { ++logs; }
        void OnOK(wxCommandEvent& e) override {
            ++oks;
            // Without Skip the standard handling of wxID_OK would not run, the dialog would stay
            // open and pressInModal below would never return.
            e.Skip();
        }
    };
    auto* dialog = new Dialog(nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxSize(406, 242));
    dialog->Show();
    settle();
    // The minimum height is below the requested 242, so the dialog may be made lower than it
    // opens, but not narrower than 406.
    EXPECT_EQ(dialog->GetMinSize(), wxSize(406, 150));
    EXPECT_EQ(dialog->m_pinTimeoutCheck->GetParent()->GetLabel(), "Corvex");
    EXPECT_FALSE(dialog->m_pinTimeoutCheck->GetValue());
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->m_okButton);
    // SetValue changes the box without sending an event, so each round builds the one a click
    // would send, with the new state in its integer. Two rounds, on and off, give the count of 2.
    for (bool value : {true, false}) {
        dialog->m_pinTimeoutCheck->SetValue(value);
        wxCommandEvent toggled(wxEVT_CHECKBOX, dialog->m_pinTimeoutCheck->GetId());
        toggled.SetEventObject(dialog->m_pinTimeoutCheck);
        toggled.SetInt(value);
        dialog->m_pinTimeoutCheck->ProcessWindowEvent(toggled);
    }
    EXPECT_EQ(dialog->checks, 2);
    // Toggling the timeout box must not reach the handler of the log box.
    EXPECT_EQ(dialog->logs, 0);
    screenshot(dialog, "settings-dialog");
    dialog->Hide();
    EXPECT_EQ(pressInModal(dialog, dialog->m_okButton), wxID_OK);  // the skipped OK closes as standard
    EXPECT_EQ(dialog->oks, 1);
    // The same dialog runs modally a second time; the unchanged count after it shows that Cancel
    // bypasses OnOK.
    EXPECT_EQ(pressInModal(dialog, dialog->m_cancelButton), wxID_CANCEL);
    EXPECT_EQ(dialog->oks, 1);
    dialog->Destroy();
}

TEST(DialogForms, KeyGenerationDialog) {
    struct Dialog : GenerateKeyDlgUI {
        using GenerateKeyDlgUI::GenerateKeyDlgUI;
        int generates = 0;
        // Only counts, so no key is generated by this test.
        void OnGenerate(wxCommandEvent&) override { ++generates; }
    };
    auto* dialog = new Dialog(nullptr, wxID_ANY, "Generate Key Pair", wxDefaultPosition, wxSize(336, 155));
    dialog->Show();
    settle();
    // Stops the test before the loop can ask for an entry that does not exist.
    ASSERT_EQ(dialog->m_keyType->GetCount(), 4u);
    const char* types[] = {"RSA 1024", "RSA 2048", "RSA 3072", "RSA 4096"};
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(dialog->m_keyType->GetString(i), types[i]);
    // Entry 0, "RSA 1024", is what the form offers until the user or the code behind it chooses
    // another.
    EXPECT_EQ(dialog->m_keyType->GetSelection(), 0);
    EXPECT_TRUE(dialog->m_keyType->HasFlag(wxCB_READONLY));
    EXPECT_EQ(dialog->m_generateButton->GetId(), 1012);
    EXPECT_EQ(dialog->GetDefaultItem(), dialog->m_generateButton);
    screenshot(dialog, "generate-key-form");
    dialog->Hide();
    EXPECT_EQ(pressInModal(dialog, dialog->m_cancelButton), wxID_CANCEL);
    // Generate is the default button, yet opening the dialog and cancelling it must not trigger
    // it.
    EXPECT_EQ(dialog->generates, 0);
    dialog->Destroy();
}

TEST(DialogForms, AboutBox) {
    // Used without a subclass: no handler needs counting, and the standard handling of wxID_OK
    // closes it.
    auto* dialog = new AboutBoxDlgUI(nullptr, wxID_ANY, "About Corvex Manager", wxDefaultPosition, wxSize(475, 290));
    dialog->Show();
    settle();
    EXPECT_GE(dialog->GetSize().GetWidth(), 475);
    EXPECT_GE(dialog->GetSize().GetHeight(), 290);
    // The form leaves the versions blank and the module list without columns; whoever shows the
    // box must add the columns before any rows.
    EXPECT_TRUE(dialog->m_appVersion->GetLabel().empty());
    EXPECT_TRUE(dialog->m_middlewareVersion->GetLabel().empty());
    EXPECT_EQ(dialog->m_modules->GetColumnCount(), 0);
    EXPECT_TRUE(dialog->m_modules->HasFlag(wxLC_REPORT));
    // Unlike the other dialogs' main buttons, OK is not made the default item here.
    EXPECT_NE(dialog->GetDefaultItem(), dialog->m_okButton);
    // Holds the button at the left edge, within 20 pixels.
    EXPECT_LT(dialog->m_okButton->GetRect().GetLeft(), 20);
    screenshot(dialog, "about-box");
    dialog->Hide();
    EXPECT_EQ(pressInModal(dialog, dialog->m_okButton), wxID_OK);
    dialog->Destroy();
}

}  // namespace
}  // namespace corvex::manager
