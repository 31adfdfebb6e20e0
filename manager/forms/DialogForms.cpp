/*
 * Builds four dialogs: the password for a key import, the time-out setting, the choice of a key
 * size and the about box. Each constructor fills a vertical sizer and passes it to finishDialog
 * for the final size and position; the first three then connect their handlers, which their
 * destructors disconnect. Buttons with wxID_OK or wxID_CANCEL can rely on wxDialog's own handling
 * to close the dialog, while Import and Generate carry ids of their own and depend on their
 * handlers.
 */
#include "manager/forms/DialogForms.h"

#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using namespace forms;

namespace {

// Takes the point size from wxNORMAL_FONT and leaves the face name empty, so the system chooses
// the face and just the weight varies. The stock font needs an initialised wxApp.
wxFont normalFont(wxFontWeight weight) {
    return wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, weight, false,
                  wxEmptyString);
}

wxStaticText* fontText(wxWindow* parent, const wxString& english, wxFontWeight weight = wxFONTWEIGHT_NORMAL) {
    wxStaticText* text = staticText(parent, wxID_ANY, english);
    // Set before the text enters a sizer, so that its size is measured with this font.
    text->SetFont(normalFont(weight));
    return text;
}

// Top-level dialogs end the same way: the sizer set, laid out and centred, not fitted. The sizes
// the openers pass fit the texts of the platform they were made for; GTK's fonts and padding are
// larger, so there a dialog grows to what its sizer needs where that size would clip it.
void finishDialog(wxDialog* dialog, wxSizer* sizer) {
    // The dialog owns the sizer from here on and deletes it.
    dialog->SetSizer(sizer);
#ifdef __WXGTK__
    // The sizer's minimum covers the client area; the conversion adds the frame, so that it can be
    // compared with the window size.
    const wxSize needed = dialog->ClientToWindowSize(sizer->GetMinSize());
    wxSize size = dialog->GetSize();
    if (needed.x > size.x || needed.y > size.y) {
        // IncTo raises width and height separately: with 400 x 200 given and 420 x 150 needed, the
        // dialog becomes 420 x 200, so neither side shrinks.
        size.IncTo(needed);
        dialog->SetSize(size);
    }
#endif
    dialog->Layout();
    dialog->Centre(wxBOTH);
}

}  // namespace

PasswordDlgUI::PasswordDlgUI(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxDialogNameStr) {
    // Two default sizes mean no lower and no upper limit.
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    // An empty spacer with a border of 5 on all sides makes a gap of 10 pixels; the border of 2
    // below the title makes 4.
    m_mainSizer->Add(0, 0, 0, wxEXPAND | wxALL, 5);
    m_title = fontText(this, "Password", wxFONTWEIGHT_BOLD);
    m_mainSizer->Add(m_title, 0, wxLEFT, 10);
    m_mainSizer->Add(0, 0, 0, wxEXPAND | wxALL, 2);
    m_explanation = fontText(this, "To maintain security, the private key was protected with a password");
    m_mainSizer->Add(m_explanation, 0, wxLEFT | wxRIGHT, 20);
    m_line = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    m_mainSizer->Add(m_line, 0, wxEXPAND | wxALL, 10);
    m_mainSizer->Add(0, 0, 0, wxALL, 5);
    m_prompt = fontText(this, "Type the password for the private key.");
    m_mainSizer->Add(m_prompt, 0, wxLEFT | wxRIGHT, 10);
    m_password = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    m_password->SetMinSize(wxSize(350, -1));
    m_mainSizer->Add(m_password, 0, wxLEFT | wxTOP | wxBOTTOM, 10);
    m_mainSizer->Add(0, 0, 0, wxALL, 5);
    m_message = fontText(this, wxEmptyString);
    // The message starts empty and takes the spare height through its proportion of 1, which keeps
    // the buttons at the bottom.
    m_mainSizer->Add(m_message, 1, wxLEFT, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // This is not one of the ids on which wxDialog closes by itself, so ending the dialog is up to
    // OnImport.
    m_importButton = new wxButton(this, ID_IMPORT, _("Import"));
    m_importButton->SetDefault();
    buttons->Add(m_importButton, 0, wxALL, 5);
    // No handler is connected for it: wxDialog itself closes on wxID_CANCEL, and the Escape key
    // acts as this button too.
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    m_mainSizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    finishDialog(this, m_mainSizer);

    m_password->Connect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordDlgUI::OnKeyUp), nullptr, this);
    m_importButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(PasswordDlgUI::OnImport), nullptr, this);
}

PasswordDlgUI::~PasswordDlgUI() {
    // The children are still alive here, since wxWindow's destructor deletes them later.
    m_password->Disconnect(wxEVT_KEY_UP, wxKeyEventHandler(PasswordDlgUI::OnKeyUp), nullptr, this);
    m_importButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(PasswordDlgUI::OnImport), nullptr, this);
}

SettingsDlgUI::SettingsDlgUI(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxDialogNameStr) {
    // Sets a minimum of 406 x 150 and no maximum.
    SetSizeHints(wxSize(406, 150), wxDefaultSize);
    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Corvex")), wxVERTICAL);
    wxWindow* box = group->GetStaticBox();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_pinTimeoutCheck = new wxCheckBox(box, wxID_ANY, _("PIN Timeout (seconds)"), wxDefaultPosition, wxDefaultSize, 0);
    row->Add(m_pinTimeoutCheck, 0, wxALL, 5);
    m_pinTimeout = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    m_pinTimeout->SetMinSize(wxSize(50, -1));
    row->Add(m_pinTimeout, 0, 0, 5);
    group->Add(row, 0, wxEXPAND, 5);
    m_pinTimeoutNote = new wxStaticText(
        box, wxID_ANY,
        _("A new time-out takes effect at the next start of the programs using the token (this one included)."));
    // Wrapping must come before finishDialog, as the sizer measures the note with its line breaks.
    // With a border of 5 on each side the note asks for about 390 pixels, within the minimum width
    // of 406.
    m_pinTimeoutNote->Wrap(380);
    group->Add(m_pinTimeoutNote, 0, wxALL, 5);
    main->Add(group, 1, wxEXPAND, 5);
    main->Add(0, 0, 1, wxEXPAND, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_okButton = new wxButton(this, wxID_OK, _("OK"));
    m_okButton->SetDefault();
    buttons->Add(m_okButton, 0, wxEXPAND | wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    finishDialog(this, main);

    m_pinTimeoutCheck->Connect(wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDlgUI::OnPINTimeoutChecked), nullptr,
                               this);
    // This handler gets the click before wxDialog's own treatment of wxID_OK. An OnOK that does
    // not skip the event stops that treatment and has to close the dialog itself.
    m_okButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(SettingsDlgUI::OnOK), nullptr, this);
}

SettingsDlgUI::~SettingsDlgUI() {
    m_pinTimeoutCheck->Disconnect(wxEVT_CHECKBOX, wxCommandEventHandler(SettingsDlgUI::OnPINTimeoutChecked), nullptr,
                                  this);
    m_okButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(SettingsDlgUI::OnOK), nullptr, this);
}

GenerateKeyDlgUI::GenerateKeyDlgUI(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxDialogNameStr) {
    SetSizeHints(wxSize(336, 155), wxDefaultSize);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_mainSizer->Add(0, 0, 0, wxEXPAND | wxALL, 5);
    m_prompt = fontText(this, "Select the desired key type:");
    m_mainSizer->Add(m_prompt, 0, wxTOP | wxLEFT, 10);
    m_mainSizer->Add(0, 0, 0, wxBOTTOM, 2);
    m_keyType = new wxComboBox(this, wxID_ANY, _("RSA 1024"), wxDefaultPosition, wxSize(300, -1), 0, nullptr,
                               wxCB_READONLY);
    // The index follows the order here: entry i is RSA with 1024 x (i + 1) bits, so index 3 is RSA
    // 4096. A size inserted in the middle shifts the indices after it.
    for (const char* type : {"RSA 1024", "RSA 2048", "RSA 3072", "RSA 4096"}) m_keyType->Append(wxGetTranslation(type));
    // Needs the entries appended first; it presets RSA 1024.
    m_keyType->SetSelection(0);
    m_keyType->SetMinSize(wxSize(300, -1));
    m_mainSizer->Add(m_keyType, 0, wxLEFT, 10);
    m_mainSizer->Add(0, 0, 1, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_generateButton = new wxButton(this, ID_GENERATE, _("Generate"));
    m_generateButton->SetDefault();
    buttons->Add(m_generateButton, 0, wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));
    buttons->Add(m_cancelButton, 0, wxALL, 5);
    m_mainSizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
    finishDialog(this, m_mainSizer);

    m_generateButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(GenerateKeyDlgUI::OnGenerate), nullptr, this);
}

GenerateKeyDlgUI::~GenerateKeyDlgUI() {
    m_generateButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(GenerateKeyDlgUI::OnGenerate), nullptr, this);
}

AboutBoxDlgUI::AboutBoxDlgUI(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, wxDialogNameStr) {
    SetSizeHints(wxSize(336, 155), wxDefaultSize);
    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(0, 0, 0, wxALL, 5);
    auto* appRow = new wxBoxSizer(wxHORIZONTAL);
    m_appCaption = fontText(this, "Corvex Manager:");
    appRow->Add(m_appCaption, 0, wxTOP | wxLEFT, 5);
    m_appVersion = staticText(this, wxID_ANY, wxEmptyString);
    appRow->Add(m_appVersion, 0, wxALL, 5);
    main->Add(appRow, 0, 0, 5);
    auto* middlewareRow = new wxBoxSizer(wxHORIZONTAL);
    m_middlewareCaption = fontText(this, "Corvex Middleware:");
    middlewareRow->Add(m_middlewareCaption, 0, wxTOP | wxLEFT, 5);
    m_middlewareVersion = staticText(this, wxID_ANY, wxEmptyString);
    middlewareRow->Add(m_middlewareVersion, 0, wxALL, 5);
    main->Add(middlewareRow, 0, 0, 5);
    // The list gets neither columns nor rows here; a report view needs its columns before items
    // can show.
    m_modules = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    main->Add(m_modules, 1, wxEXPAND | wxALL, 5);
    m_legal = fontText(this, "Copyright (C) Corvex. All rights reserved.");
    main->Add(m_legal, 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Works without a handler, as wxDialog closes on wxID_OK by itself. With nothing connected in
    // this constructor, there is no binding to undo.
    m_okButton = new wxButton(this, wxID_OK, _("OK"));
    buttons->Add(m_okButton, 0, wxALL, 5);
    main->Add(buttons, 0, wxBOTTOM, 2);
    finishDialog(this, main);
}

}  // namespace corvex::manager
