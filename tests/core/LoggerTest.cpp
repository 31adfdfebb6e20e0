#include "chipcore/core/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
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

std::string logFileFor(const TempDir& dir, int pid) {
    char name[64];
    std::snprintf(name, sizeof name, "_%08x.log", static_cast<unsigned>(pid));
    return dir.file(Process::getExeName() + name);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

const std::regex kPrefixed(R"(^\d\d:\d\d:\d\d\.\d{3} \(Thread = [0-9a-f]{8}\) (\t?)(.*)$)");

}  // namespace

TEST(LoggerTest, LevelZeroAndDefaultLoggerCreateNoFile) {
    TempDir dir;
    {
        Logger silent(dir.path().c_str(), "corvex_pkcs11", 0);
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
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, kPrefixed)) << got[i];
        EXPECT_EQ(m[1].str(), "");
        EXPECT_EQ(m[2].str(), texts[i]);
        EXPECT_NE(got[i].find(std::string("(Thread = ") + thread + ") "), std::string::npos);
    }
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
        Logger::parameterInfo(&log, "%s", "");
        Logger* missing = nullptr;
        Logger::trace(missing, "x");
        Logger::fatal(missing, "x");
        Logger::parameterInfo(missing, "x");
    }
    const auto got = lines(TempDir::read(logFileFor(dir, ::getpid())));
    ASSERT_EQ(got.size(), 4u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[0], m, kPrefixed));
    EXPECT_EQ(m[1].str(), "\t");
    EXPECT_EQ(m[2].str(), "traced");
    ASSERT_TRUE(std::regex_match(got[1], m, kPrefixed));
    EXPECT_EQ(m[1].str(), "");
    ASSERT_TRUE(std::regex_match(got[2], m, kPrefixed));
    EXPECT_EQ(m[1].str(), "\t");
    EXPECT_EQ(m[2].str(), "static trace");
    EXPECT_EQ(got[3], "");
}

TEST(LoggerTest, ExistingFileIsAppendedTo) {
    TempDir dir;
    const std::string file = logFileFor(dir, ::getpid());
    TempDir::write(file, "earlier line\n");
    {
        Logger log(dir.path().c_str(), "label", 1);
        log.logFatal("later");
    }
    const auto got = lines(TempDir::read(file));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "earlier line");
    EXPECT_NE(got[1].find(") later"), std::string::npos);
}

TEST(LoggerTest, SymbolicLinkAtTheLogPathIsNotFollowed) {
    TempDir dir;
    const std::string victim = dir.file("victim");
    TempDir::write(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), logFileFor(dir, ::getpid()).c_str()), 0);
    Logger log(dir.path().c_str(), "label", 6);
    EXPECT_EQ(log.getLevel(), 0);
    log.logFatal("must not arrive");
    EXPECT_EQ(TempDir::read(victim), "keep");
}

TEST(LoggerTest, MissingDirectoryGivesASilentLogger) {
    Logger log("/nonexistent/chipcore/dir", "label", 6);
    EXPECT_EQ(log.getLevel(), 0);
    log.logFatal("nothing");
}

TEST(LoggerTest, TwoProcessesWriteTwoFiles) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) {
        Logger log(dir.path().c_str(), "label", 4);
        log.logInfo("from child");
        ::_exit(log.getLevel() == 4 ? 0 : 1);
    }
    int status = 0;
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
    {
        Logger log(dir.path().c_str(), "label", 6);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 200; ++i)
                    log.logDebug("thread %d line %03d %s", t, i, "payload-payload-payload");
            });
        for (auto& th : threads) th.join();
        log.logInfo("%s", longText.c_str());
        log.logInfo("pointer %p wide %ls", static_cast<void*>(&log), L"text");
    }
    const auto got = lines(TempDir::read(logFileFor(dir, ::getpid())));
    ASSERT_EQ(got.size(), 802u);
    const std::regex body(R"(thread [0-3] line \d{3} payload-payload-payload)");
    for (std::size_t i = 0; i < 800; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[i], m, kPrefixed)) << got[i];
        ASSERT_TRUE(std::regex_match(m[2].str(), body)) << got[i];
    }
    // std::regex does not cope with a line this long: check its prefix and its text apart.
    const std::size_t cut = got[800].find(") ") + 2;
    const std::string head = got[800].substr(0, cut) + "x";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(head, m, kPrefixed)) << head;
    EXPECT_EQ(got[800].substr(cut), longText);
    ASSERT_TRUE(std::regex_match(got[801], m, kPrefixed));
    EXPECT_NE(m[2].str().find("wide text"), std::string::npos);
}
