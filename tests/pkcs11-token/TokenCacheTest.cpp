// The reader's cache at token creation: recognition and cached files are used only for the card
// they were recorded for, over the real shared cache.
#include <algorithm>
#include <functional>

#include "TokenBench.h"
#include "cache/CacheTestSupport.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/slot/ScReaderManager.h"
#include "pkcs11/smstackmgr/SelectionClaim.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "pkcs11/token/TokenInternal.h"

using namespace tokentest;
using corvex::pkcs11::CtxManager;

namespace {

// A card that tells its unique number.
struct NumberedService : BaseService {
    using BaseService::BaseService;
    static inline Bytes number;
    static inline int asked = 0;
    Status getCardUniqueNumber(Bytes& out) override { return ++asked, out = number, kOk; }
};

class TokenCache : public cachetest::ProtectedTest {
protected:
    void SetUp() override {
        ProtectedTest::SetUp();
        bench = std::make_unique<Bench>();
        readers.addReader(kReader);
        context = std::make_unique<CtxManager>(&readers, nullptr, 0xFFFFFFFF, prefix);
        ASSERT_TRUE(context->hasCache());
    }
    void TearDown() override {
        context.reset();
        bench.reset();
        ProtectedTest::TearDown();
    }
    bool cached(const std::string& key) {
        Bytes value;
        return context->getData(kReader, key, value);
    }
    // A stack manager of a token over the reader object, as the tokens of one card share it.
    std::unique_ptr<corvex::pkcs11::SmApduStackMgr> managerOn(
        const std::shared_ptr<chipcore::iso7816::SCardReader>& r) {
        return std::make_unique<corvex::pkcs11::SmApduStackMgr>(
            kReader, context.get(), r, std::make_unique<corvex::pkcs11::ApduLoggingLayer>(*r, nullptr),
            CardType::Iso7816, CardProfile::Generic, false);
    }
    // The card goes and a card comes (a card event): what it is, the service's number says.
    void reinsert() {
        bench->pcsc.removeCard(kReader);
        bench->pcsc.insertCard(kReader, bench->card);
        ASSERT_EQ(bench->reader->connect(3, false), 0u);
    }

    std::unique_ptr<Bench> bench;
    corvex::pkcs11::ScReaderManager readers;
    std::unique_ptr<CtxManager> context;
};

}  // namespace

TEST_F(TokenCache, FilesStayOnlyForTheSameCard) {
    NumberedService::number = bytes("01 02 03 04");
    NumberedService::asked = 0;
    // Asked for the proof, and once more for the token's card identifier.
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    EXPECT_EQ(NumberedService::asked, 2);
    ASSERT_TRUE(context->addData(kReader, "!EF!3F00:5015", {1, 2}));
    // A second token of the same card insertion (a virtual slot) takes the first one's proof.
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    EXPECT_TRUE(cached("!EF!3F00:5015"));
    EXPECT_EQ(NumberedService::asked, 3);
    // Put in again, the same card is proved again and keeps its files.
    reinsert();
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    EXPECT_TRUE(cached("!EF!3F00:5015"));
    EXPECT_EQ(NumberedService::asked, 5);
    // Another card in the reader.
    NumberedService::number = bytes("09 09 09 09");
    reinsert();
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    EXPECT_FALSE(cached("!EF!3F00:5015"));
    // A card that gives no number to tell it by starts from nothing too.
    ASSERT_TRUE(context->addData(kReader, "!EF!3F00:5015", {1, 2}));
    NumberedService::number.clear();
    reinsert();
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    EXPECT_FALSE(cached("!EF!3F00:5015"));
    // A proof never stands for another library instance: it reads the number itself.
    NumberedService::number = bytes("01 02 03 04");
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, context.get()));
    const int before = NumberedService::asked;
    CtxManager other(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(bench->makeWith<NumberedService>(nullptr, &other));
    EXPECT_EQ(NumberedService::asked, before + 2);
}

TEST_F(TokenCache, CachedRecognitionOnlyForTheRecordedCard) {
    struct Case {
        const char* name;
        bool sameAtr;
        int selects;
    };
    for (const Case& c : {Case{"recorded card: no SELECT", true, 0}, Case{"another card: probed", false, 1}}) {
        SCOPED_TRACE(c.name);
        const Bytes atr = c.sameAtr ? bench->card->atr() : bytes("3B 80 80 01 01");
        context->removeAll(kReader);
        ASSERT_TRUE(context->setCardInfo(kReader, CardType::Iso7816, CardProfile::Generic, kApplet));
        ASSERT_TRUE(context->addData(kReader, corvex::pkcs11::kCardIdentityKey,
                                     corvex::pkcs11::identityRecord(chipcore::core::toByteBuffer(atr), {1, 2, 3})));
        const int selects = bench->card->count(0xA4);
        ASSERT_TRUE(bench->make(context.get()));
        EXPECT_EQ(bench->card->count(0xA4) - selects, c.selects);
    }
}

// The second token of a card insertion (a virtual slot's) takes the recognition the first one
// made in this instance; a card put in since, or another instance, sends the recognition again.
TEST_F(TokenCache, RecognitionOnceForTheCardInsertion) {
    const Bytes recognition = bytes("00 A4 04 0C 07") + kApplet;
    const auto recognitions = [&] {
        const auto all = bench->card->received();
        return std::count(all.begin(), all.end(), recognition);
    };
    // The bench card gives no number: nothing of the shared cache recognises it.
    ASSERT_TRUE(bench->make(context.get()));
    EXPECT_EQ(recognitions(), 1);
    const int selects = bench->card->count(0xA4);
    ASSERT_TRUE(bench->make(context.get()));
    EXPECT_EQ(recognitions(), 1);
    EXPECT_EQ(bench->card->count(0xA4), selects) << "nothing selected for the recognition";
    reinsert();
    ASSERT_TRUE(bench->make(context.get()));
    EXPECT_EQ(recognitions(), 2) << "a card put in since is recognised again";
    CtxManager other(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(bench->make(&other));
    EXPECT_EQ(recognitions(), 3) << "another instance recognises the card itself";
}

// The selection claim a token transaction leaves in the reader's record: the application its
// reader saw selected by name; the claim it found when it sent nothing (never taken by it after);
// nothing after commands that may move the card or that the reader does not see.
TEST_F(TokenCache, TransactionsLeaveTheClaimTheCardBears) {
    using corvex::pkcs11::SmApduStackMgr;
    auto second = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
    ASSERT_EQ(second->connect(3, false), 0u);
    auto a = managerOn(bench->reader);
    auto b = managerOn(second);
    const auto use = [](SmApduStackMgr& m, const std::function<void()>& body) {
        const uint64_t base = m.changes();
        const bool held = m.getReader()->beginTransaction() == 0;
        m.beginUse(base, held);
        body();
        m.endUse();
        m.getReader()->endTransaction();
    };
    const auto send = [](SmApduStackMgr& m, const Bytes& apdu) {
        std::unique_ptr<chipcore::iso7816::ResponseApdu> response;
        const chipcore::iso7816::CommandApduBuffer command(chipcore::core::toByteBuffer(apdu));
        ASSERT_EQ(m.getReader()->transmit(command, response, true), 0u);
    };
    const auto record = [&] {
        Bytes value;
        context->getData(kReader, "!SELECTION!", value);
        return value;
    };
    const Bytes place = Bytes{static_cast<uint8_t>(kApplet.size())} + kApplet;
    const auto claimsApplet = [&] {
        const Bytes value = record();
        const auto claim = corvex::pkcs11::SelectionClaim::parse(value.data(), value.size());
        return claim && claim->place == place && claim->counters.empty();
    };
    const auto takes = [&](SmApduStackMgr& m) {
        bool at = false;
        use(m, [&] { at = m.atPlace(place); });
        return at;
    };

    use(*a, [&] { send(*a, bytes("00 A4 04 0C 07") + kApplet); });
    EXPECT_TRUE(claimsApplet());
    // Nothing sent by a manager new to the card: the claim found is given back as it was; that
    // manager does not take what it only gave back, its maker still does.
    const Bytes made = record();
    use(*b, [] {});
    EXPECT_EQ(record(), made);
    EXPECT_FALSE(takes(*b));
    EXPECT_EQ(record(), made);
    EXPECT_TRUE(takes(*a));
    // A claim made after its transaction ended is taken.
    EXPECT_TRUE(takes(*b));
    EXPECT_TRUE(claimsApplet());
    // Commands the reader does not see (a PIN-pad entry), a SELECT of a file by identifier that
    // may leave the application: no claim.
    use(*b, [&] { b->forgetSelection(); });
    EXPECT_FALSE(claimsApplet());
    use(*a, [&] { send(*a, bytes("00 A4 04 0C 07") + kApplet); });
    ASSERT_TRUE(claimsApplet());
    use(*a, [&] { send(*a, bytes("00 A4 00 0C 02 50 00")); });
    EXPECT_FALSE(claimsApplet());
    EXPECT_FALSE(takes(*a));
}

// Each manager over a reader object learns of a card reset at its own outermost use, also when
// that use is nested in another token's use of the same reader (the use count is the reader's,
// the resets seen are each manager's).
TEST_F(TokenCache, EachManagerLearnsOfAResetAlsoInsideAnotherTokensUse) {
    using corvex::pkcs11::SmApduStackMgr;
    auto a = managerOn(bench->reader);
    auto b = managerOn(bench->reader);
    int resetsA = 0, resetsB = 0;
    a->setCardResetHandler([&] { ++resetsA; });
    b->setCardResetHandler([&] { ++resetsB; });
    uint32_t protocol = 0;
    ASSERT_EQ(bench->reader->reconnect(protocol, 1), 0u);
    a->beginUse(a->changes(), false);
    b->beginUse(b->changes(), false);
    EXPECT_EQ(resetsA, 1);
    EXPECT_EQ(resetsB, 1) << "a use nested in another token's skipped the reset check";
    b->endUse();
    a->endUse();
    // Each learns of a reset once.
    for (SmApduStackMgr* m : {a.get(), b.get()}) {
        m->beginUse(m->changes(), false);
        m->endUse();
    }
    EXPECT_EQ(resetsA, 1);
    EXPECT_EQ(resetsB, 1);
    b.reset();
    a.reset();
}
