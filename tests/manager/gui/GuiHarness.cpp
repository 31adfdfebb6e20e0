#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/utils.h>

namespace corvex::manager::guitest {

void settle(int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        wxTheApp->Yield(true);
        wxMilliSleep(10);
    }
    wxTheApp->Yield(true);
}

PageHost::PageHost(const wxString& title) : wxFrame(nullptr, wxID_ANY, title, wxPoint(0, 0), wxSize(740, 600)) {
    SetSizer(new wxBoxSizer(wxVERTICAL));
}

void PageHost::show(wxWindow* page) {
    GetSizer()->Add(page, 1, wxEXPAND);
    Layout();
    Show();
    settle();
}

namespace {

bool varied(const wxImage& image) {
    if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return false;
    const unsigned char* data = image.GetData();
    const size_t bytes = size_t(image.GetWidth()) * image.GetHeight() * 3;
    for (size_t i = 3; i < bytes; i += 3)
        if (std::memcmp(data, data + i, 3) != 0) return true;
    return false;
}

wxImage capture(wxWindow* window) {
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height, 24);
    {
        wxMemoryDC memory(bitmap);
        // A blit that fails leaves one flat colour, never an older picture.
        memory.SetBackground(*wxBLACK_BRUSH);
        memory.Clear();
        wxScreenDC screen;
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

}  // namespace

std::string screenshot(wxWindow* window, const std::string& name) {
    window->Raise();
    window->Refresh();
    window->Update();
    settle(100);
    // A busy machine can leave the window unpainted for a moment: wait for it, up to 3 s.
    wxImage image = capture(window);
    for (int attempt = 0; attempt < 30 && !varied(image); ++attempt) {
        settle(100);
        image = capture(window);
    }
    const std::filesystem::path dir = CORVEX_GUI_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;

    // The saved file must read back at the window's size and show more than one colour.
    wxImage saved;
    EXPECT_TRUE(saved.LoadFile(path, wxBITMAP_TYPE_PNG)) << path;
    EXPECT_EQ(saved.GetWidth(), window->GetSize().GetWidth()) << path;
    EXPECT_EQ(saved.GetHeight(), window->GetSize().GetHeight()) << path;
    EXPECT_TRUE(varied(saved)) << "screenshot is empty or one flat colour: " << path;
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void type(wxTextCtrl* field, const wxString& text) {
    field->SetFocus();
    field->ChangeValue(wxEmptyString);
    for (wxUniChar c : text) field->WriteText(wxString(c));  // one wxEVT_TEXT per key, as typing does
    wxKeyEvent up(wxEVT_KEY_UP);
    up.SetEventObject(field);
    up.m_keyCode = text.empty() ? WXK_BACK : int(text.Last().GetValue());
    field->ProcessWindowEvent(up);
}

namespace {
void collectTabOrder(wxWindow* root, std::vector<wxWindow*>& order) {
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel()) continue;
        if (child->AcceptsFocus()) order.push_back(child);
        collectTabOrder(child, order);
    }
}
}  // namespace

std::vector<wxWindow*> tabOrder(wxWindow* root) {
    std::vector<wxWindow*> order;
    collectTabOrder(root, order);
    return order;
}

}  // namespace corvex::manager::guitest

// The application object of the test process; a test binary of the application gives its own.
__attribute__((weak)) wxApp* corvexGuiTestApp() {
    return new wxApp();
}

// The test process starts its own virtual display: it runs itself again under xvfb-run, so the
// tests need no display of the machine. Listing the tests needs none.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing && !std::getenv("CORVEX_GUI_ON_XVFB")) {
        setenv("CORVEX_GUI_ON_XVFB", "1", 1);
        std::vector<char*> args;
        args.push_back(const_cast<char*>("xvfb-run"));
        args.push_back(const_cast<char*>("-a"));
        args.push_back(const_cast<char*>("-s"));
        args.push_back(const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp"));
        const std::string self = std::filesystem::canonical("/proc/self/exe").string();
        args.push_back(const_cast<char*>(self.c_str()));
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run (package xvfb) could not be started");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    setenv("GTK_THEME", "Adwaita", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    wxApp::SetInstance(corvexGuiTestApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the wx application did not start on DISPLAY=%s\n", std::getenv("DISPLAY"));
        return 2;
    }
    wxLog::SetActiveTarget(new wxLogStderr());
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
