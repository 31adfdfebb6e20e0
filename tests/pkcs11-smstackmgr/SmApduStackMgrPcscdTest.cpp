// The stack builder over a real pcscd: the emulated PACE chip sits in the vpcd virtual reader and
// the prompt follows what PC/SC reports of the card.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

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
    auto reader = smtest::connectedCard(client, kReader);
    ASSERT_TRUE(reader);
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

// A PACE password the card refuses is asked again on the same insertion at once, and that
// request says it was refused, with the tries the card said are left where it keeps a count (a
// PIN, not a CAN); the right password then opens the channel. The refused password is never
// presented again, with or without the credential cache.
TEST_F(SmApduStackMgrPcscd, RefusedPasswordAskedAgainWithTheCardsTries) {
    struct Case {
        const char* name;
        int reference;
        std::map<int, int> tries;
        const char* label;
        int triesLeft;  // in the second request; -1: none
        bool credentialCache;
    } const cases[] = {
        {"CAN", 2, {}, "CAN", -1, true},
        {"PIN", 3, {{3, 3}}, "PIN", 2, true},
        {"PIN without the credential cache", 3, {{3, 3}}, "PIN", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(property("EnableCredentialSMCache", "false") +
                  property("EnableCredentialCache", c.credentialCache ? "true" : "false"));
        CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
        ctx.removeAll(kReader);
        const std::size_t before = requests("CANAuthentication").size();
        PaceCard::Config config;
        config.passwords = {{c.reference, "123456"}};
        config.announced = {c.reference};
        config.tries = c.tries;
        auto card = std::make_shared<PaceCard>(config);
        card->inner().setData(0x0101, {0x01, 0x02, 0x03});
        cardemu::VpcdClient client(card);
        auto reader = smtest::connectedCard(client, kReader);
        ASSERT_TRUE(reader);
        auto mgr = build(ctx, reader);
        const chipcore::iso7816::CommandApduBuffer getData(0x00, 0xCA, 0x01, 0x01, 256);
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        user("654321");
        EXPECT_NE(0u, mgr->getStack()->transmit(getData, response, false));
        user("123456");
        ASSERT_EQ(0u, mgr->getStack()->transmit(getData, response, false));
        EXPECT_EQ(0x9000, response->getSw());
        EXPECT_EQ(1, card->establishments());

        const std::vector<std::string> asked = requests("CANAuthentication");
        ASSERT_EQ(asked.size(), before + 2);
        EXPECT_EQ(asked[before].find("\"refusal\""), std::string::npos) << asked[before];
        const std::string second = asked[before + 1];
        EXPECT_NE(second.find(std::string(R"("refusal":"The card refused the )") + c.label +
                              " given. Please enter it again.\""),
                  std::string::npos)
            << second;
        if (c.triesLeft < 0)
            EXPECT_EQ(second.find("tryCounter"), std::string::npos) << second;
        else
            EXPECT_NE(second.find("\"tryCounter\":" + std::to_string(c.triesLeft)), std::string::npos) << second;
        mgr.reset();
        reader->disconnect(0);
        ctx.removeAll(kReader);
        client.remove();
        ASSERT_TRUE(waitForCard(false));
    }
}

}  // namespace
}  // namespace corvex::pkcs11
