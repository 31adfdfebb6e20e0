#include "chipcore/core/Pipe.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "chipcore/core/Base64.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/GZip.h"

using chipcore::core::Pipe;
using Bytes = std::vector<uint8_t>;

namespace {

class PipeFds {
public:
    PipeFds() { EXPECT_EQ(pipe(fd_), 0); }
    ~PipeFds() {
        closeRead();
        closeWrite();
    }
    int r() const { return fd_[0]; }
    int w() const { return fd_[1]; }
    void closeRead() {
        if (fd_[0] >= 0) close(fd_[0]);
        fd_[0] = -1;
    }
    void closeWrite() {
        if (fd_[1] >= 0) close(fd_[1]);
        fd_[1] = -1;
    }
    void put(const Bytes& raw) { ASSERT_EQ(write(fd_[1], raw.data(), raw.size()), ssize_t(raw.size())); }

private:
    int fd_[2] = {-1, -1};
};

}  // namespace

TEST(PipeTest, FrameLayoutOnTheWire) {
    PipeFds p;
    EXPECT_EQ(Pipe::writeMessage(p.w(), {1, 2, 3}), 3);
    EXPECT_EQ(Pipe::writeMessage(p.w(), {}), 0);
    p.closeWrite();
    uint8_t raw[32];
    EXPECT_EQ(read(p.r(), raw, sizeof raw), 11);
    EXPECT_EQ(Bytes(raw, raw + 11), (Bytes{0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0}));
}

TEST(PipeTest, ReadsFramesBackToBack) {
    PipeFds p;
    p.put({0, 0, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB});
    Bytes payload{9, 9};
    EXPECT_EQ(Pipe::readMessage(p.r(), payload), 0);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(Pipe::readMessage(p.r(), payload), 2);
    EXPECT_EQ(payload, (Bytes{0xAA, 0xBB}));
}

TEST(PipeTest, EndOfFileAndCutFramesFail) {
    {
        PipeFds p;
        p.closeWrite();
        Bytes payload{7};
        EXPECT_EQ(Pipe::readMessage(p.r(), payload), -1);
        EXPECT_EQ(payload, Bytes{7});
    }
    {
        PipeFds p;
        p.put({0, 0});  // header cut short
        p.closeWrite();
        Bytes payload{7};
        EXPECT_EQ(Pipe::readMessage(p.r(), payload), -1);
        EXPECT_EQ(payload, Bytes{7});
    }
    {
        PipeFds p;
        p.put({0, 0, 0, 5, 1, 2, 3});  // payload cut short
        p.closeWrite();
        Bytes payload;
        EXPECT_EQ(Pipe::readMessage(p.r(), payload), -1);
    }
}

TEST(PipeTest, LengthsAboveTheCapAreRefused) {
    for (const Bytes& header :
         {Bytes{0x80, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x00, 0x10, 0x00, 0x01}}) {
        PipeFds p;
        p.put(header);
        Bytes payload{7};
        EXPECT_EQ(Pipe::readMessage(p.r(), payload), -1);
        EXPECT_EQ(payload, Bytes{7});
    }
    PipeFds p;
    EXPECT_EQ(Pipe::writeMessage(p.w(), Bytes(Pipe::kMaxPayload + 1)), -1);
    p.closeWrite();
    uint8_t b;
    EXPECT_EQ(read(p.r(), &b, 1), 0);  // nothing was written
}

TEST(PipeTest, LargestFrameCrossesThePipeInPieces) {
    PipeFds p;
    Bytes big(Pipe::kMaxPayload);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    std::thread writer([&] { EXPECT_EQ(Pipe::writeMessage(p.w(), big), int(big.size())); });
    Bytes got;
    EXPECT_EQ(Pipe::readMessage(p.r(), got), int(big.size()));
    writer.join();
    EXPECT_EQ(got, big);
}

namespace {
void onSignal(int) {}
}  // namespace

TEST(PipeTest, InterruptedReadCarriesOn) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = onSignal;
    sa.sa_flags = 0;  // no SA_RESTART: the blocked read returns EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    PipeFds p;
    std::atomic<int> result{-2};
    Bytes got;
    std::thread reader([&] { result = Pipe::readMessage(p.r(), got); });
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    pause();
    pthread_kill(reader.native_handle(), SIGUSR1);
    pause();
    p.put({0, 0});
    pause();
    pthread_kill(reader.native_handle(), SIGUSR1);
    pause();
    p.put({0, 4, 'a', 'b'});
    pause();
    pthread_kill(reader.native_handle(), SIGUSR1);
    pause();
    p.put({'c', 'd'});
    reader.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'd'}));
}

TEST(PipeTest, WritingToAClosedPipeFailsWithoutSigpipe) {
    // In a child with the default SIGPIPE action, which would end it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int fd[2];
        if (pipe(fd) != 0) _exit(10);
        close(fd[0]);
        if (Pipe::writeMessage(fd[1], {1, 2, 3}) != -1) _exit(11);
        if (errno != EPIPE) _exit(12);
        if (Pipe::writeMessage(fd[1], Bytes(200000, 1)) != -1) _exit(13);
        sigset_t pending, mask;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) _exit(14);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        if (sigismember(&mask, SIGPIPE)) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PipeTest, ABlockedSigpipeOfTheCallerStaysPending) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        raise(SIGPIPE);
        int fd[2];
        if (pipe(fd) != 0) _exit(10);
        close(fd[0]);
        if (Pipe::writeMessage(fd[1], {1}) != -1) _exit(11);
        sigset_t pending;
        sigpending(&pending);
        _exit(sigismember(&pending, SIGPIPE) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

Bytes wrap(const std::string& json) {
    Bytes packed;
    EXPECT_TRUE(chipcore::compress::GZip::compress(
        chipcore::core::stringToBytes(chipcore::core::Base64::encode(json)), packed));
    return packed;
}

bool unwrap(const Bytes& payload, std::string& json) {
    Bytes text;
    if (!chipcore::compress::GZip::decompress(payload, text)) return false;
    json = chipcore::core::bytesToString(chipcore::core::Base64::decode(text));
    return true;
}

}  // namespace

// The UI-host payload: JSON text, Base64, zlib, framed over a pipe to a child
// process, which unwraps it, wraps it again and sends it back.
TEST(PipeTest, WrappedJsonThroughAForkedChildAndBack) {
    std::string noise = chipcore::core::hexToString(chipcore::core::generateData(60000));
    const std::string json =
        std::string("{\"Type\":\"PinDialog\",\"Title\":\"Code PIN \xC3\xA9tendu \xE2\x82\xAC\",") +
        "\"Escaped\":\"a\\\"b\\\\c\\u0000\",\"Count\":3,\"Pad\":\"" + noise + "\"}";
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(toChild[1]);
        close(toParent[0]);
        Bytes frame;
        std::string got;
        if (Pipe::readMessage(toChild[0], frame) < 1 || !unwrap(frame, got)) _exit(20);
        Bytes packed;
        if (!chipcore::compress::GZip::compress(
                chipcore::core::stringToBytes(chipcore::core::Base64::encode(got)), packed))
            _exit(21);
        _exit(Pipe::writeMessage(toParent[1], packed) == int(packed.size()) ? 0 : 22);
    }
    close(toChild[0]);
    close(toParent[1]);
    const Bytes request = wrap(json);
    ASSERT_GT(request.size(), 65536u);  // more than one pipe buffer
    EXPECT_EQ(Pipe::writeMessage(toChild[1], request), int(request.size()));
    Bytes reply;
    const int n = Pipe::readMessage(toParent[0], reply);
    close(toChild[1]);
    close(toParent[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(n, int(reply.size()));
    EXPECT_EQ(reply, request);
    std::string back;
    ASSERT_TRUE(unwrap(reply, back));
    EXPECT_EQ(back, json);
}

TEST(PipeTest, SetBinaryModeDoesNothing) {
    EXPECT_EQ(Pipe::setBinaryMode(stdout), 0);
}
