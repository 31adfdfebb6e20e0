/*
 * Runs PaceStack against an emulated PACE chip in memory and judges it by the result code, the
 * answer and the chip's counters. A command enters the PaceStack, which sets up or resumes a
 * channel as needed and passes it through a CardStack to the PaceCard. Passwords come from the
 * context, a cache or a prompt, and a stack without a usable one refuses the command. The shared
 * cache tests put two stacks on one chip, so that keys and counter must travel through
 * SharedMemoryCache. The last test drives PACE directly with scripted answers to see how it reads
 * EF.CardAccess.
 */
#include "chipcore/pace/PaceStack.h"

#include <gtest/gtest.h>

#include <map>

#include "PaceTestUtil.h"
#include "cache/CacheTestSupport.h"
#include "cardemu/CardStack.h"
#include "cardemu/PaceCard.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/sm/SmCacheHandlers.h"

using namespace chipcore;
using namespace chipcore::pace;
using pacetest::kMrz;
using pacetest::text;
using cardemu::Bytes;
using cardemu::PaceCard;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

const std::string kBase = "0.4.0.127.0.7.2.2.4.";
// Password cache in memory, recording what the stack stores and forgets.
struct Credentials {
    // Keyed by password type, for example 2 for the CAN.
    std::map<int, std::string> cached;
    std::vector<std::pair<int, std::string>> puts;
    // The callbacks capture this, so the object must stay at its address once the handler is
    // registered.
    CredentialHandler handler() {
        CredentialHandler h;
        h.get = [this](int type, core::IntBuffer<uint8_t>& value) {
            auto it = cached.find(type);
            // On a miss the value is left as it came in, which the stack takes as nothing cached.
            if (it != cached.end()) value = text(it->second);
        };
        h.put = [this](int type, const core::IntBuffer<uint8_t>& value) {
            const std::string v(value.begin(), value.end());
            puts.emplace_back(type, v);
            // An empty value is the request to forget the password. It is recorded in puts as
            // well, so puts shows both storing and forgetting.
            if (v.empty()) {
                cached.erase(type);
            } else {
                cached[type] = v;
            }
        };
        return h;
    }
};

struct Bench {
    // The order of the first three members matters: lower is built on chip and stack on lower, and
    // members are constructed in declaration order.
    PaceCard chip;
    cardemu::CardStack lower{chip};
    PaceStack stack{lower};
    PaceParameters context;
    Credentials credentials;

    explicit Bench(PaceCard::Config config) : chip(std::move(config)) {
        chip.inner().setData(0x0101, {0x01, 0x02, 0x03});
        // The stack works on this very object: tests fill in the password after construction, and
        // the stack writes its findings back into it.
        stack.setContext(&context);
        stack.addCredentialHandler(credentials.handler());
    }
    // GET DATA 0101 through the stack; the result code and the answer as hex.
    std::pair<uint32_t, std::string> getData() {
        std::unique_ptr<iso7816::ResponseApdu> response;
        const uint32_t rc = stack.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false);
        std::string out;
        if (rc == 0 && response) {
            Bytes b = response->getRData().data();
            // The status word is appended to the data, so a full success reads 01 02 03 90 00.
            b.push_back(response->getSw1());
            b.push_back(response->getSw2());
            out = hex(b);
        }
        return {rc, out};
    }
};

// The chip knows a CAN (2) and the MRZ information (1) but announces only the CAN. Tests that need
// another situation change the returned copy before building a Bench.
PaceCard::Config chipConfig(const std::string& protocol, int parameterId) {
    PaceCard::Config c;
    c.protocol = kBase + protocol;
    c.parameterId = parameterId;
    c.passwords = {{2, "123456"}, {1, "T22000129364081251010318"}};
    c.announced = {2};
    return c;
}

}  // namespace

// Generic and integrated mappings over ECDH and DH, including a 2048-bit group whose
// 256-byte public values need extended length.
TEST(PaceStack, ChannelWithCanForEverySuiteKind) {
    // The first arc of each suite selects the mapping and the second the cipher. All four mappings
    // and all four ciphers occur, though not in every combination.
    const std::pair<const char*, int> suites[] = {
        {"2.2", 13}, {"2.4", 12}, {"1.2", 0}, {"1.2", 2}, {"4.2", 13}, {"4.4", 16}, {"3.2", 0}, {"2.3", 15},
        {"2.1", 13}, {"1.1", 0},
    };
    for (const auto& [protocol, parameterId] : suites) {
        SCOPED_TRACE(std::string(protocol) + " / " + std::to_string(parameterId));
        Bench b(chipConfig(protocol, parameterId));
        b.context.credentialType = eac::CAN;
        b.context.credentialValue = text("123456");
        EXPECT_EQ(std::make_pair(0u, std::string("01 02 03 90 00")), b.getData());
        // The second command must use the channel the first one opened: two protected commands,
        // one establishment.
        EXPECT_EQ(std::make_pair(0u, std::string("01 02 03 90 00")), b.getData());
        EXPECT_TRUE(b.stack.isSmOn());
        EXPECT_EQ(1, b.chip.establishments());
        EXPECT_EQ(2, b.chip.protectedCommands());
        // EF.CardAccess and PACE's own commands travel before a channel exists, yet the count is
        // 0, so it covers only ordinary commands sent in clear.
        EXPECT_EQ(0, b.chip.plainCommands());
        EXPECT_FALSE(b.context.efCardAccess.empty());
        // The password that worked goes to the cache.
        ASSERT_FALSE(b.credentials.puts.empty());
        EXPECT_EQ(std::make_pair(2, std::string("123456")), b.credentials.puts.back());
    }
}

TEST(PaceStack, MrzPassword) {
    Bench b(chipConfig("2.2", 13));
    b.context.credentialType = eac::MRZ;
    b.context.credentialValue = text(kMrz);
    EXPECT_EQ(0u, b.getData().first);
    EXPECT_EQ(1, b.chip.establishments());
    // The stack derives what it needs from the zone but leaves the caller's value as it was.
    EXPECT_EQ(kMrz, std::string(b.context.credentialValue.begin(), b.context.credentialValue.end()));

    // A zone whose check digits do not hold is never tried on the card.
    Bench bad(chipConfig("2.2", 13));
    bad.context.credentialType = eac::MRZ;
    std::string wrong = kMrz;
    wrong[53] = '4';
    bad.context.credentialValue = text(wrong);
    EXPECT_EQ(PaceStack::kRefused, bad.getData().first);
    // transmit reports a mere refusal; calling establishSm directly shows the cause, a missing
    // usable password.
    EXPECT_EQ(PaceStack::NO_PASSWORD, bad.stack.establishSm());
    // Not even EF.CardAccess was read, so the check digits are tested before the first command.
    EXPECT_TRUE(bad.chip.inner().received().empty());

    // The MRZ information given as such: taken with its check digits right, refused without a
    // command otherwise.
    for (const auto& [information, works] : {std::pair{std::string("T22000129364081251010318"), true},
                                             {std::string("T22000129464081251010318"), false},
                                             {std::string("T22000129364081261010318"), false},
                                             {std::string("T22000129364081251010319"), false},
                                             {std::string("6408125101031"), false}}) {
        // The second, third and fourth strings each raise one check digit by one. For the birth
        // date 640812 the weights 7, 3, 1 give 42 + 12 + 0 + 56 + 3 + 2 = 115, so the digit is 5
        // and the third string's 6 is wrong. The last string lacks the document number and the
        // final digit.
        SCOPED_TRACE(information);
        Bench info(chipConfig("2.2", 13));
        info.context.credentialType = eac::MRZ_INFO;
        info.context.credentialValue = text(information);
        if (works) {
            EXPECT_EQ(0u, info.getData().first);
            EXPECT_EQ(1, info.chip.establishments());
        } else {
            EXPECT_EQ(PaceStack::NO_PASSWORD, info.stack.establishSm());
            EXPECT_EQ(0, info.chip.establishments());
        }
    }
}

TEST(PaceStack, WrongPasswordRefusedAndForgotten) {
    Bench b(chipConfig("2.2", 13));
    // The context names no password, so the stack falls back on this cached one, which the chip
    // does not accept.
    b.credentials.cached[eac::CAN] = "999999";
    EXPECT_EQ(PaceStack::kRefused, b.getData().first);
    EXPECT_EQ(0, b.chip.plainCommands());
    EXPECT_FALSE(b.stack.isSmOn());
    // The entry can only vanish through a put with an empty value, so the stack itself asked for
    // it to be forgotten and will not try it again.
    EXPECT_EQ(0u, b.credentials.cached.count(eac::CAN));

    // Nothing cached and no prompt: no password, nothing sent in clear.
    EXPECT_EQ(PaceStack::kRefused, b.getData().first);
    EXPECT_EQ(0, b.chip.plainCommands());
}

TEST(PaceStack, PromptedValueIsTakenAsCan) {
    PaceCard::Config config = chipConfig("2.2", 13);
    // With no announced type the stack cannot tell which password to ask for, and the prompt gets
    // type 0.
    config.announced.clear();
    Bench b(config);
    int prompts = 0;
    b.stack.addCredentialUIHandler([&](int type, core::IntBuffer<uint8_t>& value, iso7816::ApduStack* lower) {
        ++prompts;
        EXPECT_EQ(0, type);
        // The prompt is handed the stack below PACE, not the PACE stack itself.
        EXPECT_EQ(&b.lower, lower);
        value = text("123456");
        return true;
    });
    EXPECT_EQ(0u, b.getData().first);
    EXPECT_EQ(1, prompts);
    // The type chosen for the entered value is written back to the context.
    EXPECT_EQ(eac::CAN, b.context.credentialType);

    Bench cancelled(config);
    // Returning false means the user gave nothing; the command is then refused, not sent in clear.
    cancelled.stack.addCredentialUIHandler([](int, core::IntBuffer<uint8_t>&, iso7816::ApduStack*) { return false; });
    EXPECT_EQ(PaceStack::kRefused, cancelled.getData().first);
}

// A broken channel is set up again once with the password that worked, and the command sent again.
TEST(PaceStack, OneRetryAfter6988) {
    Bench b(chipConfig("2.2", 13));
    b.context.credentialType = eac::CAN;
    b.context.credentialValue = text("123456");
    ASSERT_EQ(0u, b.getData().first);
    b.chip.breakNextCommand();
    // The caller does not notice the broken channel: the answer is the same as before and no error
    // code comes through.
    EXPECT_EQ(std::make_pair(0u, std::string("01 02 03 90 00")), b.getData());
    EXPECT_EQ(2, b.chip.establishments());
    EXPECT_EQ(0, b.chip.plainCommands());
}

// Fail closed: a card that announced PACE, or settings that require it, never get a
// command in clear when the channel cannot be set up; optional settings allow it.
TEST(PaceStack, FailsClosedUnlessOptional) {
    struct Case {
        const char* name;
        bool announcePace;
        bool required;
        bool optional;
        bool refused;
    };
    const Case cases[] = {
        {"announced, set-up fails", true, false, false, true},
        {"announced, optional", true, false, true, false},
        {"no PACE on the card", false, false, false, false},
        {"no PACE, required", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaceCard::Config config = chipConfig("2.2", 13);
        // The card holds no PIN: MSE:SET AT for a PIN is refused.
        config.passwords = {{2, "123456"}};
        // The OID has arc 3 where the PACE ones have 4, so the chip offers no PACE protocol.
        if (!c.announcePace) config.protocol = "0.4.0.127.0.7.2.2.3.2.2";
        Bench b(config);
        b.context.credentialType = eac::PIN;
        b.context.credentialValue = text("1234");
        // required matters when the card offers no PACE, while optional permits going on after a
        // failed set-up. With neither set, the card's own announcement decides.
        b.context.required = c.required;
        b.context.optional = c.optional;
        const auto [rc, answer] = b.getData();
        if (c.refused) {
            EXPECT_EQ(PaceStack::kRefused, rc);
            EXPECT_EQ(0, b.chip.plainCommands());
        } else {
            EXPECT_EQ(0u, rc);
            // The one plain command is the GET DATA itself, sent once after the attempt to set up
            // a channel was given up.
            EXPECT_EQ(1, b.chip.plainCommands());
        }
    }
}

TEST(PaceStack, NoContext) {
    PaceCard chip(chipConfig("2.2", 13));
    cardemu::CardStack lower(chip);
    PaceStack stack(lower);
    // Without a context the outcome depends on the card: a PACE chip lacks a password, while the
    // plain card below has no PACE at all. Callers can tell the two apart.
    EXPECT_EQ(PaceStack::NO_PASSWORD, stack.establishSm());
    cardemu::IsoCard plain;
    cardemu::CardStack plainLower(plain);
    PaceStack plainStack(plainLower);
    EXPECT_EQ(PaceStack::NO_PACE, plainStack.establishSm());
}

// The shared cache of a test, under a name prefix of its own.
struct CacheEnv : cachetest::ProtectedTest {
    // gtest declares TestBody pure virtual; it stays empty because the tests only call SetUp and
    // TearDown by hand.
    void TestBody() override {}
    using ProtectedTest::prefix;
    using ProtectedTest::SetUp;
    using ProtectedTest::TearDown;
};

// A second stack on the same card resumes the session from the shared cache.
TEST(PaceStack, ResumesFromTheSharedCache) {
    CacheEnv env;
    env.SetUp();
    const std::string reader = "Virtual PCD 00 00";
    {
        // The inner block ends the life of cache, chip and stacks before TearDown runs.
        cache::SharedMemoryCache shared({reader}, 0xFFFFFFFF, env.prefix);
        ASSERT_TRUE(shared.isValid());
        Bench first(chipConfig("2.2", 13));
        first.context.credentialType = eac::CAN;
        first.context.credentialValue = text("123456");
        first.stack.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, reader));
        first.stack.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, reader));
        // Opens the channel and leaves its keys and counter in the cache for the second stack.
        ASSERT_EQ(0u, first.getData().first);

        // Built on the same chip, which still holds the open session; a new chip would not know
        // the stored keys.
        cardemu::CardStack lower(first.chip);
        PaceStack second(lower);
        // Left empty on purpose: without a password the second stack cannot set up a channel, so
        // success proves the resumption.
        PaceParameters context;
        second.setContext(&context);
        second.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, reader));
        second.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, reader));
        std::unique_ptr<iso7816::ResponseApdu> response;
        ASSERT_EQ(0u, second.transmit(iso7816::CommandApduBuffer(0x00, 0xCA, 0x01, 0x01, 256), response, false));
        EXPECT_EQ("01 02 03", hex(response->getRData()));
        EXPECT_EQ(1, first.chip.establishments());
        // And back to the first stack, which continues from the cached counter.
        EXPECT_EQ(std::make_pair(0u, std::string("01 02 03 90 00")), first.getData());
        EXPECT_EQ(1, first.chip.establishments());
        // Two commands from the first stack and one from the second. Each moves the send counter,
        // so a stack that kept its old value would no longer agree with the chip.
        EXPECT_EQ(3, first.chip.protectedCommands());
    }
    env.TearDown();
}

// A stored session that no cipher or MAC can be made of (another process's record) is not
// resumed: the stack sets up a channel of its own instead of failing the command.
TEST(PaceStack, UnusableStoredSessionIsNotResumed) {
    CacheEnv env;
    env.SetUp();
    const std::string reader = "Virtual PCD 00 00";
    struct Case {
        const char* name;
        int32_t cipher;
        std::size_t keyLength;
        int32_t mac;
    };
    // Each case spoils one thing: AES-128 needs 16 key bytes and gets 5, or the MAC number names
    // no algorithm while both keys have a proper length.
    const Case cases[] = {
        {"AES-128 key of 5 bytes", crypto::Cipher::AES128, 5, crypto::Hash::MAC_AES128_CMAC},
        {"MAC algorithm outside the enumeration", crypto::Cipher::AES128, 16, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache::SharedMemoryCache shared({reader}, 0xFFFFFFFF, env.prefix);
        ASSERT_TRUE(shared.isValid());
        Bench b(chipConfig("2.2", 13));
        b.context.credentialType = eac::CAN;
        b.context.credentialValue = text("123456");
        b.stack.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, reader));
        b.stack.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, reader));
        ASSERT_EQ(0u, b.getData().first);
        // Overwrites the keys of the session just stored, so the next stack does find a record,
        // but one it cannot use.
        ASSERT_EQ(0u, shared.updateSMKeys(reader, c.cipher, Bytes(c.keyLength, 0x11), c.mac, Bytes(16, 0x22)));
        // A second stack finds the record unusable and sets up its own channel.
        cardemu::CardStack lower(b.chip);
        PaceStack second(lower);
        PaceParameters context;
        // Unlike in the resumption test, this stack needs a password, because it has to set up a
        // channel of its own.
        context.credentialType = eac::CAN;
        context.credentialValue = text("123456");
        second.setContext(&context);
        second.addSMKeyHandler(iso7816::makeSmKeyCacheHandler(shared, reader));
        second.addSMParamsHandler(iso7816::makeSmParamsCacheHandler(shared, reader));
        // A command with data, so that its encryption would use the stored key.
        const uint8_t fid[] = {0x3F, 0x00};
        std::unique_ptr<iso7816::ResponseApdu> response;
        ASSERT_EQ(0u, second.transmit(iso7816::CommandApduBuffer(0x00, 0xA4, 0x00, 0x0C, sizeof fid, fid), response,
                                      false));
        EXPECT_EQ(0x9000, response->getSw());
        // One establishment by the first stack and one by the second. A count of 1 would mean that
        // the spoilt record had been used.
        EXPECT_EQ(2, b.chip.establishments());
    }
    env.TearDown();
}

TEST(PaceCardAccess, ReadingEdgeCases) {
    const Bytes file180(180, 0x31);
    Bytes file300(300);
    // The values repeat after 256 bytes: index 255 holds FF and index 256 holds 00 again.
    for (std::size_t i = 0; i < file300.size(); ++i) file300[i] = static_cast<uint8_t>(i);
    auto answer = [](const Bytes& data, const std::string& sw) {
        Bytes out = data;
        const Bytes s = bytes(sw);
        out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    // An expectedSize of 0 stands for a failed read. An empty sent list means that the commands
    // are not compared for that case.
    struct Case {
        const char* name;
        uint32_t protocol;
        std::vector<Bytes> answers;
        Bytes aid;
        std::size_t expectedSize;
        std::vector<std::string> sent;
    };
    // Short reads ask for DC = 220 bytes. A file of 180 ends with the first one; 300 bytes need a
    // second read at offset 00DC, which brings the other 80. If that read ends in 6282, nothing is
    // returned, not the first 220 bytes. Over T=1 an extended read is tried first, and 6700 leads
    // back to the short form. 6C10 names the right length, so the read is repeated with Le 10 =
    // 16. After 6A82 the application is selected, if one was given, and the file selection
    // repeated.
    const Case cases[] = {
        {"180 bytes over T=0", 1, {bytes("9000"), answer(file180, "9000")}, {}, 180,
         {"00 A4 02 0C 02 01 1C", "00 B0 00 00 DC"}},
        {"300 bytes in two reads", 1,
         {bytes("9000"), answer(Bytes(file300.begin(), file300.begin() + 220), "9000"),
          answer(Bytes(file300.begin() + 220, file300.end()), "9000")},
         {}, 300, {"00 A4 02 0C 02 01 1C", "00 B0 00 00 DC", "00 B0 00 DC DC"}},
        {"second read 6282", 1,
         {bytes("9000"), answer(Bytes(file300.begin(), file300.begin() + 220), "9000"), answer({0x01}, "6282")},
         {}, 0, {}},
        {"T=1 refuses extended length", 2, {bytes("9000"), bytes("6700"), answer(file180, "9000")}, {}, 180,
         {"00 A4 02 0C 02 01 1C", "00 B0 00 00 00 00 00", "00 B0 00 00 DC"}},
        {"6C10 asks for 16", 1, {bytes("9000"), bytes("6C10"), answer(Bytes(16, 7), "9000")}, {}, 16,
         {"00 A4 02 0C 02 01 1C", "00 B0 00 00 DC", "00 B0 00 00 10"}},
        {"6A82 selects the application", 1,
         {bytes("6A82"), bytes("9000"), bytes("9000"), answer(file180, "9000")}, bytes("A0000002471001"), 180,
         {"00 A4 02 0C 02 01 1C", "00 A4 04 0C 07 A0 00 00 02 47 10 01", "00 A4 02 0C 02 01 1C", "00 B0 00 00 DC"}},
        {"6A82 without application", 1, {bytes("6A82")}, {}, 0, {"00 A4 02 0C 02 01 1C"}},
        {"6987 for ever", 1,
         {bytes("6987"), bytes("6987"), bytes("6987"), bytes("6987"), bytes("6987"), bytes("6987")}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cardemu::ScriptedCard card;
        // The card hands the answers out in this order, so a missing or extra command shifts all
        // that follow.
        for (const Bytes& a : c.answers) card.answer(a);
        cardemu::CardStack stack(card, c.protocol);
        PACE pace(&stack);
        EXPECT_EQ(c.expectedSize, pace.readCardEfCardAccess(c.aid).size());
        if (!c.sent.empty()) {
            std::vector<std::string> sent;
            for (const Bytes& r : card.received()) sent.push_back(hex(r));
            EXPECT_EQ(c.sent, sent);
        }
        if (std::string(c.name) == "6987 for ever") {
            // Each 6987 starts the selection over, but only up to a limit: the first attempt plus
            // kMaxSelectRestarts. Without that bound, a card that keeps giving this status would
            // hold the reader for good.
            EXPECT_EQ(static_cast<std::size_t>(PACE::kMaxSelectRestarts + 1), card.received().size());
        }
    }
}
