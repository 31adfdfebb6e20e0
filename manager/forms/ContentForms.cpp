/*
 * Builds the personal-data page and the content page, and gives the object tree its behaviour.
 * Tree items can carry an object pointer with a slot-list number; handlers resolve them through
 * objectOf, which asks the owner set by setPanel whether that number is still current. Label edits
 * and dropped files go on to the same owner, unless read-only mode stops them. The content page
 * creates its tree and buttons first, then binds them to virtual handlers that a derived page can
 * override, and undoes the bindings in its destructor.
 */
#include "manager/forms/ContentForms.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include <wx/imaglist.h>

#include "manager/ManagerPaths.h"
#include "manager/Objects.h"
#include "manager/forms/FormHelpers.h"

namespace corvex::manager {

using namespace forms;

// ContentPanelUI creates the tree with the literal 1008, and the two must stay equal: table
// entries that name this id would miss a tree with another one, while the label-edit entries use
// wxID_ANY.
enum : int { ID_OBJECT_TREE = 1008 };

// The position here becomes the index in the image list, so reordering changes pictures:
// folder.png is 0, cert.png is 4.
const char* const KeySetTreeCtrl::kImages[7] = {"folder.png", "key.png",      "pubkey.png",       "privkey.png",
                                                "cert.png",   "certqual.png", "attributecert.png"};

// These static entries run after handlers connected at run time. ContentPanelUI's handler for a
// collapse or a selection change therefore sees the event first, and the entry here follows only
// if that handler skips it.
wxBEGIN_EVENT_TABLE(KeySetTreeCtrl, wxGenericTreeCtrl)
    EVT_TREE_SEL_CHANGED(ID_OBJECT_TREE, KeySetTreeCtrl::OnSelChanged)
    EVT_TREE_END_LABEL_EDIT(wxID_ANY, KeySetTreeCtrl::OnFinishEditLabel)
    EVT_TREE_BEGIN_LABEL_EDIT(wxID_ANY, KeySetTreeCtrl::OnBeginEditLabel)
    EVT_DROP_FILES(KeySetTreeCtrl::OnDropFiles)
    EVT_TREE_ITEM_COLLAPSING(ID_OBJECT_TREE, KeySetTreeCtrl::OnTreeItemCollapsing)
    EVT_TREE_ITEM_COLLAPSED(ID_OBJECT_TREE, KeySetTreeCtrl::OnItemCollapsed)
wxEND_EVENT_TABLE()

KeySetTreeCtrl::KeySetTreeCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxGenericTreeCtrl(parent, id, pos, size, style, wxDefaultValidator, "treeCtrl") {
    DragAcceptFiles(true);
}

// Until this is called the tree has no owner: objectOf returns null, label edits of object items
// are refused and drops are ignored. The page is kept as a plain pointer and not deleted here.
void KeySetTreeCtrl::setPanel(KeySetTreeOwner* panel) {
    m_panel = panel;
    auto* images = new wxImageList(16, 16, true, 1);
    const std::string dir = ManagerPaths::resourcesDirectory();
    for (const char* name : kImages) {
        wxBitmap bitmap;
        if (!bitmap.LoadFile(wxString::FromUTF8(dir + name), wxBITMAP_TYPE_PNG) || !bitmap.IsOk()) {
            // A missing picture keeps its index: an empty image stands in.
            wxImage blank(16, 16, true);
            bitmap = wxBitmap(blank);
        }
        // An image list holds pictures of one size, so a file of, say, 32 x 32 is scaled to the 16
        // x 16 cell first.
        if (bitmap.GetWidth() != 16 || bitmap.GetHeight() != 16)
            bitmap = wxBitmap(bitmap.ConvertToImage().Rescale(16, 16));
        images->Add(bitmap);
    }
    // AssignImageList passes ownership to the control, which deletes the list; SetImageList would
    // leave that to the caller.
    AssignImageList(images);
}

// The object pointer is just compared with null and not followed until the owner confirms the
// generation, since after a rebuild of the slot list the object may be gone. For example, an item
// made under list 3 gives null once the owner accepts list 4 alone.
CryptoObject* KeySetTreeCtrl::objectOf(const wxTreeItemId& item) const {
    if (!item.IsOk()) return nullptr;
    auto* data = dynamic_cast<PKCS11ObjectItem*>(GetItemData(item));
    if (data == nullptr || data->object() == nullptr) return nullptr;
    if (m_panel == nullptr || !m_panel->isCurrent(data->generation())) return nullptr;
    return data->object();
}

// Unlike objectOf, this treats an item without an object as a success, so its label may be edited.
// An object that is outdated or not modifiable gives false.
bool KeySetTreeCtrl::passes(const wxTreeItemId& item) const {
    if (!item.IsOk()) return true;
    auto* data = dynamic_cast<PKCS11ObjectItem*>(GetItemData(item));
    if (data == nullptr || data->object() == nullptr) return true;
    // An object of an older slot list is not touched.
    CryptoObject* object = objectOf(item);
    return object != nullptr && object->isModifiable();
}

void KeySetTreeCtrl::OnSelChanged(wxTreeEvent&) {}

void KeySetTreeCtrl::OnBeginEditLabel(wxTreeEvent& event) {
    if (m_readOnly || !passes(event.GetItem())) event.Veto();
}

// Repeating the test of OnBeginEditLabel catches a slot list or read-only flag that changed while
// the edit was open. A refused edit returns before the owner hears of it.
void KeySetTreeCtrl::OnFinishEditLabel(wxTreeEvent& event) {
    if (m_readOnly || !passes(event.GetItem())) {
        event.Veto();
        return;
    }
    if (m_panel == nullptr) return;
    // A cancelled edit also reaches the owner, as an empty label.
    const wxString label = event.IsEditCancelled() ? wxString() : event.GetLabel();
    m_panel->modifyLabel(label.utf8_str().data());
}

void KeySetTreeCtrl::OnDropFiles(wxDropFilesEvent& event) {
    if (m_readOnly || m_panel == nullptr) return;
    const wxString* files = event.GetFiles();
    for (int i = 0; i < event.GetNumberOfFiles(); ++i) {
        // A path that the C library's encoding cannot express converts to an empty buffer and is
        // passed over: of three files with one such name, two are imported. The buffer lasts for
        // one turn of the loop.
        const wxScopedCharBuffer path = files[i].mb_str(wxConvLibc);
        if (path.length() > 0) m_panel->importFile(path.data());
    }
}

// The veto keeps the item expanded, and the generic control then sends no collapsed event for it.
void KeySetTreeCtrl::OnTreeItemCollapsing(wxTreeEvent& event) {
    event.Veto();
}

void KeySetTreeCtrl::OnItemCollapsed(wxTreeEvent&) {}

// Creates the controls without card data: values show "---" and messages are empty until other
// code fills them through the public members.
PersonalInfoPanelUI::PersonalInfoPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                                         long style, const wxString&)
    : IPanel(parent, id, pos, size, style) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* document = new wxStaticBoxSizer(new wxStaticBox(m_panel, wxID_ANY, wxEmptyString), wxVERTICAL);
    wxWindow* box = document->GetStaticBox();
    m_heading = staticText(box, wxID_ANY, "Document information");
    document->Add(m_heading, 0, wxALL, 5);
    m_message = staticText(box, wxID_ANY, wxEmptyString);
    document->Add(m_message, 0, wxALL, 5);

    // The 12 x 2 cells hold exactly the 24 controls made from the rows below; a further row needs
    // a larger count here, as a fixed grid asserts when overfilled.
    auto* grid = new wxFlexGridSizer(12, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    struct Row {
        wxStaticText*& label;
        wxStaticText*& value;
        const char* text;
    };
    Row rows[] = {
        {m_issuerLabel, m_issuer, "Issuer"},
        {m_surnameLabel, m_surname, "Surname"},
        {m_nameLabel, m_name, "Name"},
        {m_citizenshipLabel, m_citizenship, "Citizenship"},
        {m_sexLabel, m_sex, "Sex"},
        {m_birthdateLabel, m_birthdate, "Birthdate"},
        {m_birthplaceLabel, m_birthplace, "Place of birth"},
        {m_documentNumberLabel, m_documentNumber, "Document number"},
        {m_issuingDateLabel, m_issuingDate, "Issuing date"},
        {m_expirationDateLabel, m_expirationDate, "Expiration date"},
        {m_personalNumberLabel, m_personalNumber, "Personal identitication number"},
        {m_cardSerialLabel, m_cardSerial, "Card serial number"},
    };
    // Cells fill from left to right, so label and value are added in turn: Surname, entry 1, takes
    // cells 2 and 3, the second row.
    for (Row& row : rows) {
        row.label = staticText(box, wxID_ANY, row.text);
        grid->Add(row.label, 0, wxALL, 5);
        row.value = staticText(box, wxID_ANY, "---");
        grid->Add(row.value, 0, wxALL, 5);
    }
    document->Add(grid, 1, wxEXPAND, 5);
    m_secondMessage = staticText(box, wxID_ANY, wxEmptyString);
    document->Add(m_secondMessage, 0, wxALL, 5);

    auto* addresses = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, _("Addresses")), wxVERTICAL);
    wxWindow* addressBox = addresses->GetStaticBox();
    auto* addressGrid = new wxFlexGridSizer(3, 2, 0, 0);
    addressGrid->SetFlexibleDirection(wxBOTH);
    addressGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    struct Address {
        wxStaticText*& label;
        wxTextCtrl*& field;
        const char* text;
    };
    Address fields[] = {{m_domicileLabel, m_domicile, "Domicile"},
                        {m_residenceLabel, m_residence, "Residence"},
                        {m_optionalAddressLabel, m_optionalAddress, "Optional address"}};
    for (Address& address : fields) {
        address.label = staticText(addressBox, wxID_ANY, address.text);
        addressGrid->Add(address.label, 0, wxALL, 5);
        address.field = new wxTextCtrl(addressBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
        address.field->SetMinSize(wxSize(320, -1));
        addressGrid->Add(address.field, 0, wxALL, 5);
    }
    addresses->Add(addressGrid, 1, wxEXPAND | wxALL, 5);
    document->Add(addresses, 1, wxEXPAND, 5);
    inner->Add(document, 1, wxEXPAND, 5);
    finishPage(this, outer, m_panel, inner, wxEXPAND | wxALL);
}

ContentPanelUI::ContentPanelUI(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style,
                               const wxString&)
    : IPanel(parent, id, pos, size, style) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxPanelNameStr);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    auto* group = new wxStaticBoxSizer(new wxStaticBox(m_panel, 1000, wxEmptyString), wxVERTICAL);
    wxWindow* box = group->GetStaticBox();
    m_tree = new KeySetTreeCtrl(box, 1008, wxDefaultPosition, wxDefaultSize,
                                wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_EDIT_LABELS | wxTR_ROW_LINES | wxTR_HIDE_ROOT |
                                    wxTR_FULL_ROW_HIGHLIGHT);
    m_tree->SetMinSize(wxSize(-1, 300));
    group->Add(m_tree, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->SetMinSize(wxSize(-1, 64));
    struct Button {
        wxBitmapButton*& button;
        const char* tip;
    };
    Button list[] = {{m_loginButton, "Show private objets"},
                     {m_viewButton, "View certificate"},
                     {m_editLabelButton, "Edit label"},
                     {m_exportButton, "Export Certificate"},
                     {m_generateButton, "Generate a new key pair"},
                     {m_importButton, "Import certificates and keys from a file"},
                     {m_deleteButton, "Delete object"}};
    for (Button& entry : list) {
        entry.button = new wxBitmapButton(box, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize,
                                          wxBU_AUTODRAW, wxDefaultValidator, wxButtonNameStr);
        entry.button->SetBitmap(wxNullBitmap);
        entry.button->SetBitmapPosition(wxLEFT);
        entry.button->SetToolTip(wxGetTranslation(entry.tip));
        buttons->Add(entry.button, 0, wxALL, 5);
    }
    group->Add(buttons, 0, wxEXPAND, 5);
    inner->Add(group, 1, wxEXPAND | wxALL, 5);
    finishPage(this, outer, m_panel, inner, wxEXPAND);
    // Comes last because the table in bind copies the control pointers, which are unset until the
    // code above has run.
    bind(true);
}

// The controls still exist here: wxWindow deletes its children in its own destructor, which runs
// after this body.
ContentPanelUI::~ContentPanelUI() { bind(false); }

// The twelve bindings, made and undone in the same order.
void ContentPanelUI::bind(bool connect) {
    struct Binding {
        wxEvtHandler* control;
        wxEventType type;
        wxObjectEventFunction handler;
    };
    // The handlers are virtual methods, so an event calls the override of the derived page.
    // Disconnect finds a binding by the type, handler and sink that Connect was given, and sharing
    // one table keeps them equal.
    const Binding bindings[] = {
        {m_tree, wxEVT_TREE_ITEM_ACTIVATED, wxTreeEventHandler(ContentPanelUI::OnItemActivated)},
        {m_tree, wxEVT_TREE_ITEM_COLLAPSING, wxTreeEventHandler(ContentPanelUI::OnTreeItemCollapsing)},
        {m_tree, wxEVT_TREE_ITEM_RIGHT_CLICK, wxTreeEventHandler(ContentPanelUI::OnItemRightClick)},
        {m_tree, wxEVT_TREE_SEL_CHANGED, wxTreeEventHandler(ContentPanelUI::OnItemSelChanged)},
        {m_tree, wxEVT_TREE_SEL_CHANGING, wxTreeEventHandler(ContentPanelUI::OnItemSelChanging)},
        {m_loginButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnLogin)},
        {m_viewButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnViewCertificate)},
        {m_editLabelButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnEditLabel)},
        {m_exportButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnExportCertificate)},
        {m_generateButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnGenerateKey)},
        {m_importButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnImport)},
        {m_deleteButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnDelete)},
    };
    for (const Binding& b : bindings) {
        if (connect)
            b.control->Connect(b.type, b.handler, nullptr, this);
        else
            b.control->Disconnect(b.type, b.handler, nullptr, this);
    }
}

}  // namespace corvex::manager
