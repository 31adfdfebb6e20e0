// Layout classes of the manager's dialogs: the PKCS#12 password, the settings, the key-pair
// generation and the About box.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace corvex::manager {

// Button ids shared with the working dialogs.
enum : int { ID_IMPORT = 1011, ID_GENERATE = 1012 };

// Base for a working dialog: each handler here only skips its event, so a derived class overrides
// just the ones it needs.
class PasswordDlgUI : public wxDialog {
public:
    PasswordDlgUI(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(406, 242),
                  long style = wxDEFAULT_DIALOG_STYLE);
    ~PasswordDlgUI() override;

    // Skip() leaves the event unhandled, so wxWidgets goes on to further handlers and to the
    // default processing. An override that leaves Skip() out ends the search there.
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }
    virtual void OnImport(wxCommandEvent& event) { event.Skip(); }

    // None of these pointers has an initialiser. They are usable only after the constructor has
    // set them.
    wxBoxSizer* m_mainSizer;
    wxStaticText* m_title;
    wxStaticText* m_explanation;
    wxStaticLine* m_line;
    wxStaticText* m_prompt;
    wxTextCtrl* m_password;
    wxStaticText* m_message;
    wxButton* m_importButton;
    wxButton* m_cancelButton;
};

class SettingsDlgUI : public wxDialog {
public:
    SettingsDlgUI(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(406, 242),
                  long style = wxDEFAULT_DIALOG_STYLE);
    ~SettingsDlgUI() override;

    // Being virtual, a handler connected through this class still reaches the override in a
    // derived dialog.
    virtual void OnPINTimeoutChecked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLogChecked(wxCommandEvent& event) { event.Skip(); }  // not bound by the form
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }

    wxCheckBox* m_pinTimeoutCheck;
    // A plain text control: whoever reads it gets a string, and has to convert it and deal with
    // empty or non-numeric input.
    wxTextCtrl* m_pinTimeout;
    // When the saved time-out is used: the library reads it as it starts.
    wxStaticText* m_pinTimeoutNote;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
};

class GenerateKeyDlgUI : public wxDialog {
public:
    GenerateKeyDlgUI(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxEmptyString,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(336, 155),
                     long style = wxDEFAULT_DIALOG_STYLE);
    ~GenerateKeyDlgUI() override;

    // The one handler of this dialog; nothing is declared here for the cancel button.
    virtual void OnGenerate(wxCommandEvent& event) { event.Skip(); }

    wxBoxSizer* m_mainSizer;
    wxStaticText* m_prompt;
    // GetSelection() gives wxNOT_FOUND while no entry is chosen, so test for it before using the
    // index.
    wxComboBox* m_keyType;
    wxButton* m_generateButton;
    wxButton* m_cancelButton;
};

// Unlike the other dialogs, this class declares neither handlers nor a destructor. A new handler
// needs its own connection, and a disconnection if it follows the pattern of the other forms.
class AboutBoxDlgUI : public wxDialog {
public:
    AboutBoxDlgUI(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(475, 290),
                  long style = wxDEFAULT_DIALOG_STYLE);

    wxStaticText* m_appCaption;
    wxStaticText* m_appVersion;
    wxStaticText* m_middlewareCaption;
    wxStaticText* m_middlewareVersion;
    wxListCtrl* m_modules;
    wxStaticText* m_legal;
    wxButton* m_okButton;
};

}  // namespace corvex::manager
