// The GUI tests' harness: one wx application per test process on a private Xvfb display, a
// test-only host frame for pages, event posting, widget-tree lookups and screenshots.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/window.h>

namespace corvex::manager::guitest {

// Runs the event loop for a while so that windows are mapped, laid out and painted.
void settle(int milliseconds = 150);

// A top-level frame that shows one page at the size the main window's notebook gives a page.
class PageHost : public wxFrame {
public:
    explicit PageHost(const wxString& title);
    // Puts the page (created with this host as parent) into the frame and shows it.
    void show(wxWindow* page);
};

// Whether a screenshot may show what the test's previous one showed.
enum class Shot { Fresh, MayRepeat };

// Saves a PNG of the window's own drawing (read from its window on the display, not from the
// screen, whose copy can lag behind) into the build tree's screenshot directory and checks that
// it has the window's size and is not one flat colour. A Fresh picture must differ from the
// previous screenshot of the same test: a state meant to differ that looks the same is a stale
// capture. Returns the path; records a test failure when the picture is empty or stale.
std::string screenshot(wxWindow* window, const std::string& name, Shot kind = Shot::Fresh);

// A click on a button as the toolkit delivers it.
void click(wxButton* button);
// Typing: the field emptied, then each character inserted as a key press does, then a key release.
void type(wxTextCtrl* field, const wxString& text);

// How a question is left without an answer: the Escape key on it, or the close request a window
// manager's close button sends.
enum class Dismiss { Escape, CloseButton };

// While it lives, every message box that is shown is left open for the toolkit and then
// dismissed as the user would (the key or the close request goes to the dialog's own window);
// other modal dialogs (a task's progress) run as they do for the user. Keeps each box's text.
class DismissTimer;
class DismissQuestions : public wxModalDialogHook {
public:
    explicit DismissQuestions(Dismiss how);
    ~DismissQuestions() override;
    std::vector<wxString> questions;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    Dismiss m_how;
    wxDialog* m_last = nullptr;
    std::vector<std::unique_ptr<DismissTimer>> m_timers;
};

// Every descendant of a window of the given class, in creation order.
template <class T>
std::vector<T*> findAll(wxWindow* root) {
    std::vector<T*> found;
    for (wxWindow* child : root->GetChildren()) {
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
        auto more = findAll<T>(child);
        found.insert(found.end(), more.begin(), more.end());
    }
    return found;
}

// The keyboard order of the focusable controls under a window (depth first, creation order).
std::vector<wxWindow*> tabOrder(wxWindow* root);

// Tests that an event of the type, bound by the form on the window, is still connected: a
// Disconnect that succeeds proves it (the caller then must not rely on the binding any more).
template <class Handler>
bool connected(wxEvtHandler* window, wxEventType type, Handler handler, wxEvtHandler* sink) {
    return window->Disconnect(type, handler, nullptr, sink);
}

}  // namespace corvex::manager::guitest
