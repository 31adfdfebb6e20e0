/*
 * Lets the user change a credential of the current token or unblock a PIN with its PUK, on two
 * notebook pages built on the same pattern. Refreshing a page fills a list with credential ids,
 * resets the fields and runs validateCtrl, which sets the action button from the policy,
 * comparison and size checks. The button's handler copies the credential, runs its card calls in
 * one worker body and turns the returned code and tries counter into a message. Slots are read
 * under the slots manager's mutex, which nested calls lock again on the same thread.
 */
#include "manager/app/PasswordPanels.h"

#include <wx/valtext.h>

#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/ErasePanels.h"
#include "manager/app/PageSupport.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

namespace {

const PageRegistrar kChange(PageKind::CHANGE_PASSWORD,
                            [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                               const Settings&) -> IPanel* {
                                return new ChangePINPanel(slots, frame, notebook, kChangePasswordPageId,
                                                          wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
                            });

// A list entry: the credential's id.
class CredentialRef : public wxClientData {
public:
    explicit CredentialRef(std::uint32_t id) : id(id) {}
    // An id and not a pointer, because card calls can read the slot's credential list again while
    // the box still holds its entries.
    std::uint32_t id;
};

// Gives null for no slot, no selection or an id the slot does not find, so callers test one
// result. A non-null result also proves the slot is not null, which the unblock page relies on
// when it calls unblockerOf. The pointer comes from the slot and is to be used under the mutex
// that guarded the lookup.
const Credential* entryOf(Slot* slot, const wxComboBox* box) {
    const int n = box->GetSelection();
    if (!slot || n == wxNOT_FOUND || !box->HasClientObjectData()) return nullptr;
    auto* ref = static_cast<CredentialRef*>(box->GetClientObject(static_cast<unsigned>(n)));
    return ref ? slot->findCrendentialById(ref->id) : nullptr;
}

void digitsOnly(wxTextCtrl* field) {
    field->SetValidator(wxTextValidator(wxFILTER_DIGITS));
}

wxString pukName(const Credential& c, int mode) {
    return tokenText(convertPUKName(c.label, mode));
}

bool isPukKind(Credential::CredentialType t) {
    return t == Credential::PUK || t == Credential::SIGNATURE_PUK || t == Credential::ADVANCED_SIGNATURE_PUK;
}

const PageRegistrar kUnblock(PageKind::UNBLOCK_PASSWORD,
                             [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                const Settings& s) -> IPanel* {
                                 if (s.UnblockPINWithSOKEY.value())
                                     return new UnblockPINSOKeyPanel(slots, frame, notebook, kUnblockPasswordPageId,
                                                                     wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
                                 return new UnblockPINPanel(slots, frame, notebook, kUnblockPasswordPageId,
                                                            wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
                             });

}  // namespace

// ---- change ----

ChangePINPanel::ChangePINPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                               const wxPoint& pos, const wxSize& size, long style)
    : ChangePINPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    m_credentialBox->Clear();
}

const Credential* ChangePINPanel::selected(Slot* slot) const {
    return entryOf(slot, m_credentialBox);
}

// True only when the PIN pad is allowed and all three fields are empty. validate and
// checkCredentialsValuesSize then accept the page, which keeps the button usable with nothing
// typed; a single typed character brings back the normal checks.
bool ChangePINPanel::pinPadEmpty() const {
    return m_mainFrame->getSettings()->AllowPINPad.value() && m_firstField->IsEmpty() && m_newField->IsEmpty() &&
           m_confirmField->IsEmpty();
}

void ChangePINPanel::initCredentialsComboList() {
    m_credentialBox->Clear();
    const Settings& s = *m_mainFrame->getSettings();
    const int mode = s.AdminPinLabelMode.value();
    {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) return;
        struct Kind {
            const xmls::xBool& allowed;
            const Credential* c;
            bool skipVirtual;
        };
        // The order here is the order of the list, and the first entry kept becomes the selection.
        // A token with a user PIN, a PUK and a virtual signature PIN, all allowed, lists the first
        // two only. A lookup that finds nothing gives a null entry, which the loop drops.
        const Kind kinds[] = {
            {s.AllowChangePIN, slot->findCrendentialByType(Credential::USER_PIN), false},
            {s.AllowChangePUK, slot->findCrendentialByType(Credential::PUK), false},
            {s.AllowChangeSignaturePIN, slot->findCrendentialByType(Credential::SIGNATURE_PIN), true},
            {s.AllowChangeSignaturePUK, slot->findCrendentialByType(Credential::SIGNATURE_PUK), true},
            {s.AllowChangeAdvancedSignaturePIN, slot->getAdvancedSignaturePin(), false},
            {s.AllowChangeAdvancedSignaturePUK, slot->getAdvancedSignaturePuk(), false},
        };
        for (const Kind& k : kinds) {
            if (!k.allowed.value() || !k.c || (k.skipVirtual && k.c->isVirtual)) continue;
            const wxString label = isPukKind(k.c->type) ? pukName(*k.c, mode) : tokenText(k.c->label);
            // The box owns the CredentialRef and deletes it when the entry goes, for instance in
            // Clear.
            m_credentialBox->Append(label, new CredentialRef(k.c->id));
        }
    }
    // SetSelection sends no selection event, so updateView calls updateFields itself.
    if (m_credentialBox->GetCount() > 0) m_credentialBox->SetSelection(0);
}

void ChangePINPanel::updateFields() {
    if (m_credentialBox->GetSelection() == wxNOT_FOUND) return;
    cMutex lock(m_slotsManager->mutex());
    const Credential* c = selected(m_slotsManager->getCurrentSlot());
    if (!c || c->isVirtual) return;
    const wxString name = pukName(*c, m_mainFrame->getSettings()->AdminPinLabelMode.value());
    m_firstField->SetValue(wxEmptyString);
    m_firstField->SetHint(fillText("Current %s", name));
    m_newField->SetValue(wxEmptyString);
    m_newField->SetHint(fillText("New %s", name));
    m_confirmField->SetValue(wxEmptyString);
    m_confirmField->SetHint(fillText("Confirm new %s", name));
    if (c->format == Credential::ASCII_NUMERIC)
        for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) digitsOnly(f);
}

void ChangePINPanel::OnSelectPIN(wxCommandEvent& event) {
    for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) f->SetValue(wxEmptyString);
    {
        cMutex lock(m_slotsManager->mutex());
        if (const Credential* c = selected(m_slotsManager->getCurrentSlot())) {
            const wxString name = pukName(*c, m_mainFrame->getSettings()->AdminPinLabelMode.value());
            m_firstField->SetHint(fillText("Current %s", name));
            m_newField->SetHint(fillText("New %s", name));
            m_confirmField->SetHint(fillText("Confirm new %s", name));
        }
    }
    event.Skip();
}

// The order matters: the list has to exist before updateFields reads the selection, and the fields
// have to be empty before validateCtrl judges them. disableRefreshUI and enableRefreshUI bracket
// all of it, so an early return between them would leave the pair unbalanced.
void ChangePINPanel::updateView() {
    disableRefreshUI();
    initCredentialsComboList();
    updateFields();
    validateCtrl();
    m_actionButton->SetDefault();
    showInfo();
    enableRefreshUI();
}

void ChangePINPanel::showInfo() {
    const Settings& s = *m_mainFrame->getSettings();
    if (!s.DisplayCheckEntryInfo.value()) return;
    cMutex lock(m_slotsManager->mutex());
    const Credential* c = selected(m_slotsManager->getCurrentSlot());
    if (!c) return;
    const wxString current = m_firstField->GetValue(), fresh = m_newField->GetValue(),
                   confirmation = m_confirmField->GetValue();
    const EntryRows rows{m_checkIcon1, m_checkIcon2, m_checkIcon3, m_checkText1, m_checkText2, m_checkText3};
    if (commonEntryRows(rows, s.DisplayEntryInfoMode.value(), pinPadEmpty(), *c, !fresh.empty(), fresh, confirmation))
        return;
    const wxString name = tokenText(c->label);
    if (!s.AllowPINPad.value()) {
        // Three characters are marked bad and four good, whatever limits the credential itself
        // has; validate applies those when CheckPINSize is on.
        if (current.length() < 4) {
            m_checkIcon1->SetBitmap(pageImage("nok.png"));
            forms::relabel(m_checkText1, fillText("The current %s is invalid", name));
        } else {
            m_checkIcon1->SetBitmap(pageImage("ok.png"));
            forms::relabel(m_checkText1, _("The current password is not empty"));
        }
    }
    matchRow(m_checkIcon2, m_checkText2, fresh, confirmation);
    if (fresh.empty()) forms::relabel(m_checkText2, fillText("The new %s is empty", name));
    // Empty fields pass the policy check, so without this case an untouched page would be
    // announced as compliant.
    if (fresh.empty() && confirmation.empty()) {
        m_checkIcon3->SetBitmap(pageImage("empty.png"));
        forms::relabel(m_checkText3, wxEmptyString);
    } else {
        policyRow(m_checkIcon3, m_checkText3, name, validatePINPolicy());
    }
}

bool ChangePINPanel::validatePINPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    // No slot, an exempt label or a token without a policy all leave m_policy null, which counts
    // as compliant. showInfo calls this method while holding the mutex, so the lock above can be a
    // nested one.
    m_policy = slot && !policyExempt(slot->getLabel()) ? slot->getPinPolicy() : nullptr;
    return !m_policy ||
           policyFields(this, m_mainFrame, *m_policy, m_newField, m_newIcon, m_confirmField, m_confirmIcon, true);
}

bool ChangePINPanel::validate() {
    if (pinPadEmpty()) return true;
    const wxString current = m_firstField->GetValue(), fresh = m_newField->GetValue(),
                   confirmation = m_confirmField->GetValue();
    if (fresh != confirmation) return false;
    // With CheckPINSize off equality is the only condition, so even empty fields pass here. With
    // it on, all three values must fit the limits of the one selected credential: for 4 to 8
    // digits, a current "1234" with "123456" typed twice passes, a new "123" does not.
    if (!m_mainFrame->getSettings()->CheckPINSize.value()) return true;
    cMutex lock(m_slotsManager->mutex());
    const Credential* c = selected(m_slotsManager->getCurrentSlot());
    if (!c) return true;
    const EntryLimits limits = entryLimits(*c);
    return within(current, limits) && within(fresh, limits) && within(confirmation, limits);
}

bool ChangePINPanel::checkCredentialsValuesSize() {
    if (pinPadEmpty()) return true;
    if (!m_mainFrame->getSettings()->CheckPINSize.value()) return true;
    cMutex lock(m_slotsManager->mutex());
    const Credential* c = selected(m_slotsManager->getCurrentSlot());
    if (!c) return false;
    // For these two types validate has already measured the values. The other types need all three
    // fields filled as well, which matters where the minimum length is 0 and validate would let an
    // empty value through.
    if (c->type == Credential::USER_PIN || c->type == Credential::PUK) return true;
    return !m_firstField->IsEmpty() && !m_newField->IsEmpty() && !m_confirmField->IsEmpty();
}

void ChangePINPanel::validateCtrl() {
    showInfo();
    // validatePINPolicy stands first because it can also update the icons, tool tips and status
    // bar; behind a failing validate it would not run.
    m_actionButton->Enable(validatePINPolicy() && validate() && checkCredentialsValuesSize());
}

void ChangePINPanel::OnChange(wxCommandEvent& event) {
    // Held until the handler ends, thus also while the worker runs the body: the body must not
    // lock this mutex itself, or both threads would wait for each other.
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* found = selected(slot);
    if (!slot || !found) {
        event.Skip();
        return;
    }
    // A copy: the credential list is read again by the calls below.
    const Credential c = *found;
    const int mode = m_mainFrame->getSettings()->AdminPinLabelMode.value();
    Secret oldValue, newValue;
    // The new value is taken from the confirmation field, which validate requires to equal the new
    // field. Both Secrets are filled before any card call, so text that does not convert costs no
    // try.
    if (!fieldSecret(m_firstField, oldValue) || !fieldSecret(m_confirmField, newValue)) {
        m_mainFrame->showErrorMessage(_("The password contains characters that cannot be sent to the token"));
        event.Skip();
        return;
    }
    const Secret oldFormatted = formatCredential(c.format, oldValue), newFormatted = formatCredential(c.format, newValue);
    // The card calls run on a worker: a card that stops answering leaves the window drawing.
    enum class Step { CHANGE, LOGIN_ADMIN } step = Step::CHANGE;
    // Written by the worker and read here only after runCardCalls has returned, so they need no
    // lock of their own. The value -1 stands for a counter that was not read.
    std::int32_t tries = -1;
    bool triesRead = false;
    const CK_RV rv = runCardCalls("Changing PIN...", [&]() -> CK_RV {
        CK_RV result;
        if (c.type == Credential::USER_PIN) {
            result = slot->changePin(oldFormatted, newFormatted);
        } else if (c.type == Credential::PUK) {
            std::int32_t pukTries = -1;
            unsigned state = 0;
            // Only a PUK reported in state 3 goes through changeCredential. In other states, or
            // when getPukInfo fails, the administrator is logged in first and changePin runs in
            // that login; if the login fails, step records it so that the message names the login
            // and not the change.
            if (slot->getPukInfo(pukTries, state) == CKR_OK && state == 3) {
                result = slot->changeCredential(c.id, oldValue, newValue);
            } else {
                result = slot->loginAdmin(oldFormatted);
                if (result == CKR_OK)
                    result = slot->changePin(oldFormatted, newFormatted);
                else
                    step = Step::LOGIN_ADMIN;
                // Logs out after a failed login or change as well, and its own result is dropped
                // so that the earlier one is reported.
                slot->logout();
            }
        } else {
            result = slot->changeCredential(c.id, oldValue, newValue);
        }
        // The counter is read inside the worker body, as it is a card call too. The failed result
        // stays untouched; only tries and triesRead change.
        if (result != CKR_OK) {
            unsigned state = 0;
            triesRead = slot->getCredentialInfo(c.id, tries, state) == CKR_OK && tries >= 0;
        }
        slot->getCardInfo();
        return result;
    });
    wxString name, other;
    if (c.type == Credential::USER_PIN) {
        name = tokenText(c.label);
        other = _("Error") + _(" ") + _("change PIN");
    } else if (c.type == Credential::PUK) {
        name = _("PUK");
        other = _("Error") + _(" ") + (step == Step::LOGIN_ADMIN ? _("login Admin") : _("change Admin Password"));
    } else {
        name = isPukKind(c.type) ? pukName(c, mode) : tokenText(c.label);
        other = _("Error") + _(" ") + _("change Signature PIN");
    }
    // The library's own dialog left by the user: nothing failed.
    if (rv == CKR_CANCEL || rv == CKR_FUNCTION_CANCELED) {
        event.Skip();
        return;
    }
    if (rv != CKR_OK) {
        // For a credential labelled PIN, a wrong value with 2 tries left gives "Wrong PIN.", the
        // optional return-value suffix and "2 tries remaining" on its own line. When the counter
        // was not read, "change PIN : FAILED" replaces sentence and suffix, and only the hint for
        // a locked user PIN can still follow.
        m_message = failureSentence(rv, name, other) + returnValueSuffix(m_mainFrame, rv);
        if (!triesRead)
            m_message = _("change PIN") + " : " + _("FAILED");
        else
            m_message += _("\r\n") + forms::fillNumbers(_("%d tries remaining"), tries);
        if (rv == CKR_PIN_LOCKED && c.type == Credential::USER_PIN)
            m_message += _("\r\n") + _("Unblock it on the Unblock page");
        m_mainFrame->showErrorMessage(m_message);
    } else {
        m_message = (isPukKind(c.type) ? pukName(c, mode) : tokenText(c.label)) + _(" ") + _("changed successfully");
        m_mainFrame->showInfoMessage(m_message);
        for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) f->SetValue(wxEmptyString);
        m_actionButton->Enable(validate());
    }
    event.Skip();
}

// ---- unblock ----

UnblockPINPanel::UnblockPINPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                                 const wxPoint& pos, const wxSize& size, long style)
    : UnblockPINPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    m_credentialBox->Clear();
}

const Credential* UnblockPINPanel::selected(Slot* slot) const {
    return entryOf(slot, m_credentialBox);
}

// A signature PIN that names itself as its unblocker is resolved to the slot's signature PUK; an
// unblockId of 0 means there is none. The result may be null, but the slot must not be.
const Credential* UnblockPINPanel::unblockerOf(Slot* slot, const Credential& c) {
    if (c.type == Credential::SIGNATURE_PIN && c.unblockId == c.id) return slot->getSignaturePuk();
    return c.unblockId ? slot->findCrendentialById(c.unblockId) : nullptr;
}

bool UnblockPINPanel::pinPadEmpty() const {
    return m_mainFrame->getSettings()->AllowPINPad.value() && m_firstField->IsEmpty() && m_newField->IsEmpty() &&
           m_confirmField->IsEmpty();
}

void UnblockPINPanel::initCredentialsComboList() {
    m_credentialBox->Clear();
    const Settings& s = *m_mainFrame->getSettings();
    {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) return;
        // The unblockers member only refers to its values, which live as long as the kinds array
        // below; a Kind copied out of this scope would be left with a dangling list.
        struct Kind {
            bool allowed;
            const Credential* c;
            std::initializer_list<Credential::CredentialType> unblockers;
        };
        const Kind kinds[] = {
            {s.AllowUnblockPIN.value(), slot->findCrendentialByType(Credential::USER_PIN), {Credential::PUK}},
            {s.AllowUnblockSignaturePIN.value(), slot->findCrendentialByType(Credential::SIGNATURE_PIN),
             {Credential::SIGNATURE_PUK, Credential::PUK}},
            {s.AllowUnblockAdvancedSignaturePIN.value(), slot->getAdvancedSignaturePin(),
             {Credential::ADVANCED_SIGNATURE_PUK}},
        };
        for (const Kind& k : kinds) {
            if (!k.allowed || !k.c || k.c->isVirtual) continue;
            const Credential* u = unblockerOf(slot, *k.c);
            // A PIN is listed only if its unblocker exists and has one of the accepted types. A
            // user PIN unblocked by an ADMIN_KEY is therefore left out, and showNothingToUnblock
            // explains it when the list ends up empty.
            bool fits = false;
            for (auto t : k.unblockers) fits |= u && u->type == t;
            if (fits) m_credentialBox->Append(tokenText(k.c->label), new CredentialRef(k.c->id));
        }
    }
    if (m_credentialBox->GetCount() > 0) m_credentialBox->SetSelection(0);
}

void UnblockPINPanel::updateFields() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) return;
    const Credential* c = selected(slot);
    if (!c) {
        for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) {
            f->SetValue(wxEmptyString);
            f->SetHint(wxEmptyString);
        }
        return;
    }
    const int mode = m_mainFrame->getSettings()->AdminPinLabelMode.value();
    const Credential* u = unblockerOf(slot, *c);
    // A signature PIN whose unblocker is absent or virtual, and a user PIN on a slot without a
    // PUK, get a general name as the hint; otherwise an existing unblocker gives its own label.
    if (c->type == Credential::SIGNATURE_PIN && (!u || u->isVirtual)) {
        m_firstField->SetHint(_("Signature PUK"));
    } else if (c->type == Credential::USER_PIN && !slot->getPuk()) {
        m_firstField->SetHint(_("PUK"));
    } else if (u) {
        m_firstField->SetHint(pukName(*u, mode));
        if (u->format == Credential::ASCII_NUMERIC) digitsOnly(m_firstField);
    }
    const wxString label = tokenText(c->label);
    m_newField->SetHint(fillText("New %s", label));
    m_confirmField->SetHint(fillText("Confirm new %s", label));
    if (c->format == Credential::ASCII_NUMERIC)
        for (wxTextCtrl* f : {m_newField, m_confirmField}) digitsOnly(f);
}

void UnblockPINPanel::updateView() {
    disableRefreshUI();
    initCredentialsComboList();
    // updateFields leaves the values alone when a credential is selected, and may set no hint for
    // the first field, so both are emptied first.
    for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) {
        f->SetValue(wxEmptyString);
        f->SetHint(wxEmptyString);
    }
    updateFields();
    validateCtrl();
    m_actionButton->SetDefault();
    showNothingToUnblock();
    enableRefreshUI();
}

// An empty list says why: a token whose PINs are unblocked by its administration key (the
// challenge-response page does that), or one without a password a PUK unblocks.
void UnblockPINPanel::showNothingToUnblock() {
    const bool empty = m_credentialBox->GetCount() == 0;
    // Runs with a filled list too, which enables the controls again after a token that had nothing
    // to unblock.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_credentialBox, m_firstField, m_newField, m_confirmField})
        w->Enable(!empty);
    if (!empty) return;
    wxString why;
    {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) return;
        // The reason is taken from the user PIN alone: an ADMIN_KEY as its unblocker gives the
        // challenge text, while a missing PIN, a missing unblocker or another type gives the
        // general one.
        const Credential* pin = slot->findCrendentialByType(Credential::USER_PIN);
        const Credential* unblocker = pin && pin->unblockId ? slot->findCrendentialById(pin->unblockId) : nullptr;
        why = unblocker && unblocker->type == Credential::ADMIN_KEY
                  ? fillText("%s is unblocked with the response to a challenge of the administration key, not with a "
                             "PUK",
                             tokenText(pin->label))
                  : _("No password of this token is unblocked with a PUK");
    }
    setRow(m_checkIcon1, m_checkText1, "nok.png", why);
    for (wxStaticBitmap* icon : {m_checkIcon2, m_checkIcon3}) icon->SetBitmap(wxNullBitmap);
    for (wxStaticText* text : {m_checkText2, m_checkText3}) text->SetLabel(wxEmptyString);
    Layout();
}

void UnblockPINPanel::OnSelectPIN(wxCommandEvent& event) {
    for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) f->SetValue(wxEmptyString);
    updateFields();
    event.Skip();
}

void UnblockPINPanel::showInfo() {
    const Settings& s = *m_mainFrame->getSettings();
    if (!s.DisplayCheckEntryInfo.value()) return;
    cMutex lock(m_slotsManager->mutex());
    const Credential* c = selected(m_slotsManager->getCurrentSlot());
    if (!c) return;
    const wxString unblock = m_firstField->GetValue(), fresh = m_newField->GetValue(),
                   confirmation = m_confirmField->GetValue();
    const bool typed = !fresh.empty() || !confirmation.empty();
    const EntryRows rows{m_checkIcon1, m_checkIcon2, m_checkIcon3, m_checkText1, m_checkText2, m_checkText3};
    if (commonEntryRows(rows, s.DisplayEntryInfoMode.value(), pinPadEmpty(), *c, typed, fresh, confirmation)) return;
    if (!s.AllowPINPad.value()) {
        const bool ok = unblock.length() > 3;
        m_checkIcon2->SetBitmap(pageImage(ok ? "ok.png" : "nok.png"));
        forms::relabel(m_checkText2, ok ? _("The unblocking password is not empty") : _("The unblocking password is invalid"));
    }
    matchRow(m_checkIcon1, m_checkText1, fresh, confirmation);
    if (!typed) {
        m_checkIcon3->SetBitmap(wxNullBitmap);
        forms::relabel(m_checkText3, wxEmptyString);
    } else {
        policyRow(m_checkIcon3, m_checkText3, tokenText(c->label), validatePINPolicy());
    }
}

bool UnblockPINPanel::validatePINPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    m_policy = slot && !policyExempt(slot->getLabel()) ? slot->getPinPolicy() : nullptr;
    return !m_policy ||
           policyFields(this, m_mainFrame, *m_policy, m_newField, m_newIcon, m_confirmField, m_confirmIcon, false);
}

bool UnblockPINPanel::validate() {
    const Settings& s = *m_mainFrame->getSettings();
    if (pinPadEmpty()) return true;
    const wxString unblock = m_firstField->GetValue(), fresh = m_newField->GetValue(),
                   confirmation = m_confirmField->GetValue();
    // Compares lengths only: "1234" and "1243" get through here when CheckPINSize is off, and
    // checkCredentialsValuesSize then refuses them by comparing the text.
    if (fresh.length() != confirmation.length()) return false;
    if (!s.CheckPINSize.value()) return true;
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* c = selected(slot);
    if (!c) return true;
    const EntryLimits limits = entryLimits(*c);
    if (fresh != confirmation || !within(fresh, limits) || !within(confirmation, limits)) return false;
    // CheckPUKSize decides between measuring the PUK and merely asking for a non-empty one. A
    // hexadecimal PUK of at least 8 bytes needs 16 typed characters. A missing unblocker passes
    // here and is refused by checkCredentialsValuesSize.
    if (!s.CheckPUKSize.value()) return !unblock.empty();
    const Credential* u = unblockerOf(slot, *c);
    return !u || within(unblock, entryLimits(*u));
}

// Does not look at CheckPINSize: a user PIN must fit its limits even with that setting off, and so
// must the value for an unblocker of type PUK. New values of the other types are only compared
// here and rely on validate for their lengths.
bool UnblockPINPanel::checkCredentialsValuesSize() {
    if (pinPadEmpty()) return true;
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* c = selected(slot);
    const Credential* u = c ? unblockerOf(slot, *c) : nullptr;
    if (!u) return false;
    const wxString fresh = m_newField->GetValue(), confirmation = m_confirmField->GetValue();
    if (c->type == Credential::USER_PIN && (!within(fresh, entryLimits(*c)) || !within(confirmation, entryLimits(*c))))
        return false;
    if (fresh != confirmation) return false;
    return u->type != Credential::PUK || within(m_firstField->GetValue(), entryLimits(*u));
}

void UnblockPINPanel::validateCtrl() {
    showInfo();
    m_actionButton->Enable(validatePINPolicy() && validate() && checkCredentialsValuesSize());
}

void UnblockPINPanel::OnUnblock(wxCommandEvent& event) {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* found = selected(slot);
    const Credential* unblocker = found ? unblockerOf(slot, *found) : nullptr;
    if (!slot || !found || !unblocker) {
        event.Skip();
        return;
    }
    const Credential c = *found, u = *unblocker;
    Secret unblockValue, newValue;
    if (!fieldSecret(m_firstField, unblockValue) || !fieldSecret(m_confirmField, newValue)) {
        m_mainFrame->showErrorMessage(_("The password contains characters that cannot be sent to the token"));
        event.Skip();
        return;
    }
    std::int32_t tries = -1;
    const CK_RV rv = runCardCalls("Unblocking PIN...", [&]() -> CK_RV {
        // A user PIN is unlocked with both values in their own formats, the PUK by u.format and
        // the PIN by c.format. The signature types go by the two ids with the typed bytes.
        const CK_RV result =
            c.type == Credential::USER_PIN
                ? slot->unlockPin(formatCredential(u.format, unblockValue), formatCredential(c.format, newValue), true)
                : slot->unlockSignaturePin(u.id, unblockValue, c.id, newValue, true);
        if (result != CKR_OK) {
            unsigned state = 0;
            // It is the PUK that was tried, so its counter is read, not the PIN's. The results of
            // these reads are ignored: when tries stays at -1 the message simply gets no line
            // about it.
            if (c.type == Credential::USER_PIN)
                slot->getPukInfo(tries, state);
            else if (c.type == Credential::SIGNATURE_PIN)
                slot->getSignaturePukInfo(tries, state);
            else
                slot->getAdvancedSignaturePukInfo(tries, state);
        }
        slot->getCardInfo();
        return result;
    });
    if (rv == CKR_OK) {
        m_message = tokenText(c.label) + _(" unblocked successfully");
        m_mainFrame->showInfoMessage(m_message);
        for (wxTextCtrl* f : {m_firstField, m_newField, m_confirmField}) f->SetValue(wxEmptyString);
        m_actionButton->Enable(validate());
    } else {
        // The name is PUK for each type, since a wrong or locked code is taken to concern the
        // unblocking value: "Wrong PUK." or "PUK blocked.". Other codes name the PIN that was to
        // be unblocked, as in "Error unblock PIN".
        m_message = failureSentence(rv, _("PUK"), _("Error") + _(" ") + _("unblock") + _(" ") + tokenText(c.label)) +
                    returnValueSuffix(m_mainFrame, rv);
        if (tries != -1) m_message += _("\r\n") + forms::fillNumbers(_("%d tries remaining"), tries);
        m_mainFrame->showErrorMessage(m_message);
    }
    event.Skip();
}

}  // namespace corvex::manager
