// Small builders the layout classes share.
#pragma once

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace corvex::manager::forms {

// The numbers go into the "%d" places of a translated text in order ("%%" is a percent sign).
// The text is never used as a format, so a catalogue entry with other conversions cannot read
// arguments that are not there.
inline wxString fillNumbers(const wxString& text, int first, int second = 0) {
    wxString out;
    const int values[2] = {first, second};
    int used = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const bool pair = text[i] == '%' && i + 1 < text.length();
        if (pair && text[i + 1] == 'd' && used < 2) {
            out << values[used++];
            ++i;
        } else if (pair && text[i + 1] == '%') {
            out << '%';
            ++i;
        } else {
            out << text[i];
        }
    }
    return out;
}

// A static text with the translated text, not wrapped. Its sizer follows the text it shows later
// (no minimum fixed at the first text), once the window around it is laid out again (relabel).
inline wxStaticText* staticText(wxWindow* parent, int id, const wxString& english) {
    auto* text = new wxStaticText(parent, id, english.empty() ? wxString() : wxGetTranslation(english),
                                  wxDefaultPosition, wxDefaultSize, 0);
    text->Wrap(-1);
    text->SetMinSize(wxDefaultSize);
    return text;
}

// A new text for a static text, and the nearest window with a sizer above it laid out again, so
// that the text has its width.
inline void relabel(wxStaticText* text, const wxString& label) {
    if (text->GetLabel() == label) return;
    text->SetLabel(label);
    for (wxWindow* w = text->GetParent(); w; w = w->GetParent())
        if (w->GetSizer()) {
            w->Layout();
            break;
        }
}


// A password or response field: 64 characters at most, 300 pixels wide.
inline wxTextCtrl* passwordField(wxWindow* parent, long style) {
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
    field->SetMaxLength(64);
    field->SetMinSize(wxSize(300, -1));
    field->SetMaxSize(wxSize(300, -1));
    return field;
}

inline wxStaticBitmap* blankIcon(wxWindow* parent) {
    return new wxStaticBitmap(parent, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize, 0);
}

// A credential selector with its translated choices, the first selected.
inline wxComboBox* credentialSelector(wxWindow* parent, long style, std::initializer_list<const char*> choices) {
    auto* box = new wxComboBox(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
    for (const char* choice : choices) box->Append(wxGetTranslation(choice));
    box->SetSelection(0);
    box->SetMinSize(wxSize(200, -1));
    return box;
}

// The end of every page: the inner panel gets its sizer and fits it, then fills the page.
inline void finishPage(wxWindow* page, wxBoxSizer* outer, wxPanel* panel, wxSizer* inner, int outerFlags) {
    panel->SetSizer(inner);
    panel->Layout();
    inner->Fit(panel);
    outer->Add(panel, 1, outerFlags, 5);
    page->SetSizer(outer);
    page->Layout();
}

// A label line above a password field with its status icon beside it.
inline void passwordRow(wxWindow* box, wxSizer* group, wxStaticText*& label, wxTextCtrl*& field,
                        wxStaticBitmap*& icon, int rowFlags) {
    label = staticText(box, wxID_ANY, wxEmptyString);
    group->Add(label, 0, wxLEFT | wxTOP, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    field = passwordField(box, wxTE_PASSWORD);
    row->Add(field, 0, wxLEFT, 10);
    icon = blankIcon(box);
    row->Add(icon, 0, wxLEFT, 10);
    group->Add(row, 0, rowFlags, 5);
}

// "Challenge:" and the challenge value in bold, on one row.
// The challenge row, with the button that asks the token for a challenge: the step starts there.
inline void challengeRow(wxWindow* box, wxSizer* group, wxStaticText*& caption, wxStaticText*& value,
                         wxButton*& ask, int rowFlags) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    caption = staticText(box, 1001, "Challenge:");
    row->Add(caption, 0, wxALIGN_CENTER_VERTICAL, 5);
    value = staticText(box, 1001, "00000");
    value->SetFont(wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial"));
    row->Add(value, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    ask = new wxButton(box, wxID_ANY, _("Get Challenge"), wxDefaultPosition, wxDefaultSize, 0);
    ask->SetToolTip(_("Ask the token for a new challenge to answer"));
    row->Add(ask, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    group->Add(row, 0, rowFlags, 10);
}

// The skeleton of a page: outer sizer, inner panel, its sizer and one static-box group (id
// 1000, no label). finish() puts the group in and lays everything out.
struct PageSkeleton {
    wxWindow* page;
    wxBoxSizer* outer;
    wxPanel* panel;
    wxBoxSizer* inner;
    wxStaticBoxSizer* group;
    wxWindow* box;

    explicit PageSkeleton(wxWindow* page_, long panelStyle = wxTAB_TRAVERSAL)
        : page(page_),
          outer(new wxBoxSizer(wxVERTICAL)),
          panel(new wxPanel(page_, wxID_ANY, wxDefaultPosition, wxDefaultSize, panelStyle)),
          inner(new wxBoxSizer(wxVERTICAL)),
          group(new wxStaticBoxSizer(new wxStaticBox(panel, 1000, wxEmptyString), wxVERTICAL)),
          box(group->GetStaticBox()) {}

    void finish(int outerFlags = wxEXPAND | wxALL) {
        inner->Add(group, 1, wxEXPAND | wxALL, 5);
        finishPage(page, outer, panel, inner, outerFlags);
    }
};

}  // namespace corvex::manager::forms
