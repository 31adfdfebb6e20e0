/*
 * Judges the typed fields and, on Finish, runs a chain of card steps whose order matters.
 * validate() checks presence, equality and length, validatePINPolicy() checks against the policy
 * record read in the constructor, and validateCtrl() joins both into the state of the Finish
 * button. OnFinish() opens the import file, re-creates PIN and PUK, initialises the token, sets
 * the user PIN, and logs in and imports if a file was chosen, each stage depending on the one
 * before. Steps run through runCardCalls() hand their results back in locals captured by
 * reference. rebuildPages() then retires the page while its own handler is still running.
 */
#include "manager/app/ReInitPanel.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include <openssl/crypto.h>

#include "chipcore/core/FileSystem.h"
#include "manager/CardSteps.h"
#include "manager/ContentImport.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/PageSupport.h"
#include "manager/app/PinPolicyPanels.h"
#include "manager/forms/ImportDialogs.h"

namespace corvex::manager {

namespace {

void setIcon(wxStaticBitmap* icon, bool good) {
    icon->SetBitmap(pageImage(good ? "ok.png" : "nok.png"));
}

void row(wxStaticBitmap* icon, wxStaticText* text, bool good, const wxString& message) {
    setIcon(icon, good);
    text->SetLabel(message);
}

}  // namespace

ReInitPanel::ReInitPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                         const wxPoint& pos, const wxSize& size, long style)
    : ReInitPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    std::vector<unsigned char> record;
    // A record too short for the policy is no policy.
    if (readPinPolicy(record) && record.size() >= 11) {
        m_policy.initialize(record);
        // Bytes 2 and 3 are the try limits that reinitializeCard() passes on for the new
        // credentials: a record with 5 and 10 there gives the PIN 5 tries and the PUK 10. Without
        // a usable record both stay at 3 and m_policy is left as constructed.
        m_pinTries = record[2];
        m_pukTries = record[3];
    }
}

// Reads with an empty CardAdminKey. True only when the callback ran and returned CKR_OK; having no
// current slot after a successful read does not count as a failure.
bool ReInitPanel::readPinPolicy(std::vector<unsigned char>& record) {
    CardSteps steps(*m_slotsManager, CardAdminKey{});
    return runCardCalls("Reading PIN policy...", [&]() -> CK_RV {
               cMutex lock(m_slotsManager->mutex());
               if (!steps.readPinPolicy(record)) return CKR_FUNCTION_FAILED;
               if (Slot* slot = m_slotsManager->getCurrentSlot()) slot->getCardInfo();
               return CKR_OK;
           }) == CKR_OK;
}

void ReInitPanel::updateView() {
    disableRefreshUI();
    const Settings& s = *m_mainFrame->getSettings();
    // The hints are message keys, translated in the loop below. The administrator field is
    // labelled PUK because reinitializeCard() writes its value to the card as the PUK.
    const std::pair<wxTextCtrl*, const char*> hints[] = {{m_tokenLabel, "Token Label"},
                                                         {m_adminPassword, "PUK"},
                                                         {m_adminConfirm, "Admin Password confirmation"},
                                                         {m_userPassword, "New Password"},
                                                         {m_userConfirm, "New Password confirmation"}};
    for (const auto& [field, hint] : hints) {
        field->SetValue(wxEmptyString);
        field->SetHint(wxGetTranslation(hint));
    }
    // The controls are only hidden here and not shown again, so setWizardMode() has to be called
    // before updateView() for the Back button to stay.
    if (!s.AllowInitialize.value() || !m_wizardMode) m_backButton->Hide();
    if (!s.AllowImportCertificateDuringInitialization.value()) {
        m_certificateLabel->Hide();
        m_certificateFile->Hide();
    }
    // The fields were just cleared, so validate() stops at the empty label and the button starts
    // out disabled.
    m_finishButton->Enable(validate());
    showInfo();
    enableRefreshUI();
}

// Without CheckPINSize, non-empty fields and matching confirmations are enough. With it, each
// password must also lie within the token's limits, both ends included: for limits 4 and 8, "123"
// fails and "1234" passes. With no current slot there are no limits to compare with and the answer
// is true; OnFinish() looks for the slot again itself.
bool ReInitPanel::validate() {
    const wxString label = m_tokenLabel->GetValue(), admin = m_adminPassword->GetValue(),
                   adminConfirm = m_adminConfirm->GetValue(), user = m_userPassword->GetValue(),
                   userConfirm = m_userConfirm->GetValue();
    if (label.empty() || admin.empty() || user.empty()) return false;
    if (user != userConfirm || admin != adminConfirm) return false;
    if (!m_mainFrame->getSettings()->CheckPINSize.value()) return true;
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) return true;
    const unsigned long minimum = slot->getMinPinLen(), maximum = slot->getMaxPinLen();
    for (const wxString* v : {&user, &userConfirm, &admin, &adminConfirm})
        if (v->length() < minimum || v->length() > maximum) return false;
    return true;
}

// The three rows judge only emptiness and equality, so a row can show a good icon while the length
// or policy check still keeps Finish disabled. A password typed before its confirmation shows as a
// mismatch until both agree.
void ReInitPanel::showInfo() {
    const wxString user = m_userPassword->GetValue(), admin = m_adminPassword->GetValue();
    if (m_tokenLabel->GetValue().empty())
        row(m_infoIcon1, m_infoText1, false, _("The token label is empty"));
    else
        row(m_infoIcon1, m_infoText1, true, _("The token label contains some characters"));
    if (user.empty())
        row(m_infoIcon2, m_infoText2, false, _("The user password is empty"));
    else if (user == m_userConfirm->GetValue())
        row(m_infoIcon2, m_infoText2, true, _("The new user password matches with the confirmed password"));
    else
        row(m_infoIcon2, m_infoText2, false, _("Confirmed user password should be equal to user password"));
    if (admin.empty())
        row(m_infoIcon3, m_infoText3, false, _("The administrator password is empty"));
    else if (admin == m_adminConfirm->GetValue())
        row(m_infoIcon3, m_infoText3, true, _("The new administrator password matches with the confirmed password"));
    else
        row(m_infoIcon3, m_infoText3, false,
            _("Confirmed administrator password should be equal to administrator password"));
}

// The policy is applied to the converted bytes, not to the characters. When the conversion fails,
// rules keeps the value the caller gave it, so callers set it to 0 first.
bool ReInitPanel::checkPINPolicy(const wxString& pin, int& rules) {
    Secret bytes;
    if (!credentialBytes(pin.ToStdWstring(), bytes)) return false;
    return m_policy.validatePin(bytes.ptr(), bytes.size(), rules);
}

// Marks each filled field with an icon and a tooltip. Empty fields lose both and do not count as
// failures, so four empty fields give true; refusing them is left to validate().
bool ReInitPanel::validatePINPolicy() {
    const std::pair<wxTextCtrl*, wxStaticBitmap*> fields[] = {{m_userPassword, m_userPasswordIcon},
                                                              {m_adminPassword, m_adminPasswordIcon},
                                                              {m_userConfirm, m_userConfirmIcon},
                                                              {m_adminConfirm, m_adminConfirmIcon}};
    // Runs parallel to fields: the same index must mean the same control, or the status bar names
    // the wrong one.
    const char* names[] = {"New Password", "PUK", "New Password confirmation", "Admin Password confirmation"};
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
        auto [field, icon] = fields[i];
        if (field->GetValue().empty()) {
            icon->SetBitmap(wxNullBitmap);
            field->SetToolTip(wxEmptyString);
            continue;
        }
        int rules = 0;
        if (checkPINPolicy(field->GetValue(), rules)) {
            setIcon(icon, true);
            field->SetToolTip(_("The password is compliant with the PIN Policy"));
        } else {
            setIcon(icon, false);
            field->SetToolTip(wxString(getPINpolicyErrorString(rules, m_policy).c_str(), wxConvLibc));
            // Each failing field overwrites the status bar, so with several failures the last one
            // in the order of fields stays visible, while the icons show them all.
            m_mainFrame->writeStatusBar(wxGetTranslation(names[i]) + _(" ") + _("is not compliant with the PIN policy"));
            ok = false;
        }
    }
    if (ok) m_mainFrame->writeStatusBar(wxString());
    return ok;
}

void ReInitPanel::validateCtrl() {
    showInfo();
    // validatePINPolicy() must stand first: with validate() in front, the short circuit would skip
    // it while a field is empty, and the icons and tooltips would go stale.
    m_finishButton->Enable(validatePINPolicy() && validate());
}

void ReInitPanel::OnBack(wxCommandEvent& event) {
    CorvexManagerFrame* frame = m_mainFrame;
    wxNotebook* notebook = frame->m_notebook;
    // A reference into the frame's page table, so the assignment to step below also registers the
    // new page there.
    IPanel*& step = frame->page(PageKind::INFORMATION);
    if (step && step != this) {
        // The current page is moved off the old step before that is destroyed, so the frame is not
        // left pointing at a dying window.
        if (frame->currentPage() == step) frame->setCurrentPage(this);
        step->Destroy();
    }
    auto* policy = new PINPolicyPanel(m_slotsManager, frame, notebook, kInformationPageId, wxDefaultPosition,
                                      wxSize(0, 0), wxTAB_TRAVERSAL);
    step = policy;
    notebook->AddPage(policy, _("Smartcard Initialization"), false);
    // RemovePage() takes the tab out without deleting its window, unlike DeletePage(). The new
    // page was added first, so the notebook does not run empty in between.
    notebook->RemovePage(0);
    frame->setCurrentPage(policy);
    policy->updateView();
    event.Skip();
}

// Works on the field values at the time of the call, and both must convert before the card is
// touched. The caller must not hold the slot lock, since the worker takes it.
bool ReInitPanel::reinitializeCard() {
    Secret pin, puk;
    if (!fieldSecret(m_userPassword, pin) || !fieldSecret(m_adminPassword, puk)) {
        m_cardError = _("A password cannot be converted for the card").ToStdString();
        return false;
    }
    CardSteps steps(*m_slotsManager, CardAdminKey::loadConfigured());
    const int blockSize = m_mainFrame->getSettings()->PINBlockSize.value();
    // On the worker, which takes the slot lock for the step.
    const bool ok = runCardCalls("Initializing token...", [&]() -> CK_RV {
                        return steps.recreatePins(pin, puk, m_pinTries, m_pukTries, blockSize) ? CKR_OK
                                                                                              : CKR_FUNCTION_FAILED;
                    }) == CKR_OK;
    // A failure always leaves a text: if the step failed without one of its own, for instance
    // because the callback was never run, the fixed sentence stands in.
    m_cardError = ok || !steps.error().empty() ? steps.error() : std::string("the card step did not run");
    return ok;
}

bool ReInitPanel::openFile(const char* path, OpenedContainer& opened, wxString& why) {
    std::vector<std::uint8_t> bytes;
    if (path == nullptr || !chipcore::core::FileSystem::readFile(path, &bytes) || bytes.empty()) {
        why = "\n" + _("The file could not be read");
        return false;
    }
    const wxString name = wxFileName(wxString(path, wxConvLibc)).GetFullName();
    const PasswordPrompt prompt = [&](Secret& password) {
        // The buffers from mb_str() live until the end of this full expression, which is why they
        // are passed inline and not kept as pointers. A file key.p12 gives the untranslated
        // heading "Certificate Import [key.p12]".
        const std::string heading = stringformat(wxGetTranslation("Certificate Import [%s]").mb_str(wxConvLibc).data(),
                                                 name.mb_str(wxConvLibc).data());
        std::string typed;
        int answer;
        {
            // The dialog was given a pointer to typed, so the inner block ends its life before
            // typed is copied and wiped.
            PasswordDlg dialog(nullptr, heading, &typed, this, wxID_ANY, _("Certificate Import"), wxDefaultPosition,
                               wxSize(406, 242), wxDEFAULT_DIALOG_STYLE);
            answer = dialog.ShowModal();
        }
        password = secretOf(typed);
        // OPENSSL_cleanse() is not optimised away as a plain memset() of a dying buffer may be.
        // The wipe runs after a cancel too, since it comes before the answer is looked at.
        OPENSSL_cleanse(typed.data(), typed.size());
        return answer == wxID_OK;
    };
    opened = openContainer(bytes, prompt);
    switch (opened.container()) {
        case ImportOutcome::UNREADABLE: why = "\n" + _("The file holds no certificate or key"); return false;
        case ImportOutcome::PASSWORD_REFUSED: why = "\n" + _("The password is not the file's"); return false;
        case ImportOutcome::PASSWORD_CANCELLED: why = "\n" + _("No password was given"); return false;
        default: break;
    }
    // On the worker, which takes the slot lock for the mechanism reads.
    std::string refusal;
    // refusal is written in the callback and read only after runCardCalls() has returned. A
    // missing slot travels as the return code, a token that will not take the key as the text,
    // which keeps the two messages below apart.
    const CK_RV present = runCardCalls("Reading token...", [&]() -> CK_RV {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (!slot) return CKR_TOKEN_NOT_PRESENT;
        refusal = importRefusal(*slot, opened);
        return CKR_OK;
    });
    if (present != CKR_OK) {
        why = "\n" + _("The token is not present");
        return false;
    }
    if (!refusal.empty()) {
        why = "\n" + wxGetTranslation(wxString::FromUTF8(refusal));
        return false;
    }
    return true;
}

bool ReInitPanel::importOpenedFile(OpenedContainer& opened, wxString& why) {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    if (!slot) {
        why = "\n" + _("The token is not present");
        return false;
    }
    const ImportOutcome outcome = importOpened(*slot, opened, [](Task& task) { runTask(task); });
    // An outcome without items is not accepted even if it reports itself complete, because nothing
    // was written then.
    if (outcome.complete() && !outcome.items.empty()) {
        m_mainFrame->warnInfo(_("The object has been successfully imported"));
        return true;
    }
    // The first item with an error supplies the reason: for results CKR_OK, CKR_DEVICE_MEMORY the
    // message carries the second. If no item failed, the file simply held nothing to import.
    const auto failed = std::find_if(outcome.items.begin(), outcome.items.end(),
                                     [](const ImportItem& item) { return item.rv != CKR_OK; });
    why = failed != outcome.items.end() ? returnValueSuffix(m_mainFrame, failed->rv)
                                        : "\n" + _("The file holds no certificate or key");
    return false;
}

void ReInitPanel::OnFinish(wxCommandEvent& event) {
    // NONE remains when the question is declined: no result is then told, but the pages are still
    // rebuilt. The early returns above the question leave the page standing with its typed values.
    enum class Outcome { NONE, SUCCESS, FAILURE } outcome = Outcome::NONE;
    wxString failedStep;
    {
        // The card steps run on workers that take the slot lock themselves: this thread holds
        // none while they run.
        {
            cMutex lock(m_slotsManager->mutex());
            if (!m_slotsManager->getCurrentSlot()) {
                event.Skip();
                return;
            }
        }
        // The file to import is opened and checked against the token first: one that cannot go
        // in stops the wizard before anything on the card changes.
        const wxString file = m_certificateFile->GetPath();
        const bool importing =
            m_mainFrame->getSettings()->AllowImportCertificateDuringInitialization.value() && !file.empty();
        // Declared outside the if because the same opened container is imported much later, after
        // the PIN is set; the password is therefore asked for only once. It is gone before the
        // closing messages appear, as it ends with this block.
        OpenedContainer opened;
        if (importing) {
            wxString why;
            if (!openFile(file.mb_str(wxConvLibc), opened, why)) {
                m_mainFrame->showErrorMessage(_("The file cannot be imported into the token") + why + "\n" +
                                              _("Nothing on the card has changed."));
                event.Skip();
                return;
            }
        }
        const wxString question = m_reinitMode ? _("Are you sure to want to reinitialize the token?")
                                               : _("Are you sure to want to initialize the token?");
        const bool yes = confirmed(question, _("Token initialization"));
        wxBusyCursor busy;
        if (yes) {
            Layout();
            Refresh();
            // Lets the window repaint after the question closes and before the long card steps;
            // true makes a nested Yield() return quietly instead of raising an assertion.
            wxTheApp->Yield(true);
            // Set before the first card change, so a path that does not reach SUCCESS is reported
            // as a failure.
            outcome = Outcome::FAILURE;
            if (!reinitializeCard()) {
                failedStep = _("The PIN and PUK could not be created on the card") + "\n" + wxString::FromUTF8(m_cardError);
            } else {
                Secret admin, user;
                // The results are not checked here because reinitializeCard() has already stopped
                // on a field that cannot be converted.
                fieldSecret(m_adminPassword, admin);
                fieldSecret(m_userPassword, user);
                const std::string label = fieldBytes(m_tokenLabel);
                // The import writes private objects: it runs logged in with the PIN just set.
                CK_RV login = CKR_OK;
                // Tells how far the callback came, which the return code alone cannot: an error
                // with INIT means the token was not initialised, an error with SET means it was,
                // but the user PIN was not set.
                enum class Step { INIT, SET, NO_CREDENTIALS } step = Step::INIT;
                const CK_RV rv = runCardCalls("Initializing token...", [&]() -> CK_RV {
                    cMutex lock(m_slotsManager->mutex());
                    Slot* slot = m_slotsManager->getCurrentSlot();
                    if (!slot) return CKR_TOKEN_NOT_PRESENT;
                    // The administrator password must already be on the card as its PUK, which
                    // reinitializeCard() has seen to. It goes in here as typed, while unlockPin()
                    // below gets it in the credential's format.
                    const CK_RV init = slot->initToken(admin, label);
                    if (init != CKR_OK) return init;
                    const Credential* pinCredential = slot->findCrendentialByType(Credential::USER_PIN);
                    const Credential* pukCredential = slot->getPuk();
                    if (!pinCredential || !pukCredential) {
                        step = Step::NO_CREDENTIALS;
                        if (importing) login = slot->login(user);
                        return CKR_OK;
                    }
                    step = Step::SET;
                    const Secret pin = formatCredential(pinCredential->format, user);
                    const CK_RV set = slot->unlockPin(formatCredential(pukCredential->format, admin), pin, true);
                    // The log-in result is kept apart from the returned code, so a failed log-in
                    // spoils only the import and not the report on the initialisation.
                    if (set == CKR_OK && importing) login = slot->login(pin);
                    return set;
                });
                if (step == Step::INIT && rv != CKR_OK) {
                    failedStep = _("Error") + _(" ") + _("Token initialization") + returnValueSuffix(m_mainFrame, rv);
                } else {
                    if (rv == CKR_OK)
                        outcome = Outcome::SUCCESS;
                    else
                        failedStep = _("Error") + _(" ") + _("set the user password") +
                                     returnValueSuffix(m_mainFrame, rv);
                    // Without the new PIN set (or its log-in) the file is not imported. A token
                    // that tells no credentials gets the import as it is.
                    wxString why;
                    bool notImported = importing && rv != CKR_OK;
                    // Only SET makes a failed log-in final. After NO_CREDENTIALS the import is
                    // tried anyway and its own result decides.
                    if (importing && rv == CKR_OK && step == Step::SET && login != CKR_OK) {
                        notImported = true;
                        why = "\n" + _("The log-in with the new PIN failed") + returnValueSuffix(m_mainFrame, login);
                    } else if (importing && rv == CKR_OK) {
                        notImported = !importOpenedFile(opened, why);
                    }
                    if (notImported)
                        failedStep += (failedStep.empty() ? wxString() : wxString("\n")) +
                                      _("The file could not be imported into the token") + why;
                    wxTheApp->Yield(true);
                }
            }
        }
    }
    // The outcome is told while this page still stands: the rebuild below retires it, and no
    // modal loop may run after that in its handler.
    if (outcome == Outcome::SUCCESS && failedStep.empty()) {
        m_mainFrame->logInfoMessage(_("The token has been successfully recycled"));
        m_mainFrame->showInfoMessage(_("The token has been successfully recycled"));
    } else if (outcome != Outcome::NONE) {
        m_mainFrame->logErrorMessage(_("Recycling failed"));
        m_mainFrame->showErrorMessage((outcome == Outcome::SUCCESS ? _("The token has been recycled")
                                                                    : _("Recycling failed")) +
                                      "\n" + failedStep);
    }
    // Out of the slot lock: the monitor stops (and may need the lock to end) before the library
    // is initialised again.
    rebuildPages();
    event.Skip();
}

void ReInitPanel::rebuildPages() {
    CorvexManagerFrame* frame = m_mainFrame;
    // No frame reference keeps this page (its handler is running): the frame's rebuild would
    // destroy it; it leaves the notebook and goes once the handler has returned.
    if (frame->page(PageKind::INFORMATION) == this) frame->page(PageKind::INFORMATION) = nullptr;
    if (frame->m_reinitPage == this) frame->m_reinitPage = nullptr;
    if (frame->currentPage() == this) frame->setCurrentPage(nullptr);
    wxNotebook* notebook = frame->m_notebook;
    const int index = notebook->FindPage(this);
    if (index != wxNOT_FOUND) notebook->RemovePage(static_cast<std::size_t>(index));
    Hide();
    // The monitor is stopped (C_Finalize, join) before the library is initialised again, and
    // started once afterwards.
    const bool monitored = frame->monitor() != nullptr;
    if (monitored) frame->monitor()->stop();
    m_slotsManager->refresh(true);
    frame->buildUI();
    if (monitored) frame->monitor()->run();
    wxWindow* self = this;
    // Runs from the event loop, after this handler has returned, so the members used above stay
    // valid until then. The second look at the notebook spares the page if it has been added again
    // meanwhile.
    frame->CallAfter([notebook, self] {
        if (notebook->FindPage(self) == wxNOT_FOUND) self->Destroy();
    });
}

}  // namespace corvex::manager
