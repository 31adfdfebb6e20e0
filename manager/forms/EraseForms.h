// Layout classes of the erase-token pages (administrator password or challenge and response)
// and of the initialisation wizard page.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

// Base of the page that erases with the administrator password. It holds controls and empty
// handlers only; checking the input and talking to the card are left to the derived class.
class WipeTokenPanelUI : public IPanel {
public:
    WipeTokenPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                     const wxString& name = wxEmptyString);
    ~WipeTokenPanelUI() override;

    // Shared by all four text fields. An override that needs to know which one was typed in can
    // ask event.GetEventObject().
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }
    virtual void OnWipe(wxCommandEvent& event) { event.Skip(); }
    // Called by the button below the panel, as is OnSetPolicy; the erase button inside the box
    // calls OnWipe.
    virtual void OnReinitialize(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSetPolicy(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    // Set once by the constructor; status texts that change have m_message and the info lines.
    wxStaticText* m_warning;
    wxTextCtrl* m_adminPassword;
    // Empty when the constructor ends, so it shows nothing until a derived class fills it.
    wxPanel* m_sparePanel;
    wxTextCtrl* m_tokenLabel;
    wxTextCtrl* m_newPassword;
    // Created with a null bitmap, so no status shows until one is set. The same goes for the other
    // icons.
    wxStaticBitmap* m_newPasswordIcon;
    wxTextCtrl* m_confirmPassword;
    wxStaticBitmap* m_confirmPasswordIcon;
    // Icon and text with the same number form one row, so update them together.
    wxStaticBitmap* m_infoIcon1;
    wxStaticText* m_infoText1;
    wxStaticBitmap* m_infoIcon2;
    wxStaticText* m_infoText2;
    wxStaticBitmap* m_infoIcon3;
    wxStaticText* m_infoText3;
    wxStaticBitmap* m_infoIcon4;
    wxStaticText* m_infoText4;
    wxButton* m_eraseButton;
    // Starts as "--".
    wxStaticText* m_message;
    wxButton* m_reinitializeButton;
    wxButton* m_policyButton;
};

// Base of the erase page that uses a challenge and its response. It has no fields for a new
// password, only one for the label.
class WipeTokenWithSOKeyPanelUI : public IPanel {
public:
    WipeTokenWithSOKeyPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                              const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                              const wxString& name = wxEmptyString);
    ~WipeTokenWithSOKeyPanelUI() override;

    virtual void OnSelectPIN(wxCommandEvent& event) { event.Skip(); }  // not bound by the form
    // Called for the response and for the label.
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }
    virtual void OnWipe(wxCommandEvent& event) { event.Skip(); }
    virtual void OnReinitialize(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSetPolicy(wxCommandEvent& event) { event.Skip(); }
    // Runs when the button in the challenge row is clicked. The answer typed into m_response
    // belongs to the challenge shown at that time.
    virtual void OnChallenge(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    wxComboBox* m_credentialBox;
    wxStaticText* m_challengeCaption;
    // Change it through forms::relabel(), so that the row is laid out again for the width of the
    // new text.
    wxStaticText* m_challenge;
    wxButton* m_challengeButton;
    wxStaticText* m_warning;
    wxTextCtrl* m_response;
    wxPanel* m_sparePanel;
    wxTextCtrl* m_tokenLabel;
    wxStaticBitmap* m_infoIcon1;
    wxStaticText* m_infoText1;
    wxStaticBitmap* m_infoIcon2;
    wxStaticText* m_infoText2;
    wxStaticBitmap* m_infoIcon3;
    wxStaticText* m_infoText3;
    wxStaticBitmap* m_infoIcon4;
    wxStaticText* m_infoText4;
    wxButton* m_eraseButton;
    wxStaticText* m_message;
    wxButton* m_reinitializeButton;
    wxButton* m_policyButton;
};

// Base of the wizard page. The constructor does not compare passwords with their confirmations;
// that is up to the derived class.
class ReInitPanelUI : public IPanel {
public:
    ReInitPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                  const wxString& name = wxEmptyString);
    ~ReInitPanelUI() override;

    // Connected to the page as well as to its five text fields.
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }
    virtual void OnBack(wxCommandEvent& event) { event.Skip(); }
    virtual void OnFinish(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    wxTextCtrl* m_tokenLabel;
    wxTextCtrl* m_adminPassword;
    // Sits beside the field named before it; each of the four password fields has such an icon.
    wxStaticBitmap* m_adminPasswordIcon;
    wxTextCtrl* m_adminConfirm;
    wxStaticBitmap* m_adminConfirmIcon;
    wxTextCtrl* m_userPassword;
    wxStaticBitmap* m_userPasswordIcon;
    wxTextCtrl* m_userConfirm;
    wxStaticBitmap* m_userConfirmIcon;
    wxStaticText* m_certificateLabel;
    // GetPath() is empty while no file is chosen, and the filter also offers all files, so the
    // name alone does not prove the format.
    wxFilePickerCtrl* m_certificateFile;
    wxStaticBitmap* m_infoIcon1;
    wxStaticText* m_infoText1;
    wxStaticBitmap* m_infoIcon2;
    wxStaticText* m_infoText2;
    wxStaticBitmap* m_infoIcon3;
    wxStaticText* m_infoText3;
    // Connected to OnBack, and m_finishButton to OnFinish; neither is enabled or disabled by this
    // class.
    wxButton* m_backButton;
    wxButton* m_finishButton;
};

}  // namespace corvex::manager
