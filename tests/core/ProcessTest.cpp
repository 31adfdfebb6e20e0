#include "chipcore/core/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "core/TempDir.h"

using chipcore::core::Process;

namespace {

// When started with this variable set, the binary prints what Process reports and exits,
// so a copy of it under another name shows how names and directories are split.
const bool kPrintAndExit = [] {
    if (std::getenv("CHIPCORE_TEST_PRINT_EXE") == nullptr) return false;
    std::printf("%s\n%s\n%s\n", Process::getExeFileName().c_str(), Process::getExePath().c_str(),
                Process::getExeName().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}();

std::string runCopyAs(const std::string& target) {
    std::filesystem::copy_file("/proc/self/exe", target);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::setenv("CHIPCORE_TEST_PRINT_EXE", "1", 1);
        ::execl(target.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

TEST(ProcessTest, NameAndDirectoryOfThisExecutable) {
    ASSERT_FALSE(kPrintAndExit);
    const std::string full = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(Process::getExeFileName(), full);
    EXPECT_EQ(Process::getExePath() + "/" + Process::getExeName(), full);
    EXPECT_EQ(Process::getExeName(), "test-core");
    EXPECT_EQ(Process::getProcessId(), ::getpid());
}

TEST(ProcessTest, DottedNameInOtherDirectory) {
    chipcore::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string target = dir.file("run.tool");
    EXPECT_EQ(runCopyAs(target), target + "\n" + dir.path() + "\n" + "run.tool\n");
}

TEST(ProcessTest, ThreadIdsAreSystemWideAndStable) {
    const uint32_t mine = Process::getThreadId();
    EXPECT_EQ(mine, Process::getThreadId());
    // The main thread's system id is the process id.
    EXPECT_EQ(mine, static_cast<uint32_t>(::getpid()));
    uint32_t other = mine;
    std::thread t([&] { other = Process::getThreadId(); });
    t.join();
    EXPECT_NE(other, mine);
}
