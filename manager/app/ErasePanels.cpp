/*
 * Three pages that act on the token with administrator rights: unblocking the user password by
 * challenge and response, erasing with the administrator password, and erasing by challenge and
 * response. Input runs through validateCtrl, which refreshes the information rows and then sets
 * the action button; the action handler checks again what it needs, runs the card call under the
 * slot lock and reads the card anew. On the two challenge pages m_challengeKey ties the challenge
 * on screen to the key that gave it, and -1 means there is none. A challenge serves one attempt: a
 * refresh, leaving the page or using it drops it, and the user has to ask again.
 */
#include "manager/app/ErasePanels.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/utils.h>
#include <wx/valtext.h>
#include <wx/wupdlock.h>

#include "chipcore/core/Conversions.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/TokenTasks.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/PageSupport.h"
#include "manager/app/PinPolicyPanels.h"
#include "manager/app/ReInitPanel.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

namespace {

// The registrar hands over the factory when the program's static objects are built, but the
// setting is read at each call of the factory. A changed UnblockPINWithSOKEY therefore shows when
// the pages are next built.
const PageRegistrar kErase(PageKind::ERASE_TOKEN,
                           [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                              const Settings& s) -> IPanel* {
                               if (s.UnblockPINWithSOKEY.value())
                                   return new WipeTokenSoKeyPanel(slots, frame, notebook, kEraseTokenPageId,
                                                                  wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
                               return new WipeTokenPanel(slots, frame, notebook, kEraseTokenPageId, wxDefaultPosition,
                                                         wxDefaultSize, wxTAB_TRAVERSAL);
                           });

// Display text only: whether a challenge exists is decided by m_challengeKey, not by comparing
// this string.
const char kNoChallenge[] = "--------";

void digitsOnly(wxTextCtrl* field) {
    field->SetValidator(wxTextValidator(wxFILTER_DIGITS));
}

// The response as the bytes its hexadecimal text gives; empty when the text is not hexadecimal.
std::vector<unsigned char> responseBytes(const wxString& text) {
    // One wrong character voids the whole text: "1A2G" stops at G and gives no bytes, which the
    // callers take as an invalid response. The cast to unsigned char is needed because isxdigit is
    // undefined for negative values.
    const std::string hex = text.ToStdString();
    for (char ch : hex)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return {};
    return chipcore::core::hexStringToBytes(hex);
}

// The credential whose challenge the erase page shows: the token's administration key, or
// credential 3 when the token lists none.
unsigned char eraseKeyId(Slot* slot) {
    // Only the first listed key counts here, even when the token has several.
    const std::list<Credential> keys = slot->getAdminKey();
    return keys.empty() ? 3 : static_cast<unsigned char>(keys.front().id);
}

// The response length in characters the key's algorithm asks for: AES 32, DES or triple DES
// 16, 0 for no fixed length; 16 when no key is known.
std::size_t responseLengthOf(const Credential* key) {
    // Lengths are in hexadecimal characters, two for each byte: 32 stand for 16 bytes and 16 for
    // 8. The validate methods take 0 to mean any even length above zero.
    if (!key) return 16;
    return key->format == 3 ? 32 : key->format == 4 ? 16 : 0;
}

wxString challengeText(const std::vector<unsigned char>& bytes) {
    return wxString(vectortoString(bytes, true));
}

bool askWipe() {
    return confirmed(_("Are you sure to want to delete all the objects in the token?"), _("Wipe Token"));
}

// The pieces are translated one by one and joined in this fixed order, with the return value's
// text at the end.
wxString initError(CorvexManagerFrame* frame, CK_RV rv) {
    return _("Error") + _(" ") + _("Token initialization") + returnValueSuffix(frame, rv);
}

}  // namespace

// Opens one of two wizard pages in place of the erase page: the policy page, or the
// reinitialisation page. The frame's pointer to the new page is set before showWizardPage runs, in
// page(INFORMATION) or m_reinitPage, because that is where the frame looks for it later. The
// notebook stays frozen until the function ends, so the change is drawn once.
void startWizardFromErasePage(CorvexManagerFrame* frame, SlotsManager* manager, bool policyStep) {
    wxNotebook* notebook = frame->m_notebook;
    wxWindowUpdateLocker freeze(notebook);
    IPanel* page;
    if (policyStep) {
        page = new PINPolicyPanel(manager, frame, notebook, kInformationPageId, wxDefaultPosition, wxSize(0, 0),
                                  wxTAB_TRAVERSAL);
        frame->page(PageKind::INFORMATION) = page;
    } else {
        auto* reinit = new ReInitPanel(manager, frame, notebook, kInformationPageId, wxDefaultPosition, wxSize(0, 0),
                                       wxTAB_TRAVERSAL);
        // The mode is set before the page is shown, so it already holds when showWizardPage is
        // called.
        reinit->setReinitMode(true);
        frame->m_reinitPage = reinit;
        page = reinit;
    }
    showWizardPage(frame, page);
}

// ---- challenge-response unblock ----

UnblockPINSOKeyPanel::UnblockPINSOKeyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent,
                                           int id, const wxPoint& pos, const wxSize& size, long style)
    : UnblockPINWithSOKeyPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    m_credentialBox->Clear();
    cMutex lock(m_slotsManager->mutex());
    if (Slot* slot = m_slotsManager->getCurrentSlot()) {
        // The keys are read once, when the page is built. Entry n of the box belongs to element n
        // of m_keys, and key() depends on that match, so the list and the box must be changed
        // together.
        m_keys = slot->getAdminKey();
        for (const Credential& k : m_keys) m_credentialBox->Append(wxString(k.label.c_str(), wxConvLibc));
        if (!m_keys.empty()) m_credentialBox->SetSelection(0);
    }
}

// Gives a pointer into m_keys, good only while that list is unchanged, or null when nothing is
// selected or the selection lies past the list. wxNOT_FOUND is negative and is tested before the
// cast, which would turn it into a huge index.
const Credential* UnblockPINSOKeyPanel::key() const {
    const int n = m_credentialBox->GetSelection();
    if (n == wxNOT_FOUND || static_cast<std::size_t>(n) >= m_keys.size()) return nullptr;
    return &*std::next(m_keys.begin(), n);
}

std::size_t UnblockPINSOKeyPanel::responseLength() const {
    return responseLengthOf(key());
}

// Forgets the key, the text on screen and the typed response together, since a response fits only
// the challenge it was made for.
void UnblockPINSOKeyPanel::dropChallenge() {
    m_challengeKey = -1;
    forms::relabel(m_challenge, kNoChallenge);
    m_responseField->SetValue(wxEmptyString);
}

// showPage calls this when another tool is chosen, so a user who comes back must ask for a new
// challenge.
void UnblockPINSOKeyPanel::pageLeft() {
    dropChallenge();
}

// Puts the page back to its first state: first key, empty fields, no challenge. The work stands
// between disableRefreshUI and enableRefreshUI, so a return added in the middle would leave out
// the second call.
void UnblockPINSOKeyPanel::updateView() {
    disableRefreshUI();
    if (!m_keys.empty()) m_credentialBox->SetSelection(0);
    m_newField->SetValue(wxEmptyString);
    m_newField->SetHint(_("New Password"));
    m_confirmField->SetValue(wxEmptyString);
    m_confirmField->SetHint(_("New Password confirmation"));
    m_responseField->SetHint(_("Response"));
    // A refresh asks the token nothing: the challenge comes when the user asks for it.
    dropChallenge();
    m_actionButton->Enable(m_mainFrame->getSettings()->AllowPINPad.value());
    m_actionButton->SetDefault();
    showInfo();
    enableRefreshUI();
}

void UnblockPINSOKeyPanel::OnChallenge(wxCommandEvent& event) {
    // The old challenge goes first, so a call that fails leaves none behind instead of one the
    // token may no longer accept.
    dropChallenge();
    const Credential* k = key();
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (slot && k) {
        std::vector<unsigned char> buffer(16, 0);
        // Starts as an error, so a task that ends without setting it is not taken for a success.
        unsigned long rv = CKR_GENERAL_ERROR;
        {
            // The task is given the addresses of buffer and rv; both are declared outside this
            // block and outlive it.
            GenerateAuthenticationChallengeTask task(slot, static_cast<unsigned char>(k->id), &buffer, &rv);
            runTask(task);
        }
        if (rv == CKR_OK) {
            forms::relabel(m_challenge, challengeText(buffer));
            // Stored only after success. From here on the challenge counts for this key alone.
            m_challengeKey = static_cast<int>(k->id);
        }
    }
    validateCtrl();
    event.Skip();
}

void UnblockPINSOKeyPanel::OnSelectPIN(wxCommandEvent& event) {
    // Another key: the challenge on screen was not its own.
    m_newField->SetValue(wxEmptyString);
    m_confirmField->SetValue(wxEmptyString);
    dropChallenge();
    validateCtrl();
    event.Skip();
}

bool UnblockPINSOKeyPanel::validate() {
    const Credential* k = key();
    // The challenge must come from the key selected now, not just from some key.
    if (!k || m_challengeKey != static_cast<int>(k->id)) return false;
    const std::size_t wanted = responseLength();
    const std::size_t typed = m_responseField->GetValue().length();
    // With 32 wanted, 30 characters fail. With no fixed length, 6 pass, while 0 and 7 fail,
    // because an odd count cannot be whole bytes.
    if (wanted ? typed != wanted : (typed == 0 || typed % 2 != 0)) return false;
    const wxString fresh = m_newField->GetValue(), confirmation = m_confirmField->GetValue();
    if (fresh.length() != confirmation.length()) return false;
    if (!m_mainFrame->getSettings()->CheckPINSize.value()) return true;
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) return false;
    const unsigned long minimum = slot->getMinPinLen(), maximum = slot->getMaxPinLen();
    // Both limits are included: with a minimum of 4 and a maximum of 8, passwords of 4 and of 8
    // characters pass and one of 9 does not.
    return fresh == confirmation && fresh.length() >= minimum && fresh.length() <= maximum;
}

// The policy is fetched again at each call, because the card in the slot may have changed. Without
// a slot or a policy the answer is true, and the other conditions are left to validate.
bool UnblockPINSOKeyPanel::validatePINPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    m_policy = slot ? slot->getPinPolicy() : nullptr;
    return !m_policy ||
           policyFields(this, m_mainFrame, *m_policy, m_newField, m_newIcon, m_confirmField, m_confirmIcon, false);
}

// Fills the rows in one of two layouts. A non-zero DisplayEntryInfoMode gives the response, two
// length rows and equality; zero gives the match, the response and the policy, with the fourth row
// hidden. When the token has no user password or the setting is off, the rows stay as they are.
void UnblockPINSOKeyPanel::showInfo() {
    const Settings& s = *m_mainFrame->getSettings();
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* p = slot ? slot->findCrendentialByType(Credential::USER_PIN) : nullptr;
    if (!p || !s.DisplayCheckEntryInfo.value()) return;
    const wxString response = m_responseField->GetValue(), fresh = m_newField->GetValue(),
                   confirmation = m_confirmField->GetValue();
    const bool typed = !fresh.empty() || !confirmation.empty();
    if (s.DisplayEntryInfoMode.value() != 0) {
        const std::size_t wanted = responseLength();
        // The response's row states its rule before anything is typed, as the length rows do.
        if (response.empty()) {
            setRow(m_checkIcon1, m_checkText1, "empty.png", _("The response code is empty"));
        } else {
            // The empty response was handled above, so without a fixed length only an odd count is
            // refused: 6 characters are valid, 7 are not.
            const bool ok = wanted ? response.length() == wanted : response.length() % 2 == 0;
            setRow(m_checkIcon1, m_checkText1, ok ? "ok.png" : "nok.png",
                   ok ? _("The response code is valid") : _("The size of the response code is incorrect"));
        }
        const EntryLimits limits = entryLimits(*p);
        lengthRow(m_checkIcon2, m_checkText2, true, limits, typed, fresh);
        lengthRow(m_checkIcon3, m_checkText3, false, limits, typed, fresh);
        equalityRow(m_checkIcon4, m_checkText4, fresh, confirmation);
        return;
    }
    m_checkIcon4->Hide();
    m_checkText4->Hide();
    matchRow(m_checkIcon1, m_checkText1, fresh, confirmation);
    const std::size_t wanted = responseLength();
    const bool valid = wanted ? response.length() == wanted : !response.empty();
    m_checkIcon2->SetBitmap(pageImage(valid ? "ok.png" : "nok.png"));
    forms::relabel(m_checkText2, valid ? _("The response code is valid")
                                 : response.empty() ? _("The response code is empty")
                                                    : _("The size of the response code is incorrect"));
    // Before anything is typed the policy row is blank, so that an untouched field is not shown as
    // a broken rule.
    if (!typed) {
        m_checkIcon3->SetBitmap(wxNullBitmap);
        forms::relabel(m_checkText3, wxEmptyString);
    } else {
        // validatePINPolicy locks the slots' mutex again while this method holds it, so that mutex
        // has to let one thread lock it more than once. OnUnblock relies on the same thing when it
        // calls validate.
        policyRow(m_checkIcon3, m_checkText3, tokenText(p->label), validatePINPolicy());
    }
}

void UnblockPINSOKeyPanel::validateCtrl() {
    showInfo();
    // The policy check stands first on purpose of effect: policyFields receives the field icons,
    // and with the order swapped the short circuit would skip it as long as the response is
    // incomplete.
    m_actionButton->Enable(validatePINPolicy() && validate());
}

// Goes from the cheap checks to the card: slot, key and user password, then the challenge, then
// the typed values. The lock is held to the end, so the slot stays the one that was checked.
void UnblockPINSOKeyPanel::OnUnblock(wxCommandEvent& event) {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* k = key();
    const Credential* found = slot ? slot->findCrendentialByType(Credential::USER_PIN) : nullptr;
    if (!slot || !k || !found) {
        if (slot && k && !found) m_mainFrame->showErrorMessage(_("The token has no user password to unblock"));
        event.Skip();
        return;
    }
    // Asked again here because the button can be enabled without a challenge, as updateView does
    // when AllowPINPad is set.
    if (m_challengeKey != static_cast<int>(k->id)) {
        m_mainFrame->showErrorMessage(_("Ask the token for a challenge first"));
        event.Skip();
        return;
    }
    // A copy, because getCardInfo reads the card again below and the label is still needed for the
    // message after it.
    const Credential p = *found;
    const std::vector<unsigned char> response = responseBytes(m_responseField->GetValue());
    Secret typed;
    if (response.empty() || !fieldSecret(m_newField, typed)) {
        m_mainFrame->showErrorMessage(_("The response must be hexadecimal text"));
        event.Skip();
        return;
    }
    // The new value goes as the user password's format says, as on the other unblock page.
    const Secret value = formatCredential(p.format, typed);
    const CK_RV rv = runCardCalls("Unblocking PIN...", [&]() -> CK_RV {
        // The result of the unblock is kept and returned, while that of getCardInfo is dropped, so
        // a failed reading cannot hide how the unblock ended. The card is read again after a
        // failure as well.
        const CK_RV result = slot->unlockChallengePin(k->id, response, p.id, value);
        slot->getCardInfo();
        return result;
    });
    // The challenge is answered, right or wrong: the next attempt asks for a new one.
    dropChallenge();
    if (rv == CKR_OK) {
        m_message = tokenText(p.label) + _(" unblocked successfully");
        m_mainFrame->showInfoMessage(m_message);
        // After a success the new password is cleared from the fields; after a failure it stays,
        // and the user needs only a new challenge and response.
        m_newField->SetValue(wxEmptyString);
        m_confirmField->SetValue(wxEmptyString);
    } else {
        m_message = _(" unblocked failed");
        m_mainFrame->showErrorMessage(
            tokenText(p.label) + m_message + returnValueSuffix(m_mainFrame, rv));
    }
    // dropChallenge has set the key to -1, so validate answers false and the button rests until
    // the next challenge.
    m_actionButton->Enable(validate());
    event.Skip();
}

// ---- erase with the administrator password ----

WipeTokenPanel::WipeTokenPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                               const wxPoint& pos, const wxSize& size, long style)
    : WipeTokenPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
}

void WipeTokenPanel::updateView() {
    disableRefreshUI();
    // Held for the whole refresh, since user and admin point to credentials obtained from the slot
    // and are read further down.
    cMutex lock(m_slotsManager->mutex());
    const Settings& s = *m_mainFrame->getSettings();
    m_policyButton->Show(s.AllowSetPINPolicy.value());
    m_reinitializeButton->Show(s.AllowReInitialize.value());
    m_message->SetLabel(wxEmptyString);
    for (wxTextCtrl* f : {m_adminPassword, m_tokenLabel, m_newPassword, m_confirmPassword}) f->SetValue(wxEmptyString);
    m_tokenLabel->SetHint(_("Token Label"));
    Slot* slot = m_slotsManager->getCurrentSlot();
    const Credential* user = slot ? slot->findCrendentialByType(Credential::USER_PIN) : nullptr;
    const Credential* admin = slot ? slot->findCrendentialByType(Credential::PUK) : nullptr;
    // Three cases for the hints: with both credentials known they carry the token's own labels,
    // with a slot that lacks one of them they are general words, and without a slot they are
    // blank.
    if (user && admin) {
        m_adminPassword->SetHint(tokenText(convertPUKName(admin->label, s.AdminPinLabelMode.value())));
        m_newPassword->SetHint(fillText("New %s", tokenText(user->label)));
        m_confirmPassword->SetHint(fillText("Confirm new %s", tokenText(user->label)));
        // The digit filter follows each credential's own format, so the administrator password may
        // take letters while the user password does not, or the reverse.
        if (user->format == Credential::ASCII_NUMERIC)
            for (wxTextCtrl* f : {m_newPassword, m_confirmPassword}) digitsOnly(f);
        if (admin->format == Credential::ASCII_NUMERIC) digitsOnly(m_adminPassword);
    } else if (slot) {
        m_adminPassword->SetHint(_("PUK"));
        m_newPassword->SetHint(_("New Password"));
        m_confirmPassword->SetHint(_("New Password confirmation"));
    } else {
        for (wxTextCtrl* f : {m_adminPassword, m_tokenLabel, m_newPassword, m_confirmPassword})
            f->SetHint(wxEmptyString);
    }
    m_eraseButton->SetDefault();
    // The emptied fields never leave "Erase" enabled from an earlier state.
    m_eraseButton->Enable(validate());
    showInfo();
    enableRefreshUI();
}

// Decides whether "Erase" may be pressed. The tests run from the general to the particular: slot,
// token label, equal passwords, then the lengths the settings ask for.
bool WipeTokenPanel::validate() {
    const Settings& s = *m_mainFrame->getSettings();
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) {
        m_eraseButton->Disable();
        return false;
    }
    const wxString admin = m_adminPassword->GetValue(), fresh = m_newPassword->GetValue(),
                   confirmation = m_confirmPassword->GetValue();
    if (m_tokenLabel->IsEmpty()) return false;
    // With AllowPINPad the new password may be left empty as long as the administrator password is
    // typed. This has to come before the length checks, where an empty password could be refused.
    if (s.AllowPINPad.value() && fresh.empty() && confirmation.empty() && !admin.empty()) return true;
    if (fresh != confirmation) return false;
    if (!s.CheckPINSize.value()) return true;
    // A token that describes no user password has no limits to compare with, so this check is
    // passed over.
    if (const Credential* user = slot->findCrendentialByType(Credential::USER_PIN))
        if (!within(fresh, entryLimits(*user)) || !within(confirmation, entryLimits(*user))) return false;
    // Without the PUK length check it is enough that the administrator password is not empty; with
    // it, a token that lists no PUK passes.
    if (!s.CheckPUKSize.value()) return !admin.empty();
    const Credential* puk = slot->findCrendentialByType(Credential::PUK);
    return !puk || within(admin, entryLimits(*puk));
}

// As on the unblock page, m_policy is renewed at each call and a missing policy counts as met.
// showInfo uses the answer for its row and validateCtrl for the button.
bool WipeTokenPanel::validatePINPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    m_policy = slot ? slot->getPinPolicy() : nullptr;
    return !m_policy || policyFields(this, m_mainFrame, *m_policy, m_newPassword, m_newPasswordIcon, m_confirmPassword,
                                     m_confirmPasswordIcon, false);
}

// Row 1 is about the token label in both layouts. A non-zero DisplayEntryInfoMode fills the others
// with two length rows and equality; zero gives the match in row 2, the administrator password in
// row 3 and the policy in row 4.
void WipeTokenPanel::showInfo() {
    const Settings& s = *m_mainFrame->getSettings();
    if (!s.DisplayCheckEntryInfo.value()) return;
    const bool labelled = !m_tokenLabel->IsEmpty();
    setRow(m_infoIcon1, m_infoText1, labelled ? "ok.png" : "nok.png",
           labelled ? _("The token label contains some characters") : _("The token label is empty"));
    const wxString admin = m_adminPassword->GetValue(), fresh = m_newPassword->GetValue(),
                   confirmation = m_confirmPassword->GetValue();
    // With AllowPINPad and all three passwords empty there is nothing to judge, so only the label
    // row remains.
    if (s.AllowPINPad.value() && admin.empty() && fresh.empty() && confirmation.empty()) {
        for (wxWindow* w : std::initializer_list<wxWindow*>{m_infoIcon2, m_infoText2, m_infoIcon3, m_infoText3,
                                                            m_infoIcon4, m_infoText4})
            w->Hide();
        return;
    }
    const bool typed = !fresh.empty() || !confirmation.empty();
    if (s.DisplayEntryInfoMode.value() != 0) {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) return;
        if (const Credential* user = slot->getPin()) {
            lengthRow(m_infoIcon2, m_infoText2, true, entryLimits(*user), typed, fresh);
            lengthRow(m_infoIcon3, m_infoText3, false, entryLimits(*user), typed, fresh);
        }
        equalityRow(m_infoIcon4, m_infoText4, fresh, confirmation);
        return;
    }
    // This row asks for four characters: 3 give "nok.png", 4 give "ok.png". It informs only; the
    // button follows the rules of validate.
    const bool adminOk = admin.length() >= 4;
    m_infoIcon3->SetBitmap(pageImage(adminOk ? "ok.png" : "nok.png"));
    forms::relabel(m_infoText3, adminOk ? _("The administrator password is not empty")
                                        : _("The administrator password is invalid"));
    matchRow(m_infoIcon2, m_infoText2, fresh, confirmation);
    if (typed) {
        m_infoIcon4->Show();
        m_infoText4->Show();
        policyRow(m_infoIcon4, m_infoText4, _("Password"), validatePINPolicy());
    } else {
        m_infoIcon4->Hide();
        m_infoText4->Hide();
    }
}

void WipeTokenPanel::validateCtrl() {
    showInfo();
    // The policy check runs first, so policyFields still gets the fields and icons when validate
    // would refuse for another reason, such as an empty label.
    m_eraseButton->Enable(validatePINPolicy() && validate());
}

// Erases in two steps, first the initialisation with the administrator password, then the setting
// of the new user password. Errors are gathered in one text and shown after the card has been read
// again. The lock is held throughout, the question to the user included, so the slot confirmed is
// the slot erased.
void WipeTokenPanel::OnWipe(wxCommandEvent& event) {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) {
        m_mainFrame->showErrorMessage(_("No token is present: nothing was erased"));
        event.Skip();
        return;
    }
    if (!askWipe()) {
        event.Skip();
        return;
    }
    // Lets waiting events run, such as the repainting where the question stood, before the token
    // keeps the program busy.
    wxTheApp->Yield(true);
    wxString error;
    {
        // The inner block ends the busy cursor before a message box comes up.
        wxBusyCursor busy;
        const Credential* adminCredential = slot->getPuk();
        const Credential* userCredential = slot->findCrendentialByType(Credential::USER_PIN);
        Secret admin, user;
        if (!adminCredential || !userCredential) {
            error = initError(m_mainFrame, CKR_GENERAL_ERROR);
        } else if (!fieldSecret(m_adminPassword, admin) || !fieldSecret(m_newPassword, user)) {
            error = _("The password contains characters that cannot be sent to the token");
        } else {
            // Each value is brought into the form its own credential asks for; the two formats may
            // differ. The same administrator value serves both card calls below.
            const Secret adminValue = formatCredential(adminCredential->format, admin);
            const Secret userValue = formatCredential(userCredential->format, user);
            unsigned long rv = CKR_OK;
            {
                InitTokenTask task(slot, adminValue, fieldBytes(m_tokenLabel), &rv);
                runTask(task);
            }
            if (rv != CKR_OK) {
                error = initError(m_mainFrame, rv);
            } else {
                // Reached only when the initialisation succeeded. In PKCS#11 initialising a token
                // leaves the normal user without access until a new PIN is set, so this step
                // cannot come earlier.
                const CK_RV set = runCardCalls("Initializing token...", [&]() -> CK_RV {
                    return slot->unlockPin(adminValue, userValue, true);
                });
                // At this point the token has already been initialised, so this error means that
                // the objects are gone but the new user password was not set.
                if (set != CKR_OK)
                    error = _("Error") + _(" ") + _("reinitialization PIN") + returnValueSuffix(m_mainFrame, set);
            }
        }
    }
    // Read again after success and failure alike, so that the slot does not keep describing the
    // card as it was before the attempt.
    runCardCalls("Reading token...", [&]() -> CK_RV { return slot->getCardInfo(); });
    if (!error.empty()) {
        m_resultText = error;
        m_mainFrame->showErrorMessage(error);
    } else {
        m_resultText = _("All the objects in the token have been deleted");
        m_mainFrame->showInfoMessage(m_resultText);
        for (wxTextCtrl* f : {m_adminPassword, m_tokenLabel, m_newPassword, m_confirmPassword})
            f->SetValue(wxEmptyString);
        // The label has just been emptied, so validate answers false and "Erase" rests. After an
        // error the fields keep their values for another attempt.
        m_eraseButton->Enable(validate());
    }
    event.Skip();
}

// false opens the reinitialisation page; OnSetPolicy passes true and gets the policy page.
void WipeTokenPanel::OnReinitialize(wxCommandEvent& event) {
    startWizardFromErasePage(m_mainFrame, m_slotsManager, false);
    event.Skip();
}

void WipeTokenPanel::OnSetPolicy(wxCommandEvent& event) {
    startWizardFromErasePage(m_mainFrame, m_slotsManager, true);
    event.Skip();
}

// ---- erase with the response to a challenge ----

WipeTokenSoKeyPanel::WipeTokenSoKeyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                                         const wxPoint& pos, const wxSize& size, long style)
    : WipeTokenWithSOKeyPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
}

std::size_t WipeTokenSoKeyPanel::responseLength() const {
    // The length was fixed when the challenge came, because this page has no key selector from
    // which to work it out again.
    return m_responseLength;
}

void WipeTokenSoKeyPanel::dropChallenge() {
    // m_responseLength keeps its old value, which has no effect: validate looks at the key first
    // and refuses while it is -1.
    m_challengeKey = -1;
    forms::relabel(m_challenge, kNoChallenge);
    m_response->SetValue(wxEmptyString);
}

void WipeTokenSoKeyPanel::pageLeft() {
    dropChallenge();
}

void WipeTokenSoKeyPanel::updateView() {
    disableRefreshUI();
    const Settings& s = *m_mainFrame->getSettings();
    m_policyButton->Show(s.AllowSetPINPolicy.value());
    m_reinitializeButton->Show(s.AllowReInitialize.value());
    m_message->SetLabel(wxEmptyString);
    m_response->SetHint(_("Response"));
    m_tokenLabel->SetValue(wxEmptyString);
    m_tokenLabel->SetHint(_("Token Label"));
    // A refresh asks the token nothing: the challenge comes when the user asks for it.
    dropChallenge();
    m_eraseButton->SetDefault();
    // With AllowPINPad the button is on from the start, because OnWipe then accepts an empty
    // response. Otherwise it waits until validateCtrl finds a challenge, a label and a full
    // response.
    m_eraseButton->Enable(s.AllowPINPad.value());
    showInfo();
    enableRefreshUI();
}

void WipeTokenSoKeyPanel::OnChallenge(wxCommandEvent& event) {
    dropChallenge();
    {
        cMutex lock(m_slotsManager->mutex());
        if (Slot* slot = m_slotsManager->getCurrentSlot()) {
            const unsigned char id = eraseKeyId(slot);
            // k will point into this list, so the list has to live until the response length is
            // worked out. k stays null when the token lists no key and eraseKeyId fell back to 3.
            const std::list<Credential> keys = slot->getAdminKey();
            const Credential* k = nullptr;
            for (const Credential& c : keys)
                if (c.id == id) k = &c;
            std::vector<unsigned char> challenge(16, 0);
            unsigned long rv = CKR_GENERAL_ERROR;
            {
                GenerateAuthenticationChallengeTask task(slot, id, &challenge, &rv);
                runTask(task);
            }
            // Key and length are stored together, and only after success. For a key without a
            // description, a challenge of 16 bytes asks for a response of 32 characters.
            if (rv == CKR_OK) {
                forms::relabel(m_challenge, challengeText(challenge));
                m_challengeKey = id;
                // A key the token does not describe answers as many bytes as its challenge has.
                m_responseLength = k ? responseLengthOf(k) : 2 * challenge.size();
            }
        }
    }
    validateCtrl();
    event.Skip();
}

// The label and the challenge are needed in each case. With a length of 16 only 16 characters
// pass; with 0, 8 pass and 9 do not.
bool WipeTokenSoKeyPanel::validate() {
    if (m_challengeKey < 0 || m_tokenLabel->IsEmpty()) return false;
    const std::size_t typed = m_response->GetValue().length();
    return m_responseLength ? typed == m_responseLength : typed > 0 && typed % 2 == 0;
}

// The page has no field for a new password, so there is nothing to hold against the policy and the
// answer is true in each case. What counts is the effect: m_policy is renewed, and the status bar
// is cleared when there is a policy.
bool WipeTokenSoKeyPanel::validatePINPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    m_policy = slot ? slot->getPinPolicy() : nullptr;
    if (m_policy) m_mainFrame->writeStatusBar(wxString());
    return true;
}

void WipeTokenSoKeyPanel::showInfo() {
    if (!m_mainFrame->getSettings()->DisplayCheckEntryInfo.value()) return;
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot || !slot->findCrendentialByType(Credential::USER_PIN)) return;
    const bool labelled = !m_tokenLabel->IsEmpty();
    setRow(m_infoIcon1, m_infoText1, labelled ? "ok.png" : "nok.png",
           labelled ? _("The token label contains some characters") : _("The token label is empty"));
}

void WipeTokenSoKeyPanel::validateCtrl() {
    showInfo();
    // Called for its effect on m_policy and the status bar; its result does not bear on the
    // button.
    validatePINPolicy();
    m_eraseButton->Enable(validate());
}

// Initialises the token in one of two ways: with an empty secret when the PIN pad is allowed and
// no response is typed, or with the response to the current challenge. Both ways share the
// handling of the result, and the lock is held from the first check to the last reading.
void WipeTokenSoKeyPanel::OnWipe(wxCommandEvent& event) {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) {
        m_mainFrame->showErrorMessage(_("No token is present: nothing was erased"));
        event.Skip();
        return;
    }
    // A typed response is always used, even where the PIN pad is allowed; only an empty field
    // chooses the PIN pad.
    const bool pinPad = m_response->IsEmpty() && m_mainFrame->getSettings()->AllowPINPad.value();
    if (!pinPad && m_challengeKey < 0) {
        m_mainFrame->showErrorMessage(_("Ask the token for a challenge first"));
        event.Skip();
        return;
    }
    // The question comes after the checks, so the user is not asked to confirm an erase that lacks
    // a token or a challenge.
    if (!askWipe()) {
        event.Skip();
        return;
    }
    // The response is hexadecimal text, sent as the bytes it gives, as on the unblock page: it
    // verifies the key the challenge came from, and the token is initialised under that key.
    const std::vector<unsigned char> response = responseBytes(m_response->GetValue());
    unsigned long rv = CKR_OK;
    // A response that gives no bytes is turned into an error here without starting a task, then
    // takes the same way as a refusal by the token: the challenge is dropped and the message
    // shown.
    if (!pinPad && response.empty()) {
        rv = CKR_PIN_INVALID;
    } else {
        wxBusyCursor busy;
        if (pinPad) {
            InitTokenTask task(slot, Secret(), fieldBytes(m_tokenLabel), &rv);
            runTask(task);
        } else {
            // Here the key id goes along with the response. The cast keeps the value, since
            // m_challengeKey came from an unsigned char and -1 was ruled out above.
            InitTokenTask task(slot, static_cast<unsigned char>(m_challengeKey), response, fieldBytes(m_tokenLabel),
                               &rv);
            runTask(task);
        }
    }
    // The challenge is answered, right or wrong: the next attempt asks for a new one.
    dropChallenge();
    if (rv != CKR_OK) {
        m_resultText = initError(m_mainFrame, rv);
        m_mainFrame->showErrorMessage(m_resultText);
    } else {
        m_resultText = _("All the objects in the token have been deleted");
        m_mainFrame->showInfoMessage(m_resultText);
        m_tokenLabel->SetValue(wxEmptyString);
    }
    // The challenge has just been dropped, so validate answers false and "Erase" rests until a new
    // one is asked for.
    m_eraseButton->Enable(validate());
    // The result is not looked at, because the outcome of the erase has already been reported. The
    // reading renews what the slot knows of the card, after a failure too.
    runCardCalls("Reading token...", [&]() -> CK_RV { return slot->getCardInfo(); });
    event.Skip();
}

void WipeTokenSoKeyPanel::OnReinitialize(wxCommandEvent& event) {
    startWizardFromErasePage(m_mainFrame, m_slotsManager, false);
    event.Skip();
}

void WipeTokenSoKeyPanel::OnSetPolicy(wxCommandEvent& event) {
    startWizardFromErasePage(m_mainFrame, m_slotsManager, true);
    event.Skip();
}

}  // namespace corvex::manager
