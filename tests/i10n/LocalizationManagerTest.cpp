/*
 * Tests how a text is found and how a language file or a table changes the built-in ones. A lookup
 * folds the key to lower case, tries the requested language, then English, and finally returns the
 * key itself. Entries from outside are laid over the built-in texts per manager, leaving the
 * shared table alone; unusable entries are skipped, while values of the wrong JSON type throw.
 * Texts whose placeholders differ from the built-in ones are dropped and logged.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "chipcore/core/Logger.h"
#include "chipcore/i10n/LocalizationManager.h"

using namespace chipcore::i10n;
using nlohmann::json;

namespace {

// Syntax errors would already throw in json::parse, before the manager is built; these tests are
// about well-formed JSON with odd content.
LocalizationManager fromFile(const char* text, chipcore::core::Logger* logger = nullptr) {
    return LocalizationManager(json::parse(text), logger);
}

// Reads the table without folding or fallback: the key must be in lower case, and a missing
// language or key throws.
const std::wstring& builtin(Language language, const char* key) {
    return LocalizationManager::defaultTranslationMap.at(language).at(key);
}

}  // namespace

TEST(LocalizationManager, LookupFallsBackToEnglishThenToTheKey) {
    LocalizationManager m;
    EXPECT_EQ(m.defaultLanguage(), EN_US);
    EXPECT_EQ(m.getString("cancel", FR_FR), L"Annuler");
    EXPECT_EQ(m.getString("CANCEL", FR_FR), L"Annuler");
    // No language is passed, so the default one, English, is used.
    EXPECT_EQ(m.getString("Pin_Blocked"), L"%ls is blocked");
    // German has no built-in texts, so the English one appears.
    EXPECT_EQ(m.getString("cancel", DE_DE), L"Cancel");
    EXPECT_EQ(m.getString("cancel", Custom), L"Cancel");
    EXPECT_EQ(m.getString("cancel", static_cast<Language>(kNoLanguage)), L"Cancel");
    // An unknown key comes back in the caller's spelling, not in the folded one.
    EXPECT_EQ(m.getString("No_Such_Key", FR_FR), L"No_Such_Key");
    // Unknown keys widen byte by byte.
    EXPECT_EQ(m.getString("\xC3\xA9"), std::wstring(L"\u00C3\u00A9"));
    m.defaultLanguage(RU_RU);
    EXPECT_EQ(m.getString("ok"), L"ОК");
}

// Under a Turkish single-byte locale toupper('i') and tolower('I') leave
// ASCII; keys and language names must match all the same.
TEST(LocalizationManager, CaseMappingIsAsciiOnly) {
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char dir[] = "/tmp/i10n-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string build =
        std::string("localedef -i tr_TR -f ISO-8859-9 ") + dir + "/tr_TR.ISO-8859-9 >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) {
        // GTEST_SKIP returns from the test, so the directory has to go first.
        std::system((std::string("rm -rf ") + dir).c_str());
        GTEST_SKIP() << "cannot build a Turkish locale here";
    }
    const char* oldPath = std::getenv("LOCPATH");
    // Copied because setenv may invalidate what getenv returned. The same holds below for
    // setlocale, whose result a later call may overwrite.
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("LOCPATH", dir, 1);
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9"), nullptr);
    // Proves that the locale really maps 'i' outside ASCII; otherwise the test could pass without
    // testing anything.
    ASSERT_EQ(std::toupper('i'), 0xDD);

    // Built while the Turkish locale is active, since language names are folded on loading. With
    // the locale's toupper, "it_it" would not become "IT_IT", the entry would be lost and "OK"
    // would be returned below.
    const LocalizationManager m =
        fromFile(R"({"LocalizationMap":[{"Language":"it_it","Strings":{"ok":"Va bene"}}]})");
    const std::wstring itOk = m.getString("OK", IT_IT);
    const std::wstring pinWrong = m.getString("PIN_WRONG");
    const std::wstring dotted = m.getString("\xDD");

    std::setlocale(LC_CTYPE, saved.c_str());
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (oldPath)
        setenv("LOCPATH", savedPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + dir).c_str());

    EXPECT_EQ(itOk, L"Va bene");
    EXPECT_EQ(pinWrong, builtin(EN_US, "pin_wrong"));
    EXPECT_EQ(dotted, L"\u00DD");  // not folded to 'i'
}

TEST(LocalizationManager, TableConstructorMergesOverTheBuiltins) {
    LocalizationManager::TranslationMap given;
    given[FR_FR]["cancel"] = L"Abandonner";
    given[FR_FR]["extra_key"] = L"Extra";
    given[DE_DE]["cancel"] = L"Abbrechen";
    const LocalizationManager m(given);
    EXPECT_EQ(m.defaultLanguage(), EN_US);
    EXPECT_EQ(m.getString("cancel", FR_FR), L"Abandonner");
    EXPECT_EQ(m.getString("extra_key", FR_FR), L"Extra");
    EXPECT_EQ(m.getString("yes", FR_FR), L"Oui");
    EXPECT_EQ(m.getString("cancel", DE_DE), L"Abbrechen");
    // The given German table has no "yes", so the lookup goes on to English.
    EXPECT_EQ(m.getString("yes", DE_DE), L"Yes");

    const auto merged = LocalizationManager::mergeLanguageMap(given);
    // Twelve built-in languages plus German make 13. French has 108 texts, of which "cancel" is
    // replaced and "extra_key" added, giving 109. German keeps its single text: merging does not
    // fill gaps with English, the lookup does.
    EXPECT_EQ(merged.size(), 13u);
    EXPECT_EQ(merged.at(FR_FR).size(), 109u);
    EXPECT_EQ(merged.at(DE_DE).size(), 1u);
    // The built-in table itself is untouched.
    EXPECT_EQ(builtin(FR_FR, "cancel"), L"Annuler");
    EXPECT_EQ(LocalizationManager::defaultTranslationMap.size(), 12u);
}

TEST(LocalizationManager, LanguageFileEntries) {
    // One document mixes usable entries with ones to be skipped: a repeated language, an unknown
    // one, and entries lacking a language or texts. None of them may keep the later Russian entry
    // from being read.
    const LocalizationManager m = fromFile(R"({
        "LocalizationMap": [
            {"Language": "fr_fr", "Strings": {"cancel": "Abandonner", "New_Key": "Nouveau"}},
            {"Language": "FR_FR", "Strings": {"yes": "Ouais"}},
            {"Language": "DE_DE", "Strings": {"cancel": "Abbrechen", "pin_blocked": "%ls ist gesperrt"}},
            {"Language": "Custom", "Strings": {"cancel": "custom"}},
            {"Language": "XX_XX", "Strings": {"cancel": "xx"}},
            {"Language": "ES_ES"},
            {"Strings": {"cancel": "no language"}},
            "not an object",
            {"Language": "RU_RU", "Strings": {"yes": "Ага \ud83d\ude00"}, "Other": 1}
        ],
        "Ignored": true
    })");
    EXPECT_EQ(m.defaultLanguage(), EN_US);
    EXPECT_EQ(m.getString("cancel", FR_FR), L"Abandonner");
    EXPECT_EQ(m.getString("no", FR_FR), L"Non");           // other built-in texts kept
    EXPECT_EQ(m.getString("yes", FR_FR), L"Oui");          // the second FR_FR entry is dropped
    EXPECT_EQ(m.getString("new_key", FR_FR), L"new_key");  // stored with capitals, never found
    EXPECT_EQ(m.getString("cancel", DE_DE), L"Abbrechen");
    EXPECT_EQ(m.getString("pin_blocked", DE_DE), L"%ls ist gesperrt");
    EXPECT_EQ(m.getString("ok", DE_DE), L"OK");
    // "Custom" is a known name in the language map, but a file can't supply texts for it.
    EXPECT_EQ(m.getString("cancel", Custom), L"Cancel");
    EXPECT_EQ(m.getString("cancel", ES_ES), L"Cancelar");
    EXPECT_EQ(m.getString("cancel", EN_US), L"Cancel");
    // One wide character per code point.
    EXPECT_EQ(m.getString("yes", RU_RU), std::wstring(L"Ага ") + wchar_t(0x1F600));
}

TEST(LocalizationManager, LocalizationMapShapes) {
    // An object counts by its member values, in name order.
    LocalizationManager byObject = fromFile(R"({"LocalizationMap": {
        "b": {"Language": "NL_NL", "Strings": {"yes": "second"}},
        "a": {"Language": "NL_NL", "Strings": {"yes": "first"}}}})");
    // "b" comes first in the text, but the JSON library keeps object members sorted by name, so
    // "a" is read first, and the first entry for a language wins.
    EXPECT_EQ(byObject.getString("yes", NL_NL), L"first");
    for (const char* doc : {R"({"LocalizationMap": null})", R"({"LocalizationMap": 5})", R"({})",
                            R"({"LocalizationMap": []})", R"({"LocalizationMap": [{"Language":"FR_FR"}]})"}) {
        const LocalizationManager m = fromFile(doc);
        EXPECT_EQ(m.getString("yes", FR_FR), L"Oui") << doc;
        EXPECT_EQ(m.getString("yes", DE_DE), L"Yes") << doc;
    }
}

TEST(LocalizationManager, MalformedLanguageFilesThrow) {
    struct Case {
        const char* doc;
        // The library's error ids: 305 for operator[] with a name on something that is not an
        // object, 302 for a value of the wrong type.
        int jsonError;  // 0: another exception
    } cases[] = {
        {R"([1, 2])", 305},
        {R"("text")", 305},
        {R"(null)", 305},
        {R"({"LocalizationMap": [{"Language": 1, "Strings": {}}]})", 302},
        {R"({"LocalizationMap": [{"Language": "FR_FR", "Strings": {"yes": 1}}]})", 302},
        {R"({"LocalizationMap": [{"Language": "FR_FR", "Strings": ["yes"]}]})", 0},
    };
    for (const Case& c : cases) {
        // type_error derives from std::exception, so its handler has to come first. A type_error
        // in the row marked 0 fails too, as no id is 0.
        try {
            fromFile(c.doc);
            ADD_FAILURE() << c.doc;
        } catch (const json::type_error& e) {
            EXPECT_EQ(e.id, c.jsonError) << c.doc << ": " << e.what();
        } catch (const std::exception& e) {
            EXPECT_EQ(c.jsonError, 0) << c.doc << ": " << e.what();
        }
    }
    json bad = {{"LocalizationMap", {{{"Language", "FR_FR"}, {"Strings", {{"yes", "x"}}}}}}};
    // Put in after construction because json::parse would reject the bytes itself. C3 opens a
    // two-byte UTF-8 sequence, and 28 can't continue one, so the conversion to wide characters
    // throws.
    bad["LocalizationMap"][0]["Strings"]["yes"] = std::string("\xC3\x28", 2);
    try {
        LocalizationManager m(bad);
        ADD_FAILURE();
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "wstring_convert: from_bytes error");
    }
    try {
        (void)fromFile("[]");
    } catch (const json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot use operator[] with a string argument with array"),
                  std::string::npos);
    }
}

// A language file cannot change the placeholders that callers format with.
TEST(LocalizationManager, TextsWithOtherPlaceholdersAreIgnoredAndLogged) {
    char dir[] = "/tmp/i10n-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string logText;
    {
        // Lives in a block of its own, so that the logger is destroyed before its files are read
        // back.
        chipcore::core::Logger logger(dir, "i10n", 6);
        // Each French text differs from the built-in one in its own way: another kind, too many,
        // too few, an unknown %n, an escaped %% or a lone '%'. Even %d in place of %i is refused.
        // The first two texts match and are taken.
        const LocalizationManager m = fromFile(R"({"LocalizationMap": [{"Language": "FR_FR", "Strings": {
            "pin_blocked": "%ls bloqué",
            "pin_size_format_incorrect": "entre %d et %d",
            "min_pin_length": "%ls octets",
            "max_pin_length": "%d %d",
            "enter_your_code": "Saisir %n",
            "change_your_code": "Modifier %%",
            "please_enter_your_old_code_then_new_twice": "%ls",
            "pin_wrong_retries_left": "%d essais",
            "yes": "100%",
            "no": "Non %ls",
            "unknown_key": "%s"
        }}, {"Language": "DE_DE", "Strings": {"cancel": "Abbrechen %ls", "ok": "Gut"}}]})",
                                               &logger);
        EXPECT_EQ(m.getString("pin_blocked", FR_FR), L"%ls bloqué");
        EXPECT_EQ(m.getString("pin_size_format_incorrect", FR_FR), L"entre %d et %d");
        for (const char* key :
             {"min_pin_length", "max_pin_length", "enter_your_code", "change_your_code",
              "please_enter_your_old_code_then_new_twice", "pin_wrong_retries_left", "yes", "no"})
            EXPECT_EQ(m.getString(key, FR_FR), builtin(FR_FR, key)) << key;
        EXPECT_EQ(m.getString("unknown_key", FR_FR), L"unknown_key");
        // With no German table to compare against, the English text decides which placeholders are
        // allowed.
        EXPECT_EQ(m.getString("cancel", DE_DE), L"Cancel");
        EXPECT_EQ(m.getString("ok", DE_DE), L"Gut");
    }
    std::string cmd = std::string("cat ") + dir + "/*.log";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) logText.append(buf, n);
    pclose(p);
    EXPECT_NE(logText.find("\"min_pin_length\" for FR_FR ignored"), std::string::npos) << logText;
    EXPECT_NE(logText.find("\"cancel\" for DE_DE ignored"), std::string::npos) << logText;
    // An accepted text must leave no trace in the log.
    EXPECT_EQ(logText.find("\"pin_blocked\""), std::string::npos) << logText;
    std::system((std::string("rm -rf ") + dir).c_str());
}
