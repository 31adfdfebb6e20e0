// The program itself: a second start of the same user ends at once without a window of its own,
// saying that one runs, and the running one's window comes back to the front; the first runs on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

namespace corvex::manager::apptest {
namespace {

pid_t start(const std::string& home, const std::string& output = "/dev/null") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(CORVEX_MANAGER_PROGRAM, CORVEX_MANAGER_PROGRAM, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// The exit status, or -1 while the process still runs after the time.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// The first line xdotool prints, empty when it finds nothing.
std::string xdotool(const std::string& arguments) {
    FILE* p = ::popen(("xdotool " + arguments + " 2>/dev/null").c_str(), "r");
    if (!p) return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The process's main window, mapped or not.
std::string windowOf(pid_t pid, bool visibleOnly) {
    return xdotool(std::string("search ") + (visibleOnly ? "--onlyvisible " : "") + "--all --pid " +
                   std::to_string(pid) + " --name 'Corvex Manager'");
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The whole display, as the user sees it then.
void screenshotOfTheDisplay(const std::string& name) {
    wxScreenDC screen;
    const wxSize size = screen.GetSize();
    wxBitmap bitmap(size);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    memory.SelectObject(wxNullBitmap);
    std::filesystem::create_directories(CORVEX_GUI_SCREENSHOT_DIR);
    EXPECT_TRUE(bitmap.SaveFile(std::string(CORVEX_GUI_SCREENSHOT_DIR) + "/" + name + ".png", wxBITMAP_TYPE_PNG));
}

// The first window minimised (unmapped, as a window manager iconifies it): the second start ends
// with status 0, says that one runs, and the first one's window is on the display again.
TEST(SecondInstance, BringsTheRunningWindowToTheFront) {
    const std::string home =
        (std::filesystem::temp_directory_path() / ("manager-instances-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    const pid_t first = start(home);
    ASSERT_GT(first, 0);
    std::string window;
    EXPECT_TRUE(waitFor([&] { return !(window = windowOf(first, true)).empty(); }, std::chrono::seconds(30)))
        << "the first instance showed no window";
    bool locked = false;
    for (const auto& entry : std::filesystem::directory_iterator(home))
        locked |= entry.path().filename().string().find("CorvexManager") != std::string::npos;
    EXPECT_TRUE(locked) << "no instance lock in " << home;
    int secondExit = -1;
    pid_t second = -1;
    const std::string output = home + "/second.out";
    if (!window.empty()) {
        xdotool("windowunmap --sync " + window);
        EXPECT_TRUE(windowOf(first, true).empty()) << "the first window is still shown";
        second = start(home, output);
        secondExit = waitExit(second, std::chrono::seconds(20));
        EXPECT_EQ(secondExit, 0) << "the second start still runs (-1) or failed";
        std::ifstream in(output);
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_NE(said.str().find("already running"), std::string::npos) << said.str();
        EXPECT_TRUE(waitFor([&] { return !windowOf(first, true).empty(); }, std::chrono::seconds(10)))
            << "the running window did not come back";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        screenshotOfTheDisplay("app-second-start-raised-the-first");
    }
    EXPECT_EQ(waitExit(first, std::chrono::milliseconds(200)), -1) << "the first instance ended";
    ::kill(first, SIGTERM);
    if (waitExit(first, std::chrono::seconds(5)) == -1) {
        ::kill(first, SIGKILL);
        waitExit(first, std::chrono::seconds(5));
    }
    if (second > 0 && secondExit == -1) {
        ::kill(second, SIGKILL);
        waitExit(second, std::chrono::seconds(5));
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace corvex::manager::apptest
