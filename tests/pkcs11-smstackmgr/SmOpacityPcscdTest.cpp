// The OPACITY branch of the stack builder over a real pcscd: the PIV card with secure messaging
// in the vpcd reader over the air, its pairing code asked once and cached, and a card swapped for
// another with the same answer to reset that never gets the cached code.
#include <gtest/gtest.h>

#include <chrono>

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
        waitForCard(false);
        EXPECT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no vpcd reader";
        {
            auto reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
            EXPECT_EQ(0u, reader->connect(3, false));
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

}  // namespace
}  // namespace corvex::pkcs11
