// The personal-data page: the holder and document data of the token's personal-data object, the
// card's serial number and, by setting, three postal addresses. It only reads the token.
#pragma once

#include <string>

#include "manager/SlotsManager.h"
#include "manager/forms/ContentForms.h"

namespace corvex::manager {

class PersonalInfoPanel : public PersonalInfoPanelUI {
public:
    PersonalInfoPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id, const wxPoint& pos,
                      const wxSize& size, long style);
    ~PersonalInfoPanel() override;

    void updateView() override;
    // The log-in without a PIN and the personal-data object, as updateView asks for them.
    void readCard(Slot& slot) override;
    // Showing the page again lets it ask for the PIN again after a refused log-in.
    bool Show(bool show = true) override;

    static wxString convertString(std::string bytes);
    void displayBirthDate(const std::string& date);
    void displayIssuingDate(const std::string& date);
    void displayExpirationDate(const std::string& date);
    static std::string toDDMMYYYYFormatWithDot(const std::string& date);
    void displayDomicileAddress(const std::string& text);
    void displayResidence(const std::string& text);
    void displayExternalResidence(const std::string& text);
    void showAddressesControl(bool show);
    void displayEmptyInformation();
    void displayEmptyAddresses();
    static wxWindow* FindControlByLabel(wxWindow* window, const wxString& label);

private:
    void displayDate(wxStaticText* row, const std::string& date);
    void displayAddress(wxStaticText* label, wxTextCtrl* field, const std::string& text);

    // The token whose log-in the user refused or got wrong, by what it shows of itself (reader and
    // token information, which a rebuilt slot list keeps): no refresh asks again for it until
    // the page is shown anew or another token is current.
    std::string m_refused;
};

}  // namespace corvex::manager
