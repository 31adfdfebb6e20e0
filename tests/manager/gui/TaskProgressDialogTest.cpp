// The progress dialog over real worker tasks: progress display, error texts, the exit code, and
// the end of the dialog when the task throws or its thread cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>

#include <wx/log.h>

#include "GuiHarness.h"
#include "manager/forms/TaskProgressDialog.h"

namespace corvex::manager {
namespace {

using namespace guitest;

// Keeps the error records and drops every other level, passing nothing on, so no log window can
// open during a modal test.
class CapturingLog : public wxLog {
public:
    std::vector<wxString> errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        if (level == wxLOG_Error) errors.push_back(text);
    }
};

struct LogCapture {
    CapturingLog* log = new CapturingLog;
    // SetActiveTarget returns the target it replaces. The destructor uses the same call to put the
    // old one back and gets the capturing log in return, which it deletes; errors must therefore
    // be read while the capture lives.
    wxLog* previous = wxLog::SetActiveTarget(log);
    ~LogCapture() { delete wxLog::SetActiveTarget(previous); }
};

// A task whose body reports what the test asks for.
class ScriptedTask : public Task {
public:
    enum class Mode { Report, Throw, NoThread };
    explicit ScriptedTask(Mode mode) : m_mode(mode) {}
    // Atomic because the task's code and the test's checks can run on different threads.
    std::atomic<bool> failed{false};

protected:
    ExitCode TaskStart() override {
        if (m_mode == Mode::Throw) throw std::runtime_error("token gone");
        SetProgress(0);
        // This text and the error below contain percent sequences that a printf-style call would
        // try to fill in. The test expects both back unchanged.
        SetStatus("Generating key pair... 100% done");
        _ErrorMessage("CKR %s failed at 50%d");
        wxMilliSleep(80);  // the gauge pulses meanwhile
        SetProgress(40);
        SetProgress(100);
        // ExitCode is a pointer type, so the number passes through intptr_t; ShowModal returns it
        // as 7.
        return reinterpret_cast<ExitCode>(static_cast<std::intptr_t>(7));
    }
    void TaskFailed() override { failed = true; }
    wxThreadError RunThread() override {
        // Returns an error without starting a worker, so the dialog cannot rely on the body to end
        // it.
        return m_mode == Mode::NoThread ? wxTHREAD_NO_RESOURCE : Task::RunThread();
    }

private:
    Mode m_mode;
};

TEST(TaskProgressDialog, LayoutAndPulsing) {
    TaskProgressDialog dialog(nullptr);
    EXPECT_EQ(dialog.GetTitle(), "Please wait...");
    // No close box, system menu or resizable border: the window offers no button to dismiss it
    // while a task runs.
    EXPECT_EQ(dialog.GetWindowStyleFlag() & (wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER), 0);
    EXPECT_EQ(dialog.gauge()->GetRange(), 100);
    EXPECT_EQ(dialog.statusText()->GetMinSize().GetWidth(), dialog.GetTextExtent(TaskProgressDialog::initial_text).GetWidth());
    EXPECT_FALSE(dialog.isPulsing());
    dialog.StartPulsing();
    EXPECT_TRUE(dialog.isPulsing());
    EXPECT_TRUE(dialog.timer()->IsRunning());
    EXPECT_EQ(dialog.timer()->GetInterval(), 30);
    dialog.StartPulsing();  // already pulsing: nothing restarts
    EXPECT_TRUE(dialog.timer()->IsRunning());
    dialog.Show();
    dialog.statusText()->SetLabel("Importing certificate...");
    settle();
    screenshot(&dialog, "task-progress-dialog");
    // No task ends this pulsing, so the timer is stopped by hand before the dialog goes out of
    // scope.
    dialog.timer()->Stop();
}

TEST(TaskProgressDialog, RunsTheTaskShowsItsReportsAndReturnsItsExitCode) {
    // Declared first and so destroyed last: the capturing log is still the active target while the
    // dialog and then the task are destroyed.
    LogCapture capture;
    ScriptedTask task(ScriptedTask::Mode::Report);
    TaskProgressDialog dialog(nullptr);
    EXPECT_EQ(dialog.ShowModal(&task), 7);
    EXPECT_TRUE(task.hasEnded());
    EXPECT_EQ(dialog.gauge()->GetValue(), 100);
    EXPECT_FALSE(dialog.isPulsing());
    EXPECT_FALSE(dialog.timer()->IsRunning());
    EXPECT_EQ(dialog.statusText()->GetLabel(), "Generating key pair... 100% done");
    ASSERT_EQ(capture.log->errors.size(), 1u);
    EXPECT_EQ(capture.log->errors[0], "CKR %s failed at 50%d");  // verbatim, not a format
    EXPECT_FALSE(dialog.IsShown());
}

TEST(TaskProgressDialog, EndsWhenTheBodyThrowsOrTheThreadCannotStart) {
    for (auto mode : {ScriptedTask::Mode::Throw, ScriptedTask::Mode::NoThread}) {
        SCOPED_TRACE(int(mode));
        ScriptedTask task(mode);
        TaskProgressDialog dialog(nullptr);
        const int code = dialog.ShowModal(&task);  // returns instead of waiting for ever
        EXPECT_TRUE(task.failed);
        EXPECT_TRUE(task.hasEnded());
        // A thread that cannot start gives -1 and a body that throws gives 0, so 0 alone does not
        // mean success; the task's failed flag tells.
        EXPECT_EQ(code, mode == ScriptedTask::Mode::NoThread ? -1 : 0);
        EXPECT_FALSE(dialog.timer()->IsRunning());
    }
}

}  // namespace
}  // namespace corvex::manager
