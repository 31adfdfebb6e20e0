// Layout classes of the PIN-policy pages: the editable wizard step and the read-only page.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

// Editable form of the policy, with a check box and a spin control for each rule. A derived page
// must supply updateView and normally overrides OnNext.
class PINPolicyPanelUI : public IPanel {
public:
    PINPolicyPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                     const wxString& name = wxEmptyString);
    ~PINPolicyPanelUI() override;

    // Called through the connection made in the constructor; by default the event is only passed
    // on.
    virtual void OnNext(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    // Check box and spin control are independent here: ticking or clearing the box does not enable
    // or disable its number.
    wxCheckBox* m_minLengthCheck;
    wxSpinCtrl* m_minLength;
    wxCheckBox* m_maxLengthCheck;
    wxSpinCtrl* m_maxLength;
    wxCheckBox* m_numericCheck;
    wxSpinCtrl* m_numeric;
    wxCheckBox* m_alphaCheck;
    wxSpinCtrl* m_alpha;
    wxCheckBox* m_alphaNumericCheck;
    wxSpinCtrl* m_alphaNumeric;
    wxCheckBox* m_specialCheck;
    wxSpinCtrl* m_special;
    wxCheckBox* m_lowercaseCheck;
    wxSpinCtrl* m_lowercase;
    wxCheckBox* m_uppercaseCheck;
    wxSpinCtrl* m_uppercase;
    wxStaticText* m_pinTriesLabel;
    // The try counters have a plain label instead of a check box, so they cannot be switched off.
    wxSpinCtrl* m_pinTries;
    wxStaticText* m_pukTriesLabel;
    wxSpinCtrl* m_pukTries;
    wxCheckBox* m_enforce;
    wxButton* m_nextButton;
};

// Display form of the same rules, using many of the same member names but with text fields, so a
// number must be turned into text before it is shown.
class PINPolicyViewPanelUI : public IPanel {
public:
    PINPolicyViewPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                         const wxString& name = wxEmptyString);

    // The windows belong to their parents, so these pointers are for access only and must not be
    // deleted.
    wxPanel* m_panel;
    wxStaticText* m_minLengthLabel;
    wxTextCtrl* m_minLength;
    wxStaticText* m_maxLengthLabel;
    wxTextCtrl* m_maxLength;
    wxStaticText* m_numericLabel;
    wxTextCtrl* m_numeric;
    wxStaticText* m_alphaLabel;
    wxTextCtrl* m_alpha;
    wxStaticText* m_alphaNumericLabel;
    wxTextCtrl* m_alphaNumeric;
    wxStaticText* m_specialLabel;
    wxTextCtrl* m_special;
    wxStaticText* m_lowercaseLabel;
    wxTextCtrl* m_lowercase;
    wxStaticText* m_uppercaseLabel;
    wxTextCtrl* m_uppercase;
    wxStaticText* m_pinTriesLabel;
    wxTextCtrl* m_pinTries;
    wxStaticText* m_pukTriesLabel;
    wxTextCtrl* m_pukTries;
    wxCheckBox* m_enforce;
};

}  // namespace corvex::manager
