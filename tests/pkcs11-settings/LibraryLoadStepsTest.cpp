// The load steps: the logger and the localisation manager built from the settings.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chipcore/datamodel/eventlog/LogEvent.h"
#include "core/TempDir.h"
#include "pkcs11/settings/ConfigurationLoader.h"
#include "pkcs11/settings/LibraryGlobals.h"

namespace corvex::pkcs11 {
namespace {

using chipcore::test::TempDir;

// Writes corvex.cfg into the directory and loads gSettings from it, with LogPath naming that same
// directory, so the log lands where logText() looks. gSettings must be filled before DllInit()
// runs, because the logger and the localisation manager are built from it. The path and the
// language file name go into the XML unescaped and so must hold no markup characters.
void settingsWith(const TempDir& dir, const std::string& languageFile) {
    TempDir::write(dir.file("corvex.cfg"), "<Settings><Property Name=\"LogPath\">" + dir.path() +
                                               "</Property><Property Name=\"LogLevel\">4</Property>"
                                               "<Property Name=\"LanguageFile\">" +
                                               languageFile + "</Property></Settings>");
    // The list holds this one path, so a configuration installed on the machine cannot change the
    // result.
    gSettings = std::make_unique<Pkcs11Settings>(
        ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
}

// Joins every file whose name contains ".log", so the tests need not know the name the logger
// chooses. Directory order is unspecified, so callers search the text instead of comparing it
// whole. A directory that cannot be opened gives an empty string, just as one without logs does.
std::string logText(const TempDir& dir) {
    std::string all;
    if (DIR* d = ::opendir(dir.path().c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name).find(".log") != std::string::npos) all += TempDir::read(dir.file(e->d_name));
        ::closedir(d);
    }
    return all;
}

TEST(LibraryLoadStepsTest, LanguageFileReplacesTheBuiltInTexts) {
    TempDir dir;
    TempDir::write(dir.file("texts.json"),
                   R"({"LocalizationMap":[{"Language":"EN_US","Strings":{"pin":"Secret number"}}]})");
    settingsWith(dir, dir.file("texts.json"));
    DllInit();
    ASSERT_TRUE(gLocalizationManager);
    // The built-in EN_US text for this key is "PIN", so this value can only have come from the
    // file.
    EXPECT_EQ(gLocalizationManager->getString("pin", chipcore::i10n::EN_US), L"Secret number");
    EXPECT_EQ(gLogger->getLevel(), 4);
    // The globals outlive the test body. They are emptied here so that the next test starts
    // without this one's settings.
    gLogger.reset();
    gLocalizationManager.reset();
    gSettings.reset();
}

TEST(LibraryLoadStepsTest, BrokenLanguageFileFallsBackAndIsLogged) {
    struct Case {
        const char* name;
        const char* content;
        // Tells only whether the parse failure must be in the log. The fallback to the built-in
        // text is expected in every case.
        bool logged;
    };
    const Case cases[] = {
        {"a text that is not a string", R"({"LocalizationMap":[{"Language":"EN_US","Strings":{"pin":5}}]})", true},
        {"comments are not JSON", "// c\n{}", true},
        {"no such file", nullptr, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // With null content the file is not written, yet the settings still name it.
        if (c.content) TempDir::write(dir.file("texts.json"), c.content);
        settingsWith(dir, dir.file("texts.json"));
        DllInit();
        ASSERT_TRUE(gLocalizationManager) << c.name;
        EXPECT_EQ(gLocalizationManager->getString("pin", chipcore::i10n::EN_US), L"PIN") << c.name;
        // The logger is released before its files are read, so the check does not depend on when
        // it writes them out.
        gLogger.reset();
        // Comparing with the flag tests both directions: a missing file must leave no parse
        // failure in the log.
        EXPECT_EQ(logText(dir).find("Localization file parsing failed") != std::string::npos, c.logged) << c.name;
        gLocalizationManager.reset();
        gSettings.reset();
    }
}

TEST(LibraryLoadStepsTest, NoLogFileWithoutAPathOrALevel) {
    TempDir dir;
    // Level 6 is accepted by the settings, but without a LogPath the logger still ends at level 0.
    TempDir::write(dir.file("corvex.cfg"), "<Settings><Property Name=\"LogLevel\">6</Property></Settings>");
    gSettings = std::make_unique<Pkcs11Settings>(
        ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
    DllInit();
    EXPECT_EQ(gLogger->getLevel(), 0);
    gLogger.reset();
    gLocalizationManager.reset();
    gSettings.reset();
}

// What was refused or replaced in the configuration reaches the system log (the file log is off
// when the file was refused) and the file log when there is one.
TEST(LibraryLoadStepsTest, ConfigurationProblemsAreLogged) {
    // Stands in for the system log and keeps the message texts in order, dropping the first
    // argument of write().
    struct Sink : chipcore::eventlog::SystemLog {
        void open(const char*, int, int) override {}
        void write(int, const char* message) override { lines.emplace_back(message); }
        void close() override {}
        std::vector<std::string> lines;
    } sink;
    chipcore::eventlog::setSystemLog(&sink);
    TempDir dir;
    // LogPath and LogLevel are valid here, so the file log is on and the replaced ReaderShareMode
    // can be looked for in both places.
    TempDir::write(dir.file("corvex.cfg"), "<Settings><Property Name=\"LogPath\">" + dir.path() +
                                               "</Property><Property Name=\"LogLevel\">4</Property>"
                                               "<Property Name=\"ReaderShareMode\">99</Property></Settings>");
    gSettings = std::make_unique<Pkcs11Settings>(
        ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
    DllInit();
    gLogger.reset();
    // Exactly one line: the replaced value is reported once and the two accepted ones not at all.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("ReaderShareMode 99"), std::string::npos) << sink.lines[0];
    EXPECT_NE(logText(dir).find("ReaderShareMode 99"), std::string::npos);
    gLocalizationManager.reset();
    gSettings.reset();

    // A document of 50000 unclosed elements is refused as a whole. LogPath and LogLevel then keep
    // their defaults, so the system log is where the refusal must show.
    std::string deep = "<Settings>";
    for (int i = 0; i < 50000; ++i) deep += "<a>";
    TempDir::write(dir.file("corvex.cfg"), deep);
    // Drops the line from the first load, so the count below covers the second alone.
    sink.lines.clear();
    gSettings = std::make_unique<Pkcs11Settings>(
        ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
    DllInit();
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_NE(sink.lines[0].find("refused"), std::string::npos) << sink.lines[0];
    // The sink is a local object, so the system log must stop pointing at it before the test
    // returns.
    chipcore::eventlog::setSystemLog(nullptr);
    gLogger.reset();
    gLocalizationManager.reset();
    gSettings.reset();
}

}  // namespace
}  // namespace corvex::pkcs11
