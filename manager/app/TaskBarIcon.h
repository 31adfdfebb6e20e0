// The manager's tray icon: a two-entry menu ("Open/Minimize", "Quit") that toggles the main
// window between minimised and shown, or ends the application. The frame makes one only where a
// tray host is.
#pragma once

#include <string>

#include <wx/taskbar.h>
#include <wx/thread.h>

#include "manager/SlotMonitor.h"

namespace corvex::manager {

class CorvexManagerFrame;

extern const int idTrayOpenMinimize;
extern const int idTrayQuit;

class TaskBarIcon : public wxTaskBarIcon {
public:
    explicit TaskBarIcon(CorvexManagerFrame* frame);
    ~TaskBarIcon() override;

    wxMenu* CreatePopupMenu() override;
    void OnTrayOpenMinimize(wxCommandEvent& event);
    void OnTrayClick(wxTaskBarIconEvent& event);
    void OnTrayQuit(wxCommandEvent& event);
    void swapIconize();

private:
    CorvexManagerFrame* m_frame;

    wxDECLARE_EVENT_TABLE();
};

// A detached thread that marks the frame's state; nothing starts one.
class UIThread : public wxThread {
public:
    UIThread(CorvexManagerFrame* frame, const std::string& readerName, ReaderState state);
    ~UIThread() override;

protected:
    ExitCode Entry() override;

private:
    CorvexManagerFrame* m_frame;
    std::string m_readerName;
    ReaderState m_state;
};

}  // namespace corvex::manager
