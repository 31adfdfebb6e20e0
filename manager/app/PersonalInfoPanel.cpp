#include "manager/app/PersonalInfoPanel.h"

#include "manager/Settings.h"
#include "manager/app/ContentPanel.h"
#include "manager/app/CorvexManagerFrame.h"
#include "manager/app/PageRegistry.h"

namespace corvex::manager {

namespace {

enum : int { kPersonalInfoPageId = 2006 };

const PageRegistrar kRegistration(PageKind::PERSONAL_INFO,
                                  [](SlotsManager* slots, CorvexManagerFrame* frame, wxWindow* notebook,
                                     const Settings&) -> IPanel* {
                                      return new PersonalInfoPanel(slots, frame, notebook, kPersonalInfoPageId,
                                                                   wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL);
                                  });

wxString localeText(const std::string& bytes) {
    return wxString(bytes.c_str(), wxConvLibc);
}

// What the token shows of itself: its reader and token information. A rebuilt slot list keeps
// it; another card in the reader (or the same card re-initialised) does not.
std::string tokenContent(Slot& slot) {
    return slot.getReaderName() + '\n' + slot.getLabel() + '\n' + slot.getManufacturer() + '\n' + slot.getModel() +
           '\n' + slot.getSerial();
}

}  // namespace

PersonalInfoPanel::PersonalInfoPanel(SlotsManager* manager, CorvexManagerFrame* frame, wxWindow* parent, int id,
                                     const wxPoint& pos, const wxSize& size, long style)
    : PersonalInfoPanelUI(parent, id, pos, size, style, wxEmptyString) {
    m_slotsManager = manager;
    m_mainFrame = frame;
    m_domicile->SetEditable(false);
    m_residence->SetEditable(false);
    m_optionalAddress->SetEditable(false);
    m_message->Hide();
}

PersonalInfoPanel::~PersonalInfoPanel() = default;

bool PersonalInfoPanel::Show(bool show) {
    if (show) m_refused.clear();
    return PersonalInfoPanelUI::Show(show);
}

wxString PersonalInfoPanel::convertString(std::string bytes) {
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (text.empty()) text = localeText(bytes);
    return text;
}

std::string PersonalInfoPanel::toDDMMYYYYFormatWithDot(const std::string& date) {
    if (date.size() != 8) return date;
    return date.substr(0, 2) + "." + date.substr(2, 2) + "." + date.substr(4, 4);
}

void PersonalInfoPanel::displayDate(wxStaticText* row, const std::string& date) {
    const bool dotted = m_mainFrame->getSettings()->DateFormat.text() == "dd.mm.yyyy";
    row->SetLabel(localeText(dotted ? toDDMMYYYYFormatWithDot(date) : date));
}

void PersonalInfoPanel::displayBirthDate(const std::string& date) {
    displayDate(m_birthdate, date);
}
void PersonalInfoPanel::displayIssuingDate(const std::string& date) {
    displayDate(m_issuingDate, date);
}
void PersonalInfoPanel::displayExpirationDate(const std::string& date) {
    displayDate(m_expirationDate, date);
}

void PersonalInfoPanel::displayAddress(wxStaticText* label, wxTextCtrl* field, const std::string& text) {
    label->Show();
    field->Show();
    field->SetValue(convertString(text));
}

void PersonalInfoPanel::displayDomicileAddress(const std::string& text) {
    displayAddress(m_domicileLabel, m_domicile, text);
}
void PersonalInfoPanel::displayResidence(const std::string& text) {
    displayAddress(m_residenceLabel, m_residence, text);
}
void PersonalInfoPanel::displayExternalResidence(const std::string& text) {
    displayAddress(m_optionalAddressLabel, m_optionalAddress, text);
}

wxWindow* PersonalInfoPanel::FindControlByLabel(wxWindow* window, const wxString& label) {
    if (window == nullptr) return nullptr;
    if (window->GetLabel() == label) return window;
    for (wxWindow* child : window->GetChildren())
        if (wxWindow* found = FindControlByLabel(child, label)) return found;
    return nullptr;
}

void PersonalInfoPanel::showAddressesControl(bool show) {
    wxWindow* box = FindControlByLabel(this, wxGetTranslation("Addresses"));
    if (box == nullptr) return;
    if (box->GetParent()) box->GetParent()->Layout();
    box->Layout();
    box->Show(show);
    Layout();
}

void PersonalInfoPanel::displayEmptyInformation() {
    wxStaticText* rows[] = {m_issuer,         m_surname,        m_name,           m_citizenship,
                            m_sex,            m_birthdate,      m_birthplace,     m_documentNumber,
                            m_issuingDate,    m_expirationDate, m_personalNumber, m_cardSerial};
    for (wxStaticText* row : rows) row->SetLabel("---");
    displayEmptyAddresses();
}

void PersonalInfoPanel::displayEmptyAddresses() {
    const bool addresses = m_mainFrame->getSettings()->DisplayAdressesInfo.value();
    if (addresses) {
        displayDomicileAddress("");
        displayResidence("");
        displayExternalResidence("");
    }
    showAddressesControl(addresses);
}

// One log-in a refresh at most: a wrong PIN is reported (with the code) and not asked again by
// the next refresh, so that reader events never spend the card's tries behind the user's back.
void PersonalInfoPanel::readCard(Slot& slot) {
    if (!m_refused.empty() && tokenContent(slot) == m_refused) return;
    if (slot.isUserLogged() || slot.login(Secret()) == CKR_OK) slot.getPersonalInfo();
}

void PersonalInfoPanel::updateView() {
    disableRefreshUI();
    m_mainFrame->writeStatusBar(wxString());
    const Settings& settings = *m_mainFrame->getSettings();
    {
        cMutex guard(m_slotsManager->mutex());
        Slot* slot = m_slotsManager->getCurrentSlot();
        const std::string content = slot ? tokenContent(*slot) : std::string();
        if (slot == nullptr || !slot->isCardPresent() || (!m_refused.empty() && content == m_refused)) {
            displayEmptyInformation();
        } else {
            const CK_RV rv = slot->isUserLogged() ? CKR_OK : slot->login(Secret());
            if (rv == CKR_CANCEL) {
                m_refused = content;
                displayEmptyInformation();
            } else if (rv != CKR_OK) {
                m_refused = content;
                m_mainFrame->showErrorMessage(loginFailureText(rv, settings.DisplayPKCS11Error.value()));
                displayEmptyInformation();
            } else if (PKCS11PersonalInformationData* data = slot->getPersonalInfo()) {
                m_issuer->SetLabel(localeText(data->getIssuingAuthory()));
                m_surname->SetLabel(convertString(data->getSurname()));
                m_name->SetLabel(convertString(data->getGivenName()));
                m_citizenship->SetLabel(localeText(data->getCitizenship()));
                m_sex->SetLabel(localeText(data->getGender()));
                displayBirthDate(data->getBirthDate());
                m_birthplace->SetLabel(convertString(data->getPlaceOfBirth()));
                m_documentNumber->SetLabel(localeText(data->getDocumentNumber()));
                displayIssuingDate(data->getIssuingDate());
                displayExpirationDate(data->getExpirationDate());
                m_personalNumber->SetLabel(localeText(data->getCardholderId()));
                const std::string serial = slot->getSerial();
                m_cardSerial->SetLabel(wxString::FromUTF8(serial.data(), serial.size()));
                if (settings.DisplayAdressesInfo.value()) {
                    displayDomicileAddress(data->getDomicileAddress());
                    displayResidence(data->getResidenceAddress());
                    displayExternalResidence(data->getExternalResidenceAddress());
                    showAddressesControl(true);
                } else {
                    showAddressesControl(false);
                }
            } else {
                displayEmptyInformation();
            }
        }
    }
    enableRefreshUI();
    m_panel->Layout();
    m_mainFrame->Layout();
}

}  // namespace corvex::manager
