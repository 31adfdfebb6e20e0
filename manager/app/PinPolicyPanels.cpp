#include "manager/app/PinPolicyPanels.h"

#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include "manager/CardSteps.h"
#include "manager/Settings.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/PageSupport.h"
#include "manager/app/ReInitPanel.h"

namespace corvex::manager {

namespace {

const PageRegistrar kRegistration(PageKind::PIN_POLICY,
                                  [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                     const Settings&) -> IPanel* {
                                      return new PINPolicyViewPanel(slots, frame, notebook, kPinPolicyPageId,
                                                                    wxDefaultPosition, wxDefaultSize,
                                                                    wxTAB_TRAVERSAL);
                                  });

void showPositive(wxTextCtrl* field, int value) {
    if (value > 0) field->SetValue(wxString::Format("%d", value));
}

void showTries(wxTextCtrl* field, long value) {
    if (value == 0) value = 3;
    if (value > 0) field->SetValue(wxString::Format("%ld", value));
}

}  // namespace

PINPolicyViewPanel::PINPolicyViewPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                                       const wxPoint& pos, const wxSize& size, long style)
    : PINPolicyViewPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    updateView();
}

PinPolicy* PINPolicyViewPanel::getPinPolicy() {
    cMutex lock(m_slotsManager->mutex());
    Slot* slot = m_slotsManager->getCurrentSlot();
    return slot ? slot->getPinPolicy() : nullptr;
}

void PINPolicyViewPanel::updateView() {
    disableRefreshUI();
    for (wxTextCtrl* f : {m_minLength, m_maxLength, m_pinTries, m_pukTries, m_alphaNumeric, m_alpha, m_numeric,
                          m_special, m_lowercase, m_uppercase})
        f->SetValue(wxEmptyString);
    m_enforce->SetValue(false);
    {
        cMutex lock(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        if (PinPolicy* p = slot ? slot->getPinPolicy() : nullptr) {
            showPositive(m_minLength, p->getMinPin());
            showPositive(m_maxLength, p->getMaxPin());
            showTries(m_pinTries, static_cast<long>(p->getPINTryCounter()));
            showTries(m_pukTries, static_cast<long>(p->getPUKTryCounter()));
            showPositive(m_alphaNumeric, p->getNbAlphaNum());
            showPositive(m_alpha, p->getNbAlpha());
            showPositive(m_numeric, p->getNbNum());
            showPositive(m_special, p->getNbNonAlpha());
            showPositive(m_lowercase, p->getNbLowercase());
            showPositive(m_uppercase, p->getNbUppercase());
            m_enforce->SetValue(p->isWeak());
        }
    }
    m_enforce->Enable(false);
    enableRefreshUI();
}

PINPolicyPanel::PINPolicyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                               const wxPoint& pos, const wxSize& size, long style)
    : PINPolicyPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    std::vector<unsigned char> r;
    if (readPinPolicy(r) && !r.empty()) load(r);
}

void PINPolicyPanel::load(const std::vector<unsigned char>& r) {
    // A record too short to hold the policy is no policy.
    if (r.size() < 11) return;
    const std::pair<wxCheckBox*, wxSpinCtrl*> rows[] = {
        {m_minLengthCheck, m_minLength}, {m_maxLengthCheck, m_maxLength}, {nullptr, nullptr},
        {nullptr, nullptr},              {m_alphaNumericCheck, m_alphaNumeric}, {m_alphaCheck, m_alpha},
        {m_numericCheck, m_numeric},     {m_specialCheck, m_special},   {m_lowercaseCheck, m_lowercase},
        {m_uppercaseCheck, m_uppercase}};
    for (std::size_t i = 0; i < 10; ++i) {
        if (!rows[i].first || r[i] == 0) continue;
        rows[i].first->SetValue(true);
        rows[i].second->SetValue(r[i]);
    }
    if (r[2]) m_pinTries->SetValue(r[2]);
    if (r[3]) m_pukTries->SetValue(r[3]);
    if (r[10] & 1) m_enforce->SetValue(true);
}

bool PINPolicyPanel::readPinPolicy(std::vector<unsigned char>& record) {
    CardSteps steps(*m_slotsManager, CardAdminKey{});
    return runCardCalls("Reading PIN policy...", [&]() -> CK_RV {
               return steps.readPinPolicy(record) ? CKR_OK : CKR_FUNCTION_FAILED;
           }) == CKR_OK;
}

std::vector<unsigned char> PINPolicyPanel::record() const {
    std::vector<unsigned char> r(CardSteps::kPolicyRecordSize, 0);
    auto checked = [](const wxCheckBox* box, const wxSpinCtrl* spin) {
        return box->GetValue() ? static_cast<unsigned char>(spin->GetValue()) : 0;
    };
    r[0] = checked(m_minLengthCheck, m_minLength);
    r[1] = checked(m_maxLengthCheck, m_maxLength);
    r[2] = static_cast<unsigned char>(m_pinTries->GetValue());
    r[3] = static_cast<unsigned char>(m_pukTries->GetValue());
    r[4] = checked(m_alphaNumericCheck, m_alphaNumeric);
    r[5] = checked(m_alphaCheck, m_alpha);
    r[6] = checked(m_numericCheck, m_numeric);
    r[7] = checked(m_specialCheck, m_special);
    r[8] = checked(m_lowercaseCheck, m_lowercase);
    r[9] = checked(m_uppercaseCheck, m_uppercase);
    r[10] = m_enforce->GetValue() ? 1 : 0;
    return r;
}

bool PINPolicyPanel::updatePINPolicy() {
    m_error.clear();
    {
        cMutex lock(m_slotsManager->mutex());
        // Without a token nothing is written, and nothing is said to have been.
        if (!m_slotsManager->getCurrentSlot()) {
            m_error = _("No token is present").ToStdString();
            return false;
        }
    }
    CardSteps steps(*m_slotsManager, CardAdminKey::loadConfigured());
    const std::vector<unsigned char> written = record();
    // On the worker, which takes the slot lock for the step (the UI thread holds none here).
    const bool ok = runCardCalls("Updating PIN policy...", [&]() -> CK_RV {
                        return steps.updatePinPolicy(written) ? CKR_OK : CKR_FUNCTION_FAILED;
                    }) == CKR_OK;
    if (!ok) m_error = steps.error().empty() ? std::string("the card step did not run") : steps.error();
    return ok;
}

void PINPolicyPanel::OnNext(wxCommandEvent& event) {
    bool written;
    {
        wxBusyCursor busy;
        written = updatePINPolicy();
    }
    if (!written) {
        // A policy that is not on the card is said so, and the user decides whether to go on.
        const wxString text = _("PIN policy updating failed") + "\n" + wxString::FromUTF8(m_error) + "\n\n" +
                              _("Continue with the initialization?");
        m_mainFrame->writeStatusBar(_("PIN policy updating failed"));
        if (!confirmed(text, _("Error"))) {
            event.Skip();
            return;
        }
    }
    CorvexManagerFrame* frame = m_mainFrame;
    wxNotebook* notebook = frame->m_notebook;
    Freeze();
    if (frame->m_reinitPage) {
        if (frame->currentPage() == frame->m_reinitPage) frame->setCurrentPage(this);
        frame->m_reinitPage->Destroy();
        frame->m_reinitPage = nullptr;
    }
    auto* reinit =
        new ReInitPanel(m_slotsManager, frame, notebook, kInformationPageId, wxDefaultPosition, wxSize(0, 0),
                        wxTAB_TRAVERSAL);
    frame->m_reinitPage = reinit;
    reinit->setWizardMode(true);
    notebook->AddPage(reinit, _("Smartcard Initialization"), false);
    frame->setCurrentPage(reinit);
    reinit->updateView();
    notebook->RemovePage(0);
    Thaw();
    frame->warnInfo(written ? _("The PIN policy has been successfully updated") : _("PIN policy updating failed"));
    event.Skip();
}

}  // namespace corvex::manager
