// Small builders the layout classes share.
#pragma once

#include <wx/intl.h>
#include <wx/stattext.h>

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

// A static text with the translated text, not wrapped.
inline wxStaticText* staticText(wxWindow* parent, int id, const wxString& english) {
    auto* text = new wxStaticText(parent, id, english.empty() ? wxString() : wxGetTranslation(english),
                                  wxDefaultPosition, wxDefaultSize, 0);
    text->Wrap(-1);
    return text;
}

}  // namespace corvex::manager::forms

#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

namespace corvex::manager::forms {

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
        panel->SetSizer(inner);
        panel->Layout();
        inner->Fit(panel);
        outer->Add(panel, 1, outerFlags, 5);
        page->SetSizer(outer);
        page->Layout();
    }
};

}  // namespace corvex::manager::forms
