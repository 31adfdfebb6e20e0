/*
 * Gives the token pages their common behaviour: cached status images, confirmation dialogs, card
 * calls behind a progress dialog, and the checks and status rows for newly typed values. A page
 * turns a credential into typed-length limits with entryLimits, lets commonEntryRows fill or hide
 * its rows, and falls back on matchRow and policyRow when that returns false. Policy checks go
 * from policyFields to policyField, which sets the icon and tool tip of a field. Card work passes
 * through cardCalls, which hands the body to a task and returns its code.
 */
#include "manager/app/PageSupport.h"

#include <initializer_list>
#include <map>

#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/richmsgdlg.h>
#include <wx/textctrl.h>

#include "manager/ReturnValueNames.h"
#include "manager/Settings.h"
#include "manager/app/CorvexManagerApp.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/forms/Panel.h"

namespace corvex::manager {

// The reference stays valid as the cache grows, since inserting into a std::map moves no element.
// A name whose file is missing is stored as an empty bitmap too, so the disk is not asked again.
const wxBitmap& pageImage(const char* name) {
    // Never destroyed: the toolkit is gone when static objects go.
    static auto* images = new std::map<std::string, wxBitmap>;
    auto it = images->find(name);
    if (it == images->end()) {
        wxBitmap bitmap;
        const wxString path = CorvexManagerApp::buildImagePath(name);
        if (wxFileExists(path)) bitmap.LoadFile(path, wxBITMAP_TYPE_PNG);
        it = images->emplace(name, bitmap).first;
    }
    return it->second;
}

bool confirmed(const wxString& question, const wxString& title, bool rich) {
    const long style = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;
    // Without a Cancel button a dismissed dialog would end with its affirmative id (Yes) or,
    // natively, with Cancel: only Yes itself goes on.
    if (rich) {
        wxRichMessageDialog ask(nullptr, question, title, style);
        ask.SetEscapeId(wxID_NO);
        return ask.ShowModal() == wxID_YES;
    }
    wxMessageDialog ask(nullptr, question, title, style);
    ask.SetEscapeId(wxID_NO);
    return ask.ShowModal() == wxID_YES;
}

// The length is passed along with the pointer, so the text needs no terminating zero. FromUTF8
// gives an empty string for bytes that are not valid UTF-8.
wxString tokenText(const std::string& utf8) {
    wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    text.Trim(true);
    return text;
}

wxString fillText(const char* english, const wxString& value) {
    wxString text = wxGetTranslation(english);
    text.Replace("%s", value);
    return text;
}

wxString returnValueSuffix(CorvexManagerFrame* frame, CK_RV rv) {
    if (!frame->getSettings()->DisplayPKCS11Error.value()) return wxString();
    return _("\n[") + wxString(convertPkcs11Err(rv)) + _("]");
}

bool fieldSecret(const wxTextCtrl* field, Secret& out) {
    return credentialBytes(field->GetValue().ToStdWstring(), out);
}

std::string fieldBytes(const wxTextCtrl* field) {
    Secret s;
    if (!fieldSecret(field, s) || s.empty()) return {};
    return std::string(s.ptr(), s.ptr() + s.size());
}

void showWizardPage(CorvexManagerFrame* frame, IPanel* page) {
    wxNotebook* notebook = frame->m_notebook;
    // Pages hear that they are left while they are still in the notebook; the cast skips windows
    // that are not an IPanel. The removal loop takes index 0 each time because the remaining pages
    // move down, and RemovePage, unlike DeletePage, leaves the window alive.
    for (std::size_t i = 0; i < notebook->GetPageCount(); ++i)
        if (auto* left = dynamic_cast<IPanel*>(notebook->GetPage(i)); left && left != page) left->pageLeft();
    while (notebook->GetPageCount() > 0) notebook->RemovePage(0);
    notebook->AddPage(page, _("Smartcard Initialization"), false);
    // The frame never refreshes a page it no longer shows.
    frame->setCurrentPage(page);
    page->updateView();
}

}  // namespace corvex::manager

#include "manager/TokenTasks.h"
#include "manager/forms/TaskProgressDialog.h"

namespace corvex::manager {
void runTask(Task& task) {
    TaskProgressDialog dialog(nullptr);
    dialog.ShowModal(&task);
}

namespace {
// How long a refresh's reads may take before the progress dialog shows.
constexpr unsigned long kQuietMilliseconds = 250;

CK_RV cardCalls(const char* status, const std::function<CK_RV()>& body, bool quiet) {
    // The task writes through a pointer to rv, and the inner block ends the dialog and then the
    // task before rv is read. The starting value is what remains if the body delivers no code.
    unsigned long rv = CKR_GENERAL_ERROR;
    {
        CardCallTask task(wxGetTranslation(status), body, &rv);
        TaskProgressDialog dialog(nullptr);
        if (quiet)
            dialog.ShowModalAfter(&task, kQuietMilliseconds);
        else
            dialog.ShowModal(&task);
    }
    return rv;
}
}  // namespace

CK_RV runCardCalls(const char* status, const std::function<CK_RV()>& body) {
    return cardCalls(status, body, false);
}

CK_RV readCardCalls(const char* status, const std::function<CK_RV()>& body) {
    return cardCalls(status, body, true);
}
}  // namespace corvex::manager

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "manager/PinPolicy.h"
#include "manager/Settings.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

// A hexadecimal value takes two typed characters per byte: with minLength 8 and maxLength 16 the
// limits are 16 and 32. Other formats keep the credential's lengths as they are.
EntryLimits entryLimits(const Credential& c) {
    EntryLimits l;
    const unsigned factor = c.format == Credential::HEX ? 2 : 1;
    l.minimum = c.minLength * factor;
    l.maximum = c.maxLength * factor;
    l.digits = c.format == Credential::ASCII_NUMERIC;
    return l;
}

void setRow(wxStaticBitmap* icon, wxStaticText* text, const char* image, const wxString& message) {
    icon->SetBitmap(pageImage(image));
    icon->Show();
    text->Show();
    forms::relabel(text, message);
}

bool commonEntryRows(const EntryRows& rows, int mode, bool pinPadEmpty, const Credential& credential, bool typed,
                     const wxString& value, const wxString& confirmation) {
    // The PIN pad case is tested for mode 0 only; in the other modes the length and equality rows
    // appear even with nothing typed.
    if (pinPadEmpty && mode == 0) {
        for (wxWindow* w : std::initializer_list<wxWindow*>{rows.icon1, rows.text1, rows.icon2, rows.text2,
                                                            rows.icon3, rows.text3})
            w->Hide();
        return true;
    }
    if (mode == 0) return false;
    const EntryLimits limits = entryLimits(credential);
    lengthRow(rows.icon1, rows.text1, true, limits, typed, value);
    lengthRow(rows.icon2, rows.text2, false, limits, typed, value);
    equalityRow(rows.icon3, rows.text3, value, confirmation);
    return true;
}

void lengthRow(wxStaticBitmap* icon, wxStaticText* text, bool minimum, const EntryLimits& limits, bool typed,
               const wxString& value) {
    const unsigned bound = minimum ? limits.minimum : limits.maximum;
    if (bound == 255) {
        icon->SetBitmap(pageImage("empty.png"));
        text->Hide();
        return;
    }
    const wxString line = forms::fillNumbers(wxGetTranslation(minimum ? "Minimum PIN length %d" : "Maximum PIN length %d"),
                                             static_cast<int>(bound)) +
                          " " + (limits.digits ? _("digits") : _("characters"));
    // A minimum of 4 marks "123" as bad and "1234" as good; a value exactly at the bound passes on
    // both sides. Until something is typed the neutral image wins over this result.
    const bool bad = minimum ? value.length() < bound : value.length() > bound;
    setRow(icon, text, !typed ? "empty.png" : bad ? "nok.png" : "ok.png", line);
}

void equalityRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& value, const wxString& confirmation) {
    // Before the confirmation is typed the row states its rule, as the length rows do.
    setRow(icon, text, confirmation.empty() ? "empty.png" : value == confirmation ? "ok.png" : "nok.png",
           _("New PIN equal to confirmed new PIN"));
}

bool policyField(IPanel* page, CorvexManagerFrame* frame, PinPolicy& policy, wxTextCtrl* field,
                 wxStaticBitmap* icon, const char* name, bool shown) {
    if (field->GetValue().empty()) {
        icon->SetBitmap(pageImage("empty.png"));
        field->SetToolTip(wxEmptyString);
        return true;
    }
    Secret bytes;
    // validatePin reports the broken rules here, and getPINpolicyErrorString turns them into the
    // tool tip. When the conversion fails validatePin is not called and the value stays 0.
    int rules = 0;
    // A value that does not convert cannot be judged, and is refused.
    const bool ok = credentialBytes(field->GetValue().ToStdWstring(), bytes) &&
                    policy.validatePin(bytes.ptr(), bytes.size(), rules);
    if (!shown) return ok;
    if (ok) {
        icon->SetBitmap(pageImage("ok.png"));
        field->SetToolTip(_("The password is compliant with the PIN Policy"));
    } else {
        icon->SetBitmap(pageImage("nok.png"));
        field->SetToolTip(wxString(page->getPINpolicyErrorString(rules, policy).c_str(), wxConvLibc));
        frame->writeStatusBar(wxGetTranslation(name) + _(" ") + _("is not compliant with the PIN policy"));
    }
    return ok;
}

bool policyFields(IPanel* page, CorvexManagerFrame* frame, PinPolicy& policy, wxTextCtrl* value,
                  wxStaticBitmap* valueIcon, wxTextCtrl* confirmation, wxStaticBitmap* confirmationIcon,
                  bool stopAtFirst) {
    const bool shown = frame->getSettings()->DisplayCheckPinPolicyInfo.value();
    const bool ok = policyField(page, frame, policy, value, valueIcon, "New Password", shown);
    // Without stopAtFirst the confirmation is checked as well, so both fields get their verdict,
    // and the final return still reports the failure of the new value.
    if (!ok && stopAtFirst) return false;
    if (!policyField(page, frame, policy, confirmation, confirmationIcon, "New Password confirmation", shown))
        return false;
    if (ok) frame->writeStatusBar(wxString());
    return ok;
}

void matchRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& value, const wxString& confirmation) {
    const bool same = value == confirmation;
    icon->SetBitmap(pageImage(value.empty() || !same ? "nok.png" : "ok.png"));
    forms::relabel(text, value.empty() ? _("The new password is empty")
                         : same        ? _("The new password matches with the confirmed password")
                                       : _("Confirmed password should be equal to new password"));
}

void policyRow(wxStaticBitmap* icon, wxStaticText* text, const wxString& name, bool compliant) {
    icon->SetBitmap(pageImage(compliant ? "ok.png" : "nok.png"));
    forms::relabel(text, name + _(" ") +
                             (compliant ? _("is compliant with the PIN policy")
                                        : _("is not compliant with the PIN policy")));
}

// A label is exempt when it contains one of these texts anywhere, in the same case: "Card (PIN1)"
// matches, "pin1" does not. The callers then skip the policy altogether.
bool policyExempt(const std::string& label) {
    for (const char* t : {"Estonia eID", "PIN1", "PIN2"})
        if (label.find(t) != std::string::npos) return true;
    return false;
}

// The name goes only into the two PIN outcomes: with "PUK", CKR_PIN_INCORRECT gives "Wrong PUK."
// and CKR_PIN_LOCKED gives "PUK blocked."; other codes return the caller's text.
wxString failureSentence(CK_RV rv, const wxString& name, const wxString& other) {
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID) return fillText("Wrong %s.", name);
    if (rv == CKR_PIN_LOCKED) return fillText("%s blocked.", name);
    return other;
}

}  // namespace corvex::manager
