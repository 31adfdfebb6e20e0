// The PIN-policy pages: the read-only view of the current token's policy, and the first step of
// the initialisation wizard, which shows the card's PIN-policy record, writes the edited record
// to the card after the administrative authentication and hands over to the initialisation page.
#pragma once

#include <vector>

#include "manager/SlotsManager.h"
#include "manager/forms/PolicyForms.h"

namespace corvex::manager {

class PINPolicyViewPanel : public PINPolicyViewPanelUI {
public:
    PINPolicyViewPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                       const wxPoint& pos, const wxSize& size, long style);
    void updateView() override;
    // The page shows the token's policy.
    void readCard(Slot& slot) override { slot.getPinPolicy(); }
    // The current token's policy; the caller holds the slot lock while it uses it.
    PinPolicy* getPinPolicy();
    bool validate() { return true; }
};

class PINPolicyPanel : public PINPolicyPanelUI {
public:
    PINPolicyPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                   const wxSize& size, long style);

    void updateView() override {}
    bool validate() { return true; }
    bool readPinPolicy(std::vector<unsigned char>& record);
    bool updatePINPolicy();
    // The 17-byte record of the controls.
    std::vector<unsigned char> record() const;
    void OnNext(wxCommandEvent& event) override;

    // Why the last write failed (empty after a success).
    const std::string& lastError() const { return m_error; }

private:
    void load(const std::vector<unsigned char>& record);
    std::string m_error;
};

}  // namespace corvex::manager
