// Layout classes of the credential pages: change password, unblock password and unblock by
// challenge and response.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

// The change and unblock pages share their controls and differ in texts and placements.
class PasswordPageUI : public IPanel {
public:
    wxPanel* m_panel;
    wxComboBox* m_credentialBox;
    wxStaticText* m_warning;
    // Created without text, so its wording has to be set after construction.
    wxStaticText* m_firstLabel;
    wxTextCtrl* m_firstField;
    wxStaticText* m_newLabel;
    wxTextCtrl* m_newField;
    wxStaticBitmap* m_newIcon;
    wxStaticText* m_confirmLabel;
    wxTextCtrl* m_confirmField;
    wxStaticBitmap* m_confirmIcon;
    // Three pairs of icon and text, one pair for each check line; the constructor fills them in
    // this order, from top to bottom.
    wxStaticBitmap* m_checkIcon1;
    wxStaticText* m_checkText1;
    wxStaticBitmap* m_checkIcon2;
    wxStaticText* m_checkText2;
    wxStaticBitmap* m_checkIcon3;
    wxStaticText* m_checkText3;
    wxButton* m_actionButton;

    // The default handlers skip the event, so it goes on to further handlers and the control's own
    // processing. An override of OnKeyUp that does not skip can hold the key back from the field.
    virtual void OnSelectPIN(wxCommandEvent& event) { event.Skip(); }
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }

protected:
    // Chosen by the derived constructor; it steers the building of the page and is not stored.
    enum class Kind { Change, Unblock };
    // Protected, since a page made from this class alone would have no action bound to its button.
    PasswordPageUI(Kind kind, wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
    // Call once the controls exist, with the handler of the action button, and pass the same one
    // to disconnect.
    void connect(wxObjectEventFunction action);
    void disconnect(wxObjectEventFunction action);
};

// Page built with Kind::Change; its constructor and destructor add and remove the bindings.
class ChangePINPanelUI : public PasswordPageUI {
public:
    ChangePINPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                     const wxString& name = wxEmptyString);
    ~ChangePINPanelUI() override;
    virtual void OnChange(wxCommandEvent& event) { event.Skip(); }
};

// Page built with Kind::Unblock, whose credential selector holds the user password alone.
class UnblockPINPanelUI : public PasswordPageUI {
public:
    UnblockPINPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                      const wxString& name = wxEmptyString);
    ~UnblockPINPanelUI() override;
    virtual void OnUnblock(wxCommandEvent& event) { event.Skip(); }
};

// Stands beside PasswordPageUI, not below it, so a change to the shared layout there does not
// reach this page.
class UnblockPINWithSOKeyPanelUI : public IPanel {
public:
    UnblockPINWithSOKeyPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                               const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                               const wxString& name = wxEmptyString);
    ~UnblockPINWithSOKeyPanelUI() override;

    virtual void OnSelectPIN(wxCommandEvent& event) { event.Skip(); }
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }
    virtual void OnUnblock(wxCommandEvent& event) { event.Skip(); }
    virtual void OnChallenge(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    wxComboBox* m_credentialBox;
    wxStaticText* m_challengeCaption;
    wxStaticText* m_challenge;
    wxButton* m_challengeButton;
    wxStaticText* m_help;
    wxStaticText* m_responseLabel;
    wxTextCtrl* m_responseField;
    wxStaticText* m_newLabel;
    wxTextCtrl* m_newField;
    wxStaticBitmap* m_newIcon;
    wxStaticText* m_confirmLabel;
    wxTextCtrl* m_confirmField;
    wxStaticBitmap* m_confirmIcon;
    wxStaticBitmap* m_checkIcon1;
    wxStaticText* m_checkText1;
    wxStaticBitmap* m_checkIcon2;
    wxStaticText* m_checkText2;
    wxStaticBitmap* m_checkIcon3;
    wxStaticText* m_checkText3;
    // The fourth check line, which the password pages lack.
    wxStaticBitmap* m_checkIcon4;
    wxStaticText* m_checkText4;
    wxButton* m_actionButton;
};

}  // namespace corvex::manager
