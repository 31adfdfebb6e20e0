// Runs worker tasks for tests: wxWidgets' base initialised once, a handler that records every
// task event in order, and the run of one task to its end.
#pragma once

#include <wx/init.h>

#include <string>
#include <vector>

#include "manager/Task.h"

namespace corvex::manager::test {

struct SeenEvent {
    std::string kind;
    int progress = -1;
    std::string text;
    bool operator==(const SeenEvent& o) const {
        return kind == o.kind && progress == o.progress && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const SeenEvent& e) {
    return out << e.kind << "(" << e.progress << ", \"" << e.text << "\")";
}

// wxWidgets' base, once for the test program; a task (a wxThread) needs it before it is made.
inline void initialiseWx() {
    static wxInitializer init;
}

class TaskRecorder : public wxEvtHandler {
public:
    TaskRecorder() {
        initialiseWx();
        Bind(wxEVT_TASK_START, [this](wxThreadEvent&) { events.push_back({"START", -1, ""}); });
        Bind(wxEVT_TASK_END, [this](wxThreadEvent&) { events.push_back({"END", -1, ""}); });
        Bind(wxEVT_TASK_PROGRESS, [this](wxThreadEvent& e) {
            auto& p = static_cast<TaskProgressEvent&>(e);
            events.push_back({"PROGRESS", p.GetProgress(), p.GetStatus().ToStdString()});
        });
        Bind(wxEVT_TASK_ERRORMSG, [this](wxThreadEvent& e) {
            events.push_back({"ERROR", -1, static_cast<TaskErrorEvent&>(e).GetText().ToStdString()});
        });
    }

    // Starts the task, waits for its thread and delivers its events; the start's error code.
    wxThreadError run(Task& task) {
        const wxThreadError error = task.Start(this, true);
        if (error == wxTHREAD_NO_ERROR) exitCode = task.Wait();
        // One event per call: the handler is asked until its queue is empty (the thread has ended).
        while (m_pendingEvents && !m_pendingEvents->IsEmpty()) ProcessPendingEvents();
        return error;
    }
    // The sequence of a task that set one status text and ran its operation.
    static std::vector<SeenEvent> operation(const std::string& text) {
        return {{"START", -1, ""}, {"PROGRESS", 0, text}, {"PROGRESS", 100, text}, {"END", -1, ""}};
    }

    std::vector<SeenEvent> events;
    wxThread::ExitCode exitCode = reinterpret_cast<wxThread::ExitCode>(-1);
};

}  // namespace corvex::manager::test
