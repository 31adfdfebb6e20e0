// The UI host as another local user could have left it: planted by a second uid (through
// setpriv) in a folder it may write, or the user's own program in such a folder, a link to
// theirs, or a program others may write. The library's dialog code, run as the user from that
// folder (the probe program), starts none of them and asks no PIN; the reason is in its log.
// Its own program in a closed folder still gets the request. Needs root to act as the users.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/TempDir.h"

namespace {

using chipcore::test::TempDir;
namespace fs = std::filesystem;

uid_t freeUid(uid_t from) {
    for (uid_t u = from; u < from + 3000; ++u)
        if (getpwuid(u) == nullptr && getgrgid(u) == nullptr) return u;
    return 0;
}

int run(const std::string& command) { return std::system(command.c_str()); }

std::string as(uid_t uid) {
    const std::string id = std::to_string(uid);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
}

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, p)) out += chunk;
        ::pclose(p);
    }
    return out;
}

std::string logsIn(const std::string& dir) {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("probe_", 0) == 0) all += TempDir::read(e.path().string());
    return all;
}

TEST(ForeignHost, NotStartedWhenAnotherUserCouldHaveChangedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    if (run("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "setpriv missing";
    const uid_t victim = freeUid(52000 + static_cast<uid_t>(getpid() % 1000));
    const uid_t attacker = freeUid(victim + 1);
    ASSERT_NE(victim, 0u);
    ASSERT_NE(attacker, 0u);
    const std::string v = std::to_string(victim), a = std::to_string(attacker);

    // Below a root folder of this test's own in /tmp that both users can pass (the build tree
    // may lie in a folder closed to them), with a copy of the stand-in host they can read.
    struct Base {
        std::string path;
        ~Base() {
            if (!path.empty()) run("rm -rf " + path);
        }
        std::string file(const std::string& name) const { return path + "/" + name; }
    } base;
    char name[] = "/tmp/corvex-foreign-host-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    base.path = name;
    ASSERT_EQ(chmod(base.path.c_str(), 0755), 0);
    const std::string host = base.file("fake-uihost");
    ASSERT_EQ(run("cp " FAKE_UIHOST " " + host + " && chmod 0755 " + host), 0);
    const std::string theirs = base.file("theirs");
    ASSERT_EQ(run("mkdir " + theirs + " && chown " + a + ":" + a + " " + theirs), 0);
    ASSERT_EQ(run(as(attacker) + "cp " + host + " " + theirs + "/corvex-uihost"), 0);

    struct Case {
        const char* name;
        mode_t folderMode;
        std::string plant;  // run in the folder, which holds the probe
        std::string reason;  // empty: started
    } const cases[] = {
        {"another user's program in a group-writable folder", 0775,
         as(attacker) + "cp " + host + " corvex-uihost", "owned by uid " + a},
        {"the user's program in a group-writable folder", 0775,
         "cp " + host + " corvex-uihost && chown " + v + ":" + v + " corvex-uihost", "writable by group or others"},
        {"another user's program in the user's closed folder", 0755,
         "cp " + host + " corvex-uihost && chown " + a + ":" + a + " corvex-uihost", "owned by uid " + a},
        {"a link to another user's program", 0755, "ln -s " + theirs + "/corvex-uihost corvex-uihost",
         "a symbolic link"},
        {"the user's program open to the group", 0755,
         "cp " + host + " corvex-uihost && chown " + v + ":" + v + " corvex-uihost && chmod 0775 corvex-uihost",
         "writable by group or others"},
        {"the user's program in the user's closed folder", 0755,
         "cp " + host + " corvex-uihost && chown " + v + ":" + v + " corvex-uihost", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = base.file("case" + std::to_string(index++));
        ASSERT_EQ(run("mkdir " + folder + " && cp " HOST_PROBE " " + folder + "/probe && chown " + v + ":" + a +
                      " " + folder + " && chown " + v + ":" + v + " " + folder + "/probe"),
                  0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(run("cd " + folder + " && " + c.plant), 0);
        const std::string hostLog = folder + "/host.log";
        const std::string answer =
            output("cd / && " + as(victim) + "env FAKE_UIHOST_MODE=scripted FAKE_UIHOST_LOG=" + hostLog +
                   " 'FAKE_UIHOST_REPLY={\"code\":0,\"pin\":\"135790\"}' " + folder + "/probe " + folder);
        const std::string log = logsIn(folder);
        if (!c.reason.empty()) {
            // As without a host: no dialog, no PIN (CKR_FUNCTION_CANCELED); nothing was started.
            EXPECT_EQ(answer, "available=0 login=" + std::to_string(0x50) + " pin=\n");
            EXPECT_FALSE(fs::exists(hostLog)) << TempDir::read(hostLog);
            EXPECT_NE(log.find("is not used"), std::string::npos) << log;
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        } else {
            EXPECT_EQ(answer, "available=1 login=0 pin=135790\n");
            EXPECT_NE(TempDir::read(hostLog).find("request {\"cmd\":\"PINAuthentication\""), std::string::npos)
                << TempDir::read(hostLog);
        }
    }
}

}  // namespace
