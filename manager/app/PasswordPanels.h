// The password pages: change a credential of the current token (user PIN, PUK, signature and
// advanced-signature PIN and PUK), and unblock a credential with its unblocking password. The
// credential lists name credentials by id, looked up again under the slot lock at every use, so
// a rebuilt slot list never leaves a page with a credential that is gone.
#pragma once

#include <cstdint>

#include "manager/SlotsManager.h"
#include "manager/forms/CredentialForms.h"

namespace corvex::manager {

class ChangePINPanel : public ChangePINPanelUI {
public:
    ChangePINPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                   const wxSize& size, long style);

    void updateView() override;
    // The page checks new values against the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    void validateCtrl() override;
    void OnSelectPIN(wxCommandEvent& event) override;
    void OnChange(wxCommandEvent& event) override;

    void initCredentialsComboList();
    void updateFields();
    void showInfo();
    bool validatePINPolicy();
    bool validate();
    bool checkCredentialsValuesSize();
    const wxString& message() const { return m_message; }

private:
    // The selected credential of the current token (the slot lock is held), null when none.
    const Credential* selected(Slot* slot) const;
    bool pinPadEmpty() const;

    wxString m_message;
    PinPolicy* m_policy = nullptr;
};

class UnblockPINPanel : public UnblockPINPanelUI {
public:
    UnblockPINPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                    const wxSize& size, long style);

    void updateView() override;
    // The page checks new values against the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    void showNothingToUnblock();
    void validateCtrl() override;
    void OnSelectPIN(wxCommandEvent& event) override;
    void OnUnblock(wxCommandEvent& event) override;

    void initCredentialsComboList();
    void updateFields();
    void showInfo();
    bool validatePINPolicy();
    bool validate();
    bool checkCredentialsValuesSize();
    const wxString& message() const { return m_message; }

private:
    const Credential* selected(Slot* slot) const;
    // The credential that unblocks c (kind 3: its own id names the token's signature PUK).
    static const Credential* unblockerOf(Slot* slot, const Credential& c);
    bool pinPadEmpty() const;

    wxString m_message;
    PinPolicy* m_policy = nullptr;
};

}  // namespace corvex::manager
