// The information page: the current token's state, identity and device data, one line per
// credential with its tries or its blocked or transport state, and the buttons that start the
// initialisation wizard for a blank, unpersonalised or permanently blocked token.
#pragma once

#include "manager/SlotsManager.h"
#include "manager/forms/InfoPanelForm.h"

namespace corvex::manager {

class MainPanel : public MainPanelUI {
public:
    MainPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
              const wxSize& size, long style);

    void updateView() override;
    // Every value refreshMainPanel shows that the library gives.
    void readCard(Slot& slot) override;
    void refreshMainPanel();
    void displayFreeMemory(Slot* slot);
    void displayPukInfo(Slot* slot, int tries, unsigned long state);
    void displaySignPinInfo(Slot* slot);
    void displaySignPukInfo(Slot* slot);
    void displayAdvancedSignPinInfo(Slot* slot);
    void displayAdvancedSignPukInfo(Slot* slot);
    void displayBiometricInfo(Slot* slot);
    void showAsBlocked(wxStaticText* value);
    void showAsPermanentlyBlocked(wxStaticText* value);
    void showAsLastTry(wxStaticText* value);
    void showAsNotAvailable(wxStaticText* value);
    void emptySecurityDeviceData(bool absent);
    void emptyCredentialCounters();
    void showCredentialInformation(bool show);
    void showCredentialLine(wxStaticText* caption, wxStaticText* value, bool show);

    void OnReinitialize(wxCommandEvent& event) override;
    void OnRecycle(wxCommandEvent& event) override;

private:
    // The rule of every credential line: blocked, permanently blocked, last try, no status,
    // transport state, else the tries.
    void credentialLine(wxStaticText* value, bool blocked, bool permanentlyBlocked, bool lastTry, int tries,
                        unsigned long state, int bit);
    void showRow(wxStaticText* caption, wxStaticText* value, bool show) { showCredentialLine(caption, value, show); }
    void tokenState(const wxString& text, const wxColour& colour);

    wxColour m_pageColour;
};

}  // namespace corvex::manager
