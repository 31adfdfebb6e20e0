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

// The wizard's single page "Smartcard Initialization": every page leaves the notebook (none is
// destroyed) and the new one is added and refreshed.
void showWizardPage(CorvexManagerFrame* frame, IPanel* page);

}  // namespace corvex::manager

namespace corvex::manager {
class Task;
// Runs a token task under a modal progress dialog without parent, to its end.
void runTask(Task& task);
}  // namespace corvex::manager
