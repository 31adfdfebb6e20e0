// What the token-operation pages share: their window ids, the status images, texts of the
// token as shown, typed values as credential bytes, the return-value suffix of failure messages
// and the start of the initialisation wizard in the frame's notebook.
#pragma once

#include <string>

#include <wx/bitmap.h>
#include <wx/string.h>

#include "manager/Secret.h"
#include "pkcs11/include/pkcs11_functions.h"

class wxTextCtrl;

namespace corvex::manager {

class CorvexManagerFrame;
class IPanel;

enum : int {
    kInformationPageId = 2000,
    kChangePasswordPageId = 2001,
    kUnblockPasswordPageId = 2002,
    kEraseTokenPageId = 2003,
    kPinPolicyPageId = 2005,
};

// "ok.png", "nok.png" or "empty.png" of the resources directory (loaded once).
const wxBitmap& pageImage(const char* name);

// A token text (UTF-8) without its trailing blanks.
wxString tokenText(const std::string& utf8);
// The translated text with each "%s" replaced by the value (the text is never a format).
wxString fillText(const char* english, const wxString& value);
// "\n[" name "]" when DisplayPKCS11Error is on, else nothing.
wxString returnValueSuffix(CorvexManagerFrame* frame, CK_RV rv);
// A field's text as credential bytes (UTF-8); false when it does not convert.
bool fieldSecret(const wxTextCtrl* field, Secret& out);
// A field's text as the bytes it converts to, the empty text when it does not.
std::string fieldBytes(const wxTextCtrl* field);

// Asks before a step that destroys something on the token: true only for an explicit Yes. No,
// Escape and the window's close button all answer no. A rich dialog shows the question where the
// page's Part asks for one.
bool confirmed(const wxString& question, const wxString& title, bool rich = false);

// The wizard's single page "Smartcard Initialization": every page leaves the notebook (none is
// destroyed) and the new one is added and refreshed.
void showWizardPage(CorvexManagerFrame* frame, IPanel* page);

}  // namespace corvex::manager

#include <functional>

namespace corvex::manager {
class Task;
// Runs a token task under a modal progress dialog without parent, to its end.
void runTask(Task& task);
// Runs a page's card calls on a worker under the progress dialog (the window keeps drawing) and
// returns the body's CK_RV, CKR_GENERAL_ERROR when it threw or could not start. The body must not
// touch a window.
CK_RV runCardCalls(const char* status, const std::function<CK_RV()>& body);
// The same for the reads of a refresh: the progress dialog shows only when the token is slow,
// so a prompt token refreshes without a dialog.
CK_RV readCardCalls(const char* status, const std::function<CK_RV()>& body);
}  // namespace corvex::manager

#include "manager/Credential.h"

class wxStaticBitmap;
class wxStaticText;

namespace corvex::manager {
class PinPolicy;

// A credential's length bounds as typed: doubled for hexadecimal text (format 5).
struct EntryLimits {
    unsigned minimum = 0, maximum = 0;
    bool digits = false;
};
EntryLimits entryLimits(const Credential& credential);
inline bool within(const wxString& text, const EntryLimits& l) {
    return text.length() >= l.minimum && text.length() <= l.maximum;
}

// A length row: hidden for a bound of 255, "empty.png" before anything is typed, else whether
// the length keeps the bound; the text "Minimum PIN length %d" (or Maximum) and the unit.
void lengthRow(wxStaticBitmap* icon, wxStaticText* text, bool minimum, const EntryLimits& limits, bool typed,
               const wxString& value);
// The three information rows of a page that takes a new value twice, where they do not depend
// on the page: under a PIN pad with nothing typed (mode 0) all hidden; in length mode (mode not
// 0) the minimum, maximum and equality rows. False when the page's own status rows follow.
struct EntryRows {
    wxStaticBitmap *icon1, *icon2, *icon3;
    wxStaticText *text1, *text2, *text3;
};
bool commonEntryRows(const EntryRows& rows, int mode, bool pinPadEmpty, const Credential& credential, bool typed,
                     const wxString& value, const wxString& confirmation);
// The equality row of a new value and its confirmation.
void equalityRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& value, const wxString& confirmation);
void setRow(wxStaticBitmap* icon, wxStaticText* text, const char* image, const wxString& message);

// The policy feedback of a new-value field: false when the value breaks the policy (icon, tool
// tip and status-bar text when shown is on). An empty field passes with its icon cleared.
bool policyField(IPanel* page, CorvexManagerFrame* frame, PinPolicy& policy, wxTextCtrl* field,
                 wxStaticBitmap* icon, const char* name, bool shown);
// Both new-value fields against the policy; the status bar is emptied when both pass. With
// stopAtFirst a failing new value is not followed by the confirmation's check.
bool policyFields(IPanel* page, CorvexManagerFrame* frame, PinPolicy& policy, wxTextCtrl* value,
                  wxStaticBitmap* valueIcon, wxTextCtrl* confirmation, wxStaticBitmap* confirmationIcon,
                  bool stopAtFirst);
// The status-mode row of a new value and its confirmation: empty, equal or different.
void matchRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& value, const wxString& confirmation);
// The status-mode policy row: the name, then whether the new value complies.
void policyRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& name, bool compliant);
// The token's policy for the pages that skip some tokens by their label.
bool policyExempt(const std::string& tokenLabel);

// "Wrong %s." / "%s blocked." / the other text, by the return value.
wxString failureSentence(CK_RV rv, const wxString& name, const wxString& other);

}  // namespace corvex::manager
