/*
 * Drives the manager's windows without a user. A DialogScript hooks into wxWidgets' modal dialogs
 * while it exists: tests queue actions first, then trigger the window code, and Enter records each
 * dialog and takes the next action from the front of the queue. An action either returns an answer
 * at once or lets the dialog run and works inside it through a queued call. The free functions
 * read a frame's state, wait on the event loop and build the application that the tests run in.
 */
#include "AppHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>

#include "../gui/GuiHarness.h"
#include "manager/ManagerPaths.h"
#include "manager/forms/ImportDialogs.h"
#include "manager/forms/TaskProgressDialog.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager::apptest {

namespace {

// The application of the test process: the whole start-up is the tests' to drive.
class TestApp : public CorvexManagerApp {
public:
    // Does not call the base class's start-up; no frame is opened here, the tests make their own.
    bool OnInit() override {
        configureUserDefinedLanguages();
        return true;
    }
};

std::string home() {
    return test::processDirectory("manager-app").string();
}

}  // namespace

CorvexManagerApp& app() {
    return *managerApp();
}

void resetSettings() {
    Settings defaults;
    app().getSettings()->Copy(&defaults);
}

DialogScript::DialogScript() {
    Register();
}

DialogScript::~DialogScript() {
    Unregister();
}

void DialogScript::answer(int id) {
    then([id](wxDialog*) { return id; });
}

void DialogScript::choosePath(const std::string& path) {
    inside([path](wxDialog* d) {
        auto* file = dynamic_cast<wxFileDialog*>(d);
        ASSERT_NE(file, nullptr);
        file->SetPath(wxString::FromUTF8(path));
        guitest::settle(100);
        file->EndModal(wxID_OK);
    });
}

void DialogScript::choose(int index) {
    then([index](wxDialog* d) {
        auto* choice = dynamic_cast<wxSingleChoiceDialog*>(d);
        if (choice == nullptr) return int(wxID_CANCEL);
        // The dialog is never shown: the selection is set on it directly, for the caller to read
        // after getting wxID_OK. The int casts give the lambda's returns one type.
        choice->SetSelection(index);
        return int(wxID_OK);
    });
}

void DialogScript::inside(std::function<void(wxDialog*)> act) {
    then([act](wxDialog* d) {
        // Queued before the modal loop starts and delivered by that loop once wxID_NONE has let
        // the dialog run, so act finds it on screen.
        d->CallAfter([act, d] {
            guitest::settle(300);
            act(d);
        });
        return int(wxID_NONE);
    });
}

void DialogScript::typePassword(const std::string& password) {
    inside([password](wxDialog* d) {
        auto* dialog = dynamic_cast<PasswordDlg*>(d);
        ASSERT_NE(dialog, nullptr);
        guitest::type(dialog->m_password, wxString::FromUTF8(password));
        wxCommandEvent import(wxEVT_BUTTON, dialog->m_importButton->GetId());
        dialog->OnImport(import);
    });
}

std::vector<DialogScript::Shown> DialogScript::messages() const {
    std::vector<Shown> out;
    for (const Shown& s : m_shown)
        if (s.kind == "message") out.push_back(s);
    return out;
}

int DialogScript::Enter(wxDialog* dialog) {
    // The toolkit's file dialog enters twice (its own ShowModal, then the dialog's): the first
    // lets it go on.
    if (dynamic_cast<wxFileDialog*>(dialog) && dialog != m_fileDialog) {
        m_fileDialog = dialog;
        return wxID_NONE;
    }
    // On the second entry the pointer matches and is cleared, so that a later file dialog at the
    // same address is again let through once.
    m_fileDialog = nullptr;
    Shown record;
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        record.kind = "message";
        record.message = message->GetMessage().utf8_string();
    } else if (dynamic_cast<wxFileDialog*>(dialog)) {
        record.kind = "file";
    } else if (dynamic_cast<wxSingleChoiceDialog*>(dialog)) {
        record.kind = "choice";
    } else if (dynamic_cast<TaskProgressDialog*>(dialog)) {
        record.kind = "progress";
    } else {
        record.kind = wxString(dialog->GetClassInfo()->GetClassName()).utf8_string();
    }
    record.title = dialog->GetTitle().utf8_string();
    const bool progress = record.kind == "progress";
    m_shown.push_back(record);
    // Progress dialogs run whether or not actions are queued and never use one up, so a script
    // lists only the dialogs that need an answer.
    if (progress) return wxID_NONE;
    if (m_actions.empty()) {
        ++m_unexpected;
        ADD_FAILURE() << "unexpected dialog " << record.kind << " \"" << record.title << "\" " << record.message;
        return wxID_CANCEL;
    }
    // Taken off the queue before it runs, so a dialog opened from inside the action meets the next
    // one.
    Action action = std::move(m_actions.front());
    m_actions.pop_front();
    return action(dialog);
}

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition()) return true;
        guitest::settle(20);
    }
    // Checks once more after the last wait: with 100 ms the loop looks at 0, 20, 40, 60 and 80,
    // and this line at 100.
    return condition();
}

std::string statusText(CorvexManagerFrame& frame) {
    return frame.GetStatusBar() ? frame.GetStatusBar()->GetStatusText(0).utf8_string() : std::string();
}

std::vector<std::string> readerEntries(CorvexManagerFrame& frame) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < frame.m_readerBox->GetCount(); ++i) {
        wxString entry = frame.m_readerBox->GetString(i);
        out.push_back(entry.Trim(true).Trim(false).utf8_string());
    }
    return out;
}

}  // namespace corvex::manager::apptest

// The test process's application: HOME is a directory of its own, the module is the tests'
// (named in process: the tests run as root, whose preference file names none) and the images are
// the build's.
wxApp* corvexGuiTestApp() {
    using namespace corvex::manager;
    const std::string dir = apptest::home();
    // The environment and the paths are in place before the application object is constructed.
    setenv("HOME", dir.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ManagerPaths::setTestModule(apptest::testModule());
    ManagerPaths::setResourcesDirectory(CORVEX_MANAGER_RESOURCES);
    return new apptest::TestApp();
}
