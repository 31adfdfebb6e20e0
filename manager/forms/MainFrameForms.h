// Layout classes of the main window: the frame with its reader row, vertical tool bar and page
// notebook, and the menu bar with its one menu. No behaviour: the working frame fills them.
#pragma once

#include <wx/colour.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

namespace corvex::manager {

// Menu ids shared with the working menu bar.
enum : int { ID_MENU_SETTINGS = 1009, ID_MENU_LANGUAGE = 1010 };

class mainFrameUI : public wxFrame {
public:
    mainFrameUI(wxWindow* parent, int id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(850, 680),
                long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~mainFrameUI() override;

    virtual void OnNewReaderSelected(wxCommandEvent& event) { event.Skip(); }
    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event) { event.Skip(); }

    wxStaticBitmap* m_bitmap;
    wxStaticText* m_readerLabel;
    wxComboBox* m_readerBox;
    wxToolBar* m_toolBar;
    wxNotebook* m_notebook;
    wxColour m_foreground;
    wxColour m_background;
    wxBoxSizer* m_readerRow;
};

class MenuBar : public wxMenuBar {
public:
    explicit MenuBar(long style = 0);

    wxMenu* m_menu;
};

}  // namespace corvex::manager
