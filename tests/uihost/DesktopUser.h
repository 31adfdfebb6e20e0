// The user at the virtual display, played by xdotool: waits for the UI host's dialog, gives it
// the focus and types into it. The test programs run themselves under xvfb-run (DesktopMain.cpp).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "XvfbRun.h"

namespace corvex::uihost::test {

// The window title of every dialog of the host, in English.
inline constexpr const char* kDialogTitle = "Smart Card Middleware";

// Runs a shell text with a time limit of a minute; true when it ended with status 0.
inline bool shell(const std::string& script) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("timeout", "timeout", "60", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the xdotool steps (a shell text) once the dialog is up; true when every step succeeded
// within a minute.
inline bool atDialog(const std::string& steps) {
    return shell(std::string("W=$(xdotool search --sync --onlyvisible --name '") + kDialogTitle +
                 "' | head -1) && [ -n \"$W\" ] && xdotool windowfocus --sync \"$W\" && " + steps);
}

// Types each text into the dialog's fields, one after the other, and ends the last with Enter.
inline std::string typing(const std::vector<std::string>& fields) {
    std::string steps;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        steps += "xdotool type --delay 15 -- \"" + fields[i] + "\" && ";
        steps += i + 1 < fields.size() ? "xdotool key Tab && " : "xdotool key Return";
    }
    return steps;
}

// The user acts on the next dialog while the test calls the library.
inline std::future<bool> user(const std::string& steps) {
    return std::async(std::launch::async, [steps] { return atDialog(steps); });
}

// Whether a dialog of the host is still up.
inline bool dialogShown() {
    return shell(std::string("xdotool search --onlyvisible --name '") + kDialogTitle + "' >/dev/null");
}

// Runs the test program under its own virtual display, the toolkit as the host's.
inline void runOnVirtualDisplay(int argc, char** argv) {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    xvfbrun::runUnderXvfb(argc, argv, "CORVEX_UIHOST_ON_XVFB");
}

}  // namespace corvex::uihost::test
