// Configuration files, as a user writes them, to the settings the library answers with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "chipcore/core/Conversions.h"
#include "core/TempDir.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/settings/Pkcs11Settings.h"

namespace corvex::pkcs11 {
namespace {

using chipcore::test::TempDir;

// The body is inserted as it stands, which lets cases pass comments, foreign elements or several
// properties. The root name matters: a document with another root sets nothing.
std::string document(const std::string& body) { return "<Settings Type=\"Settings\" Version=\"1.0\">" + body + "</Settings>"; }

std::string property(const std::string& name, const std::string& text) {
    return "<Property Name=\"" + name + "\">" + text + "</Property>";
}

// ATR and mask are hex strings. Whatever is passed as extra lands inside the same Class element,
// so it describes this card entry and not the document.
std::string card(const std::string& atr, const std::string& mask, const std::string& extra = "") {
    return "<Class Type=\"SmartCard\" Version=\"1.0\">" + property("ATR", atr) + property("ATRMask", mask) + extra +
           "</Class>";
}

// The items are complete Class elements joined together. Their order is kept, and it decides which
// card entry wins when two match.
std::string collection(const std::string& name, const std::string& items) {
    return "<Collection Name=\"" + name + "\">" + items + "</Collection>";
}

std::string reader(const std::string& pattern) {
    return "<Class Type=\"Reader\" Version=\"1.0\">" + property("Pattern", pattern) + "</Class>";
}

// Settings read from one file written beside a fake executable.
std::unique_ptr<Pkcs11Settings> settingsFrom(const TempDir& dir, const std::string& content) {
    // The first candidate for a directory is its corvex.cfg, so this file is found before any
    // other. The second directory, "none", is never created and adds nothing.
    TempDir::write(dir.file("corvex.cfg"), content);
    auto config = ConfigurationLoader::getInstance().loadConfiguration(
        ConfigurationLoader::candidates(dir.path(), dir.path() + "/none/"));
    return std::make_unique<Pkcs11Settings>(std::move(config));
}

chipcore::core::IntBuffer<uint8_t> atr(const std::string& hex) { return chipcore::core::toByteBuffer(hex); }

TEST(Pkcs11SettingsTest, WithoutAFileEveryKeyHasItsDefault) {
    TempDir dir;
    // Nothing is written to the directory and its etc is not created, so no candidate exists. The
    // loader must still return a configuration, which the settings take over.
    auto config = ConfigurationLoader::getInstance().loadConfiguration(
        ConfigurationLoader::candidates(dir.path(), dir.path() + "/etc/"));
    Pkcs11Settings s(std::move(config));
    EXPECT_TRUE(s.allowUI());
    EXPECT_EQ(s.getPinPadTimeout(), 30);
    EXPECT_EQ(s.getReaderShareMode(), 2);
    EXPECT_EQ(s.getReaderPreferredProtocols(), 3);
    EXPECT_EQ(s.getCredentialSMEntryTimeout(), 60);
    EXPECT_EQ(s.getCredentialSMRequestInterval(), 10);
    EXPECT_EQ(s.getSessionTimeout(), 0);
    EXPECT_EQ(s.getMaxPinHistorySize(), 3);
    EXPECT_EQ(s.getCredentialDisplayMode(), 1);
    // The stored text and the typed answer differ: "Unknown" is read as None, while "Default" has
    // an enumerator of its own.
    EXPECT_EQ(s.configuration().SerialNumberFormat.value(), "Unknown");
    EXPECT_EQ(s.configuration().SerialNumberOrigin.value(), "Default");
    EXPECT_EQ(s.getSerialNumberFormat(), SerialNumberFormatType::None);
    EXPECT_EQ(s.getSerialNumberOrigin(), SerialNumberOrigin::Default);
    EXPECT_EQ(s.getSMMode(), 0);
    EXPECT_EQ(s.getPaceCredential(), PaceCredential::None);
    EXPECT_TRUE(s.getLogPath().empty());
    EXPECT_EQ(s.getLogLevel(), 0);
    EXPECT_TRUE(s.useVirtualSlot());
    EXPECT_TRUE(s.ignoreAttestationKey());
    EXPECT_TRUE(s.isDataCacheEnabled() && s.isCredentialCacheEnabled() && s.isCredentialSMCacheEnabled());
    EXPECT_TRUE(s.displayPivDataObjects() && s.displayPivSecretKeys());
    EXPECT_TRUE(s.getAidDB().empty());
    // Empty lists restrict nothing: no card is excluded and any reader is allowed.
    EXPECT_FALSE(s.isExcludedCard(atr("3B8F8001")));
    EXPECT_TRUE(s.isAllowedReader("Any Reader 00 00"));
}

// One document body and a predicate that must hold for the settings read from it. A predicate can
// check several getters at once, as the cache cases do.
struct ValueCase {
    const char* name;
    std::string body;
    std::function<bool(const Pkcs11Settings&)> holds;
};

TEST(Pkcs11SettingsTest, ValuesAreReadByTheirRules) {
    // Only the word true, in any letter case and without blanks, counts as true, so " true "
    // switches AllowUI off although its default is on. Integers take the leading digits: "300abc"
    // gives 300 and "ten" gives 0. 99999999999 exceeds the 32-bit maximum of 2147483647 and also
    // gives 0. EnableCache set to false overrides the narrower cache switches, even one set to
    // true.
    const ValueCase cases[] = {
        {"blanks around true read false", property("AllowUI", " true "), [](auto& s) { return !s.allowUI(); }},
        {"flag in any letter case", property("EnablePinPad", "tRuE"), [](auto& s) { return s.isPinPadEnabled(); }},
        {"1 is not true", property("EnablePinPad", "1"), [](auto& s) { return !s.isPinPadEnabled(); }},
        {"key names are case-sensitive", property("allowui", "false"), [](auto& s) { return s.allowUI(); }},
        {"digits then a letter", property("PinTimeout", "300abc"), [](auto& s) { return s.getPinTimeout() == 300; }},
        {"30abc", property("PinPadTimeoutDelay", "30abc"), [](auto& s) { return s.getPinPadTimeout() == 30; }},
        {"a word reads 0", property("PinTimeout", "ten"), [](auto& s) { return s.getPinTimeout() == 0; }},
        {"out of range reads 0", property("SessionTimeout", "99999999999"),
         [](auto& s) { return s.getSessionTimeout() == 0; }},
        {"the later of two wins", property("LogLevel", "3") + property("LogLevel", "5"),
         [](auto& s) { return s.getLogLevel() == 5; }},
        {"texts keep their blanks", property("LogPath", " /tmp/x "), [](auto& s) { return s.getLogPath() == " /tmp/x "; }},
        {"SM mode is exact", property("SMMode", "pace"), [](auto& s) { return s.getSMMode() == 0; }},
        {"SM mode PACE", property("SMMode", "PACE"), [](auto& s) { return s.getSMMode() == 3; }},
        {"PACE kind CAN", property("PACECredential", "CAN"),
         [](auto& s) { return s.getPaceCredential() == PaceCredential::Can; }},
        {"serial format CPLC", property("SerialNumberFormat", "CPLC"),
         [](auto& s) { return s.getSerialNumberFormat() == SerialNumberFormatType::Cplc; }},
        {"serial origin CIAInfo", property("SerialNumberOrigin", "CIAInfo"),
         [](auto& s) { return s.getSerialNumberOrigin() == SerialNumberOrigin::CiaInfo; }},
        {"SM key cache alone off", property("EnableCredentialSMCache", "false"),
         [](auto& s) { return s.isCredentialCacheEnabled() && !s.isCredentialSMCacheEnabled(); }},
        {"cache off turns all three off",
         property("EnableCache", "false") + property("EnableDataCache", "true"),
         [](auto& s) { return !s.isDataCacheEnabled() && !s.isCredentialCacheEnabled() && !s.isCredentialSMCacheEnabled(); }},
        {"unknown keys and elements are ignored", property("NoSuchKey", "1") + "<Other Name=\"AllowUI\">false</Other>",
         [](auto& s) { return s.allowUI(); }},
        {"comments are dropped", "<!-- c -->" + property("LogLevel", "4"), [](auto& s) { return s.getLogLevel() == 4; }},
    };
    for (const ValueCase& c : cases) {
        // A fresh directory for each case keeps one case's file from being read by the next.
        TempDir dir;
        auto s = settingsFrom(dir, document(c.body));
        EXPECT_TRUE(c.holds(*s)) << c.name;
    }
}

// An integer outside the range its key allows takes the key's default and leaves a line for the
// log; the ends of each range are kept.
TEST(Pkcs11SettingsTest, OutOfRangeValuesTakeTheDefault) {
    // The getter is held as a pointer to member, so one table covers many keys. Rows come in pairs
    // where possible, one just outside a range and one on its end: LogLevel 7 falls back to 0
    // while 6 is kept, and PinPadTimeoutDelay 256 falls back to 30 while 255 is kept.
    const struct {
        const char* key;
        const char* text;
        int (Pkcs11Settings::*get)() const;
        int expected;
    } cases[] = {
        {"ReaderShareMode", "99", &Pkcs11Settings::getReaderShareMode, 2},
        {"ReaderShareMode", "0", &Pkcs11Settings::getReaderShareMode, 2},
        {"ReaderShareMode", "3", &Pkcs11Settings::getReaderShareMode, 3},
        {"ReaderPreferredProtocols", "4", &Pkcs11Settings::getReaderPreferredProtocols, 3},
        {"ReaderPreferredProtocols", "1", &Pkcs11Settings::getReaderPreferredProtocols, 1},
        {"LogLevel", "7", &Pkcs11Settings::getLogLevel, 0},
        {"LogLevel", "-1", &Pkcs11Settings::getLogLevel, 0},
        {"LogLevel", "6", &Pkcs11Settings::getLogLevel, 6},
        {"PinPadTimeoutDelay", "256", &Pkcs11Settings::getPinPadTimeout, 30},
        {"PinPadTimeoutDelay", "255", &Pkcs11Settings::getPinPadTimeout, 255},
        {"PinTimeout", "-5", &Pkcs11Settings::getPinTimeout, 0},
        {"SessionTimeout", "-1", &Pkcs11Settings::getSessionTimeout, 0},
        {"PinExpiration", "-30", &Pkcs11Settings::getPinExpirationDays, 0},
        {"MaxPinHistorySize", "-1", &Pkcs11Settings::getMaxPinHistorySize, 3},
        // A negative prompt interval asks every time; a negative wait is no wait: both kept.
        {"CredentialSMRequestInterval", "-1", &Pkcs11Settings::getCredentialSMRequestInterval, -1},
        {"CredentialSMEntryTimeout", "-1", &Pkcs11Settings::getCredentialSMEntryTimeout, -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto s = settingsFrom(dir, document(property(c.key, c.text)));
        const std::string name = std::string(c.key) + " " + c.text;
        // The inner parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_EQ(((*s).*c.get)(), c.expected) << name;
        // A row counts as replaced when its expected number, written in decimal, differs from its
        // text: "99" against 2 is replaced, "3" against 3 is kept. This works only while the texts
        // are plain decimals; a row such as "03" would be taken for a replaced value.
        const bool replaced = std::to_string(c.expected) != c.text;
        // Kept values must leave no problem behind, so the count is checked for them as well. The
        // assertion also guards the index used below.
        ASSERT_EQ(s->configurationProblems().size(), replaced ? 1u : 0u) << name;
        if (replaced) {
            EXPECT_NE(s->configurationProblems()[0].find(c.key), std::string::npos) << name;
        }
    }
    // The raw value stays out of the configuration object too.
    TempDir dir;
    // A getter could hide a bad value by correcting it on each read. Reading the stored field
    // shows that 99 was replaced during loading.
    auto s = settingsFrom(dir, document(property("ReaderShareMode", "99")));
    EXPECT_EQ(s->configuration().ReaderShareMode.value(), 2);
}

// A file over the reader's caps is refused before it is parsed: every key keeps its default and
// the refusal is kept for the log. A file at the caps is read.
TEST(Pkcs11SettingsTest, ConfigurationCaps) {
    // Builds a document of exactly the given depth. The Settings root is the first level, so the
    // loop starts at 1 and adds depth - 1 Class elements: nested(3) is Settings, Class, Class.
    // ReaderShareMode is set to 1, which differs from its default of 2, so the getter tells
    // whether the file was read.
    auto nested = [](std::size_t depth) {
        std::string open, close;
        for (std::size_t i = 1; i < depth; ++i) {
            open += "<Class Name=\"x\">";
            close = "</Class>" + close;
        }
        return document(property("ReaderShareMode", "1") + open + close);
    };
    // The two cases at the cap and one past it fix the exact limit. In the size case the comment
    // text alone is as long as the cap, so the markup around it takes the document over. The last
    // case has 1000 closed siblings, which stay at depth 2 and must be accepted, so depth must not
    // be counted by the number of opening tags.
    const struct {
        const char* name;
        std::string content;
        bool refused;
    } cases[] = {
        {"nested 50000 deep", nested(50000), true},
        {"nested one past the cap", nested(xmls::Serializable::kMaxNestingDepth + 1), true},
        {"nested to the cap", nested(xmls::Serializable::kMaxNestingDepth), false},
        {"larger than the size cap",
         document(property("ReaderShareMode", "1") + "<!--" + std::string(xmls::Serializable::kMaxDocumentSize, 'x') +
                  "-->"),
         true},
        {"empty elements do not nest", document(property("ReaderShareMode", "1") + std::string(100000, ' ') +
                                                [] {
                                                    std::string many;
                                                    for (int i = 0; i < 1000; ++i) many += "<Class Name=\"x\"/>";
                                                    return many;
                                                }()),
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto s = settingsFrom(dir, c.content);
        EXPECT_EQ(s->getReaderShareMode(), c.refused ? 2 : 1) << c.name;
        // A refusal is reported once for the whole file, not once for each key that keeps its
        // default.
        ASSERT_EQ(s->configurationProblems().size(), c.refused ? 1u : 0u) << c.name;
        if (c.refused) {
            EXPECT_NE(s->configurationProblems()[0].find("refused"), std::string::npos) << c.name;
        }
    }
}

TEST(Pkcs11SettingsTest, CardListsMatchByAtrAndMask) {
    TempDir dir;
    // Both SmartCardsDB entries match 3B8F8001, the first through a mask that leaves the last byte
    // open and the second exactly. The other two collections feed separate lookups.
    const std::string body =
        collection("SmartCardsDB",
                   card("3B8F8001", "FFFFFF00",
                        property("Name", "first") + property("Applet", "PIV") + property("Profile", "npivp") +
                            property("SMRequired", "true")) +
                       card("3B8F8001", "FFFFFFFF", property("Name", "second"))) +
        collection("SmartCardsCTLDB", card("3B01", "FFFF", property("Profile", "nothing") + property("Applet", "x"))) +
        collection("SmartCardsAidDB", "<Class>" + property("Aid", "A000000308") + "</Class>");
    auto s = settingsFrom(dir, document(body));

    // Under the mask FFFFFF00 the first three bytes must agree and the last is free, so FF in
    // place of 01 still finds the first entry.
    const auto first = s->getSmartCard(atr("3B8F80FF"));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "first");
    EXPECT_EQ(first->cardType, chipcore::card::CardType::Piv);
    EXPECT_EQ(first->cardProfile, chipcore::card::CardProfile::Npivp);
    EXPECT_TRUE(first->smRequired);
    // The earlier of two matching entries wins.
    EXPECT_EQ(s->getSmartCard(atr("3B8F8001"))->name, "first");
    // 3B8F8101 differs in the third byte, which the mask covers. The next ATR begins with the
    // right four bytes but has a fifth, and the lengths must agree too.
    EXPECT_FALSE(s->getSmartCard(atr("3B8F8101")).has_value());
    EXPECT_FALSE(s->getSmartCard(atr("3B8F800100")).has_value());

    // The profile "nothing" and the applet "x" are not known names. The entry still matches, with
    // the type None and the profile Generic.
    const auto contactless = s->getSmartCardCTL(atr("3B01"));
    ASSERT_TRUE(contactless.has_value());
    EXPECT_EQ(contactless->cardType, chipcore::card::CardType::None);
    EXPECT_EQ(contactless->cardProfile, chipcore::card::CardProfile::Generic);
    // The same ATR is not found here, because an entry of one list does not answer for the other.
    EXPECT_FALSE(s->getSmartCard(atr("3B01")).has_value());
    ASSERT_EQ(s->getAidDB().size(), 1u);
    // The identifier is kept as the hex text of the file, not turned into bytes.
    EXPECT_EQ(s->getAidDB()[0].aid, "A000000308");
}

// Checks how the two card lists combine into one answer for a single ATR.
TEST(Pkcs11SettingsTest, ExclusionRules) {
    struct Case {
        const char* name;
        std::string body;
        const char* cardAtr;
        bool excluded;
    };
    // A filled AllowedOnlySmartCards list reverses the default: 3B02 is excluded because no entry
    // matches it. An entry with an empty mask matches nothing, so a list holding only that entry
    // excludes even the card whose ATR it names. ExcludedSmartCards has the last word when a card
    // is in both lists. The hex is not cleaned of blanks, so "3B 01" does not match 3B01.
    const Case cases[] = {
        {"no lists", "", "3B01", false},
        {"excluded entry", collection("ExcludedSmartCards", card("3B01", "FFFF")), "3B01", true},
        {"allowed-only entry matches", collection("AllowedOnlySmartCards", card("3B01", "FFFF")), "3B01", false},
        {"allowed-only entry does not match", collection("AllowedOnlySmartCards", card("3B01", "FFFF")), "3B02", true},
        {"an ATR without a mask excludes every card", collection("AllowedOnlySmartCards", card("3B01", "")), "3B01",
         true},
        {"excluded wins over allowed-only",
         collection("ExcludedSmartCards", card("3B01", "FFFF")) + collection("AllowedOnlySmartCards", card("3B01", "FFFF")),
         "3B01", true},
        {"an ATR written with blanks never matches", collection("ExcludedSmartCards", card("3B 01", "FF FF")), "3B01",
         false},
        {"two collections of one name add up",
         collection("ExcludedSmartCards", card("3B01", "FFFF")) + collection("ExcludedSmartCards", card("3B02", "FFFF")),
         "3B02", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto s = settingsFrom(dir, document(c.body));
        EXPECT_EQ(s->isExcludedCard(atr(c.cardAtr)), c.excluded) << c.name;
    }
}

TEST(Pkcs11SettingsTest, ReaderPatterns) {
    TempDir dir;
    // In a pattern, * stands for any run of characters and ? for exactly one. Once AllowedReaders
    // has entries, a reader must match one of them, and a match in IgnoredReaders still turns it
    // away.
    auto s = settingsFrom(dir, document(collection("AllowedReaders", reader("Virtual*") + reader("Desk ?? 00")) +
                                        collection("IgnoredReaders", reader("*Broken*"))));
    EXPECT_TRUE(s->isAllowedReader("Virtual PCD 00 00"));
    // Matching is case-sensitive, so a small v is enough to fail "Virtual*".
    EXPECT_FALSE(s->isAllowedReader("virtual PCD 00 00"));
    EXPECT_TRUE(s->isAllowedReader("Desk AB 00"));
    // The two ? take A and B, and the pattern then needs a blank where the name has C.
    EXPECT_FALSE(s->isAllowedReader("Desk ABC 00"));
    // This name matches "Virtual*" as well as "*Broken*", and the ignored list wins.
    EXPECT_FALSE(s->isAllowedReader("Virtual Broken 01"));
    EXPECT_FALSE(s->isAllowedReader("Other 00"));
}

// Changes values on a live object and checks that the setters override the file.
TEST(Pkcs11SettingsTest, RunTimeValues) {
    TempDir dir;
    auto s = settingsFrom(dir, document(property("EnableBiometric", "true") + property("SubstitutePinWithBio", "true") +
                                        property("EnableVirtualSlot", "true") + property("EnableICAODataClass", "true") +
                                        property("PACECredential", "PIN")));
    // The file switches the substitution on, but it is reported as off while the virtual slot is
    // enabled. Turning the slot off is enough to bring it out.
    EXPECT_FALSE(s->isSubstitutePinWithBioEnabledEnabled());
    s->setVirtualSlot(false);
    EXPECT_TRUE(s->isSubstitutePinWithBioEnabledEnabled());
    EXPECT_TRUE(s->isICAODataClassEnabled());
    s->setICAODataClass(false);
    EXPECT_FALSE(s->isICAODataClassEnabled());
    EXPECT_EQ(s->getPaceCredential(), PaceCredential::Pin);
    s->setPaceCredential(PaceCredential::Can);
    EXPECT_EQ(s->getPaceCredential(), PaceCredential::Can);
    // Setting None removes the run-time value instead of switching the credential off, so the PIN
    // from the file answers again.
    s->setPaceCredential(PaceCredential::None);
    EXPECT_EQ(s->getPaceCredential(), PaceCredential::Pin);
}

TEST(Pkcs11SettingsTest, LanguageFromRunTimeThenEnvironmentThenFile) {
    TempDir dir;
    // The steps build on each other: the same object is asked again after each change of the
    // environment, so the variable must be read at each call and not kept from loading. The
    // variable belongs to the whole process, so it is cleared at the start and again before the
    // last check.
    auto s = settingsFrom(dir, document(property("Language", "de_de")));
    ::unsetenv("PKCS11_LANG");
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::DE_DE);
    ::setenv("PKCS11_LANG", "fr_fr", 1);
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::FR_FR);
    ::setenv("PKCS11_LANG", "xx_yy", 1);
    // An unknown language name in the variable is passed over and the file's value is used. The
    // same holds for "Custom" below.
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::DE_DE);
    ::setenv("PKCS11_LANG", "Custom", 1);
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::DE_DE);
    s->setLanguage(chipcore::i10n::IT_IT);
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::IT_IT);
    // kNoLanguage clears the run-time choice. With the variable gone too, only the file is left to
    // answer.
    s->setLanguage(static_cast<chipcore::i10n::Language>(chipcore::i10n::kNoLanguage));
    ::unsetenv("PKCS11_LANG");
    EXPECT_EQ(s->getLanguage(), chipcore::i10n::DE_DE);
}

TEST(ConfigurationLoaderTest, LookupOrder) {
    // Each directory is tried with corvex.cfg first and corvex_pkcs11.cfg second, and the
    // executable's directory comes before the others. The first argument has no trailing slash and
    // the second does, as each form is joined differently to the file name.
    EXPECT_EQ(ConfigurationLoader::candidates("/opt/app", "/opt/corvex/etc/"),
              (std::vector<std::string>{"/opt/app/corvex.cfg", "/opt/app/corvex_pkcs11.cfg",
                                        "/opt/corvex/etc/corvex.cfg", "/opt/corvex/etc/corvex_pkcs11.cfg"}));
    // An installed library reads its prefix's configuration before the suite's.
    EXPECT_EQ(ConfigurationLoader::candidates("/opt/app", "/opt/corvex/etc/", "/usr/local/etc/"),
              (std::vector<std::string>{"/opt/app/corvex.cfg", "/opt/app/corvex_pkcs11.cfg", "/usr/local/etc/corvex.cfg",
                                        "/usr/local/etc/corvex_pkcs11.cfg", "/opt/corvex/etc/corvex.cfg",
                                        "/opt/corvex/etc/corvex_pkcs11.cfg"}));
    // When the third argument repeats the second, the directory is listed once: two directories of
    // two names make 4 paths, not 6.
    EXPECT_EQ(ConfigurationLoader::candidates("/opt/app", "/opt/corvex/etc/", "/opt/corvex/etc/").size(), 4u);
    // For an executable inside a macOS application bundle the first path points to the bundle's
    // Resources directory instead of the one holding the executable.
    EXPECT_EQ(ConfigurationLoader::candidates("/A.app/Contents/MacOS", "/e/").front(),
              "/A.app/Contents/MacOS/../Resources/corvex.cfg");

    // Level 4 marks the file in etc. A result of 2 means the file in bin was read, and 0 means the
    // defaults were used.
    const std::string valid = document(property("LogLevel", "4"));
    struct Case {
        const char* name;
        // Runs after bin and etc have been created, so it can write straight into either.
        std::function<void(const TempDir&)> prepare;
        int logLevel;
    };
    // The search ends at the first path that exists, whether or not it can be used. A malformed
    // file or a directory of that name therefore gives level 0, although a valid file waits in
    // etc.
    const Case cases[] = {
        {"system directory only", [&](const TempDir& d) { TempDir::write(d.file("etc/corvex.cfg"), valid); }, 4},
        {"beside the executable first",
         [&](const TempDir& d) {
             TempDir::write(d.file("bin/corvex_pkcs11.cfg"), document(property("LogLevel", "2")));
             TempDir::write(d.file("etc/corvex.cfg"), valid);
         },
         2},
        {"a malformed first file gives the defaults",
         [&](const TempDir& d) {
             // The document breaks off inside a tag, so it exists but cannot be parsed.
             TempDir::write(d.file("bin/corvex.cfg"), "<Settings><Property");
             TempDir::write(d.file("etc/corvex.cfg"), valid);
         },
         0},
        {"a directory named like the file counts as found",
         [&](const TempDir& d) {
             ::mkdir(d.file("bin/corvex.cfg").c_str(), 0700);
             TempDir::write(d.file("etc/corvex.cfg"), valid);
         },
         0},
        {"another root element sets nothing",
         [&](const TempDir& d) { TempDir::write(d.file("etc/corvex.cfg"), "<Config>" + property("LogLevel", "4") + "</Config>"); },
         0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ::mkdir(dir.file("bin").c_str(), 0700);
        ::mkdir(dir.file("etc").c_str(), 0700);
        c.prepare(dir);
        auto config =
            ConfigurationLoader::getInstance().loadConfiguration(ConfigurationLoader::candidates(dir.file("bin"), dir.file("etc/")));
        EXPECT_EQ(config->LogLevel.value(), c.logLevel) << c.name;
    }
}

// Walks one directory through three states: no host file, a file without execute permission, and
// an executable file. Both outputs are written by the call, so the same two strings serve each
// step.
TEST(HostLocationTest, BesideTheLibraryOnlyWhenTheHostIsThere) {
    TempDir dir;
    std::string host, resources;
    chooseHostLocation(dir.path(), "/opt/corvex", host, resources);
    EXPECT_EQ(host, "/opt/corvex/bin/corvex-uihost");
    EXPECT_EQ(resources, "/opt/corvex/share/resources/");

    // Existence alone must not be enough, so the file is first written without execute permission
    // and checked before the mode is changed.
    TempDir::write(dir.file("corvex-uihost"), "#!/bin/sh\n");
    chooseHostLocation(dir.path(), "/opt/corvex", host, resources);
    EXPECT_EQ(host, "/opt/corvex/bin/corvex-uihost") << "a file that cannot run is not the host";
    ::chmod(dir.file("corvex-uihost").c_str(), 0700);
    chooseHostLocation(dir.path(), "/opt/corvex", host, resources);
    EXPECT_EQ(host, dir.file("corvex-uihost"));
    // The resources move together with the host, so a host beside the library is paired with the
    // resources beside it.
    EXPECT_EQ(resources, dir.path() + "/resources/");
}

}  // namespace
}  // namespace corvex::pkcs11
