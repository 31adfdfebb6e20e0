// The OPACITY branch of the stack builder over a real pcscd: the PIV card with secure messaging
// in the vpcd reader over the air, its pairing code asked once and cached, and a card swapped for
// another with the same answer to reset that never gets the cached code.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SmStackTestSupport.h"
#include "cardemu/PivSmCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"

namespace corvex::pkcs11 {
namespace {

using cardemu::PivSmCard;
using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::iso7816::CommandApduBuffer;

const std::string kReader = "Virtual PCD 00 00";

bool waitForCard(bool present) {
    return cardemu::VpcdClient::waitForCard(kReader, present, std::chrono::seconds(10));
}

uint16_t verifyPin(SmApduStackMgr& mgr) {
    std::vector<uint8_t> block = {'1', '2', '3', '4', '5', '6', 0xFF, 0xFF};
    CommandApduBuffer c(0x00, 0x20, 0x00, 0x80, block.size(), block.data());
    c.hideCommandData = true;
    std::unique_ptr<chipcore::iso7816::ResponseApdu> r;
    if (mgr.getStack()->transmit(c, r, false) != 0 || !r) return 0;
    return r->getSw();
}

class SmOpacityPcscd : public smtest::SmStackTest {
protected:
    void SetUp() override {
        SmStackTest::SetUp();
        readers.addReader(kReader);
        configure(property("PivTrustAnchors", std::string(CORVEX_PIV_SM_DATA) + "/root-ca.pem"));
    }
    // The card in the reader, a connection and a builder over it; the pairing VERIFYs it saw.
    uint64_t useCard(CtxManager& ctx, int number, uint16_t expected) {
        auto card = std::make_shared<PivSmCard>(number);
        card->setPairingRequired(true);
        cardemu::VpcdClient client(card);
        if (auto reader = smtest::connectedCard(client, kReader)) {
            EXPECT_TRUE(reader->isContactless());
            SmApduStackMgr mgr(kReader, &ctx, reader, std::make_unique<ApduLoggingLayer>(*reader, gLogger.get()),
                               CardType::Piv, CardProfile::Generic, true);
            EXPECT_EQ(verifyPin(mgr), expected);
            reader->disconnect(0);
        }
        client.remove();
        waitForCard(false);
        EXPECT_EQ(card->smCounts().plainSecrets, 0u);
        return card->smCounts().pairingVerifies;
    }
};

TEST_F(SmOpacityPcscd, SwappedCardRefusesTheCachedPairingCode) {
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    user(PivSmCard::kPairingCode);
    EXPECT_EQ(useCard(ctx, 1, 0x9000), 1u);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 1);
    EXPECT_EQ(cached(ctx, kReader, "PAIRING_CODE"), PivSmCard::kPairingCode);
    // The same card again: the code from the cache, nobody asked.
    EXPECT_EQ(useCard(ctx, 1, 0x9000), 1u);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 1);
    // Another card, same answer to reset: the cached code is not presented; the user cancels.
    user("");
    EXPECT_EQ(useCard(ctx, 2, 0x6982), 0u);
    EXPECT_EQ(prompts("PairingCodeAuthentication"), 2);
}

// A cancelled pairing request holds for the card's insertion, however long the user took over
// the dialog: the card's next commands do not ask again; the log-in's retry of the channel does.
TEST_F(SmOpacityPcscd, CancelledPairingRequestNotAskedAgainForTheInsertion) {
    // No pause between two requests: what holds them back here is the cancel alone.
    configure(property("PivTrustAnchors", std::string(CORVEX_PIV_SM_DATA) + "/root-ca.pem") +
              property("CredentialSMRequestInterval", "0"));
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    auto card = std::make_shared<PivSmCard>(1);
    card->setPairingRequired(true);
    cardemu::VpcdClient client(card);
    auto reader = smtest::connectedCard(client, kReader);
    ASSERT_TRUE(reader);
    {
        SmApduStackMgr mgr(kReader, &ctx, reader, std::make_unique<ApduLoggingLayer>(*reader, gLogger.get()),
                           CardType::Piv, CardProfile::Generic, true);
        // The user leaves the dialog with Escape after longer than the default pause between two
        // requests.
        ::setenv("FAKE_UIHOST_MODE", "scripted", 1);
        ::setenv("FAKE_UIHOST_REPLY", R"({"code":-2})", 1);
        ::setenv("FAKE_UIHOST_DELAY_MS", "11500", 1);
        for (int i = 0; i < 3; ++i) EXPECT_NE(verifyPin(mgr), 0x9000);
        EXPECT_EQ(prompts("PairingCodeAuthentication"), 1);
        // The next slot listing asks once more, and once only.
        ::setenv("FAKE_UIHOST_DELAY_MS", "0", 1);
        ctx.beginListing();
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the pause counts whole seconds
        for (int i = 0; i < 2; ++i) EXPECT_NE(verifyPin(mgr), 0x9000);
        EXPECT_EQ(prompts("PairingCodeAuthentication"), 2);
        EXPECT_EQ(card->smCounts().pairingVerifies, 0u);
        // After a log-in's retry of the channel it is asked again; the code given then opens the
        // channel on the same insertion.
        user(PivSmCard::kPairingCode);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        mgr.retryRefusedChannel();
        EXPECT_EQ(verifyPin(mgr), 0x9000);
        EXPECT_EQ(prompts("PairingCodeAuthentication"), 3);
    }
    reader->disconnect(0);
    client.remove();
    waitForCard(false);
    EXPECT_EQ(card->smCounts().plainSecrets, 0u);
}

// A pairing code the card refuses is asked again on the same insertion at once (not after the
// pause between two requests), and that request says the code was refused: by the command that
// met the refusal and by the next token of the card, whose right code opens the channel. Once a
// code was taken, no request tells of the refusal any more.
TEST_F(SmOpacityPcscd, RefusedPairingCodeAskedAgainSayingSo) {
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    auto card = std::make_shared<PivSmCard>(1);
    card->setPairingRequired(true);
    cardemu::VpcdClient client(card);
    auto reader = smtest::connectedCard(client, kReader);
    ASSERT_TRUE(reader);
    auto build = [&] {
        return std::make_unique<SmApduStackMgr>(kReader, &ctx, reader,
                                                std::make_unique<ApduLoggingLayer>(*reader, gLogger.get()),
                                                CardType::Piv, CardProfile::Generic, true);
    };
    const std::string refusal = R"("refusal":"The card refused the Pairing Code given. Please enter it again.")";
    // The user gives a wrong code each time: the command that needs the channel asks again (the
    // channel set up once more after the card's 6982), then ends refused.
    user("87654321");
    EXPECT_NE(verifyPin(*build()), 0x9000);
    const std::size_t wrong = requests("PairingCodeAuthentication").size();
    EXPECT_GE(wrong, 2u);
    EXPECT_LE(wrong, 3u);
    EXPECT_EQ(card->smCounts().pairingVerifies, wrong);
    // The next token of the card (a listing's) asks once more, saying so; the right code is taken.
    user(PivSmCard::kPairingCode);
    auto next = build();
    EXPECT_EQ(verifyPin(*next), 0x9000);
    const std::vector<std::string> asked = requests("PairingCodeAuthentication");
    ASSERT_EQ(asked.size(), wrong + 1);
    EXPECT_EQ(asked[0].find("\"refusal\""), std::string::npos) << asked[0];
    for (std::size_t i = 1; i < asked.size(); ++i) {
        EXPECT_NE(asked[i].find(refusal), std::string::npos) << asked[i];
        // The card gives no count of the pairing code's tries.
        EXPECT_EQ(asked[i].find("tryCounter"), std::string::npos) << asked[i];
    }
    EXPECT_EQ(card->smCounts().pairingVerifies, wrong + 1);
    next.reset();

    // A token that asks after the code was taken says nothing of a refusal.
    ctx.removeAll(kReader);
    ::setenv("FAKE_UIHOST_REPLY", R"({"code":-2})", 1);
    auto after = build();
    after->initStack();
    const std::vector<std::string> last = requests("PairingCodeAuthentication");
    ASSERT_EQ(last.size(), wrong + 2);
    EXPECT_EQ(last.back().find("\"refusal\""), std::string::npos) << last.back();
    after.reset();
    reader->disconnect(0);
    client.remove();
    waitForCard(false);
    EXPECT_EQ(card->smCounts().plainSecrets, 0u);
}

}  // namespace
}  // namespace corvex::pkcs11
