#include "chipcore/core/MarkFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "chipcore/core/IpcName.h"
#include "core/ChildProcess.h"
#include "core/TempDir.h"

namespace core = chipcore::core;
using chipcore::test::ChildProcess;
using Marks = chipcore::core::MarkFile;

namespace {

Marks::Key key(std::uint8_t n) {
    Marks::Key k{};
    k.fill(n);
    k[0] = 0xA5;
    return k;
}

Marks::Mark mark(std::uint8_t n) {
    Marks::Mark m{};
    m.fill(n);
    return m;
}

class MarkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(core::IpcName::ensureUserDirectory());
        name_ = chipcore::test::uniqueName("marks") + ".table";
    }
    void TearDown() override {
        const std::string path = core::IpcName::userDirectory() + "/" + name_;
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
    }
    std::string name_;
};

TEST_F(MarkFileTest, MarksAreSharedByTheUsersProcesses) {
    const Marks marks(name_);
    Marks::Mark out{};
    ASSERT_TRUE(marks.read(key(1), mark(0x11), out));
    EXPECT_EQ(out, mark(0x11)) << "a key without a mark takes the fresh one";
    ChildProcess child([&](const ChildProcess::Channel& channel) {
        const Marks theirs(name_);
        Marks::Mark seen{};
        if (!theirs.read(key(1), mark(0x22), seen) || seen != mark(0x11)) return 1;
        if (!theirs.write(key(1), mark(0x33))) return 2;
        channel.send('m');
        return 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.receive(), 'm');
    ASSERT_EQ(child.wait(), 0);
    ASSERT_TRUE(marks.read(key(1), mark(0x44), out));
    EXPECT_EQ(out, mark(0x33)) << "the other process's move is seen";
    ASSERT_TRUE(marks.read(key(2), mark(0x55), out));
    EXPECT_EQ(out, mark(0x55)) << "another key is apart";
}

// A name in the folder that is not a private regular file of this user is never used: the caller
// learns the marks cannot be read, and nothing is written through it.
TEST_F(MarkFileTest, AFileNotPrivateToTheUserIsNotUsed) {
    chipcore::test::TempDir elsewhere;
    const std::string target = elsewhere.path() + "/target";
    struct Case {
        const char* name;
        bool root;
        std::function<bool(const std::string&)> make;
    } const cases[] = {
        {"open to the group",
         false,
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && ::fchmod(fd, 0640) == 0 && ::close(fd) == 0;
         }},
        {"a link to a file of the user's",
         false,
         [&](const std::string& p) {
             const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && ::close(fd) == 0 && ::symlink(target.c_str(), p.c_str()) == 0;
         }},
        {"a folder", false, [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
        {"a FIFO", false, [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"another user's file",
         true,
         [](const std::string& p) {
             uid_t other = 39302;
             while (::getpwuid(other) != nullptr) ++other;
             const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && ::fchown(fd, other, other) == 0 && ::close(fd) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && ::geteuid() != 0) {
            std::printf("skipped %s: needs root\n", c.name);
            continue;
        }
        const Marks marks(name_);
        ASSERT_TRUE(c.make(marks.path()));
        Marks::Mark out{};
        EXPECT_FALSE(marks.read(key(1), mark(0x11), out));
        EXPECT_FALSE(marks.write(key(1), mark(0x22)));
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_size, 0) << "written through the link";
        }
        TearDown();
        ::unlink(target.c_str());
    }
}

// Another user took the user's key folder and every fallback of it: the folder the process gets
// is its own alone, and marks kept there would be seen by no other process of the user.
TEST_F(MarkFileTest, AFolderOfOneProcessAloneKeepsNoMarks) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    uid_t victim = 39302;
    while (::getpwuid(victim) != nullptr) ++victim;
    uid_t squatter = victim + 1;
    while (::getpwuid(squatter) != nullptr) ++squatter;
    const std::string folder = "/tmp/corvex-" + std::to_string(victim);
    std::vector<std::string> taken{folder};
    for (int n = 1; n <= 16; ++n) taken.push_back(folder + "-" + std::to_string(n));
    for (const std::string& t : taken) {
        ASSERT_EQ(::mkdir(t.c_str(), 0700), 0) << t;
        ASSERT_EQ(::chown(t.c_str(), squatter, squatter), 0);
    }
    const std::string name = name_;
    ChildProcess child([&](const ChildProcess::Channel&) {
        ::unsetenv("XDG_RUNTIME_DIR");
        if (::setgid(victim) != 0 || ::setuid(victim) != 0) return 2;
        Marks::Mark out{};
        return Marks(name).read(key(1), mark(0x11), out) ? 1 : 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0) << "marks were kept in a folder of one process";
    std::string remove = "rm -rf";
    for (const std::string& t : taken) remove += " '" + t + "'";
    ASSERT_EQ(std::system((remove + " " + folder + "-??????").c_str()), 0);
}

// A mark once lost (its entry given up for another key, the table cut, the file removed) never
// reads as it was: the key takes the caller's fresh mark, so a process that held the old one
// sees a move.
TEST_F(MarkFileTest, ALostMarkReadsAsAnotherMark) {
    struct Case {
        const char* name;
        std::function<void(const Marks&)> lose;
    } const cases[] = {
        {"the table filled with other keys",
         [](const Marks& m) {
             Marks::Mark out{};
             for (std::size_t i = 0; i < Marks::kEntries; ++i)
                 ASSERT_TRUE(m.read(key(static_cast<std::uint8_t>(10 + i)), mark(1), out));
         }},
        {"the table cut short", [](const Marks& m) { ASSERT_EQ(::truncate(m.path().c_str(), 100), 0); }},
        {"the file removed", [](const Marks& m) { ASSERT_EQ(::unlink(m.path().c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Marks marks(name_);
        ASSERT_TRUE(marks.write(key(1), mark(0x33)));
        Marks::Mark out{};
        c.lose(marks);
        ASSERT_TRUE(marks.read(key(1), mark(0x55), out));
        EXPECT_EQ(out, mark(0x55));
        struct stat st {};
        ASSERT_EQ(::stat(marks.path().c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), Marks::kFileBytes);
        TearDown();
    }
    // A full table gives up the entry used longest ago: a mark read since its move stays.
    const Marks marks(name_);
    Marks::Mark out{};
    ASSERT_TRUE(marks.write(key(1), mark(0x33)));
    ASSERT_TRUE(marks.write(key(2), mark(0x44)));
    ASSERT_TRUE(marks.read(key(1), mark(0x66), out));
    for (std::size_t i = 0; i + 1 < Marks::kEntries; ++i)
        ASSERT_TRUE(marks.read(key(static_cast<std::uint8_t>(10 + i)), mark(1), out));
    ASSERT_TRUE(marks.read(key(1), mark(0x77), out));
    EXPECT_EQ(out, mark(0x33));
    ASSERT_TRUE(marks.read(key(2), mark(0x88), out));
    EXPECT_EQ(out, mark(0x88));
}

// A move that cannot be written whole (here the file-size limit of the writing process stops it
// after the table's header) leaves no mark as it was: the key's old mark is gone for every
// process, which reads another.
TEST_F(MarkFileTest, AMoveNotWrittenWholeLosesTheOldMark) {
    const Marks marks(name_);
    ASSERT_TRUE(marks.write(key(1), mark(0x33)));
    const std::string name = name_;
    ChildProcess child([&](const ChildProcess::Channel&) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Marks::kHeaderBytes, Marks::kHeaderBytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return Marks(name).write(key(1), mark(0x44)) ? 1 : 0;
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(), 0) << "the cut write was reported as done";
    Marks::Mark out{};
    ASSERT_TRUE(marks.read(key(1), mark(0x55), out));
    EXPECT_EQ(out, mark(0x55)) << "the mark the failed move should have replaced is still read";
}

}  // namespace
