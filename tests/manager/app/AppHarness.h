// What the application's GUI tests share: the application object of the test process (its
// HOME a fresh directory, the PKCS#11 module named in the user's configuration), a script of
// answers to the modal dialogs that the windows open, and waits on the event loop.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "manager/app/CorvexManagerApp.h"
#include "manager/app/CorvexManagerFrame.h"

namespace corvex::manager::apptest {

// The module the test binary's application names in the user's configuration.
std::string testModule();

// The application object, its settings back at their defaults.
CorvexManagerApp& app();
void resetSettings();

// Each modal dialog is recorded and answered by the first queued action; a progress dialog
// with no action queued runs for real, any other dialog without one is cancelled and counted
// as unexpected.
class DialogScript : public wxModalDialogHook {
public:
    struct Shown {
        std::string kind;  // "message", "file", "choice", "progress" or the dialog's class name
        std::string title;
        std::string message;
    };
    // The dialog's answer; wxID_NONE lets it run (then an action queued with CallAfter acts in it).
    using Action = std::function<int(wxDialog*)>;

    DialogScript();
    ~DialogScript() override;

    void then(Action action) { m_actions.push_back(std::move(action)); }
    // Answers with the id without showing the dialog.
    void answer(int id);
    // A file dialog gets the path and OK.
    void choosePath(const std::string& path);
    // A choice dialog gets the entry and OK.
    void choose(int index);
    // Lets the dialog run and calls act once it is shown; act ends it (EndModal).
    void inside(std::function<void(wxDialog*)> act);
    // The PKCS#12 password dialog gets the password typed and Import pressed.
    void typePassword(const std::string& password);

    const std::vector<Shown>& shown() const { return m_shown; }
    std::vector<Shown> messages() const;
    int unexpected() const { return m_unexpected; }
    bool done() const { return m_actions.empty(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::deque<Action> m_actions;
    std::vector<Shown> m_shown;
    int m_unexpected = 0;
    wxDialog* m_fileDialog = nullptr;
};

// Runs the event loop until the condition holds, up to the time; true when it held.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000);

// The frame's status text.
std::string statusText(CorvexManagerFrame& frame);
// The reader selector's entries without their padding blanks.
std::vector<std::string> readerEntries(CorvexManagerFrame& frame);

}  // namespace corvex::manager::apptest
