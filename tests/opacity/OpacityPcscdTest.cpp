// The OPACITY stack over a real pcscd: the PIV card with secure messaging sits in the vpcd
// reader; the session lives in the shared-memory cache, so a second process takes it up.
#include <gtest/gtest.h>

#include <chrono>

#include "cache/CacheTestSupport.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/opacity/OpacityStack.h"
#include "chipcore/sm/SmCacheHandlers.h"

using namespace chipcore;
using cardemu::PivSmCard;
using iso7816::CommandApduBuffer;

namespace {

// Runs PIN checks and signatures through the whole path: OpacityStack, SCardReader, the PC/SC
// service and the virtual reader, down to an emulated card held by the test process. Inserted puts
// the card in the reader for the length of a test, and send reduces each exchange to a return code
// and a status word. The card's own counters then show what arrived protected and what arrived in
// clear. The tests share one reader, so they cannot run at the same time.
const std::string kReader = "Virtual PCD 00 00";
const std::string kData = CORVEX_PIV_SM_DATA;

bool waitForCard(bool present) {
    return cardemu::VpcdClient::waitForCard(kReader, present, std::chrono::seconds(10));
}

// Ties the card's presence to a scope. Both ends wait for an empty reader, so a card from an
// earlier test is not taken for this one. Declare it before the reader and the stack, so that they
// are destroyed while the card is still in place.
class Inserted {
public:
    Inserted() : card(std::make_shared<PivSmCard>(1)), client(card) {
        waitForCard(false);
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a missing card
        // is recorded here and the test goes on to its connect.
        EXPECT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader";
    }
    ~Inserted() {
        client.remove();
        waitForCard(false);
    }
    // Must stay declared before client, whose initializer uses it.
    std::shared_ptr<PivSmCard> card;
    cardemu::VpcdClient client;
};

CommandApduBuffer verifyPin() {
    // The six digits are padded with FF to the fixed eight bytes of a PIV PIN block.
    std::vector<uint8_t> block = {'1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
    CommandApduBuffer c(0x00, 0x20, 0x00, 0x80, block.size(), block.data());
    c.hideCommandData = true;
    return c;
}

CommandApduBuffer sign() {
    // The template length 24 (hex) is 36: two bytes for the empty 82, which asks for the
    // signature, two for the header of 81 and 32 for the value to sign.
    std::vector<uint8_t> data = {0x7C, 0x24, 0x82, 0x00, 0x81, 0x20};
    data.resize(data.size() + 32, 0x5A);
    return CommandApduBuffer(0x00, 0x87, 0x11, 0x9E, data.size(), data.data(), 256);
}

// The status word is 0 when no response came back, so a failed exchange can never equal kOk.
std::pair<uint32_t, uint16_t> send(opacity::OpacityStack& stack, const CommandApduBuffer& c) {
    std::unique_ptr<iso7816::ResponseApdu> r;
    const uint32_t rc = stack.transmit(c, r, false);
    return {rc, r ? r->getSw() : 0};
}

const std::pair<uint32_t, uint16_t> kOk{0u, 0x9000};

}  // namespace

// A log-in and a signature under secure messaging, no secret in clear; a second process resumes
// the session from the shared cache without a new key establishment.
TEST(OpacityPcscd, LoginSignatureAndSecondProcess) {
    // The fixture is used as a plain local object: TestBody is defined only to make the class
    // concrete, and the using lines make the inherited members reachable from the test.
    struct Env : cachetest::ProtectedTest {
        void TestBody() override {}
        using ProtectedTest::prefix;
        using ProtectedTest::SetUp;
        using ProtectedTest::TearDown;
    } env;
    env.SetUp();
    {
        // The inner block ends before TearDown, so the stack, the reader, the cache and the card
        // are gone by then.
        Inserted inserted;
        cache::SharedMemoryCache shared({kReader}, 0xFFFFFFFF, env.prefix);
        ASSERT_TRUE(shared.isValid());
        iso7816::SCardReader reader(kReader, nullptr);
        ASSERT_EQ(0u, reader.connect(3, false));
        opacity::OpacityStack stack(reader);
        stack.setTrustAnchors(kData + "/root-ca.pem");
        // Both handlers are in place before the first command, because that command sets up the
        // session the second process has to find.
        stack.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, kReader));
        stack.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, kReader));
        EXPECT_EQ(send(stack, verifyPin()), kOk);
        EXPECT_EQ(send(stack, sign()), kOk);
        EXPECT_TRUE(stack.isAuthenticated());
        // Taken once the session exists, so any new key establishment would raise the count of
        // plain commands.
        const auto before = inserted.card->smCounts();

        // The child opens its own cache and its own connection to the reader; only the prefix and
        // the reader name lead it to the same session. Exit code 2 means no connection, 3 a
        // command that failed.
        const pid_t child = cachetest::spawn([&] {
            cache::SharedMemoryCache mine({kReader}, 0xFFFFFFFF, env.prefix);
            iso7816::SCardReader own(kReader, nullptr);
            if (own.connect(3, false) != 0) return 2;
            opacity::OpacityStack resumed(own);
            resumed.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(mine, kReader));
            resumed.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(mine, kReader));
            const bool ok = send(resumed, verifyPin()) == kOk && send(resumed, sign()) == kOk;
            own.disconnect(0);
            return ok ? 0 : 3;
        });
        EXPECT_EQ(0, cachetest::waitFor(child));
        // The child has moved the session on, so this works only if the first stack takes up the
        // shared state again.
        EXPECT_EQ(send(stack, sign()), kOk);
        const auto after = inserted.card->smCounts();
        EXPECT_EQ(after.plainCommands, before.plainCommands);
        // The three are the child's PIN check and signature and the signature just sent. The card
        // object lives in this process, so it counts the child's commands too.
        EXPECT_EQ(after.protectedCommands, before.protectedCommands + 3);
        EXPECT_EQ(after.plainSecrets, 0u);
        reader.disconnect(0);
    }
    env.TearDown();
}

TEST(OpacityPcscd, TamperedMacAndDowngradeRefused) {
    Inserted inserted;
    iso7816::SCardReader reader(kReader, nullptr);
    ASSERT_EQ(0u, reader.connect(3, false));
    opacity::OpacityStack stack(reader);
    stack.setTrustAnchors(kData + "/root-ca.pem");
    ASSERT_EQ(send(stack, verifyPin()), kOk);
    // The tampering starts after a good log-in, so the session itself is sound and only the
    // response MAC is wrong.
    inserted.card->setTamperResponseMac(true);
    // The return code stays 0 and the failure is in the status word, unlike the downgrade below,
    // which is refused through the return code.
    EXPECT_EQ(send(stack, sign()), std::make_pair(0u, uint16_t{0x6988}));
    inserted.card->setTamperResponseMac(false);
    inserted.card->setDowngrade(true);
    EXPECT_EQ(send(stack, verifyPin()).first, opacity::OpacityStack::kRefused);
    EXPECT_EQ(inserted.card->smCounts().plainSecrets, 0u);
    reader.disconnect(0);
}
