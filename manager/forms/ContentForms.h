// Layout classes of the personal-data page and of the content page with the token's object
// tree and its seven buttons.
#pragma once

#include <cstdint>

#include <wx/bmpbuttn.h>
#include <wx/treectrl.h>
#include <wx/generic/treectlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "manager/forms/Panel.h"

namespace corvex::manager {

class CryptoObject;

// The data of an object item: the object and the number of the slot list it was found in. The
// object belongs to its slot; after a rebuild of the slot list the item no longer resolves.
class PKCS11ObjectItem : public wxTreeItemData {
public:
    PKCS11ObjectItem(CryptoObject* object, std::uint64_t generation) : m_object(object), m_generation(generation) {}
    CryptoObject* object() const { return m_object; }
    std::uint64_t generation() const { return m_generation; }

private:
    CryptoObject* m_object;
    std::uint64_t m_generation;
};

// What the tree hands to the page that shows it.
class KeySetTreeOwner {
public:
    virtual ~KeySetTreeOwner() = default;
    // An in-place edit ended: the new label in UTF-8, empty when the edit was cancelled.
    virtual void modifyLabel(const char* label) = 0;
    // A file was dropped: its path in the C library's multibyte encoding.
    virtual void importFile(const char* path) = 0;
    // Whether objects of this slot-list number may still be used.
    virtual bool isCurrent(std::uint64_t generation) const = 0;
};

// The content page's object tree: a generic tree control that accepts dropped files. It refuses
// label edits of objects that may not be changed and collapses of any item, and in read-only
// mode it refuses every edit and ignores dropped files.
class KeySetTreeCtrl : public wxGenericTreeCtrl {
public:
    KeySetTreeCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);

    // Remembers the page and installs the seven 16 x 16 images of the object kinds.
    void setPanel(KeySetTreeOwner* panel);
    void setReadOnlyCard(bool readOnly) { m_readOnly = readOnly; }
    bool readOnlyCard() const { return m_readOnly; }
    // The image files, in index order.
    static const char* const kImages[7];

    // The object an item shows, null for an item without one or from an older slot list.
    CryptoObject* objectOf(const wxTreeItemId& item) const;

    void OnSelChanged(wxTreeEvent& event);
    void OnFinishEditLabel(wxTreeEvent& event);
    void OnBeginEditLabel(wxTreeEvent& event);
    void OnDropFiles(wxDropFilesEvent& event);
    void OnTreeItemCollapsing(wxTreeEvent& event);
    void OnItemCollapsed(wxTreeEvent& event);

private:
    // An item passes when it shows no object or a modifiable one.
    bool passes(const wxTreeItemId& item) const;

    KeySetTreeOwner* m_panel = nullptr;
    bool m_readOnly = false;

    wxDECLARE_EVENT_TABLE();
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
