// The per-reader context over the real shared cache, in one process and across two.
#include <gtest/gtest.h>

#include "cache/CacheTestSupport.h"
#include "chipcore/core/Process.h"
#include "core/TempDir.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"

namespace corvex::pkcs11 {
namespace {

using chipcore::test::TempDir;
using Bytes = std::vector<uint8_t>;

// Runs CtxManager over the shared cache and checks what each instance sees of card data,
// credentials, SM keys and the facts of an inserted card. A test first calls configure, which
// installs the global settings and logger and registers the reader, then creates its contexts over
// the same reader manager and prefix. What goes through the cache is found by another instance or
// process, while a proved identity stays in the instance that set it. The log file serves as a
// second output, searched for return codes and for secrets that must not appear.
const std::string kReader = "Context Reader 00 00";

// The logger and settings are globals, so they are made anew for a test and released in TearDown,
// while the temporary directory, a member, still exists.
class CtxManagerTest : public cachetest::ProtectedTest {
protected:
    // Must run before a CtxManager is created. The given properties go in front of the log
    // settings, and an empty string leaves everything but logging at its default.
    void configure(const std::string& properties) {
        TempDir::write(dir.file("corvex.cfg"), "<Settings>" + properties + "<Property Name=\"LogPath\">" + dir.path() +
                                                   "</Property><Property Name=\"LogLevel\">6</Property></Settings>");
        gSettings = std::make_unique<Pkcs11Settings>(
            ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
        gLogger = std::make_unique<chipcore::core::Logger>(dir.path().c_str(), "ctx", 6);
        readers.addReader(kReader);
    }
    void TearDown() override {
        gLogger.reset();
        gSettings.reset();
        ProtectedTest::TearDown();
    }
    // The file name is built from the program name and the process ID as eight hex digits: process
    // 4660 of a program t gives t_00001234.log. The file is read again at each call, so lines
    // logged in between are seen.
    std::string log() {
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%08x.log", chipcore::core::Process::getExeName().c_str(),
                      static_cast<unsigned>(chipcore::core::Process::getProcessId()));
        return TempDir::read(dir.file(name));
    }

    TempDir dir;
    ScReaderManager readers;
};

TEST_F(CtxManagerTest, WithoutTheCacheNothingIsKept) {
    configure("<Property Name=\"EnableCache\">false</Property>");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    EXPECT_FALSE(ctx.hasCache());
    // With the cache off, writes are refused and reads find nothing, but the calls still return
    // normally.
    EXPECT_FALSE(ctx.addData(kReader, "k", {1}));
    Bytes value;
    EXPECT_FALSE(ctx.getData(kReader, "k", value));
    EXPECT_EQ(ctx.getCardType(kReader), chipcore::card::CardType::None);
    EXPECT_FALSE(ctx.addCredential(kReader, "CAN", {1, 2}, false));
    EXPECT_FALSE(ctx.isSsoValid());
    const std::string text = log();
    EXPECT_NE(text.find("CtxManager::getCardType (cardType= Unknown)"), std::string::npos);
    EXPECT_EQ(text.find("CtxManager::addCredential"), std::string::npos);
}

TEST_F(CtxManagerTest, PassThroughOperations) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(ctx.hasCache());
    EXPECT_EQ(ctx.getSessionId(), 0xFFFFFFFFu);

    EXPECT_TRUE(ctx.setCardInfo(kReader, chipcore::card::CardType::Piv, chipcore::card::CardProfile::Npivp, {0xA0, 0x08}));
    EXPECT_EQ(ctx.getCardType(kReader), chipcore::card::CardType::Piv);
    EXPECT_EQ(ctx.getCardProfile(kReader), chipcore::card::CardProfile::Npivp);
    EXPECT_EQ(ctx.getCardAid(kReader), (Bytes{0xA0, 0x08}));

    Bytes value;
    // Two failures are told apart by the logged code: A0020001 for a registered reader without
    // such an entry, A0020002 for a reader that was not registered.
    EXPECT_FALSE(ctx.getData(kReader, "!EF!3F00:5015", value));
    EXPECT_NE(log().find("CtxManager::getData !EF!3F00:5015 (return = A0020001)"), std::string::npos);
    EXPECT_FALSE(ctx.getData("Unknown Reader", "x", value));
    EXPECT_NE(log().find("(return = A0020002)"), std::string::npos);
    EXPECT_TRUE(ctx.addData(kReader, "!EF!3F00:5015", {1, 2, 3}));
    // The update replaces the whole value: three bytes become two, with none of the old ones left
    // behind.
    EXPECT_TRUE(ctx.updateData(kReader, "!EF!3F00:5015", {4, 5}));
    EXPECT_TRUE(ctx.getData(kReader, "!EF!3F00:5015", value));
    EXPECT_EQ(value, (Bytes{4, 5}));
    EXPECT_TRUE(ctx.removeData(kReader, "!EF!3F00:5015"));
    EXPECT_FALSE(ctx.getData(kReader, "!EF!3F00:5015", value));

    chipcore::crypto::SecureBuffer can(Bytes{'1', '2', '3', '4', '5', '6'});
    EXPECT_TRUE(ctx.addCredential(kReader, "CAN", can, false));
    EXPECT_TRUE(ctx.isCredentialSet(kReader, "CAN"));
    EXPECT_TRUE(ctx.getCredential(kReader, "CAN", value));
    EXPECT_EQ(value, (Bytes{'1', '2', '3', '4', '5', '6'}));
    EXPECT_TRUE(ctx.removeCredential(kReader, "CAN"));
    EXPECT_FALSE(ctx.isCredentialSet(kReader, "CAN"));

    // The patterns make the values easy to recognise as hex text: if the search below finds
    // 5A5A5A5A in the log, encKey was written out.
    const Bytes encKey(16, 0x5A), macKey(16, 0xA5), ssc{0x00, 0x11, 0x22, 0x33};
    EXPECT_TRUE(ctx.setSMKeys(kReader, 3, encKey, 17, macKey));
    bool on = true;
    EXPECT_TRUE(ctx.setSMParameters(kReader, on, ssc, {0x44, 0x55}));
    int32_t encType = 0, macType = 0;
    Bytes enc, mac, sscOut, mcvOut;
    EXPECT_TRUE(ctx.getSMKeys(kReader, encType, enc, macType, mac));
    EXPECT_EQ(encType, 3);
    EXPECT_EQ(enc, encKey);
    EXPECT_EQ(macType, 17);
    EXPECT_EQ(mac, macKey);
    bool onOut = false;
    EXPECT_TRUE(ctx.getSMParameters(kReader, onOut, sscOut, mcvOut));
    EXPECT_TRUE(onOut);
    EXPECT_EQ(sscOut, ssc);
    const std::string text = log();
    // 313233343536 is the hex form of the ASCII digits 123456, the CAN stored above.
    for (const char* secret : {"5A5A5A5A", "A5A5A5A5", "00112233", "4455", "313233343536"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    ctx.updateLastUpdate(kReader, {9, 9});
    Bytes stamp;
    ctx.getLastUpdate(kReader, stamp);
    EXPECT_EQ(stamp, (Bytes{9, 9}));
    EXPECT_TRUE(ctx.removeAll(kReader));
}

TEST_F(CtxManagerTest, CardRemovalDropsTheReadersEntries) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(ctx.addData(kReader, "k", {1}));
    ctx.smartcardEvent(kReader, SC_READER_REMOVED);
    Bytes value;
    EXPECT_TRUE(ctx.getData(kReader, "k", value)) << "reader events change nothing";
    ::usleep(2000);
    // The pause before this puts time between adding k and the removal, because a removal drops
    // the entries of changes made before it.
    ctx.smartcardEvent(kReader, SC_CARD_REMOVED);
    EXPECT_FALSE(ctx.getData(kReader, "k", value));
    // configure did not register this reader. The insertion event makes it known, so that data can
    // be added for it.
    ctx.smartcardEvent("Later Reader", SC_CARD_INSERTED);
    EXPECT_TRUE(ctx.addData("Later Reader", "k", {2}));
}

// The facts of one card insertion: the reader's "no UID" answer reaches another instance (another
// process) through the cache, for that count and ATR only, and outlives the removal of the card's
// cached files; a proved identity stays with its instance. The card leaving drops both.
TEST_F(CtxManagerTest, InsertionFactsAreBoundToTheCardEventCount) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    CtxManager other(&readers, nullptr, 0xFFFFFFFF, prefix);
    const Bytes atr = {0x3B, 0x02, 0x14, 0x50};
    // Asked before the fact is set, this instance says no. Its yes a few lines below shows that it
    // does not hold on to that first answer.
    EXPECT_FALSE(other.isUidUnsupported(kReader, 7, atr));
    ctx.setUidUnsupported(kReader, 7, atr);
    EXPECT_TRUE(ctx.isUidUnsupported(kReader, 7, atr));
    EXPECT_TRUE(other.isUidUnsupported(kReader, 7, atr));
    EXPECT_FALSE(other.isUidUnsupported(kReader, 9, atr)) << "another insertion";
    EXPECT_FALSE(other.isUidUnsupported(kReader, 7, Bytes{0x3B, 0x00})) << "another ATR";
    EXPECT_FALSE(other.isUidUnsupported("Other Reader", 7, atr));
    ASSERT_TRUE(ctx.removeAll(kReader));
    // A new instance has remembered nothing itself, so its answer must come from the cache, even
    // after removeAll.
    CtxManager third(&readers, nullptr, 0xFFFFFFFF, prefix);
    EXPECT_TRUE(third.isUidUnsupported(kReader, 7, atr));

    const Bytes record = {0x04, 0x3B, 0x02, 0x14, 0x50, 0x01, 0x02};
    ctx.setProvedIdentity(kReader, 7, record);
    EXPECT_EQ(ctx.provedIdentity(kReader, 7), record);
    EXPECT_TRUE(ctx.provedIdentity(kReader, 8).empty());
    EXPECT_TRUE(other.provedIdentity(kReader, 7).empty());

    ::usleep(2000);  // the removal drops the entries of changes before it
    ctx.smartcardEvent(kReader, SC_CARD_REMOVED);
    EXPECT_TRUE(ctx.provedIdentity(kReader, 7).empty());
    EXPECT_FALSE(ctx.isUidUnsupported(kReader, 7, atr));
    // ctx could have dropped only its own memory. A fresh instance shows that the cache entry is
    // gone too.
    CtxManager fourth(&readers, nullptr, 0xFFFFFFFF, prefix);
    EXPECT_FALSE(fourth.isUidUnsupported(kReader, 7, atr));
}

TEST_F(CtxManagerTest, PaceCredentialAndSingleSignOn) {
    configure("<Property Name=\"EnableSSO\">true</Property>");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    EXPECT_EQ(ctx.getPaceCredentialType(), PaceCredential::None);
    ctx.setPaceCredential(PaceCredential::Can, std::make_unique<chipcore::crypto::SecureBuffer>(Bytes{'1', '2'}));
    EXPECT_EQ(ctx.getPaceCredentialType(), PaceCredential::Can);
    // A null secret clears the credential: the type falls back to None although Can is passed.
    ctx.setPaceCredential(PaceCredential::Can, nullptr);
    EXPECT_EQ(ctx.getPaceCredentialType(), PaceCredential::None);

    ASSERT_TRUE(ctx.isSsoValid());
    EXPECT_TRUE(ctx.addSsoCredential(kReader, "CARD-A", "PIN", {'9', '9'}));
    Bytes value;
    EXPECT_TRUE(ctx.getSsoCredential(kReader, "CARD-A", "PIN", value));
    EXPECT_FALSE(ctx.getSsoCredential(kReader, "CARD-B", "PIN", value)) << "another card in the same reader";
    EXPECT_FALSE(ctx.addSsoCredential(kReader, "", "PIN", {'9'})) << "no card identity, no entry";
    EXPECT_TRUE(ctx.removeSsoCredential(kReader, "CARD-A", "PIN"));
    EXPECT_FALSE(ctx.isSsoCredentialSet(kReader, "CARD-A", "PIN"));
}

TEST_F(CtxManagerTest, SingleSignOnIsOffByDefault) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    EXPECT_FALSE(ctx.isSsoValid());
    // Storing is refused although the cache itself is on with this configuration.
    EXPECT_FALSE(ctx.addSsoCredential(kReader, "CARD-A", "PIN", {'9'}));
    EXPECT_NE(log().find("CtxManager::isSsoValid (return = 0)"), std::string::npos);
}

TEST_F(CtxManagerTest, TwoProcessesShareTheContext) {
    configure("");
    CtxManager ctx(&readers, nullptr, 0xFFFFFFFF, prefix);
    ASSERT_TRUE(ctx.addData(kReader, "EF_CARD_ACCESS", {0x31, 0x14}));
    ASSERT_TRUE(ctx.addCredential(kReader, "PAIRING_CODE", {'1', '2', '3', '4', '5', '6', '7', '8'}, false));
    // The child makes its own context, so what it reads was shared through the cache. A failed
    // gtest check in a child process does not reach the parent, so it returns a number instead: 1
    // for the data, 2 for the credential, 3 for the keys, 0 for success.
    const pid_t child = cachetest::spawn([&] {
        CtxManager mine(&readers, nullptr, 0xFFFFFFFF, prefix);
        Bytes value;
        if (!mine.getData(kReader, "EF_CARD_ACCESS", value) || value != Bytes{0x31, 0x14}) return 1;
        if (!mine.getCredential(kReader, "PAIRING_CODE", value) || value.size() != 8) return 2;
        if (!mine.setSMKeys(kReader, 3, Bytes(16, 1), 17, Bytes(16, 2))) return 3;
        return 0;
    });
    ASSERT_EQ(cachetest::waitFor(child), 0);
    int32_t encType = 0, macType = 0;
    Bytes enc, mac;
    // Now the other direction: the wait above makes sure that the child has stored its keys before
    // they are read here.
    ASSERT_TRUE(ctx.getSMKeys(kReader, encType, enc, macType, mac));
    EXPECT_EQ(enc, Bytes(16, 1));
    EXPECT_EQ(mac, Bytes(16, 2));
}

}  // namespace
}  // namespace corvex::pkcs11
