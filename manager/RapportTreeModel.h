// The tree model of a diagnostic report for a data-view control: top-level tests with sub-tests,
// each with a title, an error text and a status (0 failed, 1 succeeded, other: no result).
#pragma once

#include <wx/dataview.h>

#include <memory>
#include <vector>

namespace corvex::manager {

using RapportStatus = int;

// One entry of the report. A node owns its children and merely points back to its parent, so
// deleting a node frees everything below it.
class RapportTreeModelNode {
public:
    // Stores the parent pointer only; entering the node in the parent's list is left to the
    // caller, as AddSubTest does.
    RapportTreeModelNode(RapportTreeModelNode* parent, const wxString& title, const wxString& error,
                         RapportStatus status)
        : m_parent(parent), m_title(title), m_error(error), m_status(status) {}
    ~RapportTreeModelNode() {
        for (RapportTreeModelNode* c : m_children) delete c;
    }
    // A copy would hold the same child pointers, and both destructors would delete them.
    RapportTreeModelNode(const RapportTreeModelNode&) = delete;
    RapportTreeModelNode& operator=(const RapportTreeModelNode&) = delete;

    RapportTreeModelNode* GetParent() const { return m_parent; }
    // The list is handed out for changing: whoever adds a pointer gives up ownership, and whoever
    // erases one must delete the node.
    std::vector<RapportTreeModelNode*>& GetChildren() { return m_children; }
    const wxString& GetTitle() const { return m_title; }
    const wxString& GetError() const { return m_error; }
    RapportStatus GetStatus() const { return m_status; }
    void SetTitle(const wxString& t) { m_title = t; }
    void SetError(const wxString& e) { m_error = e; }
    void SetStatus(RapportStatus s) { m_status = s; }

private:
    // Null for a top-level test; not owned.
    RapportTreeModelNode* m_parent;
    wxString m_title, m_error;
    RapportStatus m_status;
    std::vector<RapportTreeModelNode*> m_children;
};

// wxWidgets counts the references to a model, and a control it is associated with holds one of
// them, so the creator gives up its own with DecRef instead of deleting the model.
class RapportTreeModel : public wxDataViewModel {
public:
    RapportTreeModel();
    // Deletes the top-level tests with their sub-tests.
    ~RapportTreeModel() override;

    wxDataViewItem AddTest(const wxString& title, const wxString& error, RapportStatus status);
    // Returns a null item when the parent is null.
    wxDataViewItem AddSubTest(const wxDataViewItem& parent, const wxString& title, const wxString& error,
                              RapportStatus status);
    // Accepts sub-tests only; for a top-level test it logs an error and changes nothing.
    void Delete(const wxDataViewItem& item);
    wxString GetTitle(const wxDataViewItem& item) const;
    wxString GetError(const wxDataViewItem& item) const;

    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override;
    bool SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned int col) override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned int GetChildren(const wxDataViewItem& parent, wxDataViewItemArray& array) const override;
    int Compare(const wxDataViewItem& item1, const wxDataViewItem& item2, unsigned int column,
                bool ascending) const override;
    // The valid indexes are 0 to 3, of which GetValue and SetValue serve 0, 2 and 3.
    unsigned int GetColumnCount() const override { return 4; }
    wxString GetColumnType(unsigned int col) const override;

private:
    // Owned, in the order of the AddTest calls.
    std::vector<RapportTreeModelNode*> m_tests;
    wxBitmapBundle m_failed, m_succeeded, m_none;
};

}  // namespace corvex::manager
