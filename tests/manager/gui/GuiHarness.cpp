#include "GuiHarness.h"

#include "XvfbRun.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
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

// The window's pixels as its own X window holds them, through GDK (looked up at run time: the
// tests build against wx only). A child window is cut out of its top-level window.
wxImage captureOwnWindow(wxWindow* window) {
    using Widget = void* (*)(void*);
    using FromWindow = void* (*)(void*, int, int, int, int);
    using Pixels = unsigned char* (*)(void*);
    using Number = int (*)(void*);
    using Unref = void (*)(void*);
    static const auto gdkWindow = reinterpret_cast<Widget>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto fromWindow = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    static const auto pixels = reinterpret_cast<Pixels>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    static const auto stride = reinterpret_cast<Number>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
    static const auto channels = reinterpret_cast<Number>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
    static const auto width = reinterpret_cast<Number>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_width"));
    static const auto height = reinterpret_cast<Number>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_height"));
    static const auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!gdkWindow || !fromWindow || !pixels || !stride || !channels || !width || !height || !unref) return wxImage();
    wxWindow* top = wxGetTopLevelParent(window);
    if (!top || !top->GetHandle()) return wxImage();
    void* own = gdkWindow(top->GetHandle());
    if (!own) return wxImage();
    const wxPoint at = window == top ? wxPoint(0, 0) : window->GetScreenPosition() - top->GetScreenPosition();
    const wxSize size = window->GetSize();
    void* buffer = fromWindow(own, at.x, at.y, size.x, size.y);
    if (!buffer) return wxImage();
    // Parts outside the display stay black.
    wxImage image(size.x, size.y);
    const unsigned char* p = pixels(buffer);
    const int rowstride = stride(buffer), n = channels(buffer);
    const int w = std::min(width(buffer), size.x), h = std::min(height(buffer), size.y);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(image.GetData() + (size_t(y) * size.x + x) * 3, p + size_t(y) * rowstride + size_t(x) * n, 3);
    unref(buffer);
    return image;
}

// The previous picture of each test, to tell a fresh picture from a stale one.
struct Previous {
    std::string test, path;
    wxImage image;
};
Previous& previous() {
    static Previous last;
    return last;
}

std::string currentTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

bool samePixels(const wxImage& a, const wxImage& b) {
    return a.IsOk() && b.IsOk() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
}

}  // namespace

std::string screenshot(wxWindow* window, const std::string& name, Shot kind) {
    window->Raise();
    window->Refresh();
    window->Update();
    settle(100);
    // A busy machine can leave the window unpainted for a moment: wait for it, up to 3 s.
    wxImage image = captureOwnWindow(window);
    for (int attempt = 0; attempt < 30 && !varied(image); ++attempt) {
        settle(100);
        image = captureOwnWindow(window);
    }
    const std::filesystem::path dir = CORVEX_GUI_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(image.IsOk()) << "the window's pixels could not be read: " << path;
    if (!image.IsOk()) return path;
    EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;

    // The saved file must read back at the window's size and show more than one colour.
    wxImage saved;
    EXPECT_TRUE(saved.LoadFile(path, wxBITMAP_TYPE_PNG)) << path;
    EXPECT_EQ(saved.GetWidth(), window->GetSize().GetWidth()) << path;
    EXPECT_EQ(saved.GetHeight(), window->GetSize().GetHeight()) << path;
    EXPECT_TRUE(varied(saved)) << "screenshot is empty or one flat colour: " << path;

    Previous& last = previous();
    const std::string test = currentTest();
    if (kind == Shot::Fresh && last.test == test) {
        EXPECT_FALSE(samePixels(saved, last.image))
            << "screenshot " << path << " is identical to the previous one of the test, " << last.path;
    }
    last = Previous{test, path, saved};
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

template <class F>
F gtkFunction(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

struct GListNode {
    void* data;
    GListNode* next;
    GListNode* prev;
};

// The modal top-level GTK window on screen (the question), null while none is mapped.
void* shownModalWindow() {
    static const auto toplevels = gtkFunction<GListNode* (*)()>("gtk_window_list_toplevels");
    static const auto mapped = gtkFunction<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto modal = gtkFunction<int (*)(void*)>("gtk_window_get_modal");
    static const auto freeList = gtkFunction<void (*)(GListNode*)>("g_list_free");
    if (!toplevels || !mapped || !modal || !freeList) return nullptr;
    GListNode* all = toplevels();
    void* found = nullptr;
    for (GListNode* n = all; n; n = n->next)
        if (mapped(n->data) && modal(n->data)) found = n->data;
    freeList(all);
    return found;
}

void dismissWindow(void* window, Dismiss how) {
    static const auto close = gtkFunction<void (*)(void*)>("gtk_window_close");
    static const auto gdkWindow = gtkFunction<void* (*)(void*)>("gtk_widget_get_window");
    static const auto newEvent = gtkFunction<unsigned char* (*)(int)>("gdk_event_new");
    static const auto freeEvent = gtkFunction<void (*)(void*)>("gdk_event_free");
    static const auto setDevice = gtkFunction<void (*)(void*, void*)>("gdk_event_set_device");
    static const auto display = gtkFunction<void* (*)()>("gdk_display_get_default");
    static const auto seat = gtkFunction<void* (*)(void*)>("gdk_display_get_default_seat");
    static const auto keyboard = gtkFunction<void* (*)(void*)>("gdk_seat_get_keyboard");
    static const auto ref = gtkFunction<void* (*)(void*)>("g_object_ref");
    static const auto dispatch = gtkFunction<void (*)(void*)>("gtk_main_do_event");
    if (how == Dismiss::CloseButton) {
        // What the window manager's close button asks: a delete request to the window.
        if (close) close(window);
        return;
    }
    void* target = gdkWindow ? gdkWindow(window) : nullptr;
    if (!target || !newEvent || !freeEvent || !setDevice || !display || !seat || !keyboard || !ref || !dispatch)
        return;
    // The Escape key as the display delivers it to the dialog's window (GdkEventKey of GTK 3).
    constexpr int kKeyPress = 8, kKeyRelease = 9;
    constexpr unsigned kEscape = 0xff1b;
    constexpr unsigned short kEscapeKeycode = 9;
    for (int type : {kKeyPress, kKeyRelease}) {
        unsigned char* event = newEvent(type);
        *reinterpret_cast<void**>(event + 8) = ref(target);
        event[16] = 1;                                               // send_event
        *reinterpret_cast<unsigned*>(event + 20) = 0;                // time: now
        *reinterpret_cast<unsigned*>(event + 24) = 0;                // state
        *reinterpret_cast<unsigned*>(event + 28) = kEscape;          // keyval
        *reinterpret_cast<unsigned short*>(event + 48) = kEscapeKeycode;
        setDevice(event, keyboard(seat(display())));
        dispatch(event);
        freeEvent(event);
    }
}

}  // namespace

// Polls the display until the question is mapped, then dismisses it once.
class DismissTimer : public wxTimer {
public:
    explicit DismissTimer(Dismiss how) : m_how(how) {}
    void Notify() override {
        if (++m_ticks > 250) {
            Stop();
            return;
        }
        void* window = shownModalWindow();
        if (!window) return;
        // Drawn at least once before the key comes, as a user sees it.
        if (++m_seen < 5) return;
        Stop();
        dismissWindow(window, m_how);
    }

private:
    Dismiss m_how;
    int m_ticks = 0, m_seen = 0;
};

DismissQuestions::DismissQuestions(Dismiss how) : m_how(how) {
    Register();
}

DismissQuestions::~DismissQuestions() {
    Unregister();
    for (auto& t : m_timers) t->Stop();
}

int DismissQuestions::Enter(wxDialog* dialog) {
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    // A generic dialog enters twice (its own ShowModal, then the dialog's): one dismissal.
    if (!box || dialog == m_last) return wxID_NONE;
    m_last = dialog;
    questions.push_back(box->GetMessage());
    // Started now, fired inside the dialog's own loop.
    m_timers.push_back(std::make_unique<DismissTimer>(m_how));
    m_timers.back()->Start(20);
    return wxID_NONE;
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

// The test process starts its own virtual display (XvfbRun.h).
int main(int argc, char** argv) {
    const bool listing = xvfbrun::listing(argc, argv);
    xvfbrun::runUnderXvfb(argc, argv, "CORVEX_GUI_ON_XVFB");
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
