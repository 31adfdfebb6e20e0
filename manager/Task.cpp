/*
 * Runs a body on a joinable thread and turns its status, progress, errors and end into events
 * queued for one handler. Start stores the handler, then launches Entry, which posts the start
 * event, runs TaskStart, posts the end event and only then raises m_ended. One mutex guards
 * status, progress and the flags. A wxMutex is not locked twice by one thread, so _TaskEnd must
 * run without it: it goes through SetProgress, which locks.
 */
#include "manager/Task.h"

#include <chrono>

namespace corvex::manager {

const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_START(wxNewEventType());
const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_END(wxNewEventType());
const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_PROGRESS(wxNewEventType());
const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_ERRORMSG(wxNewEventType());

// wxString::Clone makes a deep copy, so the event that the handler's thread reads shares no string
// buffer with the worker.
TaskProgressEvent::TaskProgressEvent(Task* task, int progress, const wxString& status)
    : TaskEvent(wxEVT_TASK_PROGRESS, task), m_progress(progress), m_status(status.Clone()) {}

TaskErrorEvent::TaskErrorEvent(Task* task, const wxString& text)
    : TaskEvent(wxEVT_TASK_ERRORMSG, task), m_text(text.Clone()) {}

Task::Task() : wxThread(wxTHREAD_JOINABLE) {}

Task::~Task() = default;

wxThreadError Task::RunThread() {
    const wxThreadError created = Create(0);
    if (created != wxTHREAD_NO_ERROR) return created;
    return Run();
}

wxThreadError Task::Start(wxEvtHandler* handler, bool modal) {
    {
        wxMutexLocker guard(m_lock);
        m_handler = handler;
        m_modal = modal;
    }
    const wxThreadError error = RunThread();
    if (error == wxTHREAD_NO_ERROR) {
        wxMutexLocker guard(m_lock);
        m_started = true;
        return error;
    }
    // No thread: whoever waits for the end gets it now, with the failure in the task's result.
    TaskFailed();
    _TaskEnd();
    wxMutexLocker guard(m_lock);
    m_ended = true;
    m_endedSignal.Broadcast();
    return error;
}

wxThread::ExitCode Task::Entry() {
    _TaskStart();
    ExitCode code = nullptr;
    try {
        code = TaskStart();
    } catch (...) {
        TaskFailed();
    }
    _TaskEnd();
    wxMutexLocker guard(m_lock);
    // Set after the end event is queued, so the handler can receive wxEVT_TASK_END while hasEnded
    // still says false; waitEnded covers that gap.
    m_ended = true;
    m_endedSignal.Broadcast();
    return code;
}

wxThread::ExitCode Task::RunHere() {
    try {
        return TaskStart();
    } catch (...) {
        TaskFailed();
        return nullptr;
    }
}

wxThread::ExitCode Task::Chain(Task* other) {
    {
        // From here on this task's progress and errors go to the other task's handler, with this
        // task as their source. Both mutexes are held at once, so a task cannot be chained to
        // itself.
        wxMutexLocker source(other->m_lock);
        wxMutexLocker guard(m_lock);
        m_handler = other->m_handler;
        m_modal = other->m_modal;
    }
    try {
        return TaskStart();
    } catch (...) {
        TaskFailed();
        return nullptr;
    }
}

wxString Task::GetStatus() {
    wxMutexLocker guard(m_lock);
    return m_status.Clone();
}

int Task::GetProgress() {
    wxMutexLocker guard(m_lock);
    return m_progress;
}

void Task::SetStatus(wxString status) {
    wxMutexLocker guard(m_lock);
    if (status == m_status) return;
    m_status = status;
    _StatusChanged(m_status);
}

void Task::SetProgress(int progress) {
    wxMutexLocker guard(m_lock);
    // 130 becomes 100 and -5 becomes 0. A repeated value posts nothing: after a body that sets 100
    // itself, _TaskEnd adds no second progress event.
    const int clamped = progress >= 100 ? 100 : progress <= 0 ? 0 : progress;
    if (clamped == m_progress) return;
    m_progress = clamped;
    _ProgressChanged(clamped);
}

bool Task::hasEnded() {
    wxMutexLocker guard(m_lock);
    return m_ended;
}

bool Task::waitEnded(unsigned long milliseconds) {
    using Clock = std::chrono::steady_clock;
    wxMutexLocker guard(m_lock);
    // A steady clock: a change of the wall clock neither lengthens nor ends the wait.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!m_ended) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired. The loop
        // tests m_ended again after each wake-up, as a condition can wake without a signal.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        m_endedSignal.WaitTimeout(static_cast<unsigned long>(left));
    }
    return true;
}

bool Task::isModal() {
    wxMutexLocker guard(m_lock);
    return m_modal;
}

bool Task::hasStarted() {
    wxMutexLocker guard(m_lock);
    return m_started;
}

void Task::post(const wxEvent& event) {
    // The handler is set before the thread exists and never changes while it runs.
    if (m_handler) m_handler->AddPendingEvent(event);
}

void Task::_TaskStart() {
    post(TaskEvent(wxEVT_TASK_START, this));
}

void Task::_TaskEnd() {
    SetProgress(100);
    post(TaskEvent(wxEVT_TASK_END, this));
}

// Called with the lock held: they read the fields directly.
void Task::_ProgressChanged(const int& progress) {
    post(TaskProgressEvent(this, progress, m_status));
}
void Task::_StatusChanged(const wxString& status) {
    post(TaskProgressEvent(this, m_progress, status));
}

void Task::_ErrorMessage(const wxString& text) {
    post(TaskErrorEvent(this, text));
}

}  // namespace corvex::manager
