/*
 * Turns tray events into calls on the frame: the double click and the first menu entry both end in
 * swapIconize(), the second entry in quitApplication(). No window state is kept here; the frame is
 * asked each time.
 */
#include "manager/app/TaskBarIcon.h"

#include <wx/menu.h>

#include "manager/app/CorvexManagerFrame.h"

namespace corvex::manager {

// Defined above the event table on purpose: statics of one source file are initialised in order,
// and the table's entries take these values when they are built.
const int idTrayOpenMinimize = wxNewId();
const int idTrayQuit = wxNewId();

wxBEGIN_EVENT_TABLE(TaskBarIcon, wxTaskBarIcon)
    EVT_MENU(idTrayOpenMinimize, TaskBarIcon::OnTrayOpenMinimize)
    EVT_MENU(idTrayQuit, TaskBarIcon::OnTrayQuit)
    EVT_TASKBAR_LEFT_DCLICK(TaskBarIcon::OnTrayClick)
wxEND_EVENT_TABLE()

TaskBarIcon::TaskBarIcon(CorvexManagerFrame* frame) : wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM), m_frame(frame) {}

TaskBarIcon::~TaskBarIcon() = default;

wxMenu* TaskBarIcon::CreatePopupMenu() {
    // wxTaskBarIcon deletes the returned menu after showing it, so each call must build a new one.
    auto* menu = new wxMenu;
    menu->Append(idTrayOpenMinimize, _("Open/Minimize"), wxEmptyString, wxITEM_NORMAL);
    menu->AppendSeparator();
    menu->Append(idTrayQuit, _("Quit"), wxEmptyString, wxITEM_NORMAL);
    return menu;
}

void TaskBarIcon::swapIconize() {
    if (m_frame->IsIconized())
        m_frame->maxmizeApplication();
    else
        m_frame->minimizeApplication();
}

void TaskBarIcon::OnTrayOpenMinimize(wxCommandEvent&) {
    swapIconize();
}

void TaskBarIcon::OnTrayClick(wxTaskBarIconEvent&) {
    swapIconize();
}

void TaskBarIcon::OnTrayQuit(wxCommandEvent&) {
    m_frame->quitApplication();
}

UIThread::UIThread(CorvexManagerFrame* frame, const std::string& readerName, ReaderState state)
    : wxThread(wxTHREAD_DETACHED), m_frame(frame), m_readerName(readerName), m_state(state) {}

UIThread::~UIThread() {
    if (m_frame) {
        std::lock_guard<std::recursive_mutex> guard(m_frame->uiThreadLock());
        m_frame->setState(true);
        m_frame->uiThread() = nullptr;
    }
}

wxThread::ExitCode UIThread::Entry() {
    if (m_frame) m_frame->setState(true);
    return nullptr;
}

}  // namespace corvex::manager
