// What a listing of the PIV card costs a library process in system calls beside its APDUs: the
// process runs with a preloaded counter (CallCounter.c) of its semaphore operations, its
// requests and connections to pcscd and its look-ups of the UI host program. Reads of the shared
// cache take no lock, a change takes each named lock once, so the semaphore operations follow the
// cache's changes, not its reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "cardemu/PivTestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11/include/pkcs11.h"

namespace {

using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;

// Today: cold 308 and 210 warm semaphore operations, 214 and 154 requests to pcscd (254 and 191
// while a session started the reader watcher).
constexpr unsigned long kColdBound = 370, kWarmBound = 250, kColdMessages = 290, kWarmMessages = 220;

struct Counts {
    bool ok = false;
    unsigned long semaphoreOperations = 0;
    unsigned long messages = 0;
    unsigned long hostLookups = 0;
    unsigned long connections = 0;
};

// One listing by a library process of its own, with the counter preloaded; options go before the
// reader's name.
Counts countedListing(const std::string& options = "") {
    const std::string out = std::string(CORVEX_CALL_COUNTS_DIR) + "/listing-counts";
    std::remove(out.c_str());
    const std::string command = "LD_PRELOAD='" + std::string(CORVEX_CALL_COUNTER) + "' CORVEX_CALL_COUNTS='" + out +
                                "' '" + CORVEX_TOKEN_LISTING + "' " + options + " '" + kReader + "' > /dev/null";
    Counts counts;
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    counts.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                (in >> counts.semaphoreOperations >> counts.messages >> counts.hostLookups >> counts.connections);
    std::remove(out.c_str());
    return counts;
}

// The connections to pcscd of a process that only initialises the library, asks its
// information and finalises it; none when they cannot be counted.
std::optional<unsigned long> initializeOnlyConnections() {
    const std::string out = std::string(CORVEX_CALL_COUNTS_DIR) + "/initialize-counts";
    std::remove(out.c_str());
    const std::string command = "LD_PRELOAD='" + std::string(CORVEX_CALL_COUNTER) + "' CORVEX_CALL_COUNTS='" + out +
                                "' '" + CORVEX_TOKEN_LISTING + "' --initialize-only > /dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    unsigned long semaphores = 0, messages = 0, lookups = 0, connections = 0;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    (in >> semaphores >> messages >> lookups >> connections);
    std::remove(out.c_str());
    if (!ok) return std::nullopt;
    return connections;
}

// The PIV card in the reader for the test; the counts are those of the normal build.
class CallCountPcscd : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef CORVEX_SANITIZED
        GTEST_SKIP() << "the counts are those of the normal build; a preloaded library and the sanitizer "
                        "runtime's own interceptors do not mix well";
#endif
        std::shared_ptr<cardemu::Card> card = cardemu::makeVpcdCard("piv");
        ASSERT_NE(card, nullptr);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, std::chrono::seconds(15))) << "is pcscd with vpcd running?";
    }
    void TearDown() override {
        if (!client) return;
        client->remove();
        VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
    }
    std::unique_ptr<VpcdClient> client;
};

}  // namespace

// C_Initialize lists the readers on one connection and waits for no other: the reader objects ask
// on it too, the watcher starts (with a connection of its own, and its cancel's at C_Finalize)
// only once an event is awaited or a dialog waits for a card.
TEST_F(CallCountPcscd, InitializeAndFinalizeAloneTakeOneConnection) {
    const std::optional<unsigned long> connections = initializeOnlyConnections();
    ASSERT_TRUE(connections.has_value());
    // 5 when the watcher started with C_Initialize and each reader object had a context of its own.
    EXPECT_EQ(*connections, 1u);
}

TEST_F(CallCountPcscd, ListingTakesTheNamedLocksForTheCacheChangesOnly) {
    // Nobody keeps the cache: the process fills it from the card, one change per file.
    const Counts cold = countedListing();
    ASSERT_TRUE(cold.ok);
    // The UI host program is looked up when a dialog may be shown, not at every call: the
    // listing (some forty calls, none showing a dialog) looks it up once at most: the places it
    // may be (beside the library, the suite's bin/) and the path chosen, three calls naming it;
    // one lookup per call made it 255. Each connection to pcscd costs the service a
    // thread and the process three answers: one for the reader lists, the readers' questions
    // and the card's handles (kept from C_Initialize to C_Finalize); a session used to start the
    // watcher, with its own and its cancel's (3; a listing context per listing made it 7, one
    // more per reader of the vpcd driver 5).
    // A card in the driver's second reader (another client's) has a connection of its own.
    const unsigned long otherCard =
        VpcdClient::waitForCard("Virtual PCD 00 01", true, std::chrono::milliseconds(0)) ? 1 : 0;
    std::printf("calls naming the UI host program: %lu; connections to pcscd: %lu\n", cold.hostLookups,
                cold.connections);
    EXPECT_LE(cold.hostLookups, 3u);
    EXPECT_LE(cold.connections, 2u + otherCard);
    // Another process keeps the cache: the first listing fills it, the next finds every file there.
    {
        chipcore::cache::SharedMemoryCache holder({kReader}, 0xFFFFFFFF);
        ASSERT_TRUE(holder.isValid());
        holder.removeAll(kReader);
        ASSERT_TRUE(countedListing().ok);
        const Counts warm = countedListing();
        ASSERT_TRUE(warm.ok);
        std::printf("semaphore operations: cold %lu, warm %lu; requests to pcscd: cold %lu, warm %lu\n",
                    cold.semaphoreOperations, warm.semaphoreOperations, cold.messages, warm.messages);
        // When each cache read took both locks: 898 cold, 818 warm.
        EXPECT_LE(cold.semaphoreOperations, kColdBound);
        EXPECT_LE(warm.semaphoreOperations, kWarmBound);
        EXPECT_LT(warm.semaphoreOperations, cold.semaphoreOperations);
        EXPECT_LE(cold.messages, kColdMessages);
        EXPECT_LE(warm.messages, kWarmMessages);
    }
}

// A process that lists, opens a session, logs in and signs needs no reader watcher: the reader
// lists, the readers' questions and the card's handle share one connection (3 when a session
// started the watcher: its own and its cancel's at C_Finalize).
TEST_F(CallCountPcscd, LogInAndSignatureStartNoWatcher) {
    const unsigned long otherCard =
        VpcdClient::waitForCard("Virtual PCD 00 01", true, std::chrono::milliseconds(0)) ? 1 : 0;
    const Counts signing = countedListing(std::string("--sign ") + cardemu::PivTestCard::kPin);
    ASSERT_TRUE(signing.ok);
    std::printf("connections to pcscd of a log-in and a signature: %lu\n", signing.connections);
    EXPECT_LE(signing.connections, 1u + otherCard);
}

// Runs the listing program in MODE up to its "ready", pulls the card, lets it go on and gives
// what it printed then; ready false when it never came to its line.
std::string answersAfterPull(const char* mode, bool& ready, VpcdClient& client, const std::string& reader) {
    ready = false;
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        ::execl(CORVEX_TOKEN_LISTING, CORVEX_TOKEN_LISTING, mode, cardemu::PivTestCard::kPin, reader.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[512] = {};
    ready = out != nullptr && std::fgets(line, sizeof line, out) != nullptr && std::string(line) == "ready\n";
    if (ready) {
        client.remove();
        EXPECT_TRUE(VpcdClient::waitForCard(reader, false, std::chrono::seconds(15)));
    }
    // Goes on either way, so the child ends.
    EXPECT_EQ(::write(toChild[1], "go\n", 3), 3);
    ::close(toChild[1]);
    std::string answers;
    if (out != nullptr) {
        while (std::fgets(line, sizeof line, out) != nullptr) answers += line;
        std::fclose(out);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << answers;
    return answers;
}

// The card pulled while a session holds a log-in and a signature under way, in a process that
// started no watcher: the signature answers that the card went (from the card's handle, or
// the session was closed by a look at the readers), the session is closed, the slot has no token, and the removal waits as a slot event; the watcher
// starts with that wait and not before.
TEST_F(CallCountPcscd, CardPulledDuringASessionIsAnsweredWithoutAWatcher) {
    bool ready = false;
    const std::string answers = answersAfterPull("--sign-after-pull", ready, *client, kReader);
    ASSERT_TRUE(ready) << "the process did not come to its signature";
    unsigned long sign = 0, session = 0, slotFlags = 0, token = 0, threads = 0, waited = 0, event = 0, listed = 0;
    ASSERT_EQ(std::sscanf(answers.c_str(), "sign 0x%lX session 0x%lX slot 0x%lX token 0x%lX threads %lu event 0x%lX %lu listed %lu",
                          &sign, &session, &slotFlags, &token, &threads, &waited, &event, &listed),
              8)
        << answers;
    // From the card's handle, or from a look at the readers that closed the session first.
    EXPECT_TRUE(sign == CKR_DEVICE_REMOVED || sign == CKR_SESSION_HANDLE_INVALID) << answers;
    EXPECT_EQ(session, CKR_SESSION_HANDLE_INVALID) << answers;
    EXPECT_EQ(slotFlags & CKF_TOKEN_PRESENT, 0u) << answers;
    EXPECT_EQ(token, CKR_TOKEN_NOT_PRESENT) << answers;
    // The program's own thread alone.
    EXPECT_EQ(threads, 1u) << answers;
    EXPECT_EQ(waited, CKR_OK) << answers;
    EXPECT_EQ(event, listed) << answers;
}

// Calls a session answers from memory learn of the pulled card too, without a watcher: the key's
// attributes are refused soon after the pull (the process went on reading them for 5 s).
TEST_F(CallCountPcscd, AttributesOfAPulledCardAreRefusedWithoutAWatcher) {
    bool ready = false;
    const std::string answers = answersAfterPull("--read-after-pull", ready, *client, kReader);
    ASSERT_TRUE(ready) << "the process did not come to its signature";
    unsigned long read = 0, threads = 0;
    ASSERT_EQ(std::sscanf(answers.c_str(), "read 0x%lX threads %lu", &read, &threads), 2) << answers;
    EXPECT_TRUE(read == CKR_SESSION_HANDLE_INVALID || read == CKR_DEVICE_REMOVED) << answers;
    EXPECT_EQ(threads, 1u) << answers;
}

// Opening and closing a session asks pcscd nothing: the calls by slot look at the readers as a
// session's calls do, at most every 100 ms. A look for every C_OpenSession made a thousand
// sessions cost a thousand requests more than one.
TEST_F(CallCountPcscd, SessionsOpenWithoutARequestEach) {
    const Counts one = countedListing("--sessions 1");
    const Counts thousand = countedListing("--sessions 1000");
    ASSERT_TRUE(one.ok && thousand.ok);
    std::printf("requests to pcscd: 1 session %lu, 1000 sessions %lu\n", one.messages, thousand.messages);
    EXPECT_LE(thousand.messages, one.messages + 20);
}

// With the looks spaced, a pulled card still refuses a new session soon after pcscd saw it go.
TEST_F(CallCountPcscd, SessionOfAPulledCardIsRefusedSoon) {
    bool ready = false;
    const std::string answers = answersAfterPull("--open-after-pull", ready, *client, kReader);
    ASSERT_TRUE(ready) << "the process did not open its first session";
    unsigned long open = 0;
    long ms = 0;
    ASSERT_EQ(std::sscanf(answers.c_str(), "open 0x%lX after %ld", &open, &ms), 2) << answers;
    EXPECT_EQ(open, CKR_TOKEN_NOT_PRESENT) << answers;
    EXPECT_LE(ms, 500) << answers;
}
