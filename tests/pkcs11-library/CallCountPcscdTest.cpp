// What a listing of the PIV card costs a library process in system calls beside its APDUs: the
// process runs with a preloaded counter (CallCounter.c) of its semaphore operations, its
// requests and connections to pcscd and its look-ups of the UI host program. Reads of the shared
// cache take no lock, a change takes each named lock once, so the semaphore operations follow the
// cache's changes, not its reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"

namespace {

using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;

// Today: cold 328 and 214 warm semaphore operations, 254 and 191 requests to pcscd.
constexpr unsigned long kColdBound = 370, kWarmBound = 250, kColdMessages = 290, kWarmMessages = 220;

struct Counts {
    bool ok = false;
    unsigned long semaphoreOperations = 0;
    unsigned long messages = 0;
    unsigned long hostLookups = 0;
    unsigned long connections = 0;
};

// One listing by a library process of its own, with the counter preloaded.
Counts countedListing() {
    const std::string out = std::string(CORVEX_CALL_COUNTS_DIR) + "/listing-counts";
    std::remove(out.c_str());
    const std::string command = "LD_PRELOAD='" + std::string(CORVEX_CALL_COUNTER) + "' CORVEX_CALL_COUNTS='" + out +
                                "' '" + CORVEX_TOKEN_LISTING + "' '" + kReader + "' > /dev/null";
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
// only once a slot is used or an event awaited.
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
    // and the card's handles (kept from C_Initialize to C_Finalize), the watcher's and its
    // cancel's (a listing context per listing made it 7, one more per reader of the vpcd driver 5).
    // A card in the driver's second reader (another client's) has a connection of its own.
    const unsigned long otherCard =
        VpcdClient::waitForCard("Virtual PCD 00 01", true, std::chrono::milliseconds(0)) ? 1 : 0;
    std::printf("calls naming the UI host program: %lu; connections to pcscd: %lu\n", cold.hostLookups,
                cold.connections);
    EXPECT_LE(cold.hostLookups, 3u);
    EXPECT_LE(cold.connections, 3u + otherCard);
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
