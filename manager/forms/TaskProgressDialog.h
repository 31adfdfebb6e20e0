// The modal "Please wait..." window under which a token operation runs as a worker task: it
// starts the task, shows its status text and a pulsing or filled gauge, and closes at the
// task's end event with the thread's exit code. The user cannot cancel or close it.
#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/generic/stattextg.h>
#include <wx/timer.h>

#include "manager/Task.h"

namespace corvex::manager {

class TaskProgressDialog : public wxDialog {
public:
    explicit TaskProgressDialog(wxWindow* parent);
    ~TaskProgressDialog() override;

    using wxDialog::ShowModal;
    // Runs the task under the dialog; the result is the task thread's exit code, -1 when the
    // thread could not be started (the task has stored its failure).
    int ShowModal(Task* task);
    // As ShowModal, but the dialog shows only when the task has not ended within this time: a
    // prompt task leaves no dialog behind.
    int ShowModalAfter(Task* task, unsigned long milliseconds);

    void StartPulsing();

    void OnTaskStart(wxThreadEvent& event);
    void OnTaskEnd(wxThreadEvent& event);
    void OnTaskProgress(wxThreadEvent& event);
    void OnTaskError(wxThreadEvent& event);
    void OnTimer(wxTimerEvent& event);

    wxGauge* gauge() const { return m_gauge; }
    wxGenericStaticText* statusText() const { return m_statusText; }
    bool isPulsing() const { return m_pulsing; }
    wxTimer* timer() const { return m_timer; }

    static const wxString initial_text;

private:
    wxGauge* m_gauge;
    wxGenericStaticText* m_statusText;
    wxTimer* m_timer;
    bool m_pulsing = false;
    Task* m_task = nullptr;
};

}  // namespace corvex::manager
