// The user at the virtual display, played by xdotool: waits for the UI host's dialog, gives it
// the focus and types into it. The test programs run themselves on a private Xvfb display
// (DesktopMain.cpp).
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

// Runs the xdotool steps (a shell text) once the dialog is up and has had a moment to take keys
// (on a busy machine a window just shown can drop them); true when every step succeeded within
// a minute.
inline bool atDialog(const std::string& steps) {
    return shell(std::string("W=$(xdotool search --sync --onlyvisible --name '") + kDialogTitle +
                 "' | head -1) && [ -n \"$W\" ] && xdotool windowfocus --sync \"$W\" && sleep 0.3 && " + steps);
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

// Runs `first` on the dialog, and `again` while the dialog is still up 8 s later (on a busy
// machine keys can reach a window before it takes them); three tries at most. Run through
// atDialog.
inline std::string untilClosed(const std::string& first, const std::string& again) {
    const std::string up = std::string("xdotool search --onlyvisible --name '") + kDialogTitle + "' >/dev/null";
    return std::string("for try in 1 2 3; do ") +
           "W=$(xdotool search --onlyvisible --name '" + kDialogTitle + "' | head -1); [ -n \"$W\" ] || exit 0; " +
           "xdotool windowfocus --sync \"$W\"; if [ $try -eq 1 ]; then " + first + "; else " + again + "; fi; " +
           "for i in $(seq 40); do " + up + " || exit 0; sleep 0.2; done; " +
           "done; exit 1";
}

// A dialog of one field: the text typed and Enter, the field's content replaced by it again.
inline std::string typingUntilAnswered(const std::string& text) {
    const std::string typed = "xdotool type --delay 15 -- \"" + text + "\" && xdotool key Return";
    return untilClosed(typed, "xdotool key ctrl+a && " + typed);
}

// Keys that close the dialog (Escape), sent again.
inline std::string pressingUntilClosed(const std::string& keys) {
    return untilClosed("xdotool key " + keys, "xdotool key " + keys);
}

// The user acts on the next dialog while the test calls the library.
inline std::future<bool> user(const std::string& steps) {
    return std::async(std::launch::async, [steps] { return atDialog(steps); });
}

// Whether a dialog of the host is still up.
inline bool dialogShown() {
    return shell(std::string("xdotool search --onlyvisible --name '") + kDialogTitle + "' >/dev/null");
}

// Where the hosts' sanitizer reports go (the sanitizer build's host that finds an error or a
// leak writes one there and ends with status 1): files "host-sanitizer.<pid>".
inline std::string hostSanitizerPrefix() { return std::filesystem::temp_directory_path() / "corvex-host-sanitizer"; }

// Runs the test program under its own virtual display, the toolkit as the host's, and leads the
// sanitizer reports of the hosts it starts into files of their own.
inline void runOnVirtualDisplay(int argc, char** argv) {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    xvfbrun::runUnderXvfb(argc, argv, "CORVEX_UIHOST_ON_XVFB");
    // Read by the hosts started from here on, not by this program (its own runtime has started).
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given ? std::string(given) + ":" : std::string();
    options += "log_path=" + hostSanitizerPrefix() + "." + std::to_string(::getpid());
    setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// The hosts' sanitizer reports since the last call, removed once read: empty when every host
// this program started ended clean (a file with only the suppressions used is no report).
inline std::string hostSanitizerReports() {
    const std::string prefix = hostSanitizerPrefix() + "." + std::to_string(::getpid());
    const std::filesystem::path dir = std::filesystem::path(prefix).parent_path();
    const std::string name = std::filesystem::path(prefix).filename().string();
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(name + ".", 0) != 0) continue;
        std::string report;
        if (std::FILE* f = std::fopen(e.path().c_str(), "r")) {
            char chunk[4096];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) report.append(chunk, n);
            std::fclose(f);
        }
        if (report.find("ERROR: ") != std::string::npos) all += report;
        std::filesystem::remove(e.path());
    }
    return all;
}

}  // namespace corvex::uihost::test
