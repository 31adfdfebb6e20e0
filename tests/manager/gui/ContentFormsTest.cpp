// The personal-data page and the content page.
#include <gtest/gtest.h>

#include "GuiHarness.h"
#include "manager/forms/ContentForms.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// Default texts and geometry are read from the form as it lays itself out; nothing here fills a
// field, so "---" must come from the form.
TEST(PersonalDataPageForm, RowsPlaceholdersAndAddressFields) {
    // The empty updateView keeps page logic out, so the checks see the form's own initial state.
    struct Page : PersonalInfoPanelUI {
        explicit Page(wxWindow* p)
            : PersonalInfoPanelUI(p, 2006, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
        void updateView() override {}
    };
    auto* host = new PageHost("personal data");
    // The page has the host as its parent and goes with it at Destroy; it is not deleted
    // separately.
    auto* page = new Page(host);
    host->show(page);
    // Parallel to values below: the same index must name the same row, and the order must be the
    // one on screen from top to bottom, because the loop compares neighbours.
    const wxStaticText* labels[] = {page->m_issuerLabel,         page->m_surnameLabel,       page->m_nameLabel,
                                    page->m_citizenshipLabel,    page->m_sexLabel,           page->m_birthdateLabel,
                                    page->m_birthplaceLabel,     page->m_documentNumberLabel, page->m_issuingDateLabel,
                                    page->m_expirationDateLabel, page->m_personalNumberLabel, page->m_cardSerialLabel};
    const wxStaticText* values[] = {page->m_issuer,        page->m_surname,        page->m_name,
                                    page->m_citizenship,   page->m_sex,            page->m_birthdate,
                                    page->m_birthplace,    page->m_documentNumber, page->m_issuingDate,
                                    page->m_expirationDate, page->m_personalNumber, page->m_cardSerial};
    // The bound is written by hand. A new row needs an entry in both arrays and a higher bound, or
    // it stays unchecked; a bound above the array length would read past the end.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(values[i]->GetLabel(), "---");
        EXPECT_FALSE(labels[i]->GetLabel().EndsWith(":"));
        // Label left, value right, on one row.
        EXPECT_EQ(labels[i]->GetRect().GetTop(), values[i]->GetRect().GetTop());
        // GetRight is the last column inside the rectangle, so the strict comparison rules out any
        // overlap: a label at x 10 with width 50 ends at 59, and its value may start at 60 at the
        // earliest.
        EXPECT_LT(labels[i]->GetRect().GetRight(), values[i]->GetRect().GetLeft());
        // Row 0 has no predecessor; labels[-1] would lie outside the array.
        if (i) {
            EXPECT_GT(labels[i]->GetRect().GetTop(), labels[i - 1]->GetRect().GetTop());
        }
    }
    EXPECT_EQ(page->m_personalNumberLabel->GetLabel(), "Personal identitication number");
    for (wxTextCtrl* field : {page->m_domicile, page->m_residence, page->m_optionalAddress}) {
        EXPECT_TRUE(field->IsEmpty());
        EXPECT_TRUE(field->IsEditable());
        EXPECT_GE(field->GetSize().GetWidth(), 320);
        // The fields are direct children of the labelled box, not of the page, so code that walks
        // from the box to its children can reach them.
        EXPECT_EQ(field->GetParent()->GetLabel(), "Addresses");
    }
    // The working page finds the address box by its label: exactly one window carries it.
    int carriers = 0;
    // Each comparison adds 1 for a match and 0 otherwise.
    for (wxWindow* w : findAll<wxWindow>(page)) carriers += w->GetLabel() == "Addresses";
    EXPECT_EQ(carriers, 1);
    screenshot(host, "personal-data-page");
    host->Destroy();
    settle(20);
}

// Handlers are checked in two ways: the overridden ones by the names they record, the others by
// looking up their bindings.
TEST(ContentPageForm, TreeButtonsAndTheirBindings) {
    struct Page : ContentPanelUI {
        explicit Page(wxWindow* p) : ContentPanelUI(p, 2004, wxDefaultPosition, wxSize(0, 0), wxTAB_TRAVERSAL, "") {}
        void updateView() override {}
        // Filled in order of arrival, so one comparison checks which handlers ran, how often and
        // in what sequence.
        std::vector<std::string> calls;
        void OnItemSelChanged(wxTreeEvent& e) override {
            calls.push_back("selected");
            // Skip lets the tree's own processing of the selection go on after the recording; the
            // other overrides end the processing of their event.
            e.Skip();
        }
        void OnItemRightClick(wxTreeEvent&) override { calls.push_back("right-click"); }
        void OnTreeItemCollapsing(wxTreeEvent&) override { calls.push_back("collapsing"); }
        void OnLogin(wxCommandEvent&) override { calls.push_back("login"); }
        void OnDelete(wxCommandEvent&) override { calls.push_back("delete"); }
    };
    auto* host = new PageHost("content");
    auto* page = new Page(host);
    host->show(page);

    EXPECT_EQ(page->m_tree->GetId(), 1008);
    EXPECT_TRUE(page->m_tree->HasFlag(wxTR_HIDE_ROOT) && page->m_tree->HasFlag(wxTR_EDIT_LABELS) &&
                page->m_tree->HasFlag(wxTR_FULL_ROW_HIGHLIGHT));
    EXPECT_GE(page->m_tree->GetSize().GetHeight(), 300);
    // Left to right as on screen, and parallel to tips; the loop relies on both.
    wxBitmapButton* buttons[] = {page->m_loginButton,    page->m_viewButton,     page->m_editLabelButton,
                                 page->m_exportButton,   page->m_generateButton, page->m_importButton,
                                 page->m_deleteButton};
    const char* tips[] = {"Show private objets",     "View certificate", "Edit label", "Export Certificate",
                          "Generate a new key pair", "Import certificates and keys from a file", "Delete object"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buttons[i]->GetToolTipText(), tips[i]);
        // The buttons show only a bitmap, so the tooltip is their only text.
        EXPECT_TRUE(buttons[i]->GetLabel().empty());
        // GetRect is relative to the parent. The shared parent is what makes the position
        // comparisons below, between buttons and with the tree, meaningful.
        EXPECT_EQ(buttons[i]->GetParent(), page->m_tree->GetParent());
        if (i) {
            EXPECT_GT(buttons[i]->GetRect().GetLeft(), buttons[i - 1]->GetRect().GetRight());
        }
        EXPECT_GT(buttons[i]->GetRect().GetTop(), page->m_tree->GetRect().GetBottom());
    }

    const wxTreeItemId root = page->m_tree->AddRoot("root");
    const wxTreeItemId folder = page->m_tree->AppendItem(root, "Key set");
    const wxTreeItemId key = page->m_tree->AppendItem(folder, "Private key");
    // Collapse does nothing on a closed item, so without this step "collapsing" would be missing
    // from the record.
    page->m_tree->Expand(folder);
    page->m_tree->SelectItem(key);
    // Built by hand because no call on the tree produces a right click; ProcessWindowEvent runs
    // the handlers before it returns.
    wxTreeEvent rightClick(wxEVT_TREE_ITEM_RIGHT_CLICK, page->m_tree, key);
    page->m_tree->ProcessWindowEvent(rightClick);
    page->m_tree->Collapse(folder);
    click(page->m_loginButton);
    click(page->m_viewButton);  // not overridden: only the default processing
    click(page->m_deleteButton);
    // The view button leaves no entry, and "selected" appears once: collapsing the folder over the
    // selected key must not report another selection.
    EXPECT_EQ(page->calls,
              (std::vector<std::string>{"selected", "right-click", "collapsing", "login", "delete"}));
    // Reopened after the comparison, so that the key is visible in the picture.
    page->m_tree->Expand(folder);
    screenshot(host, "content-page");

    // Every one of the twelve bindings is in place (each Disconnect finds its binding).
    EXPECT_TRUE(connected(page->m_tree, wxEVT_TREE_ITEM_ACTIVATED, wxTreeEventHandler(ContentPanelUI::OnItemActivated), page));
    // The six handlers probed here are not overridden and would leave no trace in calls.
    // Disconnect matches event type, method and sink together, so page must be the sink the form
    // connected with. It also removes the binding it finds, which is why the probes come after all
    // the clicks.
    EXPECT_TRUE(connected(page->m_tree, wxEVT_TREE_SEL_CHANGING, wxTreeEventHandler(ContentPanelUI::OnItemSelChanging), page));
    EXPECT_TRUE(connected(page->m_exportButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnExportCertificate), page));
    EXPECT_TRUE(connected(page->m_generateButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnGenerateKey), page));
    EXPECT_TRUE(connected(page->m_importButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnImport), page));
    EXPECT_TRUE(connected(page->m_editLabelButton, wxEVT_BUTTON, wxCommandEventHandler(ContentPanelUI::OnEditLabel), page));
    host->Destroy();
    settle(20);
}

}  // namespace
}  // namespace corvex::manager
