/*
 * Holds the report as a tree of heap nodes and serves it to a wxWidgets data view. The ID inside
 * each wxDataViewItem is the node's own address, and a null ID stands for the invisible root above
 * the top-level tests. The model owns the top-level nodes and each node owns its children, so an
 * item is valid only while its node is in the tree. Column 0 is the title, 2 the error text and 3
 * the status.
 */
#include "manager/RapportTreeModel.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <algorithm>

namespace corvex::manager {

namespace {

// The 16 x 16 status images, drawn here: a red cross, a green tick, a grey dot.
wxImage statusImage(int kind) {
    // The colour is written to every pixel and the alpha channel alone cuts out the shape, so
    // InitAlpha has to run before SetAlpha.
    wxImage image(16, 16);
    image.InitAlpha();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool on = false;
            if (kind == 0) on = (x == y || x == 15 - y) && x > 1 && x < 14;
            // The short stroke runs from (0,8) down to (5,10), the long one from (6,11) up to
            // (15,2).
            if (kind == 1) on = (x < 6 && y == 8 + x / 2) || (x >= 6 && y == 11 - (x - 6));
            if (kind == 2) on = (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 9;
            image.SetRGB(x, y,
                         kind == 0   ? 200
                         : kind == 1 ? 0
                                     : 128,
                         kind == 1   ? 160
                         : kind == 0 ? 0
                                     : 128,
                         kind == 2 ? 128 : 0);
            image.SetAlpha(x, y, on ? 255 : 0);
        }
    return image;
}

// The cast is unchecked, so an item must come from this model or be the null item.
RapportTreeModelNode* nodeOf(const wxDataViewItem& item) {
    return static_cast<RapportTreeModelNode*>(item.GetID());
}

}  // namespace

// The kind passed for 0 and 1 equals the status value it illustrates; 2 serves every other status.
RapportTreeModel::RapportTreeModel()
    : m_failed(wxBitmapBundle::FromImage(statusImage(0))),
      m_succeeded(wxBitmapBundle::FromImage(statusImage(1))),
      m_none(wxBitmapBundle::FromImage(statusImage(2))) {}

RapportTreeModel::~RapportTreeModel() {
    for (RapportTreeModelNode* n : m_tests) delete n;
}

wxDataViewItem RapportTreeModel::AddTest(const wxString& title, const wxString& error, RapportStatus status) {
    auto* node = new RapportTreeModelNode(nullptr, title, error, status);
    m_tests.push_back(node);
    return wxDataViewItem(node);
}

// The new node is linked both ways: it points to its parent, and the parent's list takes
// ownership. A null parent yields a null item and creates nothing; top-level entries go through
// AddTest.
wxDataViewItem RapportTreeModel::AddSubTest(const wxDataViewItem& parent, const wxString& title,
                                            const wxString& error, RapportStatus status) {
    RapportTreeModelNode* p = nodeOf(parent);
    if (p == nullptr) return wxDataViewItem(nullptr);
    auto* node = new RapportTreeModelNode(p, title, error, status);
    p->GetChildren().push_back(node);
    return wxDataViewItem(node);
}

void RapportTreeModel::Delete(const wxDataViewItem& item) {
    RapportTreeModelNode* node = nodeOf(item);
    if (node == nullptr) return;
    RapportTreeModelNode* parent = node->GetParent();
    // Top-level tests cannot be removed one by one; they live until the model is destroyed.
    if (parent == nullptr) {
        wxLogError("Cannot remove the root item!");
        return;
    }
    auto& siblings = parent->GetChildren();
    // The node leaves its parent's list before it is freed, otherwise the parent's destructor
    // would delete it again. Its own sub-tests go with it.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    delete node;
    // The control is told last, so when it asks for the children again it already gets the
    // shortened list.
    ItemDeleted(wxDataViewItem(parent), item);
}

wxString RapportTreeModel::GetTitle(const wxDataViewItem& item) const {
    const RapportTreeModelNode* n = nodeOf(item);
    return n ? n->GetTitle() : wxString();
}

wxString RapportTreeModel::GetError(const wxDataViewItem& item) const {
    const RapportTreeModelNode* n = nodeOf(item);
    return n ? n->GetError() : wxString();
}

// For a null item or an unserved column the variant is left untouched.
void RapportTreeModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const {
    const RapportTreeModelNode* n = nodeOf(item);
    if (n == nullptr) return;
    switch (col) {
        case 0:
            variant = n->GetTitle();
            break;
        case 2:
            variant = n->GetError();
            break;
        case 3: {
            wxDataViewIconText value;
            if (n->GetStatus() == 1)
                value = wxDataViewIconText(wxGetTranslation("Success"), m_succeeded);
            else if (n->GetStatus() == 0)
                value = wxDataViewIconText(wxGetTranslation("Failed"), m_failed);
            else
                value = wxDataViewIconText(wxString(), m_none);
            variant << value;
            break;
        }
        default:
            wxLogError("RapportTreeModel::GetValue: wrong column %d", static_cast<int>(col));
    }
}

// Column 3 takes the plain status number here, although GetValue hands out an icon with text for
// it. The control is not notified from here; wxWidgets' ChangeValue calls this method and then
// ValueChanged.
bool RapportTreeModel::SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned int col) {
    RapportTreeModelNode* n = nodeOf(item);
    if (n == nullptr) return false;
    switch (col) {
        case 0:
            n->SetTitle(variant.GetString());
            return true;
        case 2:
            n->SetError(variant.GetString());
            return true;
        case 3:
            n->SetStatus(static_cast<RapportStatus>(variant.GetLong()));
            return true;
        default:
            wxLogError("RapportTreeModel::SetValue: wrong column");
            return false;
    }
}

wxDataViewItem RapportTreeModel::GetParent(const wxDataViewItem& item) const {
    const RapportTreeModelNode* n = nodeOf(item);
    return wxDataViewItem(n ? n->GetParent() : nullptr);
}

bool RapportTreeModel::IsContainer(const wxDataViewItem& item) const {
    RapportTreeModelNode* n = nodeOf(item);
    // The invisible root must be a container, or the control would find no top-level tests. Any
    // other item is one only while it has sub-tests, so a test turns into a leaf when its last
    // sub-test is deleted.
    return n == nullptr || !n->GetChildren().empty();
}

unsigned int RapportTreeModel::GetChildren(const wxDataViewItem& parent, wxDataViewItemArray& array) const {
    RapportTreeModelNode* n = nodeOf(parent);
    // The null parent selects the top-level tests.
    const std::vector<RapportTreeModelNode*>& children = n ? n->GetChildren() : m_tests;
    for (RapportTreeModelNode* c : children) array.Add(wxDataViewItem(c));
    return static_cast<unsigned int>(children.size());
}

int RapportTreeModel::Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                              bool ascending) const {
    // Two containers are ordered by title, whatever column was clicked. Pairs with at least one
    // leaf go to the base class, which compares the values of the column.
    if (IsContainer(item1) && IsContainer(item2)) {
        const int byTitle = GetTitle(item1).Cmp(GetTitle(item2));
        if (byTitle != 0) return ascending ? byTitle : -byTitle;
        // Two distinct items never compare equal.
        const auto a = reinterpret_cast<wxUIntPtr>(item1.GetID()),
                   b = reinterpret_cast<wxUIntPtr>(item2.GetID());
        // The address order ignores the sort direction; it only has to be consistent while both
        // nodes exist.
        return a < b ? -1 : a > b ? 1 : 0;
    }
    return wxDataViewModel::Compare(item1, item2, column, ascending);
}

wxString RapportTreeModel::GetColumnType(unsigned int col) const {
    // The type named here has to match what GetValue puts into the variant for that column.
    return col == 3 ? "wxDataViewIconText" : "string";
}

}  // namespace corvex::manager
