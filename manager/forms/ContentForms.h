// Layout classes of the personal-data page and of the content page with the token's object
// tree and its seven buttons.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/treectrl.h>
#include <wx/generic/treectlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

// The content page's object tree: a generic tree control that accepts dropped files. Its
// images and read-only mode belong to the working content page.
class KeySetTreeCtrl : public wxGenericTreeCtrl {
public:
    KeySetTreeCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);
};

class PersonalInfoPanelUI : public IPanel {
public:
    PersonalInfoPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                        const wxString& name = wxEmptyString);

    wxPanel* m_panel;
    wxStaticText* m_heading;
    wxStaticText* m_message;
    wxStaticText* m_issuerLabel;
    wxStaticText* m_issuer;
    wxStaticText* m_surnameLabel;
    wxStaticText* m_surname;
    wxStaticText* m_nameLabel;
    wxStaticText* m_name;
    wxStaticText* m_citizenshipLabel;
    wxStaticText* m_citizenship;
    wxStaticText* m_sexLabel;
    wxStaticText* m_sex;
    wxStaticText* m_birthdateLabel;
    wxStaticText* m_birthdate;
    wxStaticText* m_birthplaceLabel;
    wxStaticText* m_birthplace;
    wxStaticText* m_documentNumberLabel;
    wxStaticText* m_documentNumber;
    wxStaticText* m_issuingDateLabel;
    wxStaticText* m_issuingDate;
    wxStaticText* m_expirationDateLabel;
    wxStaticText* m_expirationDate;
    wxStaticText* m_personalNumberLabel;
    wxStaticText* m_personalNumber;
    wxStaticText* m_cardSerialLabel;
    wxStaticText* m_cardSerial;
    wxStaticText* m_secondMessage;
    wxStaticText* m_domicileLabel;
    wxTextCtrl* m_domicile;
    wxStaticText* m_residenceLabel;
    wxTextCtrl* m_residence;
    wxStaticText* m_optionalAddressLabel;
    wxTextCtrl* m_optionalAddress;
};

class ContentPanelUI : public IPanel {
public:
    ContentPanelUI(wxWindow* parent, int id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                   const wxString& name = wxEmptyString);
    ~ContentPanelUI() override;

    virtual void OnItemActivated(wxTreeEvent& event) { event.Skip(); }
    virtual void OnTreeItemCollapsing(wxTreeEvent& event) { event.Skip(); }
    virtual void OnItemRightClick(wxTreeEvent& event) { event.Skip(); }
    virtual void OnItemSelChanged(wxTreeEvent& event) { event.Skip(); }
    virtual void OnItemSelChanging(wxTreeEvent& event) { event.Skip(); }
    virtual void OnLogin(wxCommandEvent& event) { event.Skip(); }
    virtual void OnViewCertificate(wxCommandEvent& event) { event.Skip(); }
    virtual void OnEditLabel(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExportCertificate(wxCommandEvent& event) { event.Skip(); }
    virtual void OnGenerateKey(wxCommandEvent& event) { event.Skip(); }
    virtual void OnImport(wxCommandEvent& event) { event.Skip(); }
    virtual void OnDelete(wxCommandEvent& event) { event.Skip(); }

    wxPanel* m_panel;
    KeySetTreeCtrl* m_tree;
    wxBitmapButton* m_loginButton;
    wxBitmapButton* m_viewButton;
    wxBitmapButton* m_editLabelButton;
    wxBitmapButton* m_exportButton;
    wxBitmapButton* m_generateButton;
    wxBitmapButton* m_importButton;
    wxBitmapButton* m_deleteButton;

private:
    void bind(bool connect);
};

}  // namespace corvex::manager
