// Many test programs start their private display at the same moment, as CTest runs them: each
// gets a display of its own that admits its clients, and nothing is left behind.
#include "XvfbRun.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kMarker = "CORVEX_PROBE_ON_XVFB";

// In the probe: an X client answers on the display, and without this run's cookie it is refused.
// Prints the display's name; exit 0 when both hold.
int probe() {
    if (std::system("xdpyinfo >/dev/null 2>&1") != 0) return 3;
    if (std::system("env -u XAUTHORITY HOME=/nonexistent xdpyinfo >/dev/null 2>&1") == 0) return 4;
    std::printf("%s\n", std::getenv("DISPLAY"));
    return 0;
}

struct Probe {
    pid_t pid;
    FILE* output;
};

// What is left in a folder.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path());
    return found;
}

TEST(PrivateDisplay, ManyStartedAtOnceEachAdmitOnlyTheirOwnClients) {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The probes' temporary folder is the test's own: other GUI tests may run beside it.
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/private-display-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch.data()));
    setenv("TMPDIR", scratch.c_str(), 1);
    unsetenv(kMarker);
    std::vector<Probe> probes;
    for (int i = 0; i < 16; ++i) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl(self.c_str(), self.c_str(), "--probe", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        probes.push_back({pid, fdopen(out[0], "r")});
    }
    std::set<std::string> displays;
    for (auto& p : probes) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, p.output)) displays.insert(std::string(line, std::strcspn(line, "\n")));
        std::fclose(p.output);
        int status = 0;
        waitpid(p.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a probe failed: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << " (3: no display, 4: open without the cookie)";
    }
    EXPECT_EQ(displays.size(), probes.size()) << "two probes shared one display";
    EXPECT_TRUE(entries(scratch).empty()) << "a display's folder was left behind";
    std::filesystem::remove_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        xvfbrun::runUnderXvfb(argc, argv, kMarker);
        return probe();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
