// The PACE probe at token creation: a card of a PACE family that announces PACE in EF.CardAccess
// gets a PACE channel, the probe costs the commands it needs and no more, and the settings that
// switch it off send no command of it.
#include "TokenBench.h"
#include "cache/CacheTestSupport.h"
#include "cardemu/PaceCard.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/slot/ScReaderManager.h"
#include "pkcs11/token/TokenInternal.h"

using namespace tokentest;
using corvex::pkcs11::CtxManager;

namespace {

const std::string kCan = "123456";
const Bytes kUid = bytes("04 11 22 33");

// The PACE chip with a record of the commands it received in clear, in a reader that answers
// the GET UID of contactless readers when the chip is contactless.
class RecordingChip : public cardemu::PaceCard {
public:
    explicit RecordingChip(bool contactless) : PaceCard(config()), m_contactless(contactless) {}
    Bytes process(const Bytes& apdu) override {
        if (apdu == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}) return m_contactless ? kUid + bytes("90 00") : bytes("6E 00");
        {
            std::lock_guard<std::mutex> lock(m_logMutex);
            if (apdu.size() >= 4 && (apdu[0] & 0x0C) != 0x0C) m_log.push_back(apdu);
        }
        return PaceCard::process(apdu);
    }
    // The plain commands before the first MSE:SET AT of the PACE set-up.
    std::vector<Bytes> beforePace() const {
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::vector<Bytes> out;
        for (const Bytes& apdu : m_log) {
            if (apdu[1] == 0x22) break;
            out.push_back(apdu);
        }
        return out;
    }
    std::vector<Bytes> received() const {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

private:
    static Config config() {
        Config c;
        c.passwords = {{2, kCan}};
        c.announced = {2};
        return c;
    }
    bool m_contactless;
    mutable std::mutex m_logMutex;
    std::vector<Bytes> m_log;
};

bool isCardAccessSelect(const Bytes& apdu) {
    return apdu.size() >= 7 && apdu[1] == 0xA4 && apdu[2] == 0x02 && apdu[5] == 0x01 && apdu[6] == 0x1C;
}

class TokenPaceProbe : public cachetest::ProtectedTest {
protected:
    void SetUp() override {
        ProtectedTest::SetUp();
        readers.addReader(kReader);
    }
    void TearDown() override {
        reader.reset();
        context.reset();
        corvex::pkcs11::gSettings.reset();
        ProtectedTest::TearDown();
    }
    void insert(std::shared_ptr<cardemu::Card> card) {
        pcsc.addReader(kReader);
        pcsc.insertCard(kReader, std::move(card));
        reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        ASSERT_EQ(reader->connect(3, false), 0u);
    }
    void settings(const std::string& body) {
        librarySettings(dir, body);
        // The reader's cache, empty, over the settings; the CAN given by the application, as
        // C_SetPaceCredential does.
        context = std::make_unique<CtxManager>(&readers, nullptr, 0xFFFFFFFF, prefix);
        ASSERT_TRUE(context->hasCache());
        context->removeAll(kReader);
        context->setPaceCredential(corvex::pkcs11::PaceCredential::Can,
                                   std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(kCan.begin(), kCan.end())));
    }

    chipcore::test::TempDir dir;
    cardemu::FakePcsc pcsc;
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;
    corvex::pkcs11::ScReaderManager readers;
    std::unique_ptr<CtxManager> context;
};

}  // namespace

// Which cards are probed, and what the probe costs: the EF.CardAccess SELECT and one READ BINARY
// before the channel's own set-up.
TEST_F(TokenPaceProbe, ProbeByTypeAndSettings) {
    struct Case {
        const char* name;
        std::string settings;
        bool contactless;
        bool pace;  // the token's commands go through a PACE channel
    } const cases[] = {
        {"IAS card announcing PACE", property("DefaultCardType", "IAS"), true, true},
        {"IAS with LDS", property("DefaultCardType", "ias_lds"), true, true},
        {"the maker's line", property("DefaultCardType", "ferro"), true, true},
        {"contact reader, PACE contactless only by default", property("DefaultCardType", "ias"), false, false},
        {"contact reader, PACE in any reader",
         property("DefaultCardType", "ias") + property("EnableSMContactlessOnly", "false"), false, true},
        {"contact reader, PACE contactless only",
         property("DefaultCardType", "ias") + property("EnableSMContactlessOnly", "true"), false, false},
        {"contactless reader, PACE contactless only",
         property("DefaultCardType", "ias") + property("EnableSMContactlessOnly", "true"), true, true},
        {"secure messaging disabled", property("DefaultCardType", "ias") + property("DisableSM", "true"), true, false},
        {"a family without PACE", property("DefaultCardType", "veritra"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.settings);
        auto chip = std::make_shared<RecordingChip>(c.contactless);
        insert(chip);
        auto token = Token::create(reader, context.get());
        ASSERT_TRUE(token);
        EXPECT_EQ(chip->establishments(), c.pace ? 1 : 0);
        // The probe reads EF.CardAccess first: one SELECT, one READ BINARY. Then the service
        // selects its applet in clear (when its family has a default one) and the channel reads
        // the file once more for itself.
        const std::vector<Bytes> plain = chip->beforePace();
        if (c.pace) {
            ASSERT_GE(plain.size(), 4u);
            EXPECT_TRUE(isCardAccessSelect(plain[0]));
            EXPECT_EQ(plain[1][1], 0xB0);
            EXPECT_EQ(std::count_if(plain.begin(), plain.end(), isCardAccessSelect), 2);
            EXPECT_EQ(std::count_if(plain.begin(), plain.end(), [](const Bytes& a) { return a[1] == 0xB0; }), 2);
            EXPECT_LE(plain.size(), 5u);
            EXPECT_GT(chip->protectedCommands(), 0);
        } else {
            const std::vector<Bytes> all = chip->received();
            EXPECT_GT(all.size(), 0u);
            EXPECT_EQ(std::count_if(all.begin(), all.end(), isCardAccessSelect), 0) << "no EF.CardAccess read";
        }
        EXPECT_EQ(pcsc.count(cardemu::FakePcsc::Reconnect), 0) << "the first read answered: no reset";
        token.reset();
        reader.reset();
        pcsc.removeCard(kReader);
        pcsc.removeReader(kReader);
        context->removeAll(kReader);
    }
}

namespace {

// The file-system card found by its applet as an IAS card.
std::string iasByApplet() {
    return collection("SmartCardsAidDB", cardRow(property("Applet", "ias") + property("Aid", "A0000000010203")));
}

// The commands of the probe: everything from the first EF.CardAccess SELECT on, until the
// first command that is neither that SELECT, a READ BINARY nor a SELECT by DF name.
std::vector<std::string> probeCommands(const std::vector<Bytes>& received) {
    std::vector<std::string> out;
    bool started = false;
    for (const Bytes& apdu : received) {
        if (apdu.size() < 4 || apdu[1] == 0xCA) continue;
        if (isCardAccessSelect(apdu)) {
            started = true;
            out.push_back("select EF.CardAccess");
        } else if (started && apdu[1] == 0xB0) {
            out.push_back("read");
        } else if (started && apdu[1] == 0xA4 && apdu[2] == 0x04) {
            out.push_back("select applet");
        } else if (started) {
            break;
        }
    }
    return out;
}

}  // namespace

// A card that does not answer the first read is reset and read again; as the reset deselected
// the applet, the applet is selected again before the last read. A file without a PACE entry, or
// none at all, gives no secure channel.
TEST_F(TokenPaceProbe, ResetAndAppletSelectionWhenTheFileIsNotFound) {
    // SET OF { TerminalAuthenticationInfo { id-TA, version 2 } }.
    const Bytes terminalAuthenticationOnly = bytes("31 0F 30 0D 06 08 04 00 7F 00 07 02 02 02 02 01 02");
    struct Case {
        const char* name;
        Bytes cardAccess;  // empty: no EF.CardAccess
        std::vector<std::string> probe;
        int resets;
    } const cases[] = {
        {"no file: reset, read, applet, read",
         {},
         {"select EF.CardAccess", "select EF.CardAccess", "select applet", "select EF.CardAccess"},
         1},
        {"a file without a PACE entry", terminalAuthenticationOnly, {"select EF.CardAccess", "read"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(iasByApplet() + property("EnableSMContactlessOnly", "false"));
        auto card = std::make_shared<cardemu::FileSystemCard>();
        card->addDf({}, 0x5000, kApplet);
        if (!c.cardAccess.empty()) card->addEf({0x5000}, 0x011C, c.cardAccess);
        insert(card);
        pcsc.clearCounts();
        auto token = Token::create(reader, context.get());
        EXPECT_TRUE(token);
        EXPECT_EQ(probeCommands(card->received()), c.probe);
        EXPECT_EQ(pcsc.count(cardemu::FakePcsc::Reconnect), c.resets);
        token.reset();
        reader.reset();
        pcsc.removeCard(kReader);
        pcsc.removeReader(kReader);
        context->removeAll(kReader);
    }
}

// The secure-messaging state cached for the reader decides only for the card it was recorded
// for: a card of a family that is not probed gets the channel only when its ATR is the recorded
// one.
TEST_F(TokenPaceProbe, CachedSecureMessagingOnlyForTheRecordedCard) {
    for (bool sameCard : {true, false}) {
        SCOPED_TRACE(sameCard ? "recorded card" : "another card");
        // No session state comes from the cache: the channel is set up afresh.
        settings(property("DefaultCardType", "veritra") + property("EnableCredentialSMCache", "false"));
        auto chip = std::make_shared<RecordingChip>(true);
        insert(chip);
        bool on = true;
        ASSERT_TRUE(context->setSMParameters(kReader, on, {}, {}));
        const Bytes atr = sameCard ? chip->atr() : bytes("3B 80 80 01 01");
        ASSERT_TRUE(context->addData(kReader, corvex::pkcs11::kCardIdentityKey,
                                     corvex::pkcs11::identityRecord(chipcore::core::toByteBuffer(atr), {1, 2, 3})));
        auto token = Token::create(reader, context.get());
        ASSERT_TRUE(token);
        EXPECT_EQ(chip->establishments(), sameCard ? 1 : 0);
        token.reset();
        reader.reset();
        pcsc.removeCard(kReader);
        pcsc.removeReader(kReader);
        context->removeAll(kReader);
    }
}
