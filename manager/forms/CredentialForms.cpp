/*
 * Builds the pages for changing a password, for unblocking it with another password and for
 * unblocking it by challenge and response. The first two share one constructor, in which a kind
 * selects texts and placements; the derived constructor then calls connect with its own button
 * handler, and its destructor calls disconnect with the same one. The third page makes its
 * controls and bindings by itself. No password is checked here: selections, key releases and
 * clicks go to virtual handlers that a derived class can override.
 */
#include "manager/forms/CredentialForms.h"

#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using namespace forms;

// Binds no events, since the button's handler belongs to the derived class; that class calls
// connect once this constructor has set the control members.
PasswordPageUI::PasswordPageUI(Kind kind, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                               long style)
    : IPanel(parent, id, pos, size, style) {
    const bool change = kind == Kind::Change;
    PageSkeleton page(this);
    m_panel = page.panel;
    wxWindow* box = page.box;
    wxStaticBoxSizer* group = page.group;

    // The change page offers two credentials, index 0 the user password and index 1 the admin
    // password; the unblock page offers the user password alone.
    m_credentialBox = change ? credentialSelector(box, wxCB_DROPDOWN | wxCB_READONLY,
                                                  {"User Password (PIN)", "Admin Password (PUK)"})
                             : credentialSelector(box, wxCB_READONLY, {"User Password (PIN)"});
    group->Add(m_credentialBox, 0, wxALL, 10);
    m_warning = staticText(box, 1001,
                           change ? "Please insert your current password correctly otherwise it could be blocked."
                                  : "Please insert the unblocking password correctly otherwise the smartcard could "
                                    "be blocked.");
    group->Add(m_warning, 0, wxALL, 10);
    m_firstLabel = staticText(box, wxID_ANY, wxEmptyString);
    group->Add(m_firstLabel, 0, wxLEFT | wxRIGHT, 10);
    m_firstField = passwordField(box, wxTE_PASSWORD);
    group->Add(m_firstField, 0, wxLEFT, 10);
    // A spacer of size zero with wxEXPAND alone takes no room, as no side is named for its border.
    // The one with wxALL and 15 further down makes a gap of 30 pixels.
    group->Add(0, 0, 0, wxEXPAND, 10);

    const int rowFlag = change ? 0 : wxEXPAND;
    passwordRow(box, group, m_newLabel, m_newField, m_newIcon, rowFlag);
    group->Add(0, 0, 0, wxEXPAND, 5);
    passwordRow(box, group, m_confirmLabel, m_confirmField, m_confirmIcon, rowFlag);
    group->Add(0, 0, 0, wxALL, 15);

    // These are the addresses of the member pointers, so the loop sets the members themselves.
    wxStaticBitmap** icons[] = {&m_checkIcon1, &m_checkIcon2, &m_checkIcon3};
    wxStaticText** texts[] = {&m_checkText1, &m_checkText2, &m_checkText3};
    for (int line = 0; line < 3; ++line) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        *icons[line] = blankIcon(box);
        const bool unblockLast = !change && line == 2;
        row->Add(*icons[line], 0, unblockLast ? 0 : wxALIGN_CENTER_VERTICAL, 5);
        *texts[line] = staticText(box, wxID_ANY, change || line == 2 ? " " : "");
        row->Add(*texts[line], 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
        group->Add(row, 0, wxEXPAND, 5);
    }
    group->Add(0, 0, 0, wxEXPAND, 15);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    const wxString action = change ? _("Change") : _("Unblock");
    m_actionButton = new wxButton(box, wxID_ANY, action, wxDefaultPosition, wxDefaultSize, 0);
    m_actionButton->SetToolTip(action);
    buttonRow->Add(m_actionButton, 0, wxALL, 5);
    group->Add(buttonRow, 0, wxALIGN_RIGHT, 5);
    page.finish(wxEXPAND);
}

// Needs the controls to exist. OnSelectPIN and OnKeyUp are virtual, so the page's override is
// called, and the three fields share one key handler. The action comes as a parameter because this
// class has no method for the button.
void PasswordPageUI::connect(wxObjectEventFunction action) {
    m_credentialBox->Connect(wxEVT_COMBOBOX, wxCommandEventHandler(PasswordPageUI::OnSelectPIN), nullptr, this);
    m_firstField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_newField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_confirmField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_actionButton->Connect(wxEVT_BUTTON, action, nullptr, this);
}

// Mirrors connect line for line. The action must be the one given to connect, or the button's
// binding is not found and stays in place.
void PasswordPageUI::disconnect(wxObjectEventFunction action) {
    m_credentialBox->Disconnect(wxEVT_COMBOBOX, wxCommandEventHandler(PasswordPageUI::OnSelectPIN), nullptr, this);
    m_firstField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_newField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_confirmField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordPageUI::OnKeyUp), nullptr, this);
    m_actionButton->Disconnect(wxEVT_BUTTON, action, nullptr, this);
}

ChangePINPanelUI::ChangePINPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                                   const wxString&)
    : PasswordPageUI(Kind::Change, parent, id, pos, size, style) {
    connect(wxCommandEventHandler(ChangePINPanelUI::OnChange));
}

// The base class does not know the action, so the call is made here, while the controls are still
// alive; wxWindow's destructor deletes them later.
ChangePINPanelUI::~ChangePINPanelUI() { disconnect(wxCommandEventHandler(ChangePINPanelUI::OnChange)); }

UnblockPINPanelUI::UnblockPINPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                                     const wxString&)
    : PasswordPageUI(Kind::Unblock, parent, id, pos, size, style) {
    connect(wxCommandEventHandler(UnblockPINPanelUI::OnUnblock));
}

UnblockPINPanelUI::~UnblockPINPanelUI() { disconnect(wxCommandEventHandler(UnblockPINPanelUI::OnUnblock)); }

// Resembles the PasswordPageUI layout without deriving from it: it adds a challenge with its own
// button, takes a response in place of the first password and has four check lines instead of
// three.
UnblockPINWithSOKeyPanelUI::UnblockPINWithSOKeyPanelUI(wxWindow* parent, int id, const wxPoint& pos,
                                                       const wxSize& size, long style, const wxString&)
    : IPanel(parent, id, pos, size, style) {
    PageSkeleton page(this);
    m_panel = page.panel;
    wxWindow* box = page.box;
    wxStaticBoxSizer* group = page.group;

    m_credentialBox = credentialSelector(box, wxCB_READONLY, {"User Password (PIN)"});
    group->Add(m_credentialBox, 0, wxALL, 10);
    challengeRow(box, group, m_challengeCaption, m_challenge, m_challengeButton, wxLEFT | wxTOP);
    m_help = staticText(
        box, 1001, "Please enter the response of the challenge correctly otherwise the smartcard could be blocked.");
    group->Add(m_help, 0, wxLEFT | wxTOP, 10);
    m_responseLabel = staticText(box, wxID_ANY, wxEmptyString);
    group->Add(m_responseLabel, 0, wxLEFT | wxRIGHT, 10);
    // Passes style 0, where the password pages pass wxTE_PASSWORD for their first field.
    m_responseField = passwordField(box, 0);
    group->Add(m_responseField, 0, wxLEFT, 10);
    group->Add(0, 0, 0, wxEXPAND, 5);

    passwordRow(box, group, m_newLabel, m_newField, m_newIcon, wxEXPAND);
    group->Add(0, 0, 0, wxEXPAND, 5);
    passwordRow(box, group, m_confirmLabel, m_confirmField, m_confirmIcon, wxEXPAND);
    group->Add(0, 0, 0, wxALL, 15);

    wxStaticBitmap** icons[] = {&m_checkIcon1, &m_checkIcon2, &m_checkIcon3, &m_checkIcon4};
    wxStaticText** texts[] = {&m_checkText1, &m_checkText2, &m_checkText3, &m_checkText4};
    for (int line = 0; line < 4; ++line) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        *icons[line] = blankIcon(box);
        row->Add(*icons[line], 0, wxBOTTOM, 5);
        *texts[line] = staticText(box, wxID_ANY, wxEmptyString);
        row->Add(*texts[line], 0, wxLEFT, 5);
        // Of the four rows the last gets proportion 1, so it can take up spare height in the
        // group.
        group->Add(row, line == 3 ? 1 : 0, wxEXPAND, 5);
    }
    group->Add(0, 0, 0, wxEXPAND, 15);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_actionButton = new wxButton(box, wxID_ANY, _("Unblock"), wxDefaultPosition, wxDefaultSize, 0);
    m_actionButton->SetToolTip(_("Unblock"));
    buttonRow->Add(m_actionButton, 0, wxALL, 5);
    group->Add(buttonRow, 0, wxALIGN_RIGHT, 5);
    page.finish(wxEXPAND);

    // Connected once all the controls are set. The destructor has to list the same six bindings.
    m_challengeButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnChallenge), nullptr, this);
    m_credentialBox->Connect(wxEVT_COMBOBOX, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnSelectPIN), nullptr,
                             this);
    m_responseField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_newField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_confirmField->Connect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_actionButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnUnblock), nullptr,
                            this);
}

// The control pointers are still valid, as the children are deleted later by wxWindow's
// destructor. A binding added in the constructor needs its counterpart here.
UnblockPINWithSOKeyPanelUI::~UnblockPINWithSOKeyPanelUI() {
    m_challengeButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnChallenge), nullptr, this);
    m_credentialBox->Disconnect(wxEVT_COMBOBOX, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnSelectPIN),
                                nullptr, this);
    m_responseField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_newField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_confirmField->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(UnblockPINWithSOKeyPanelUI::OnKeyUp), nullptr, this);
    m_actionButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(UnblockPINWithSOKeyPanelUI::OnUnblock), nullptr,
                               this);
}

}  // namespace corvex::manager
