/*
 * Runs the UI host bridge against a fake host program and checks what the caller gets back, what
 * the host saw and that no child process is left over. FakeHost sets the host's mode and log file
 * through the environment, so it must exist before the exchange starts. exchange() then wraps the
 * request, runs the host and returns code, reply and process id together. The tests compare that
 * result with the host's log, which tells a host that never started from one that got no request.
 * The payload tests need no host and check the zlib and base64 wrapping alone.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chipcore/ui/UIHostBridge.h"

using namespace chipcore::ui;
using Bytes = std::vector<uint8_t>;

namespace {

// n goes in as the room available and comes out as the length written. Text beyond 1 MiB does not
// fit and gives the same marker as data that is not zlib.
std::string zlibInflate(const Bytes& in) {
    std::vector<unsigned char> out(1 << 20);
    uLongf n = out.size();
    if (uncompress(out.data(), &n, in.data(), in.size()) != Z_OK) return "<not zlib>";
    return std::string(out.begin(), out.begin() + n);
}

// compressBound gives the worst-case size, so compress has room enough; the buffer is then cut to
// the n bytes really written.
Bytes zlibDeflate(const std::string& text) {
    Bytes out(compressBound(text.size()));
    uLongf n = out.size();
    compress(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(n);
    return out;
}

// ECHILD means the process is no longer a child waiting to be collected. If it had ended
// uncollected, this call would collect it and return false, so a second call could not tell the
// difference.
bool reaped(int32_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// One fake host run: the mode goes through the environment, the host's
// events come back through a log file.
class FakeHost {
public:
    // mkstemp creates the file and the host finds it by name, so the descriptor can be closed at
    // once. The environment belongs to the whole process: a later FakeHost redirects the hosts
    // started after it, even while an earlier object still lives.
    explicit FakeHost(const std::string& mode) {
        char path[] = "/tmp/fake-uihost-log-XXXXXX";
        const int fd = mkstemp(path);
        close(fd);
        m_log = path;
        setenv("FAKE_UIHOST_MODE", mode.c_str(), 1);
        setenv("FAKE_UIHOST_LOG", m_log.c_str(), 1);
    }
    ~FakeHost() { unlink(m_log.c_str()); }

    std::string log() const {
        std::ifstream f(m_log);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool logged(const std::string& what) const { return log().find(what) != std::string::npos; }
    // Polls for about 20 seconds (4000 times 5 ms) and then returns without a failure, so callers
    // check logged() afterwards.
    void waitFor(const std::string& what) const {
        for (int i = 0; i < 4000 && !logged(what); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    std::string m_log;
};

// What one call left behind. The starting values stay visible where the bridge wrote nothing:
// "untouched" differs from an empty reply, and pid 0 means no host was started.
struct Result {
    int32_t code;
    std::string reply;
    int32_t pid;
};

// With wait false the host is not collected here, and the caller has to do it with waitpid on the
// returned pid.
Result exchange(const std::string& request = R"({"cmd":"PINAuthentication"})", bool wait = true,
                const std::string& path = FAKE_UIHOST) {
    Result r{0, "untouched", 0};
    r.code = executeGuiCommand(path, wrapUIPayload(request), r.reply, wait, &r.pid);
    return r;
}

}  // namespace

TEST(UIPayload, WrapIsZlibOfBase64) {
    EXPECT_EQ(zlibInflate(wrapUIPayload("hi")), "aGk=");
    EXPECT_EQ(zlibInflate(wrapUIPayload(R"({"a":1})")), "eyJhIjoxfQ==");
    EXPECT_EQ(unwrapUIPayload(zlibDeflate("aGk=")), "hi");
    // Decoding stops at the first character outside the alphabet.
    EXPECT_EQ(unwrapUIPayload(zlibDeflate("aGk=ignored")), "hi");
    // Seven characters before the star carry 42 bits: five whole bytes, with the last two bits
    // dropped. Missing padding is no error.
    EXPECT_EQ(unwrapUIPayload(zlibDeflate("aGVsbG8*d29ybGQ")), "hello");
}

TEST(UIPayload, RoundTripAndFailures) {
    std::string big;
    // 7 has no common factor with 256, so the values run through all 256 bytes before repeating.
    for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7);
    // The explicit length 3 keeps the string from ending at its leading zero byte.
    for (const std::string& text : {std::string(), std::string("x"), std::string("ab"),
                                    std::string("{\"pin\":\"1234\"}"), std::string("\0\xff\x01", 3), big})
        EXPECT_EQ(unwrapUIPayload(wrapUIPayload(text)), text) << text.size();
    EXPECT_EQ(unwrapUIPayload({}), "");
    // The low half of a zlib stream's first byte names the method, 8 for deflate; 0xde has 14
    // there.
    EXPECT_EQ(unwrapUIPayload({0xde, 0xad, 0xbe, 0xef}), "");
    Bytes cut = wrapUIPayload("a longer text that compresses to more than a few bytes");
    // A zlib stream ends in a 4-byte checksum. Losing three bytes of it must void the whole text,
    // although the compressed data before it is complete.
    cut.resize(cut.size() - 3);
    EXPECT_EQ(unwrapUIPayload(cut), "");
}

TEST(UIHostBridge, ExchangeDeliversTheReply) {
    FakeHost host("ok");
    const Result r = exchange(R"({"cmd":"PINAuthentication","language":1})");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.reply, R"({"echo":{"cmd":"PINAuthentication","language":1}})");
    EXPECT_GT(r.pid, 0);
    EXPECT_TRUE(reaped(r.pid));
    // The host gets an empty argv[0] and no further arguments; the request travels as input, not
    // on the command line.
    EXPECT_TRUE(host.logged("started argc=1 argv0=[]"));
    EXPECT_TRUE(host.logged(R"(request {"cmd":"PINAuthentication","language":1})"));
    // The host has been reaped: nothing may be signalled any more.
    EXPECT_EQ(hideGuiDialog(0), 0);
    // Cleared first, so that the ESRCH below can only come from this call.
    errno = 0;
    EXPECT_EQ(hideGuiDialog(r.pid), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(UIHostBridge, HandshakeWithFurtherMembersIsAccepted) {
    FakeHost host("extra-members");
    const Result r = exchange("{}");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.reply, R"({"echo":{}})");
}

TEST(UIHostBridge, NoValidHandshakeFailsWithoutSendingTheRequest) {
    for (const char* mode :
         {"wrong-case", "trailing-blank", "cut", "array", "number", "not-json", "comment", "no-cmd",
          "numeric-cmd", "empty-text", "after-nul", "garbage-handshake", "empty-frame", "exit"}) {
        SCOPED_TRACE(mode);
        FakeHost host(mode);
        const Result r = exchange();
        // A host that starts but gives no valid handshake counts as a failure: the reply stays as
        // it was, yet the pid is reported and the process already collected.
        EXPECT_EQ(r.code, -1);
        EXPECT_EQ(r.reply, "untouched");
        EXPECT_GT(r.pid, 0);
        EXPECT_TRUE(reaped(r.pid));
        EXPECT_TRUE(host.logged("started"));
        // The host sees the end of its input instead of a request.
        if (std::string(mode) != "exit") {
            EXPECT_TRUE(host.logged("eof"));
        }
        EXPECT_FALSE(host.logged("request"));
    }
}

TEST(UIHostBridge, HostThatCannotStart) {
    // No search path: a bare name is refused before anything is started.
    int32_t pid = 1234;
    std::string reply = "untouched";
    EXPECT_EQ(executeGuiCommand("fake-uihost", wrapUIPayload("{}"), reply, true, &pid), -1);
    EXPECT_EQ(executeGuiCommand("", wrapUIPayload("{}"), reply, true, &pid), -1);
    // The path is refused before the bridge writes to pid, so the caller's old value is still
    // there.
    EXPECT_EQ(pid, 1234);

    // A program that is missing or cannot run: the call fails with the reason in errno, no host
    // was started, and nothing is written to the application's standard error.
    char dir[] = "/tmp/uihost-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string notRunnable = std::string(dir) + "/corvex-uihost";
    // A file made by ofstream has no execute permission, which leads to EACCES rather than ENOENT.
    std::ofstream(notRunnable) << "#!/bin/sh\n";
    const struct {
        std::string path;
        int error;
    } cases[] = {{"/nonexistent/corvex-uihost", ENOENT}, {notRunnable, EACCES}};
    for (const auto& c : cases) {
        char errPath[] = "/tmp/uihost-stderr-XXXXXX";
        const int errFd = mkstemp(errPath);
        // Whatever is still buffered goes to the real standard error first; otherwise it could
        // land in the file that has to stay empty.
        fflush(stderr);
        const int savedErr = dup(STDERR_FILENO);
        dup2(errFd, STDERR_FILENO);
        errno = 0;
        const Result r = exchange("{}", true, c.path);
        // Saved at once, as the calls that restore standard error may change errno.
        const int error = errno;
        dup2(savedErr, STDERR_FILENO);
        close(savedErr);
        std::ifstream f(errPath);
        std::stringstream err;
        err << f.rdbuf();
        close(errFd);
        unlink(errPath);
        EXPECT_EQ(r.code, -1) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(r.reply, "untouched") << c.path;
        EXPECT_EQ(r.pid, 0) << c.path;
        EXPECT_EQ(err.str(), "") << c.path;
        // 0 addresses whatever host is running, and having none is a success.
        EXPECT_EQ(hideGuiDialog(0), 0) << "no host to interrupt";
    }
    unlink(notRunnable.c_str());
    rmdir(dir);
}

// A program someone else could have changed is not started: checked on the opened file and the
// folders that hold it (other owners are the uimanager's ForeignHost test). A refused one is as
// a missing one: -1, no host, errno EPERM and the reason.
TEST(UIHostBridge, HostOthersCouldChangeIsNotStarted) {
    char dir[] = "/tmp/uihost-checks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    // mkdtemp creates the folder as 0700; the cases need a parent that others may read but not
    // write.
    ASSERT_EQ(chmod(dir, 0755), 0);
    // Modes are set with chmod because the umask would strip the group and other write bits from
    // mkdir. The folder's mode comes last, after the copy is in place.
    const auto install = [](const std::string& folder, mode_t folderMode, mode_t mode) {
        mkdir(folder.c_str(), 0755);
        const std::string program = folder + "/corvex-uihost";
        {
            // The temporary ofstream closes at the end of its statement. Linux refuses to run a
            // program still open for writing, so the copy must be closed before it is started.
            std::ifstream in(FAKE_UIHOST, std::ios::binary);
            std::ofstream(program, std::ios::binary) << in.rdbuf();
        }
        chmod(program.c_str(), mode);
        chmod(folder.c_str(), folderMode);
        return program;
    };
    const std::string good = install(base + "/good", 0755, 0755);
    mkdir((base + "/link").c_str(), 0755);
    ASSERT_EQ(symlink(good.c_str(), (base + "/link/corvex-uihost").c_str()), 0);
    ASSERT_EQ(symlink((base + "/good").c_str(), (base + "/linked").c_str()), 0);
    mkdir((base + "/fifo").c_str(), 0755);
    ASSERT_EQ(mkfifo((base + "/fifo/corvex-uihost").c_str(), 0755), 0);
    mkdir((base + "/dir").c_str(), 0755);
    mkdir((base + "/dir/corvex-uihost").c_str(), 0755);
    // Root's sticky folder open to all (as /tmp) lets no one replace what is in it; a user's is refused.
    const char* sticky = geteuid() == 0 ? nullptr : "writable by group or others";
    // Building the table runs install for its rows, so these programs exist before the loop
    // begins. reason is the text that must occur in the refusal.
    const struct {
        const char* name;
        std::string path;
        const char* reason;  // nullptr: started
    } cases[] = {
        {"closed folder", good, nullptr},
        {"program writable by the group", install(base + "/g", 0755, 0775), "mode 0775, writable by group or others"},
        {"program writable by all", install(base + "/o", 0755, 0757), "mode 0757, writable by group or others"},
        {"folder writable by all", install(base + "/fo", 0777, 0755), "/fo mode 0777, writable by group or others"},
        {"folder writable by the group", install(base + "/fg", 0775, 0755), "/fg mode 0775, writable by group or others"},
        {"sticky folder open to all", install(base + "/st", 01777, 0755), sticky},
        {"program is a link", base + "/link/corvex-uihost", "a symbolic link"},
        {"folder is a link", base + "/linked/corvex-uihost", "is a symbolic link"},
        {"a FIFO", base + "/fifo/corvex-uihost", "not a regular file"},
        {"a folder", base + "/dir/corvex-uihost", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host("ok");
        std::string why;
        // The check is made twice, alone and as part of the start, and both must give the same
        // error and the same words.
        const int fd = openHostProgram(c.path, &why);
        // Read before close, which could overwrite it.
        const int error = errno;
        if (fd >= 0) close(fd);
        std::string reply = "untouched";
        int32_t pid = 0;
        std::string spawnWhy;
        const int32_t code = executeGuiCommand(c.path, wrapUIPayload("{}"), reply, true, &pid, {}, &spawnWhy);
        const int spawnError = errno;
        if (!c.reason) {
            EXPECT_GE(fd, 0) << why;
            EXPECT_EQ(code, 0) << spawnWhy;
            EXPECT_EQ(reply, R"({"echo":{}})");
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, EPERM);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_EQ(code, -1);
            EXPECT_EQ(spawnError, EPERM);
            EXPECT_EQ(spawnWhy, why);
            EXPECT_EQ(pid, 0);
            EXPECT_EQ(reply, "untouched");
            // The log proves that the refusal came before the program ran, not just that the call
            // reported an error.
            EXPECT_FALSE(host.logged("started"));
        }
    }
    std::system(("rm -rf " + base).c_str());
}

TEST(UIHostBridge, ReplyRows) {
    struct Case {
        const char* mode;
        const char* reply;
    } cases[] = {
        {"no-reply", "untouched"},
        {"empty-reply", "untouched"},
        {"oversized-reply", "untouched"},
        {"garbage-reply", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FakeHost host(c.mode);
        const Result r = exchange();
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_TRUE(host.logged("request"));
        EXPECT_TRUE(reaped(r.pid));
    }
    // The call returns only once the host has ended.
    FakeHost host("no-reply");
    exchange();
    EXPECT_TRUE(host.logged("exiting"));
}

namespace {
// Atomic because the signal may arrive in any thread of the test program.
std::atomic<int> sigpipeCount{0};
void countSigpipe(int) {
    ++sigpipeCount;
}
}  // namespace

TEST(UIHostBridge, HostGoneBeforeTheRequestFailsWithoutSigpipe) {
    struct sigaction mine {};
    mine.sa_handler = countSigpipe;
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    // With a counting handler in place, a SIGPIPE from writing to the dead host would show up as a
    // count instead of ending the tests.
    ASSERT_EQ(sigaction(SIGPIPE, &mine, &before), 0);

    FakeHost host("gone");
    const Result r = exchange();
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reply, "untouched");
    EXPECT_GT(r.pid, 0);
    EXPECT_TRUE(reaped(r.pid));

    // An oversized request is refused too, and never reaches the host.
    FakeHost big("ok");
    std::string reply = "untouched";
    int32_t pid = 0;
    // 2 MiB is over the limit. The host is started all the same and sees its input end without a
    // request.
    EXPECT_EQ(executeGuiCommand(FAKE_UIHOST, Bytes(2u << 20, 'x'), reply, true, &pid), -1);
    EXPECT_TRUE(big.logged("eof"));
    EXPECT_FALSE(big.logged("request"));

    struct sigaction after {};
    // One call does both: it puts the first handler back and reports in after which one was
    // installed, showing that the bridge left the application's handler alone.
    sigaction(SIGPIPE, &before, &after);
    EXPECT_EQ(after.sa_handler, countSigpipe);
    EXPECT_EQ(sigpipeCount.load(), 0);
}

TEST(UIHostBridge, HostInheritsNoOtherDescriptor) {
    // Neither open nor pipe sets close-on-exec here, so a plain fork and exec would hand these
    // three descriptors on. They have to stay open until the exchange is over.
    const int file = open("/dev/null", O_RDONLY);
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    FakeHost host("fds");
    const Result r = exchange();
    close(file);
    close(leaky[0]);
    close(leaky[1]);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.reply, R"({"fds":"","argc":1,"argv0":""})");
}

TEST(UIHostBridge, WithoutWaitTheCallerReaps) {
    FakeHost host("no-reply");
    const Result r = exchange("{}", false);
    EXPECT_EQ(r.code, 0);
    ASSERT_GT(r.pid, 0);
    // waitpid returning the pid shows that the bridge had not collected the host itself.
    EXPECT_EQ(waitpid(r.pid, nullptr, 0), r.pid);
    // Reaped by the caller: its id is not signalled any more.
    EXPECT_EQ(hideGuiDialog(r.pid), -1);
    EXPECT_EQ(hideGuiDialog(0), 0);
}

TEST(UIHostBridge, HideGuiDialogArguments) {
    // Negative arguments come back unchanged and reach no process; passed on to kill, -1 would
    // address every process the user may signal.
    EXPECT_EQ(hideGuiDialog(-3), -3);
    EXPECT_EQ(hideGuiDialog(-1), -1);
    EXPECT_EQ(hideGuiDialog(0), 0);
    // Not a host of ours: the process is left alone.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // program.
        _exit(0);
    }
    EXPECT_EQ(hideGuiDialog(other), -1);
    // 0 from WNOHANG means the child is still running, so the refused call did not signal it.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST(UIHostBridge, InterruptEndsARunningDialog) {
    FakeHost host("wait");
    // exchange blocks until the host ends, so it runs in another thread while this one interrupts.
    auto running = std::async(std::launch::async, [] { return exchange(); });
    // The interrupt is sent once the host reports that it is waiting, which keeps its start-up out
    // of this test.
    host.waitFor("waiting");
    ASSERT_TRUE(host.logged("waiting"));
    EXPECT_EQ(hideGuiDialog(0), 0);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Result r = running.get();
    // An interrupted dialog looks to the caller like a host that sent no reply: code 0 and an
    // untouched string.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.reply, "untouched");
    EXPECT_TRUE(reaped(r.pid));
}

// The PIN-pad worker, started once the host exists, interrupts it however
// early it answers.
TEST(UIHostBridge, PinPadWorkerInterruptsTheNewHost) {
    // Two host modes, five rounds each, since the moment at which the interrupt hits the new host
    // varies from run to run.
    for (const char* mode : {"wait", "silent"}) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(round));
            FakeHost host(mode);
            std::thread worker;
            // 99 stands until the worker has run, so the check for 0 also shows that it did.
            std::atomic<int32_t> hideResult{99};
            auto running = std::async(std::launch::async, [&] {
                Result r{0, "untouched", 0};
                r.code = executeGuiCommand(
                    FAKE_UIHOST, wrapUIPayload("{}"), r.reply, true, &r.pid,
                    [&](int32_t) { worker = std::thread([&] { hideResult = hideGuiDialog(0); }); });
                return r;
            });
            const bool ended = running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            // A second try for a host that missed the interrupt; without it, get() below could
            // block for good.
            if (!ended) hideGuiDialog(0);
            const Result r = running.get();
            // Joined after get(), because the callback assigns worker in the other thread and the
            // finished future makes that visible here.
            worker.join();
            EXPECT_TRUE(ended);
            EXPECT_EQ(hideResult.load(), 0);
            EXPECT_EQ(r.reply, "untouched");
            EXPECT_TRUE(reaped(r.pid));
        }
    }
}

// Both threads share one FakeHost, as the environment holds one mode and one log at a time.
TEST(UIHostBridge, ConcurrentExchangesKeepTheirOwnReplies) {
    FakeHost host("ok");
    auto run = [](int id) {
        int good = 0;
        for (int i = 0; i < 5; ++i) {
            const std::string request = "{\"caller\":" + std::to_string(id) + "}";
            const Result r = exchange(request);
            // The echo carries the caller's number, so a reply delivered to the wrong thread is
            // not counted and its total falls below 5.
            if (r.code == 0 && r.reply == "{\"echo\":" + request + "}") ++good;
        }
        return good;
    };
    auto a = std::async(std::launch::async, run, 1);
    auto b = std::async(std::launch::async, run, 2);
    EXPECT_EQ(a.get(), 5);
    EXPECT_EQ(b.get(), 5);
}
