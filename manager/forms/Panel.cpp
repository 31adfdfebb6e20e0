/*
 * Gives the pages their common behaviour: a text change in any child control leads to
 * validateCtrl, and a pair of calls silences and freezes the page during an update. It also turns
 * the bits of a failed PIN policy into a translated, multi-line explanation.
 */
#include "manager/forms/Panel.h"

#include <wx/intl.h>
#include <wx/textctrl.h>

#include "manager/PinPolicy.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

// Text events are command events and travel up from the child controls, so this one entry covers
// every field of a page.
wxBEGIN_EVENT_TABLE(IPanel, wxPanel)
    EVT_TEXT(wxID_ANY, IPanel::OnKeyPress)
wxEND_EVENT_TABLE()

IPanel::IPanel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style, wxPanelNameStr) {}

IPanel::~IPanel() = default;

// SetValue on a text field also raises this event while ChangeValue does not, so a validateCtrl
// that calls SetValue can re-enter itself.
void IPanel::OnKeyPress(wxCommandEvent& event) {
    validateCtrl();
    event.Skip();
}

// Pair each call with enableRefreshUI. After two calls here and one there, events are handled
// again but the window is still frozen.
void IPanel::disableRefreshUI() {
    SetEvtHandlerEnabled(false);
    Freeze();
}

void IPanel::enableRefreshUI() {
    SetEvtHandlerEnabled(true);
    Thaw();
}

namespace {

std::string narrow(const wxString& text) {
    const wxCharBuffer bytes = text.mb_str(wxConvLibc);
    // A failed conversion can leave no data, and building a string from a null pointer is
    // undefined.
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

}  // namespace

// Lines follow the order of the table, not of the bit values. With failedRules 0x0A and lengths 4
// to 8, the length line (0x02) comes first, then the numeric one (0x08). With no bit set only the
// heading is returned.
std::string IPanel::getPINpolicyErrorString(int failedRules, PinPolicy& policy) {
    std::string result = narrow(_("The password you entered is not a valid format")) + narrow(_(":")) + narrow(_("\r\n"));
    struct Rule {
        int bit;
        const char* text;
        int first;
        int second;
    };
    const Rule rules[] = {
        {0x02, "The password must be between %d-%d character", policy.getMinPin(), policy.getMaxPin()},
        {0x10, "The password must contain at least %d alphanumeric character(s)", policy.getNbAlphaNum(), 0},
        {0x08, "The password must contain at least %d numeric character(s)", policy.getNbNum(), 0},
        {0x04, "The password must contain at least %d alphabetical character(s)", policy.getNbAlpha(), 0},
        {0x20, "The password must contain at least %d non-alphabetical character(s)", policy.getNbNonAlpha(), 0},
        {0x40, "The password must contain at least %d lowercase character(s)", policy.getNbLowercase(), 0},
        {0x80, "The password must contain at least %d uppercase character(s)", policy.getNbUppercase(), 0},
        {0x01, "The password is too weak", 0, 0},
    };
    for (const Rule& rule : rules) {
        if (!(failedRules & rule.bit)) continue;
        // Translation comes before the numbers are filled in, because the catalogue is searched by
        // the text that still contains %d.
        const wxString line = wxGetTranslation("  - ") + wxGetTranslation(rule.text);
        result += narrow(forms::fillNumbers(line, rule.first, rule.second));
        result += narrow(_("\r\n"));
    }
    return result;
}

}  // namespace corvex::manager
