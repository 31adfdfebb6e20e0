// The initialisation page: a new token label, administrator password and user password (and a
// file to import) for the current token. Finish re-creates the PIN and PUK on the card, then
// initialises the token, sets the user password, imports the file, rebuilds the ordinary pages
// and re-initialises the library with the reader monitor.
#pragma once

#include <vector>

#include "manager/ContentImport.h"
#include "manager/PinPolicy.h"
#include "manager/SlotsManager.h"
#include "manager/forms/EraseForms.h"

namespace corvex::manager {

class ReInitPanel : public ReInitPanelUI {
public:
    ReInitPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                const wxSize& size, long style);

    bool readPinPolicy(std::vector<unsigned char>& record);
    void setWizardMode(bool on) { m_wizardMode = on; }
    void setReinitMode(bool on) { m_reinitMode = on; }
    void updateView() override;
    bool validate();
    void showInfo();
    bool validatePINPolicy();
    void validateCtrl() override;
    bool checkPINPolicy(const wxString& pin, int& rules);
    unsigned char getPINTryCounter() const { return m_pinTries; }
    unsigned char getPUKTryCounter() const { return m_pukTries; }
    void OnBack(wxCommandEvent& event) override;
    void OnFinish(wxCommandEvent& event) override;
    // The card step: the PIN and PUK deleted and created again with the typed values.
    bool reinitializeCard();
    // Reads the file to import (asking for a PKCS#12 file's password) and checks its key against
    // what the token takes, writing nothing; false when it cannot go in, and why then tells the
    // reason, from a line break on.
    bool openFile(const char* path, OpenedContainer& opened, wxString& why);
    // Writes the opened file into the token; false when it was not imported in full, with why.
    bool importOpenedFile(OpenedContainer& opened, wxString& why);

    // Why the card step failed (empty after a success).
    const std::string& cardError() const { return m_cardError; }

private:
    // The frame's ordinary pages built again and the library with its monitor re-initialised.
    void rebuildPages();

    bool m_wizardMode = false;
    bool m_reinitMode = false;
    PinPolicy m_policy;
    unsigned char m_pinTries = 3;
    unsigned char m_pukTries = 3;
    std::string m_cardError;
};

}  // namespace corvex::manager
