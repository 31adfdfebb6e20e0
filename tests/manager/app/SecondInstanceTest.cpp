// The program itself: a second instance of the same user ends at once without a window, and
// the first one runs on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace corvex::manager::apptest {
namespace {

pid_t start(const std::string& home) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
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

TEST(SecondInstance, EndsAtOnceWhileTheFirstRuns) {
    const std::string home =
        (std::filesystem::temp_directory_path() / ("manager-instances-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    const pid_t first = start(home);
    ASSERT_GT(first, 0);
    // The first has taken the lock once its lock file exists.
    bool locked = false;
    for (int i = 0; i < 200 && !locked; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(home))
            locked |= entry.path().filename().string().find("CorvexManager") != std::string::npos;
        if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(locked) << "no instance lock in " << home;
    const pid_t second = start(home);
    const int secondExit = waitExit(second, std::chrono::seconds(20));
    EXPECT_NE(secondExit, -1) << "the second instance still runs";
    EXPECT_NE(secondExit, 0);
    EXPECT_EQ(waitExit(first, std::chrono::milliseconds(200)), -1) << "the first instance ended";
    ::kill(first, SIGTERM);
    if (waitExit(first, std::chrono::seconds(5)) == -1) {
        ::kill(first, SIGKILL);
        waitExit(first, std::chrono::seconds(5));
    }
    if (secondExit == -1) {
        ::kill(second, SIGKILL);
        waitExit(second, std::chrono::seconds(5));
    }
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace corvex::manager::apptest
