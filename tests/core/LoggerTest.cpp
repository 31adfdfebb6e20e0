/*
 * Checks Logger by letting it write real files into a temporary directory and reading them back.
 * The file name depends on the executable and the process id, so logFileFor rebuilds it, while
 * lines and parse take the content apart. Where content is checked line by line, the logger lives
 * in an inner block and is destroyed before the file is read. A logger that cannot use its file
 * reports level 0 and drops what it is given.
 */
#include "chipcore/core/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chipcore/core/Process.h"
#include "core/TempDir.h"

using chipcore::core::Logger;
using chipcore::core::Process;
using chipcore::test::TempDir;

namespace {

// The id is written as eight hex digits, so process 4660 gives the executable's name followed by
// "_00001234.log". The label passed to Logger is not part of the name.
std::string logFileFor(const TempDir& dir, int pid) {
    char name[64];
    std::snprintf(name, sizeof name, "_%08x.log", static_cast<unsigned>(pid));
    return dir.file(Process::getExeName() + name);
}

// A final newline adds no extra element, but an empty line counts as one, which the test of an
// empty parameter line needs.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A prefixed line: "HH:MM:SS.mmm (Thread = xxxxxxxx) " and an optional tab before the text.
struct Prefixed {
    // Stays false until the whole prefix has matched; tab and text mean something only when it is
    // true.
    bool ok = false;
    bool tab = false;
    std::string text;
};

Prefixed parse(const std::string& line) {
    Prefixed r;
    // Serves as a mask: a '0' stands for any digit, and the other characters must match exactly.
    const std::string digits = "00:00:00.000";
    // The prefix takes 12 + 11 + 8 + 2 = 33 characters, so at least one character has to follow
    // it. A prefixed line with no text would not parse.
    if (line.size() < 34) return r;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const bool isDigit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (digits[i] == '0' ? !isDigit : line[i] != digits[i]) return r;
    }
    if (line.compare(12, 11, " (Thread = ") != 0) return r;
    // Positions 23 to 30 hold the thread id, eight hex digits in lower case as %08x prints them.
    for (std::size_t i = 23; i < 31; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(line[i])) ||
            std::isupper(static_cast<unsigned char>(line[i])))
            return r;
    if (line.compare(31, 2, ") ") != 0) return r;
    r.ok = true;
    r.tab = line.size() > 33 && line[33] == '\t';
    r.text = line.substr(r.tab ? 34 : 33);
    return r;
}

}  // namespace

TEST(LoggerTest, LevelZeroAndDefaultLoggerCreateNoFile) {
    TempDir dir;
    {
        Logger silent(dir.path().c_str(), "corvex_pkcs11", 0);
        // At level 0 even a fatal message is dropped, and the file is not created at all.
        silent.logFatal("never");
        Logger none;
        none.logFatal("never");
        EXPECT_EQ(none.getLevel(), 0);
    }
    EXPECT_NE(::access(logFileFor(dir, ::getpid()).c_str(), F_OK), 0);
}

TEST(LoggerTest, LevelSelectsCallsAndLinesHaveTheirLayout) {
    TempDir dir;
    {
        // Level 4 lets through everything down to info and parameter info and drops debug and
        // trace, which leaves five lines.
        Logger log(dir.path().c_str(), "label", 4);
        EXPECT_EQ(log.getLevel(), 4);
        log.logFatal("fatal %d", 1);
        log.logError("error %s", "two");
        log.logWarning("warning %02X", 3);
        log.logInfo("info");
        log.logParameterInfo("  detail %u", 7u);
        log.logDebug("debug dropped");
        log.logTrace("trace dropped");
    }
    const std::string file = logFileFor(dir, ::getpid());
    const auto got = lines(TempDir::read(file));
    ASSERT_EQ(got.size(), 5u);
    const char* texts[] = {"fatal 1", "error two", "warning 03", "info"};
    char thread[16];
    std::snprintf(thread, sizeof thread, "%08x", Process::getThreadId());
    for (int i = 0; i < 4; ++i) {
        const Prefixed p = parse(got[i]);
        ASSERT_TRUE(p.ok) << got[i];
        EXPECT_FALSE(p.tab);
        EXPECT_EQ(p.text, texts[i]);
        EXPECT_NE(got[i].find(std::string("(Thread = ") + thread + ") "), std::string::npos);
    }
    // Parameter lines carry no time or thread prefix, so this one is compared whole, leading
    // spaces included.
    EXPECT_EQ(got[4], "  detail 7");

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LoggerTest, TraceLinesCarryATabAndNullLoggersWriteNothing) {
    TempDir dir;
    {
        Logger log(dir.path().c_str(), "label", 6);
        log.logTrace("traced");
        log.logDebug("debugged");
        Logger::trace(&log, "static %s", "trace");
        // Empty text still produces a line of its own, the fourth one counted below.
        Logger::parameterInfo(&log, "%s", "");
        // The static forms accept a null logger, so callers can log without testing the pointer
        // first.
        Logger* missing = nullptr;
        Logger::trace(missing, "x");
        Logger::fatal(missing, "x");
        Logger::parameterInfo(missing, "x");
    }
    const auto got = lines(TempDir::read(logFileFor(dir, ::getpid())));
    ASSERT_EQ(got.size(), 4u);
    Prefixed p = parse(got[0]);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.tab);
    EXPECT_EQ(p.text, "traced");
    p = parse(got[1]);
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.tab);
    EXPECT_EQ(p.text, "debugged");
    p = parse(got[2]);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.tab);
    EXPECT_EQ(p.text, "static trace");
    EXPECT_EQ(got[3], "");
}

TEST(LoggerTest, ExistingFileIsAppendedTo) {
    TempDir dir;
    const std::string file = logFileFor(dir, ::getpid());
    TempDir::write(file, "earlier line\n");
    // The mode is set explicitly because a file that others may read or write is refused, and then
    // nothing would be appended.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    {
        Logger log(dir.path().c_str(), "label", 1);
        log.logFatal("later");
    }
    const auto got = lines(TempDir::read(file));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "earlier line");
    EXPECT_NE(got[1].find(") later"), std::string::npos);
}

// A file already at the log path is written to only when it is a plain file
// of ours that nobody else may read or write.
TEST(LoggerTest, ExistingFileOfAnotherOwnerOrOpenToOthersIsRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    } cases[] = {{"readable by others", 0604, false},
                 {"readable by the group", 0640, false},
                 {"writable by the group", 0620, false},
                 {"of another owner", 0600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // GTEST_SKIP leaves the whole test, not just this round, so the row that needs root has to
        // stay last for the other rows to run.
        if (c.otherOwner && ::geteuid() != 0) {
            GTEST_SKIP() << "needs root to give a file away";
        }
        TempDir dir;
        const std::string file = logFileFor(dir, ::getpid());
        TempDir::write(file, "keep\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        // This row keeps mode 0600, so the owner alone can be the reason for the refusal.
        if (c.otherOwner) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        Logger log(dir.path().c_str(), "label", 6);
        // Level 6 was asked for; a reported level of 0 is how a caller can tell that the file was
        // refused.
        EXPECT_EQ(log.getLevel(), 0);
        log.logFatal("must not arrive");
        EXPECT_EQ(TempDir::read(file), "keep\n");
    }
}

TEST(LoggerTest, SymbolicLinkAtTheLogPathIsNotFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    TempDir::write(victim, "keep");
    // The link sits exactly where the logger will look for its file, so opening it by following
    // links would append to the victim.
    ASSERT_EQ(::symlink(victim.c_str(), logFileFor(dir, ::getpid()).c_str()), 0);
    Logger log(dir.path().c_str(), "label", 6);
    EXPECT_EQ(log.getLevel(), 0);
    log.logFatal("must not arrive");
    EXPECT_EQ(TempDir::read(victim), "keep");
}

// The logger does not create missing directories. Construction still succeeds, and later calls
// have no effect.
TEST(LoggerTest, MissingDirectoryGivesASilentLogger) {
    Logger log("/nonexistent/chipcore/dir", "label", 6);
    EXPECT_EQ(log.getLevel(), 0);
    log.logFatal("nothing");
}

TEST(LoggerTest, TwoProcessesWriteTwoFiles) {
    TempDir dir;
    const pid_t child = ::fork();
    // The child must leave through _exit, or it would go on running the remaining tests as a
    // second process. No destructor runs on that path, so the line has to reach the file within
    // logInfo itself.
    if (child == 0) {
        Logger log(dir.path().c_str(), "label", 4);
        log.logInfo("from child");
        ::_exit(log.getLevel() == 4 ? 0 : 1);
    }
    int status = 0;
    // The wait ensures that the child's file is complete before it is read. Exit status 0 also
    // says that its logger had kept level 4, so its file was usable.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    {
        Logger log(dir.path().c_str(), "label", 4);
        log.logInfo("from parent");
    }
    const std::string mine = TempDir::read(logFileFor(dir, ::getpid()));
    const std::string theirs = TempDir::read(logFileFor(dir, child));
    EXPECT_NE(mine.find("from parent"), std::string::npos);
    EXPECT_EQ(mine.find("from child"), std::string::npos);
    EXPECT_NE(theirs.find("from child"), std::string::npos);
}

TEST(LoggerTest, ConcurrentLinesStayWholeAndLongLinesAreWrittenWhole) {
    TempDir dir;
    const std::string longText(50000, 'h');  // beyond the bounded formatter's own limit
    // Declared outside the block because the expected text contains the logger's address, which
    // can only be taken while the logger exists.
    char last[64];
    {
        Logger log(dir.path().c_str(), "label", 6);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 200; ++i)
                    log.logDebug("thread %d line %03d %s", t, i, "payload-payload-payload");
            });
        // Joining first puts the two lines of the main thread after the 4 x 200 = 800 lines of the
        // others, at indexes 800 and 801.
        for (auto& th : threads) th.join();
        log.logInfo("%s", longText.c_str());
        log.logInfo("pointer %p wide %ls", static_cast<void*>(&log), L"text");
        // The C library's layout (safeclib prints %p its own way and mishandles %ls).
        std::snprintf(last, sizeof last, "pointer %p wide text", static_cast<void*>(&log));
    }
    const auto got = lines(TempDir::read(logFileFor(dir, ::getpid())));
    ASSERT_EQ(got.size(), 802u);
    for (std::size_t i = 0; i < 800; ++i) {
        const Prefixed p = parse(got[i]);
        ASSERT_TRUE(p.ok) << got[i];
        int t = -1, n = -1;
        char rest[64] = {};
        // A line torn by another thread would break the prefix, the three fields or the payload.
        // The width 63 leaves room for the terminator in rest.
        ASSERT_EQ(std::sscanf(p.text.c_str(), "thread %d line %d %63s", &t, &n, rest), 3) << got[i];
        ASSERT_TRUE(t >= 0 && t < 4 && n >= 0 && n < 200) << got[i];
        ASSERT_STREQ(rest, "payload-payload-payload");
    }
    Prefixed p = parse(got[800]);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.text, longText);
    p = parse(got[801]);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.text, last);
}
