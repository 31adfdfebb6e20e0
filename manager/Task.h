// Worker tasks: one token operation body on a joinable worker thread that reports its start,
// status and progress, error texts and its end to one event handler through queued events. The
// end event always comes: also when the body throws and when the thread cannot be started.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

namespace corvex::manager {

class Task;

class TaskEvent : public wxThreadEvent {
public:
    TaskEvent(wxEventType type, Task* task) : wxThreadEvent(type, wxID_ANY), m_task(task) {}
    wxEvent* Clone() const override { return new TaskEvent(GetEventType(), m_task); }
    Task* GetTask() const { return m_task; }

private:
    Task* m_task;
};

class TaskProgressEvent : public TaskEvent {
public:
    TaskProgressEvent(Task* task, int progress, const wxString& status);
    wxEvent* Clone() const override { return new TaskProgressEvent(GetTask(), m_progress, m_status); }
    int GetProgress() const { return m_progress; }
    const wxString& GetStatus() const { return m_status; }

private:
    int m_progress;
    wxString m_status;
};

class TaskErrorEvent : public TaskEvent {
public:
    TaskErrorEvent(Task* task, const wxString& text);
    wxEvent* Clone() const override { return new TaskErrorEvent(GetTask(), m_text); }
    const wxString& GetText() const { return m_text; }

private:
    wxString m_text;
};

// Numbers from wxNewEventType, typed for Bind.
extern const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_START;
extern const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_END;
extern const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_PROGRESS;
extern const wxEventTypeTag<wxThreadEvent> wxEVT_TASK_ERRORMSG;

class Task : public wxThread {
public:
    Task();
    ~Task() override;

    // Stores the handler and the modal flag, creates and runs the thread. When the thread cannot
    // be created or run, the task ends at once: TaskFailed, then the end event, and the error
    // code is returned.
    wxThreadError Start(wxEvtHandler* handler, bool modal);
    // Runs this task's body on the calling thread for the handler of the other task, without
    // start or end events of its own.
    ExitCode Chain(Task* other);
    // Runs the body on the calling thread without a handler (no events); a body that throws
    // ends in TaskFailed.
    ExitCode RunHere();

    virtual wxString GetStatus();
    virtual int GetProgress();
    virtual void SetStatus(wxString status);
    virtual void SetProgress(int progress);
    bool hasEnded();
    // Waits at most this long for the task's end; true when it has ended.
    bool waitEnded(unsigned long milliseconds);
    bool isModal();
    // Whether the thread ran (false after a failed Start).
    bool hasStarted();

protected:
    ExitCode Entry() override;
    virtual ExitCode TaskStart() = 0;
    // The body threw, or the thread did not start: a task stores its failure here.
    virtual void TaskFailed() {}
    // Creates and runs the system thread; a seam for the start failure.
    virtual wxThreadError RunThread();

    virtual void _TaskStart();
    virtual void _TaskEnd();
    virtual void _ProgressChanged(const int& progress);
    virtual void _StatusChanged(const wxString& status);
    virtual void _ErrorMessage(const wxString& text);

private:
    void post(const wxEvent& event);

    wxString m_status;
    int m_progress = 0;
    wxEvtHandler* m_handler = nullptr;
    bool m_modal = false;
    bool m_ended = false;
    bool m_started = false;
    wxMutex m_lock;
    wxCondition m_endedSignal{m_lock};
};

}  // namespace corvex::manager
