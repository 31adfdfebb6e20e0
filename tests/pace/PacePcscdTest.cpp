// The PACE stack over a real pcscd: the emulated PACE chip sits in the vpcd virtual reader.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PaceTestUtil.h"
#include "cache/CacheTestSupport.h"
#include "cardemu/PaceCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/iso7816/PcscApi.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/pace/PaceStack.h"
#include "chipcore/sm/SmCacheHandlers.h"
#include "iso7816/HexBytes.h"

using namespace chipcore;
using namespace chipcore::pace;
using pacetest::kMrz;
using pacetest::text;
using namespace std::chrono_literals;
using cardemu::PaceCard;

namespace {

const std::string kReader = "Virtual PCD 00 00";
// Waits up to ten seconds until the reader holds a card or is empty, as present says. Chip ignores
// the result, so a timeout alone does not fail a test.
bool waitForCard(bool present) {
    return cardemu::VpcdClient::waitForCard(kReader, present, std::chrono::seconds(10));
}

// Keeps an emulated card in the reader for one scope. The tests share a single reader, so the
// destructor waits for the card to disappear before the next test inserts its own.
class Chip {
public:
    explicit Chip(PaceCard::Config config) : card(std::make_shared<PaceCard>(std::move(config))), client(card) {
        card->inner().setData(0x0101, {0x01, 0x02, 0x03});
        // A card a test before left is seen gone first, so that the wait below sees this one.
        waitForCard(false);
        // EXPECT is used because a gtest ASSERT returns from the function and cannot stand in a
        // constructor; the test body goes on after a failure here.
        EXPECT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader";
    }
    ~Chip() {
        client.remove();
        waitForCard(false);
    }
    // Must stay declared before client, which is constructed from it.
    std::shared_ptr<PaceCard> card;
    cardemu::VpcdClient client;
};

PaceCard::Config config() {
    PaceCard::Config c;
    // Key 2 is the CAN. Key 1 is the MRZ information: document number, birth date and expiry date,
    // each followed by its check digit.
    c.passwords = {{2, "123456"}, {1, "T22000129364081251010318"}};
    c.announced = {2, 1};
    return c;
}

// Returns the result code with the data as hex, without the status word. The text is empty when
// the code is not 0 or no response came back.
std::pair<uint32_t, std::string> getData(PaceStack& stack) {
    std::unique_ptr<iso7816::ResponseApdu> response;
    const uint32_t rc = stack.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
    return {rc, rc == 0 && response ? hexbytes::hex(response->getRData()) : std::string()};
}

}  // namespace

TEST(PacePcscd, ChannelWithCanAndWithMrz) {
    for (const auto& [type, value] : {std::pair{eac::CAN, std::string("123456")}, {eac::MRZ, kMrz}}) {
        SCOPED_TRACE(type);
        // A new chip in each round starts the counters at zero and leaves no session from the
        // password type tried before.
        Chip chip(config());
        iso7816::SCardReader reader(kReader, nullptr);
        ASSERT_EQ(0u, reader.connect(3, false));
        PaceStack stack(reader);
        PaceParameters context;
        context.credentialType = type;
        context.credentialValue = text(value);
        stack.setContext(&context);
        // Nothing opens the channel explicitly: transmit does it on the first command, which the
        // two counters below confirm.
        EXPECT_EQ(std::make_pair(0u, std::string("01 02 03")), getData(stack));
        EXPECT_EQ(1, chip.card->establishments());
        EXPECT_EQ(0, chip.card->plainCommands());
        reader.disconnect(0);
    }
}

// One process sets the channel up; a second one resumes it from the shared cache
// without a password, and the first continues after it.
TEST(PacePcscd, SecondProcessResumesFromTheSharedCache) {
    // Borrows the cache fixture inside a plain TEST. The using declarations make its members
    // callable by hand, and TestBody is overridden only because gtest declares it pure virtual.
    struct Env : cachetest::ProtectedTest {
        void TestBody() override {}
        using ProtectedTest::prefix;
        using ProtectedTest::SetUp;
        using ProtectedTest::TearDown;
    } env;
    env.SetUp();
    {
        Chip chip(config());
        cache::SharedMemoryCache shared({kReader}, 0xFFFFFFFF, env.prefix);
        ASSERT_TRUE(shared.isValid());
        iso7816::SCardReader reader(kReader, nullptr);
        ASSERT_EQ(0u, reader.connect(3, false));
        PaceStack stack(reader);
        PaceParameters context;
        context.credentialType = eac::CAN;
        context.credentialValue = text("123456");
        stack.setContext(&context);
        stack.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, kReader));
        stack.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, kReader));
        ASSERT_EQ(std::make_pair(0u, std::string("01 02 03")), getData(stack));

        // The child opens its own connection and its own view of the cache. Its exit code tells
        // the failures apart: 2 for no connection, 3 for a wrong answer.
        const pid_t child = cachetest::spawn([&] {
            cache::SharedMemoryCache mine({kReader}, 0xFFFFFFFF, env.prefix);
            iso7816::SCardReader own(kReader, nullptr);
            if (own.connect(3, false) != 0) return 2;
            PaceStack resumed(own);
            // Empty parameters hold no password, so the child can succeed only with the stored
            // session.
            PaceParameters empty;
            resumed.setContext(&empty);
            resumed.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(mine, kReader));
            resumed.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(mine, kReader));
            const bool ok = getData(resumed) == std::make_pair(0u, std::string("01 02 03"));
            own.disconnect(0);
            return ok ? 0 : 3;
        });
        EXPECT_EQ(0, cachetest::waitFor(child));
        EXPECT_EQ(std::make_pair(0u, std::string("01 02 03")), getData(stack));
        // One establishment for three protected commands (parent, child, parent again) shows that
        // neither side set up a second channel.
        EXPECT_EQ(1, chip.card->establishments());
        EXPECT_EQ(3, chip.card->protectedCommands());
        EXPECT_EQ(0, chip.card->plainCommands());
        reader.disconnect(0);
    }
    // Runs after the block has destroyed the parent's cache object and the card.
    env.TearDown();
}

TEST(PacePcscd, RetryAfter6988AndRefusalAfterWrongPassword) {
    Chip chip(config());
    iso7816::SCardReader reader(kReader, nullptr);
    ASSERT_EQ(0u, reader.connect(3, false));
    PaceStack stack(reader);
    PaceParameters context;
    context.credentialType = eac::CAN;
    context.credentialValue = text("123456");
    stack.setContext(&context);
    ASSERT_EQ(0u, getData(stack).first);
    chip.card->breakNextCommand();
    // The caller sees an ordinary success; only the second establishment below shows that the
    // channel was rebuilt and the command repeated.
    EXPECT_EQ(std::make_pair(0u, std::string("01 02 03")), getData(stack));
    EXPECT_EQ(2, chip.card->establishments());

    // The card's CAN changes: the channel breaks, the stored password no longer works,
    // and the command is refused, never sent in clear.
    chip.card->setPassword(2, "654321");
    chip.card->breakNextCommand();
    EXPECT_EQ(PaceStack::kRefused, getData(stack).first);
    // Asked again although just one command was broken: the refusal must last and not give way to
    // a plain command.
    EXPECT_EQ(PaceStack::kRefused, getData(stack).first);
    EXPECT_EQ(0, chip.card->plainCommands());
    EXPECT_EQ(2, chip.card->establishments());
    reader.disconnect(0);
}
