// The stack builder against the emulated PACE chip, the real shared cache (in one process and
// across processes) and the stand-in UI host started as a real child process.
#include "pkcs11/smstackmgr/SmApduStackMgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "SmStackTestSupport.h"
#include "cardemu/CardStack.h"
#include "cardemu/PaceCard.h"

namespace corvex::pkcs11 {
namespace {

using cardemu::PaceCard;
using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::pace::PaceStack;
using smtest::bytesOf;
using Bytes = std::vector<uint8_t>;

const std::string kReader = "Builder Reader 00 00";
const std::string kCan = "123456";

PaceCard::Config chipConfig() {
    PaceCard::Config c;
    c.protocol = "0.4.0.127.0.7.2.2.4.2.2";
    c.parameterId = 13;
    c.passwords = {{2, kCan}};
    c.announced = {2};
    return c;
}

// Reports a reader status the way a PC/SC reader does after a reset or a removal.
class StatusLayer : public chipcore::iso7816::ApduStackLayer {
public:
    using ApduStackLayer::ApduStackLayer;
    uint32_t getActiveStatus() const override { return status; }
    uint32_t status = 0;
};

// One card in one reader: the chip, the stack under the logging layer, and the builder over it.
struct Reader {
    explicit Reader(PaceCard::Config config = chipConfig()) : chip(std::move(config)) {
        chip.inner().setData(0x0101, {0x01, 0x02, 0x03});
    }
    SmApduStackMgr& build(CtxManager* ctx, CardType type, bool smRequired, Bytes aid = {}) {
        auto logging = std::make_unique<ApduLoggingLayer>(status, gLogger.get());
        if (aid.empty())
            mgr = std::make_unique<SmApduStackMgr>(kReader, ctx, nullptr, std::move(logging), type,
                                                   CardProfile::Generic, smRequired);
        else
            mgr = std::make_unique<SmApduStackMgr>(kReader, ctx, nullptr, std::move(logging), type,
                                                   CardProfile::Generic, smRequired, std::move(aid));
        return *mgr;
    }
    // GET DATA 0101 through the builder's stack: the result code.
    uint32_t getData() {
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        const uint32_t rc =
            mgr->getStack()->transmit(chipcore::iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
        if (rc == 0 && (!response || response->getSw() != 0x9000)) return 0xFFFF;
        return rc;
    }

    PaceCard chip;
    cardemu::CardStack lower{chip};
    StatusLayer status{lower};
    std::unique_ptr<SmApduStackMgr> mgr;
};

class SmApduStackMgrTest : public smtest::SmStackTest {
protected:
    void SetUp() override {
        SmStackTest::SetUp();
        readers.addReader(kReader);
    }
};

// Which stack a card gets, by card type, SM-required flag and settings.
TEST_F(SmApduStackMgrTest, StackByCardTypeAndSettings) {
    enum Kind { Plain, Pace, Opacity };
    struct Case {
        const char* name;
        std::string properties;
        CardType type;
        bool smRequired;
        Kind kind;
    } const cases[] = {
        {"disabled, required", property("DisableSM", "true"), CardType::Ias, true, Plain},
        {"disabled, PACE mode", property("DisableSM", "true") + property("SMMode", "PACE"), CardType::Ias, false,
         Plain},
        {"disabled, piv", property("DisableSM", "true"), CardType::Piv, true, Plain},
        {"not required", "", CardType::Ias, false, Plain},
        {"mode pace in lower case", property("SMMode", "pace"), CardType::Iso7816, false, Plain},
        {"required", "", CardType::Iso7816, true, Pace},
        {"PACE mode", property("SMMode", "PACE"), CardType::Veritra, false, Pace},
        {"piv gets OPACITY", "", CardType::Piv, false, Opacity},
        {"piv, required", "", CardType::Piv, true, Opacity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.properties);
        Reader r;
        SmApduStackMgr& mgr = r.build(nullptr, c.type, c.smRequired);
        switch (c.kind) {
            case Plain:
                EXPECT_EQ(mgr.getStack(), mgr.getApduStack());
                EXPECT_EQ(0u, r.getData());
                EXPECT_EQ(1, r.chip.plainCommands());
                break;
            case Pace:
                EXPECT_NE(dynamic_cast<PaceStack*>(mgr.getStack()), nullptr);
                break;
            case Opacity:
                EXPECT_NE(dynamic_cast<chipcore::opacity::OpacityStack*>(mgr.getStack()), nullptr);
                break;
        }
        EXPECT_NE(mgr.getApduStack(), nullptr);
    }
}

// The password of C_SetPaceCredential opens the channel and lands in the reader's store; its
// kind holds unless a kind is configured.
TEST_F(SmApduStackMgrTest, PasswordFromSetPaceCredential) {
    struct Case {
        const char* name;
        std::string properties;
        PaceCredential runTimeKind;
        bool opens;
    } const cases[] = {
        {"no kind configured: CAN kept", "", PaceCredential::None, true},
        {"CAN configured", property("PACECredential", "CAN"), PaceCredential::None, true},
        {"PIN configured", property("PACECredential", "PIN"), PaceCredential::None, false},
        {"PIN set at run time", "", PaceCredential::Pin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.properties);
        gSettings->setPaceCredential(c.runTimeKind);
        CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
        ctx.removeAll(kReader);
        ctx.setPaceCredential(PaceCredential::Can, std::make_unique<chipcore::crypto::SecureBuffer>(bytesOf(kCan)));
        Reader r;
        r.build(&ctx, CardType::Ias, true);
        EXPECT_EQ(kCan, cached(ctx, kReader, "CAN"));
        EXPECT_EQ(c.opens ? 0u : PaceStack::kRefused, r.getData());
        EXPECT_EQ(c.opens ? 1 : 0, r.chip.protectedCommands());
        EXPECT_EQ(0, r.chip.plainCommands());
    }
    EXPECT_EQ(log().find(kCan), std::string::npos);
}

// Asked once through the UI host; the answer is cached for the reader, so a second stack (a
// second token on the same card) neither prompts nor sets up PACE again.
TEST_F(SmApduStackMgrTest, PasswordFromTheUser) {
    configure("");
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    user(kCan);
    Reader r;
    r.build(&ctx, CardType::Ias, true);
    EXPECT_EQ(0u, r.getData());
    EXPECT_EQ(1, prompts());
    EXPECT_EQ(kCan, cached(ctx, kReader, "CAN"));

    cardemu::CardStack lower(r.chip);
    SmApduStackMgr second(kReader, &ctx, nullptr, std::make_unique<ApduLoggingLayer>(lower, gLogger.get()),
                          CardType::Ias, CardProfile::Generic, true);
    second.initStack();
    EXPECT_EQ(1, prompts());
    EXPECT_EQ(2, r.chip.establishments());
    EXPECT_TRUE(second.getStack()->isSmOn());
    EXPECT_EQ(log().find(kCan), std::string::npos);
}

// A wrong answer is dropped from the cache; a cancelled dialog refuses the command, and within
// the request interval nobody is asked again.
TEST_F(SmApduStackMgrTest, WrongAndCancelledPrompts) {
    configure("");
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    user("999999");
    Reader r;
    r.build(&ctx, CardType::Ias, true);
    EXPECT_EQ(PaceStack::kRefused, r.getData());
    EXPECT_EQ(1, prompts());
    EXPECT_EQ("", cached(ctx, kReader, "CAN"));

    Reader cancelled;
    cancelled.build(&ctx, CardType::Ias, true);
    user("");
    EXPECT_EQ(PaceStack::kRefused, cancelled.getData());
    EXPECT_EQ(2, prompts());
    user(kCan);
    EXPECT_EQ(PaceStack::kRefused, cancelled.getData());
    EXPECT_EQ(2, prompts());
    EXPECT_EQ(0, cancelled.chip.plainCommands());
    // The refusals are in the library's log; the wrong password is not.
    EXPECT_NE(log().find("PACE channel not available"), std::string::npos);
    EXPECT_EQ(log().find("999999"), std::string::npos);

    // Once the interval is over the user is asked again.
    configure(property("CredentialSMRequestInterval", "-1"));
    EXPECT_EQ(0u, cancelled.getData());
    EXPECT_EQ(3, prompts());
}

// Nobody is asked for a card that is gone; a reset card still is.
TEST_F(SmApduStackMgrTest, PromptFollowsTheReaderStatus) {
    const std::pair<uint32_t, bool> cases[] = {
        {0x80100068, true}, {0x8010002F, true}, {0x80100069, false}, {0x80100017, false}};
    int expected = 0;
    for (const auto& [status, asks] : cases) {
        SCOPED_TRACE(status);
        configure("");
        CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
        ctx.removeAll(kReader);
        user(kCan);
        Reader r;
        r.status.status = status;
        r.build(&ctx, CardType::Ias, true);
        r.mgr->initStack();
        if (asks) ++expected;
        EXPECT_EQ(expected, prompts());
        EXPECT_EQ(asks ? 1 : 0, r.chip.establishments());
    }
}

// A failed set-up never lets a command out in clear: whether the card announced PACE, the flag
// or the settings required it, or a contactless application asked for it.
TEST_F(SmApduStackMgrTest, FailsClosed) {
    struct Case {
        const char* name;
        std::string properties;
        bool smRequired;
        bool announced;
        bool contactlessApplication;
        std::string password;
    } const cases[] = {
        {"required, wrong password", "", true, true, false, "999999"},
        {"required, no password", "", true, true, false, ""},
        {"required, card without PACE", "", true, false, false, kCan},
        {"PACE mode, card without PACE", property("SMMode", "PACE"), false, false, false, kCan},
        {"PACE mode, wrong password", property("SMMode", "PACE"), false, true, false, "999999"},
        {"contactless application, wrong password", "", true, true, true, "999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.properties);
        CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
        ctx.removeAll(kReader);
        if (!c.password.empty()) {
            ASSERT_TRUE(ctx.addCredential(kReader, "CAN", bytesOf(c.password), false));
        }
        PaceCard::Config config = chipConfig();
        if (!c.announced) config.protocol = "0.4.0.127.0.7.2.2.3.2.2";
        Reader r(config);
        r.lower.setContactless(c.contactlessApplication);
        if (c.contactlessApplication)
            r.build(&ctx, CardType::Lds, true, {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01});
        else
            r.build(&ctx, CardType::Ias, c.smRequired);
        EXPECT_EQ(PaceStack::kRefused, r.getData());
        EXPECT_EQ(PaceStack::kRefused, r.getData());
        EXPECT_EQ(0, r.chip.plainCommands());
        EXPECT_EQ(0, r.chip.protectedCommands());
    }
}

// The channel's session keys and EF.CardAccess go to the shared cache: a second process on the
// same card resumes the session without PACE.
TEST_F(SmApduStackMgrTest, SessionSharedWithAnotherProcess) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    ASSERT_TRUE(ctx.addCredential(kReader, "CAN", bytesOf(kCan), false));
    Reader r;
    r.build(&ctx, CardType::Ias, true);
    ASSERT_EQ(0u, r.getData());
    Bytes cardAccess;
    EXPECT_TRUE(ctx.getData(kReader, "EF_CARD_ACCESS", cardAccess));
    EXPECT_FALSE(cardAccess.empty());

    const pid_t child = cachetest::spawn([&] {
        CtxManager mine(&readers, nullptr, 0xFFFFFFFF, prefix);
        cardemu::CardStack lower(r.chip);
        SmApduStackMgr second(kReader, &mine, nullptr, std::make_unique<ApduLoggingLayer>(lower, nullptr),
                              CardType::Ias, CardProfile::Generic, true);
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        if (second.getStack()->transmit(chipcore::iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response,
                                        false) != 0)
            return 1;
        if (!response || response->getSw() != 0x9000) return 2;
        if (r.chip.establishments() != 1) return 3;
        // Neither the file nor anything else was sent in clear.
        return lower.exchanges == 1 ? 0 : 4;
    });
    EXPECT_EQ(cachetest::waitFor(child), 0);
}

// Two processes need the password at once: one asks the user, the other waits on the prompt
// mutex and then takes the answer from the shared cache.
TEST_F(SmApduStackMgrTest, TwoProcessesOnePrompt) {
    // Each process has a chip of its own here, so they share the password but no session.
    configure(property("EnableCredentialSMCache", "false"));
    {
        CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
        ctx.removeAll(kReader);
    }
    user(kCan, 1500);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto body = [&] {
        char c = 0;
        if (::read(go[0], &c, 1) != 1) return 10;
        CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
        Reader r;
        r.build(&ctx, CardType::Ias, true);
        if (r.getData() != 0) return 1;
        return r.chip.establishments() == 1 ? 0 : 2;
    };
    const pid_t a = cachetest::spawn(body);
    const pid_t b = cachetest::spawn(body);
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "ab", 2), 2);
    ::close(go[1]);
    EXPECT_EQ(cachetest::waitFor(a), 0);
    EXPECT_EQ(cachetest::waitFor(b), 0);
    EXPECT_EQ(1, prompts());
}

// While another process holds the prompt mutex past the entry time-out nobody is asked here, and
// the command is refused.
TEST_F(SmApduStackMgrTest, PromptMutexTimeOut) {
    configure(property("CredentialSMEntryTimeout", "1"));
    CtxManager ctx(&readers, &ui, 0xFFFFFFFF, prefix);
    ctx.removeAll(kReader);
    user(kCan);
    const pid_t holder = cachetest::spawnHolding([](auto hold) {
        chipcore::core::IPCMutex mutex(SmApduStackMgr::kPromptMutexName);
        if (!mutex.lock(5000)) return 1;
        hold();
        return 0;
    });
    ASSERT_GT(holder, 0);
    Reader r;
    r.build(&ctx, CardType::Ias, true);
    EXPECT_EQ(PaceStack::kRefused, r.getData());
    ::kill(holder, SIGKILL);
    cachetest::waitFor(holder);
    EXPECT_EQ(0, prompts());
    EXPECT_NE(log().find("Timeout while waiting for UI prompt SM mutex."), std::string::npos);
    EXPECT_EQ(0, r.chip.plainCommands());
}

}  // namespace
}  // namespace corvex::pkcs11
