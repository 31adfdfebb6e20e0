// The OPACITY branch of the stack builder against the emulated PIV card with secure messaging and
// the real shared cache: the pairing code asked once and kept with the card's identifier, refused
// to another card in the same reader, and the session taken up by another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "SmStackTestSupport.h"
#include "cardemu/CardStack.h"
#include "cardemu/PivSmCard.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/core/SharedMemory.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"

namespace corvex::pkcs11 {
namespace {

using cardemu::PivSmCard;
using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::iso7816::CommandApduBuffer;
using smtest::bytesOf;
using smtest::TempDir;
using Bytes = std::vector<uint8_t>;

const std::string kReader = "OPACITY Reader 00 00";

CommandApduBuffer verifyPin() {
    Bytes block = bytesOf(cardemu::PivTestCard::kPin);
    block.resize(8, 0xFF);
    CommandApduBuffer c(0x00, 0x20, 0x00, 0x80, block.size(), block.data());
    c.hideCommandData = true;
    return c;
}

CommandApduBuffer getChuid() {
    const Bytes tags = {0x5C, 0x03, 0x5F, 0xC1, 0x02};
    return CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, tags.size(), tags.data(), 256);
}

uint16_t send(SmApduStackMgr& mgr, const CommandApduBuffer& c) {
    std::unique_ptr<chipcore::iso7816::ResponseApdu> r;
    if (mgr.getStack()->transmit(c, r, false) != 0 || !r) return 0;
    return r->getSw();
}

// One PIV card over the air in the reader and a builder over it.
struct Card {
    explicit Card(int number) : card(number) {
        card.setPairingRequired(true);
        lower.setContactless(true);
    }
    std::unique_ptr<SmApduStackMgr> build(CtxManager* ctx) {
        return std::make_unique<SmApduStackMgr>(kReader, ctx, nullptr,
                                                std::make_unique<ApduLoggingLayer>(lower, gLogger.get()),
                                                CardType::Piv, CardProfile::Generic, true);
    }
    PivSmCard card;
    cardemu::CardStack lower{card};
};

class SmOpacityTest : public smtest::SmStackTest {
protected:
    void SetUp() override {
        SmStackTest::SetUp();
        readers.addReader(kReader);
        configure(property("PivTrustAnchors", std::string(CORVEX_PIV_SM_DATA) + "/root-ca.pem"));
    }
};

TEST_F(SmOpacityTest, PairingCodeKeptForItsCardOnly) {
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    user(PivSmCard::kPairingCode);
    Card first(1);
    auto mgr = first.build(&ctx);
    EXPECT_EQ(send(*mgr, verifyPin()), 0x9000);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 1);
    EXPECT_EQ(cached(ctx, kReader, "PAIRING_CODE"), PivSmCard::kPairingCode);
    EXPECT_EQ(first.card.smCounts().plainSecrets, 0u);
    EXPECT_EQ(log().find(PivSmCard::kPairingCode), std::string::npos);

    // A second token on the same card takes the code from the cache.
    Card again(1);
    auto second = again.build(&ctx);
    EXPECT_EQ(send(*second, verifyPin()), 0x9000);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 1);

    // Another card with the same answer to reset: the cached code is not presented; the user
    // cancels, the card does not serve its PIN.
    user("");
    Card swapped(2);
    auto third = swapped.build(&ctx);
    EXPECT_EQ(send(*third, verifyPin()), 0x6982);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 2);
    EXPECT_EQ(swapped.card.smCounts().pairingVerifies, 0u);
    EXPECT_EQ(first.card.smCounts().pairingVerifies, 1u);
    EXPECT_EQ(swapped.card.smCounts().plainSecrets, 0u);
}

// Another process takes the channel from the shared record, response-MAC key included.
TEST_F(SmOpacityTest, SessionSharedWithAnotherProcess) {
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    Card card(1);
    card.card.setPairingRequired(false);
    card.lower.setContactless(false);
    auto mgr = card.build(&ctx);
    ASSERT_EQ(send(*mgr, verifyPin()), 0x9000);
    const uint64_t plain = card.card.smCounts().plainCommands;
    const pid_t child = cachetest::spawn([&] {
        CtxManager mine(&readers, nullptr, 0xFFFFFFFF, prefix);
        auto other = card.build(&mine);
        if (send(*other, getChuid()) != 0x9000) return 1;
        if (card.card.smCounts().plainCommands != plain) return 2;
        // Answers are authenticated in the resumed session too.
        card.card.setTamperResponseMac(true);
        return send(*other, getChuid()) == 0x6988 ? 0 : 3;
    });
    EXPECT_EQ(cachetest::waitFor(child), 0);
}

// A command the channel refuses and a reader record of the shared cache that does not decode
// are written to the library's log as warnings: there at the warning level, not at the error
// level; and at the highest level nothing of the PIN or the pairing code is in it.
TEST_F(SmOpacityTest, RefusalAndCacheFailureInTheLibraryLog) {
    const std::string refusal = "command 20 refused";
    const std::string spoilt = "Shared cache: reader segment does not decode; cleared";
    auto run = [&](int level) {
        TempDir logs;
        gLogger = std::make_unique<chipcore::core::Logger>(logs.path().c_str(), "sm", level);
        std::string text;
        {
            CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
            ctx.removeAll(kReader);
            user(PivSmCard::kPairingCode);
            Card card(1);
            auto mgr = card.build(&ctx);
            EXPECT_EQ(send(*mgr, verifyPin()), 0x9000);
            // The card stops announcing its suite: the PIN is not sent again in clear.
            card.card.setDowngrade(true);
            EXPECT_EQ(send(*mgr, verifyPin()), 0u);
            EXPECT_EQ(card.card.smCounts().plainSecrets, 0u);

            // Another process spoilt the reader's record.
            chipcore::cache::SharedMemoryCache names({kReader}, 0xFFFFFFFF, prefix);
            chipcore::core::SharedMemory segment(names.getMemSharedReaderName(kReader), 0,
                                                 chipcore::cache::SharedMemoryCache::kReaderSegmentSize, true);
            segment.beginChange();
            std::memset(segment.address(), 0xFF, 64);
            segment.endChange();
            Bytes value;
            EXPECT_FALSE(ctx.getData(kReader, "anything", value));
        }
        gLogger.reset();
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%08x.log", chipcore::core::Process::getExeName().c_str(),
                      static_cast<unsigned>(chipcore::core::Process::getProcessId()));
        return TempDir::read(logs.file(name));
    };
    const std::string warnings = run(chipcore::core::Logger::Warning);
    EXPECT_NE(warnings.find(refusal), std::string::npos) << warnings;
    EXPECT_NE(warnings.find(spoilt), std::string::npos) << warnings;
    const std::string errors = run(chipcore::core::Logger::Error);
    EXPECT_EQ(errors.find(refusal), std::string::npos) << errors;
    EXPECT_EQ(errors.find(spoilt), std::string::npos) << errors;

    const std::string all = run(chipcore::core::Logger::Trace);
    EXPECT_NE(all.find(refusal), std::string::npos);
    EXPECT_NE(all.find(spoilt), std::string::npos);
    for (const std::string& secret : {std::string(cardemu::PivTestCard::kPin), std::string("31 32 33 34 35 36"),
                                      std::string("313233343536"), std::string(PivSmCard::kPairingCode)})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace corvex::pkcs11
