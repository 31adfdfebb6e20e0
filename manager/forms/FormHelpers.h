// Small builders the layout classes share.
#pragma once

#include <wx/intl.h>
#include <wx/stattext.h>

namespace corvex::manager::forms {

// A static text with the translated text, not wrapped.
inline wxStaticText* staticText(wxWindow* parent, int id, const wxString& english) {
    auto* text = new wxStaticText(parent, id, english.empty() ? wxString() : wxGetTranslation(english),
                                  wxDefaultPosition, wxDefaultSize, 0);
    text->Wrap(-1);
    return text;
}

}  // namespace corvex::manager::forms
