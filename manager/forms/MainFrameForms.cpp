/*
 * Lays out the main window at a fixed size: a reader row on top, and below it a vertical tool bar
 * beside a notebook that takes the remaining space. The tool bar and notebook are created empty,
 * and the reader list has a single entry. Reader and page changes go to virtual handlers,
 * connected once the layout is complete and disconnected in the destructor. The menu bar is a
 * separate class that builds one menu.
 */
#include "manager/forms/MainFrameForms.h"

#include <wx/dcclient.h>
#include <wx/intl.h>

namespace corvex::manager {

mainFrameUI::mainFrameUI(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxFrame(parent, id, title, pos, size, style) {
    // Minimum and maximum are equal, so the user cannot resize the frame, and a different size
    // argument does not widen this range.
    SetSizeHints(wxSize(850, 680), wxSize(850, 680));

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    m_readerRow = new wxBoxSizer(wxHORIZONTAL);
    auto* imageColumn = new wxBoxSizer(wxVERTICAL);

    m_bitmap = new wxStaticBitmap(this, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize, 0);
    imageColumn->Add(m_bitmap, 0, wxALL, 5);
    // Proportion 1 gives the image column all the spare width, which pushes the reader label and
    // the list to the right edge.
    m_readerRow->Add(imageColumn, 1, wxEXPAND, 5);

    m_readerLabel = new wxStaticText(this, wxID_ANY, _("Card reader:"), wxDefaultPosition, wxDefaultSize, 0);
    m_readerLabel->Wrap(-1);
    m_readerRow->Add(m_readerLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    m_readerBox = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                 wxCB_DROPDOWN | wxCB_READONLY);
    m_readerBox->Append(_("Default"));
    // Entry 0 was appended just above, so there is a valid selection from the start.
    m_readerBox->SetSelection(0);
    {
        // The width follows the font: if "R" is 8 pixels wide, the list gets at least 320. The
        // braces release the device context as soon as the text is measured.
        wxClientDC dc(m_readerBox);
        m_readerBox->SetMinSize(wxSize(40 * dc.GetTextExtent("R").GetWidth(), -1));
    }
    m_readerRow->Add(m_readerBox, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    mainSizer->Add(m_readerRow, 0, wxEXPAND, 5);

    auto* bodyRow = new wxBoxSizer(wxHORIZONTAL);
    m_toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_VERTICAL);
    m_background = GetBackgroundColour();
    m_foreground = GetForegroundColour();
    m_toolBar->SetBackgroundColour(m_background);
    m_toolBar->SetToolBitmapSize(wxSize(48, 48));
    // Tools added after this point show up properly only after another Realize.
    m_toolBar->Realize();
    bodyRow->Add(m_toolBar, 0, wxEXPAND, 5);

    auto* notebookRow = new wxBoxSizer(wxHORIZONTAL);
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    notebookRow->Add(m_notebook, 1, wxEXPAND | wxALL, 5);
    bodyRow->Add(notebookRow, 1, wxEXPAND, 5);
    mainSizer->Add(bodyRow, 1, wxEXPAND, 5);

    SetSizer(mainSizer);
    Layout();
    Centre(wxBOTH);

    m_readerBox->Connect(wxEVT_COMBOBOX, wxCommandEventHandler(mainFrameUI::OnNewReaderSelected), nullptr, this);
    m_notebook->Connect(wxEVT_NOTEBOOK_PAGE_CHANGED, wxBookCtrlEventHandler(mainFrameUI::OnNotebookPageChanged),
                        nullptr, this);
}

// Find compares pointer values without following them, so the test works even when the control is
// already gone. It relies on both controls being direct children of the frame.
mainFrameUI::~mainFrameUI() {
    // A derived frame may have destroyed its children already.
    if (GetChildren().Find(m_readerBox))
        m_readerBox->Disconnect(wxEVT_COMBOBOX, wxCommandEventHandler(mainFrameUI::OnNewReaderSelected), nullptr,
                                this);
    if (GetChildren().Find(m_notebook))
        m_notebook->Disconnect(wxEVT_NOTEBOOK_PAGE_CHANGED,
                               wxBookCtrlEventHandler(mainFrameUI::OnNotebookPageChanged), nullptr, this);
}

MenuBar::MenuBar(long style) : wxMenuBar(style) {
    // The menu owns its items, and the bar owns the menu from the final Append on, so nothing is
    // deleted here.
    m_menu = new wxMenu(0);
    m_menu->Append(new wxMenuItem(m_menu, ID_MENU_SETTINGS, _("Settings"), wxEmptyString, wxITEM_NORMAL));
    m_menu->Append(
        new wxMenuItem(m_menu, ID_MENU_LANGUAGE, _("Language"), _("Change the language"), wxITEM_NORMAL));
    m_menu->AppendSeparator();
    // The standard ids for exit and about let wxWidgets move these entries to the application menu
    // on macOS.
    m_menu->Append(new wxMenuItem(m_menu, wxID_EXIT, _("&Exit"), _("Close Corvex Manager"), wxITEM_NORMAL));
    m_menu->Append(new wxMenuItem(m_menu, wxID_ABOUT, _("&About Corvex Manager "), _("Display about dialog"),
                                  wxITEM_NORMAL));
    Append(m_menu, _("&Parameters"));
}

}  // namespace corvex::manager
