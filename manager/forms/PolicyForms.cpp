/*
 * Builds two pages for the PIN policy: one with check boxes and spin controls for editing, and one
 * with read-only text fields for display. Both describe their rows in a local table whose entries
 * refer to the member pointers, then loop over it to create the controls and set those members.
 * The editing page also connects its Next button to a virtual handler. No policy is read or
 * written here; the start values are constants.
 */
#include "manager/forms/PolicyForms.h"

#include <algorithm>

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using namespace forms;

namespace {

// The spin controls are 60 pixels wide. GTK's spin button needs room for its entry and its two
// buttons and clips them (with run-time warnings) below its natural width, so there the width
// is at least the natural one.
wxSpinCtrl* policySpin(wxWindow* parent, int min, int max, int initial, bool sizeLater = false) {
#ifdef __WXGTK__
    auto* spin = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                min, max, initial);
    // The natural width wins when it is larger: 110 stays 110, while 50 becomes 60. The height of
    // -1 leaves that direction to the control.
    spin->SetMinSize(wxSize(std::max(60, spin->GetBestSize().GetWidth()), -1));
    (void)sizeLater;
#else
    // With sizeLater the control is created at its natural size, and only the minimum that the
    // sizer works with is set to 60 afterwards.
    auto* spin = new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                sizeLater ? wxDefaultSize : wxSize(60, -1), wxSP_ARROW_KEYS, min, max, initial);
    if (sizeLater) spin->SetMinSize(wxSize(60, -1));
#endif
    return spin;
}

// The text is looked up here, so callers pass the untranslated message id and not the result of
// _().
wxCheckBox* checkBox(wxWindow* parent, const char* text, bool checked) {
    auto* box = new wxCheckBox(parent, wxID_ANY, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, 0);
    box->SetValue(checked);
    return box;
}

}  // namespace

// Controls inside the frame are children of the static box, while the Next button is a child of
// m_panel because it sits below the frame. The window name argument is not used.
PINPolicyPanelUI::PINPolicyPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                                   const wxString&)
    : IPanel(parent, id, pos, size, style) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* group =
        new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, _("Configure Password Policy")), wxVERTICAL);
    wxWindow* box = group->GetStaticBox();
    group->Add(0, 0, 0, wxBOTTOM, 10);

    // One rule a row, each text at its full width; the try counters side by side below them.
    auto* grid = new wxFlexGridSizer(0, 2, 0, 20);
    // The first two fields are references to member pointers, so assigning through a row sets the
    // member itself. The check box carries the text, so a rule needs no separate label.
    struct Rule {
        wxCheckBox*& check;
        wxSpinCtrl*& spin;
        const char* text;
        int min, max, initial;
    };
    // Lengths range from 4 to 64 and start at 4 and 8. The character counts may be 0, which is
    // also where they start.
    Rule rules[] = {
        {m_minLengthCheck, m_minLength, "Minimum password length:", 4, 64, 4},
        {m_maxLengthCheck, m_maxLength, "Maximum password length:", 4, 64, 8},
        {m_numericCheck, m_numeric, "Number of numeric characters:", 0, 64, 0},
        {m_alphaCheck, m_alpha, "Number of alphabetic characters:", 0, 64, 0},
        {m_alphaNumericCheck, m_alphaNumeric, "Number of alphanumeric characters:", 0, 64, 0},
        {m_specialCheck, m_special, "Number of special characters:", 0, 64, 0},
        {m_lowercaseCheck, m_lowercase, "Number of lowercase:", 0, 64, 0},
        {m_uppercaseCheck, m_uppercase, "Number of uppercase:", 0, 64, 0},
    };
    // The bound 8 must equal the number of rows in the table. The test i < 2 ticks the two length
    // rules at the start, so they must stay first. Creating each spin control right after its
    // check box also gives the keyboard that order.
    for (size_t i = 0; i < 8; ++i) {
        rules[i].check = checkBox(box, rules[i].text, i < 2);
        grid->Add(rules[i].check, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);
        rules[i].spin = policySpin(box, rules[i].min, rules[i].max, rules[i].initial);
        grid->Add(rules[i].spin, 0, wxTOP | wxBOTTOM | wxRIGHT, 1);
    }
    group->Add(grid, 0, wxLEFT | wxRIGHT, 5);
    // Four columns put both counters on one line, each as a label followed by its control.
    auto* tries = new wxFlexGridSizer(0, 4, 0, 20);
    m_pinTriesLabel = staticText(box, wxID_ANY, "PIN attempts:");
    tries->Add(m_pinTriesLabel, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 5);
    // Both counters accept 3 to 15 and start at the lowest value.
    m_pinTries = policySpin(box, 3, 15, 3);
    tries->Add(m_pinTries, 0, wxTOP | wxBOTTOM, 1);
    m_pukTriesLabel = staticText(box, wxID_ANY, "PUK attempts:");
    tries->Add(m_pukTriesLabel, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 15);
    m_pukTries = policySpin(box, 3, 15, 3, true);
    tries->Add(m_pukTries, 0, wxTOP | wxBOTTOM, 1);
    group->Add(tries, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    m_enforce = checkBox(box, "Enforce PIN Policy", false);
    group->Add(m_enforce, 0, wxALL, 10);
    // This spacer has proportion 1 and absorbs the spare height, which keeps the controls together
    // at the top of the frame.
    group->Add(0, 0, 1, wxEXPAND, 5);
    inner->Add(group, 1, wxEXPAND | wxALL, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_nextButton = new wxButton(m_panel, wxID_ANY, _("Next >"), wxDefaultPosition, wxDefaultSize, 0);
    m_nextButton->SetToolTip(_("Next"));
    buttons->Add(m_nextButton, 0, wxALL, 5);
    inner->Add(buttons, 0, wxALIGN_RIGHT, 5);
    finishPage(this, outer, m_panel, inner, wxEXPAND);

    // Connecting to the virtual OnNext means a derived page only has to override it.
    m_nextButton->Connect(wxEVT_BUTTON, wxCommandEventHandler(PINPolicyPanelUI::OnNext), nullptr, this);
}

// Takes the same arguments as the Connect call, as otherwise the connection would not be found.
// The button is still alive, since the base destructor destroys the children later.
PINPolicyPanelUI::~PINPolicyPanelUI() {
    m_nextButton->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(PINPolicyPanelUI::OnNext), nullptr, this);
}

// Nests a frame for the rules inside the policy frame, with the enforce box below the inner one.
// Nothing is connected here, so this class needs no destructor of its own.
PINPolicyViewPanelUI::PINPolicyViewPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                                           long style, const wxString&)
    : IPanel(parent, id, pos, size, style) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* policy = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, _("Password policy")), wxVERTICAL);
    policy->Add(0, 0, 0, wxBOTTOM, 10);
    auto* rulesSizer =
        new wxStaticBoxSizer(new wxStaticBox(policy->GetStaticBox(), wxID_ANY, _("Rules")), wxVERTICAL);
    wxWindow* box = rulesSizer->GetStaticBox();
    // Each value takes two cells, so four columns hold two values side by side, such as minimum
    // and maximum length. The ten values use 20 of the 28 cells, which leaves room for four more
    // before the row count must grow. Cells of a wxGridSizer all have the same size.
    auto* grid = new wxGridSizer(7, 4, 0, 0);
    // As in the editing page, the references let the loop set the members through the table.
    struct Value {
        wxStaticText*& label;
        wxTextCtrl*& field;
        const char* text;
    };
    Value values[] = {
        {m_minLengthLabel, m_minLength, "Minimum length:"},
        {m_maxLengthLabel, m_maxLength, "Maximum length:"},
        {m_numericLabel, m_numeric, "Number of numeric characters:"},
        {m_alphaLabel, m_alpha, "Number of alphabetic characters:"},
        {m_alphaNumericLabel, m_alphaNumeric, "Number of alphanumeric characters:"},
        {m_specialLabel, m_special, "Number of special characters:"},
        {m_lowercaseLabel, m_lowercase, "Number of lowercase:"},
        {m_uppercaseLabel, m_uppercase, "Number of uppercase:"},
        {m_pinTriesLabel, m_pinTries, "PIN attempts:"},
        {m_pukTriesLabel, m_pukTries, "PUK attempts:"},
    };
    for (Value& value : values) {
        value.label = staticText(box, wxID_ANY, value.text);
        grid->Add(value.label, 0, wxALL, 5);
        // wxTE_READONLY stops typing only; code can still set the text. Doing so with SetValue
        // raises a text event that reaches IPanel::OnKeyPress.
        value.field = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        value.field->SetMinSize(wxSize(60, -1));
        grid->Add(value.field, 0, wxALL | wxALIGN_RIGHT, 5);
    }
    rulesSizer->Add(grid, 1, wxEXPAND, 5);
    policy->Add(rulesSizer, 0, wxEXPAND, 5);
    policy->Add(0, 0, 0, wxEXPAND | wxALL, 10);
    // Belongs to the outer frame, so its parent is that static box and not the one of the rules.
    m_enforce = checkBox(policy->GetStaticBox(), "Enforce PIN Policy", false);
    policy->Add(m_enforce, 0, wxALL, 0);
    policy->Add(0, 0, 1, wxEXPAND, 5);
    inner->Add(policy, 1, wxEXPAND | wxALL, 5);
    inner->Add(new wxBoxSizer(wxHORIZONTAL), 0, wxALIGN_RIGHT, 5);
    finishPage(this, outer, m_panel, inner, wxEXPAND);
}

}  // namespace corvex::manager
