/*
 * Runs a worker task behind a modal window and turns its posted events into gauge and label
 * changes. Both entry points store and start the task; the result comes from the end handler
 * through the modal loop, or straight from the thread when the task finishes before the dialog is
 * needed. The pulsing flag is shared by the progress handler, which sets or clears it, and the
 * timer handler, which animates the gauge while it is set and stops the timer once it is not.
 */
#include "manager/forms/TaskProgressDialog.h"

#include <cstdint>

#include <wx/dcclient.h>
#include <wx/gbsizer.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>

namespace corvex::manager {

namespace {
constexpr int kTimerId = 1;
}

// Measured, not displayed: the label is created empty, and the extent of these 60 characters fixes
// its size.
const wxString TaskProgressDialog::initial_text = "initial_textinitial_textinitial_textinitial_textinitial_text";

TaskProgressDialog::TaskProgressDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Please wait..."), wxDefaultPosition, wxDefaultSize, wxCAPTION,
               wxDialogNameStr) {
    wxClientDC dc(this);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const wxSize text = dc.GetTextExtent(initial_text);
    const int border = dc.GetTextExtent("ABEND").GetHeight() / 2;

    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxGridBagSizer(0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_ALL);
    top->Add(grid, 1, wxALIGN_CENTER, 0);

    m_statusText = new wxGenericStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, text,
                                           wxALIGN_CENTRE_HORIZONTAL, "staticText");
    // The minimum size makes the fit below reserve the full width although the label is still
    // empty.
    m_statusText->SetMinSize(text);
    grid->Add(m_statusText, wxGBPosition(0, 0), wxGBSpan(1, 1), wxALIGN_CENTER_VERTICAL | wxALL, border);

    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH,
                          wxDefaultValidator, "gauge");
    top->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);

    // With no close button, the modal loop ends through OnTaskEnd, which has the thread's exit
    // code to return.
    EnableCloseButton(false);
    SetSizerAndFit(top);
    Centre(wxBOTH);
    m_timer = new wxTimer(this, kTimerId);

    Bind(wxEVT_TASK_START, &TaskProgressDialog::OnTaskStart, this);
    Bind(wxEVT_TASK_END, &TaskProgressDialog::OnTaskEnd, this);
    Bind(wxEVT_TASK_PROGRESS, &TaskProgressDialog::OnTaskProgress, this);
    Bind(wxEVT_TASK_ERRORMSG, &TaskProgressDialog::OnTaskError, this);
    Bind(wxEVT_TIMER, &TaskProgressDialog::OnTimer, this, kTimerId);
}

// The timer is no child window, so it is deleted here; wxWidgets destroys the label and gauge with
// their parent.
TaskProgressDialog::~TaskProgressDialog() {
    m_timer->Stop();
    delete m_timer;
}

int TaskProgressDialog::ShowModal(Task* task) {
    m_task = task;
    // A thread that cannot start still ends the task: its end event is already queued and
    // closes the modal loop below.
    task->Start(this, true);
    return wxDialog::ShowModal();
}

int TaskProgressDialog::ShowModalAfter(Task* task, unsigned long milliseconds) {
    m_task = task;
    task->Start(this, true);
    // Blocks the calling thread for up to the given time, so the window appears only for a task
    // that outlasts it.
    if (!task->waitEnded(milliseconds)) return wxDialog::ShowModal();
    // Every event of the ended task is queued here already: none is left for a dialog not shown.
    DeletePendingEvents();
    return task->hasStarted() ? static_cast<int>(reinterpret_cast<std::intptr_t>(task->Wait())) : -1;
}

void TaskProgressDialog::StartPulsing() {
    // Repeated reports of zero progress must not restart a timer that is already driving the
    // gauge.
    if (m_pulsing) return;
    m_pulsing = true;
    m_gauge->Pulse();
    m_timer->Start(30, wxTIMER_CONTINUOUS);
}

void TaskProgressDialog::OnTaskStart(wxThreadEvent&) { StartPulsing(); }

void TaskProgressDialog::OnTaskProgress(wxThreadEvent& event) {
    auto& progress = static_cast<TaskProgressEvent&>(event);
    // Zero means "amount unknown": a report of 40 fills the gauge to 40, and a later 0 makes it
    // pulse again. The timer is not stopped here; its next tick sees the cleared flag and stops
    // it.
    if (progress.GetProgress() != 0) {
        m_pulsing = false;
        m_gauge->SetValue(progress.GetProgress());
    } else {
        StartPulsing();
    }
    m_statusText->SetLabel(progress.GetStatus());
}

void TaskProgressDialog::OnTimer(wxTimerEvent&) {
    if (m_pulsing)
        m_gauge->Pulse();
    else
        m_timer->Stop();
}

void TaskProgressDialog::OnTaskEnd(wxThreadEvent& event) {
    Task* task = static_cast<TaskEvent&>(event).GetTask();
    int code = -1;
    // Wait joins the thread and yields its exit code; a null or never started task keeps -1.
    if (task && task->hasStarted()) code = static_cast<int>(reinterpret_cast<std::intptr_t>(task->Wait()));
    m_pulsing = false;
    m_timer->Stop();
    // EndModal is valid only while the modal loop runs.
    if (IsModal()) EndModal(code);
}

void TaskProgressDialog::OnTaskError(wxThreadEvent& event) {
    // The text is data: a percent sign in it is shown, never read as a format.
    wxLogError("%s", static_cast<TaskErrorEvent&>(event).GetText());
}

}  // namespace corvex::manager
