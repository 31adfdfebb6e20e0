// GUI test programs start their own virtual display: the program runs itself again on a private
// Xvfb, so the tests need no display of the machine. Listing the tests needs none.
//
// The server picks a free display number itself (-displayfd) and a cookie of this run admits the
// clients: parallel test programs never race for one number, as xvfb-run -a does (the loser runs
// on the winner's display and is refused). Without a window manager the test's dialog is often the
// only client: -noreset keeps the server up when it closes, so a screenshot taken just then is
// not refused while the server starts over.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace xvfbrun {

// Whether the program was asked to list its tests.
inline bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
    return false;
}

// Runs argv (a program on the PATH) and waits; whether it exited 0. The child dies with this
// process.
inline bool runAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test process the supervising process waits for: a signal to stop is passed on to it, so
// the display and its folder are still removed.
inline volatile pid_t testProcess = 0;
inline void passOn(int signal) {
    if (testProcess > 0) kill(testProcess, signal);
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "the private display could not be started: %s\n", what.c_str());
    std::exit(2);
}

// Runs the program again on a private display unless marker is set (it then is, in the new
// process); returns only in the process that is to run the tests. The process that called it
// stays to stop the display, and exits with the tests' exit code.
inline void runUnderXvfb(int argc, char** argv, const char* marker) {
    if (listing(argc, argv) || std::getenv(marker)) return;
    setenv(marker, "1", 1);

    const char* tmp = std::getenv("TMPDIR");
    std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvex-xvfb-XXXXXX";
    if (!mkdtemp(made.data())) fail(made + ": " + std::strerror(errno));
    const std::string folder = made;
    const std::string auth = folder + "/auth";
    unsigned char random[16];
    FILE* source = std::fopen("/dev/urandom", "rb");
    if (!source || std::fread(random, 1, sizeof random, source) != sizeof random) fail("no random bytes");
    std::fclose(source);
    std::string cookie;
    for (unsigned char b : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        cookie += hex;
    }
    const int created = open(auth.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (created < 0) fail(auth + ": " + std::strerror(errno));
    close(created);
    // The server admits every cookie of its file, whatever display the entry names.
    if (!runAndWait({"xauth", "-q", "-f", auth, "add", ":0", ".", cookie}))
        fail("xauth (package xauth) failed");

    int ready[2];
    if (pipe(ready) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t server = fork();
    if (server < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-auth", auth.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c;
    ssize_t n;
    while ((n = read(ready[0], &c, 1)) == 1 || (n < 0 && errno == EINTR))
        if (n == 1) {
            if (c == '\n') break;
            number += c;
        }
    close(ready[0]);
    auto stopServer = [&] {
        kill(server, SIGTERM);
        while (waitpid(server, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        stopServer();
        fail("Xvfb (package xvfb) did not start");
    }
    const std::string display = ":" + number;
    if (!runAndWait({"xauth", "-q", "-f", auth, "add", display, ".", cookie})) {
        stopServer();
        fail("xauth could not add the display");
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XAUTHORITY", auth.c_str(), 1);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const pid_t tests = fork();
    if (tests < 0) {
        stopServer();
        fail(std::string("fork: ") + std::strerror(errno));
    }
    if (tests == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execv(self.c_str(), argv);
        std::perror("the test program could not be started again");
        _exit(127);
    }
    testProcess = tests;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, passOn);
    int status = 0;
    while (waitpid(tests, &status, 0) < 0 && errno == EINTR) {
    }
    stopServer();
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
}

}  // namespace xvfbrun
