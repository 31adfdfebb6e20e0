// The stack builder over a real pcscd: the emulated PACE chip sits in the vpcd virtual reader and
// the prompt follows what PC/SC reports of the card.
#include <gtest/gtest.h>

#include <chrono>

#include "SmStackTestSupport.h"
#include "cardemu/PaceCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"

namespace corvex::pkcs11 {
namespace {

using cardemu::PaceCard;
using chipcore::card::CardProfile;
using chipcore::card::CardType;

const std::string kReader = "Virtual PCD 00 00";

bool waitForCard(bool present) {
    return cardemu::VpcdClient::waitForCard(kReader, present, std::chrono::seconds(15));
}

class SmApduStackMgrPcscd : public smtest::SmStackTest {
protected:
    void SetUp() override {
        SmStackTest::SetUp();
        readers.addReader(kReader);
    }
    std::unique_ptr<SmApduStackMgr> build(CtxManager& ctx, std::shared_ptr<chipcore::iso7816::SCardReader> reader) {
        auto logging = std::make_unique<ApduLoggingLayer>(*reader, gLogger.get());
        return std::make_unique<SmApduStackMgr>(kReader, &ctx, reader, std::move(logging), CardType::Ias,
                                                CardProfile::Generic, true);
    }
};

// The user is asked while the card is in the reader; once it has left, nobody is.
TEST_F(SmApduStackMgrPcscd, PromptWhileTheCardIsPresent) {
    configure(property("EnableCredentialSMCache", "false"));
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    user("123456");
    PaceCard::Config config;
    config.announced = {2};
    auto card = std::make_shared<PaceCard>(config);
    card->inner().setData(0x0101, {0x01, 0x02, 0x03});
    cardemu::VpcdClient client(card);
    // A card a test before left is seen gone first, so that the wait below sees this one.
    waitForCard(false);
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader";

    auto reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
    ASSERT_EQ(0u, reader->connect(3, false));
    auto mgr = build(ctx, reader);
    std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
    ASSERT_EQ(0u, mgr->getStack()->transmit(chipcore::iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256),
                                            response, false));
    EXPECT_EQ(0x9000, response->getSw());
    EXPECT_EQ(1, prompts());
    EXPECT_EQ(1, card->establishments());

    ctx.removeAll(kReader);
    client.remove();
    ASSERT_TRUE(waitForCard(false));
    auto after = build(ctx, reader);
    after->initStack();
    EXPECT_EQ(1, prompts());
    reader->disconnect(0);
}

}  // namespace
}  // namespace corvex::pkcs11
