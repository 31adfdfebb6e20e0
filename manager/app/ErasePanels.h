// The administrator-key pages and the erase pages: unblock the user password with the
// response to a token challenge, erase the token with the administrator password (and set a new
// user password), or erase it with the response to a challenge. The erase pages also start the
// initialisation wizard.
#pragma once

#include <list>
#include <vector>

#include "manager/Credential.h"
#include "manager/SlotsManager.h"
#include "manager/forms/CredentialForms.h"
#include "manager/forms/EraseForms.h"

namespace corvex::manager {

class UnblockPINSOKeyPanel : public UnblockPINWithSOKeyPanelUI {
public:
    UnblockPINSOKeyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                         const wxPoint& pos, const wxSize& size, long style);

    void updateView() override;
    // The page checks new values against the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    void validateCtrl() override;
    void OnSelectPIN(wxCommandEvent& event) override;
    void OnUnblock(wxCommandEvent& event) override;
    void OnChallenge(wxCommandEvent& event) override;
    void pageLeft() override;
    bool validate();
    bool validatePINPolicy();
    void showInfo();

private:
    // The selected key (a copy made when the page was built), null when none.
    const Credential* key() const;
    // The response length the selected key's algorithm asks for; 0 for no fixed length.
    std::size_t responseLength() const;
    // The challenge is gone: "--------" shown, the response emptied, nothing to answer.
    void dropChallenge();

    std::list<Credential> m_keys;
    // The key whose challenge is on screen, -1 while none is.
    int m_challengeKey = -1;
    PinPolicy* m_policy = nullptr;
    wxString m_message;
};

class WipeTokenPanel : public WipeTokenPanelUI {
public:
    WipeTokenPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                   const wxSize& size, long style);

    void updateView() override;
    // The page checks new values against the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    void validateCtrl() override;
    void OnWipe(wxCommandEvent& event) override;
    void OnReinitialize(wxCommandEvent& event) override;
    void OnSetPolicy(wxCommandEvent& event) override;
    bool validate();
    bool validatePINPolicy();
    void showInfo();

private:
    PinPolicy* m_policy = nullptr;
    wxString m_resultText;
};

class WipeTokenSoKeyPanel : public WipeTokenWithSOKeyPanelUI {
public:
    WipeTokenSoKeyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                        const wxPoint& pos, const wxSize& size, long style);

    void updateView() override;
    // The page checks new values against the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    void validateCtrl() override;
    void OnWipe(wxCommandEvent& event) override;
    void OnReinitialize(wxCommandEvent& event) override;
    void OnSetPolicy(wxCommandEvent& event) override;
    void OnChallenge(wxCommandEvent& event) override;
    void pageLeft() override;
    bool validate();
    bool validatePINPolicy();
    void showInfo();
    // The response length the key of the challenge on screen asks for.
    std::size_t responseLength() const;

private:
    void dropChallenge();

    // The key whose challenge is on screen and its algorithm's response length; -1 while none.
    int m_challengeKey = -1;
    std::size_t m_responseLength = 16;
    PinPolicy* m_policy = nullptr;
    wxString m_resultText;
};

// The wizard starts of both erase pages.
void startWizardFromErasePage(CorvexManagerFrame* frame, SlotsManager* manager, bool policyStep);

}  // namespace corvex::manager
