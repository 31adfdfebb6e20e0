// The UI host's exchange without a display: the requests it takes and refuses, the reply text it
// writes (read back by the library's own reply reader), the host program answering a request it
// cannot serve through the library's bridge, where the library finds the host, and where the
// host finds its configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "FuzzCorpus.h"
#include "chipcore/core/Pipe.h"
#include "chipcore/ui/UIHostBridge.h"
#include "core/TempDir.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/uimanager/UIManager.h"
#include "pkcs11/uimanager/UIReply.h"
#include "uihost/Exchange.h"
#include "uihost/HostSettings.h"
#include "uihost/Shown.h"
#include "uihost/fuzz/RequestFuzz.h"

namespace corvex::uihost {
namespace {

using chipcore::test::TempDir;

// Each case parses into a fresh Request, so nothing carries over from the case before. The loop
// compares only whether the request was taken and, if so, its command; the field values are
// checked after it on three requests.
TEST(HostRequest, TakesTheSixRequestsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        bool taken;
        // Left out of a row, this expects PinAuthentication. Refused rows leave it out too, since
        // the loop reads it only for taken ones.
        Command command = Command::PinAuthentication;
    };
    // The time-out rows fix the limit at 2^31-1: 2147483647 is taken, while 2147483648 and
    // 4294967295 are refused although both fit an unsigned 32-bit field. The rows with a NUL give
    // std::string an explicit length, because a plain literal would end at the NUL and the stray
    // bytes would never reach the parser. In the last row 0xC3 opens a two-byte UTF-8 sequence,
    // but 0x28 is no continuation byte.
    const Case cases[] = {
        {"PIN", R"({"cmd":"PINAuthentication","language":1,"message":"m","path":"/r/","tryCounter":3})", true},
        {"change", R"({"cmd":"ChangePIN","language":0,"message":"m","path":"","tryCounter":-1})", true, Command::ChangePin},
        {"init", R"({"cmd":"InitPin","message":"m","tryCounter":-1})", true, Command::InitPin},
        {"PIN pad", R"({"cmd":"PINPadAuthentication","timeout":30,"tryCounter":255})", true, Command::PinPad},
        {"CAN", R"({"cmd":"CANAuthentication","credential_label":"CAN","message":"m","operation":"o"})", true, Command::Can},
        {"pairing", R"({"cmd":"PairingCodeAuthentication","credential_label":"c"})", true, Command::PairingCode},
        {"refused CAN", R"({"cmd":"CANAuthentication","refusal":"r","tryCounter":2})", true, Command::Can},
        {"refusal a flag", R"({"cmd":"PairingCodeAuthentication","refusal":true})", false},
        {"unknown cmd", R"({"cmd":"Biometric"})", false},
        {"cmd in another case", R"({"cmd":"pinauthentication"})", false},
        {"no cmd", R"({"message":"m"})", false},
        {"cmd a number", R"({"cmd":1})", false},
        {"array", R"(["PINAuthentication"])", false},
        {"not JSON", "cmd=PINAuthentication", false},
        {"trailing text", R"({"cmd":"InitPin"} x)", false},
        {"message a number", R"({"cmd":"InitPin","message":5})", false},
        {"tries a text", R"({"cmd":"PINAuthentication","tryCounter":"3"})", false},
        {"tries a fraction", R"({"cmd":"PINAuthentication","tryCounter":2.5})", false},
        {"negative time-out", R"({"cmd":"PINPadAuthentication","timeout":-1})", false},
        {"time-out above 32 bits", R"({"cmd":"PINPadAuthentication","timeout":4294967296})", false},
        {"time-out beyond the dialog's count", R"({"cmd":"PINPadAuthentication","timeout":2147483648})", false},
        {"time-out just below 2^32", R"({"cmd":"PINPadAuthentication","timeout":4294967295})", false},
        {"longest time-out", R"({"cmd":"PINPadAuthentication","timeout":2147483647})", true, Command::PinPad},
        {"NUL and bytes after the request", std::string(R"({"cmd":"PINAuthentication"})") + std::string("\0\xff\x01", 3),
         false},
        {"NUL alone after the request", std::string(R"({"cmd":"PINAuthentication"})") + std::string(1, '\0'), false},
        {"language a text", R"({"cmd":"InitPin","language":"FR_FR"})", false},
        {"text not UTF-8", "{\"cmd\":\"InitPin\",\"message\":\"\xC3\x28\"}", false},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, which would otherwise show only the shared
        // line in the loop.
        SCOPED_TRACE(c.name);
        Request r;
        EXPECT_EQ(parseRequest(c.text, r), c.taken);
        // What a refused request leaves in r is not fixed by this test, so callers should look at
        // r only after a true return.
        if (c.taken) {
            EXPECT_EQ(r.command, c.command);
        }
    }
    Request r;
    // ASSERT, because the field checks below mean nothing for a request that was not taken.
    ASSERT_TRUE(parseRequest(cases[0].text, r));
    EXPECT_EQ(r.language, chipcore::i10n::FR_FR);
    EXPECT_EQ(r.tryCounter, 3);
    EXPECT_EQ(r.path, "/r/");
    Request pad;
    // A language number such as 77 does not get the request refused: it comes out as EN_US. The
    // missing tryCounter comes out as -1, which is distinct from a real count of 0.
    ASSERT_TRUE(parseRequest(R"({"cmd":"PINPadAuthentication","language":77,"timeout":30})", pad));
    EXPECT_EQ(pad.language, chipcore::i10n::EN_US);
    EXPECT_EQ(pad.timeout, 30u);
    EXPECT_EQ(pad.tryCounter, -1);
    Request refused;
    // A CAN request carries a refusal text together with the tries left, and both must arrive
    // unchanged.
    ASSERT_TRUE(parseRequest(R"({"cmd":"CANAuthentication","refusal":"The card refused the CAN given.","tryCounter":2})",
                             refused));
    EXPECT_EQ(refused.refusal, "The card refused the CAN given.");
    EXPECT_EQ(refused.tryCounter, 2);
}

// The tries left a dialog shows, as the request gave them, for every count the request may hold.
TEST(HostRequest, ShowsTheTriesLeftAsGiven) {
    struct Case {
        const char* name;
        std::string text;
        const wchar_t* shown;  // nullptr: no tries line
    };
    // The large counts show up any narrowing on the way to the dialog. Cut to 32 bits, 4294967297
    // would read 1, and 2147483648 would turn negative in a signed int. The negative rows work the
    // same way: the low 32 bits of -4294967295 are 1 and those of the most negative value are 0,
    // so a cut value would wrongly show a line. A CAN or pairing code row shows its tries only
    // along with a refusal.
    const Case cases[] = {
        {"PIN", R"({"cmd":"PINAuthentication","tryCounter":3})", L"Attempts remaining: 3"},
        {"PIN pad", R"({"cmd":"PINPadAuthentication","tryCounter":0})", L"Attempts remaining: 0"},
        {"past 2^31-1", R"({"cmd":"PINAuthentication","tryCounter":2147483648})", L"Attempts remaining: 2147483648"},
        {"2^32+1", R"({"cmd":"PINAuthentication","tryCounter":4294967297})", L"Attempts remaining: 4294967297"},
        {"2^63-1", R"({"cmd":"PINPadAuthentication","tryCounter":9223372036854775807})",
         L"Attempts remaining: 9223372036854775807"},
        {"refused CAN, 2^32+1", R"({"cmd":"CANAuthentication","refusal":"r","tryCounter":4294967297})",
         L"Attempts remaining: 4294967297"},
        {"refused pairing code, 2^63-1", R"({"cmd":"PairingCodeAuthentication","refusal":"r","tryCounter":9223372036854775807})",
         L"Attempts remaining: 9223372036854775807"},
        {"CAN not refused", R"({"cmd":"CANAuthentication","tryCounter":4294967297})", nullptr},
        {"no count kept", R"({"cmd":"PINAuthentication","tryCounter":255})", nullptr},
        {"absent", R"({"cmd":"PINAuthentication"})", nullptr},
        {"most negative", R"({"cmd":"PINAuthentication","tryCounter":-9223372036854775808})", nullptr},
        {"2^32-1 below zero", R"({"cmd":"PINAuthentication","tryCounter":-4294967295})", nullptr},
    };
    // Default-constructed, so it holds the built-in texts; the rows expect the English wording.
    const chipcore::i10n::LocalizationManager texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        ASSERT_TRUE(parseRequest(c.text, r));
        const std::vector<std::wstring> lines = shownTexts(r, texts);
        // The tries line is found by its localized beginning, so neither its place among the
        // dialog's lines nor the other lines matter here.
        const std::wstring prefix = texts.getString("remaining_try");
        std::vector<std::wstring> tries;
        for (const std::wstring& line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0) tries.push_back(line);
        if (c.shown) {
            // Must stop the test on failure, as tries[0] is read next. Exactly one also catches a
            // line shown twice.
            ASSERT_EQ(tries.size(), 1u);
            EXPECT_EQ(tries[0], c.shown);
        } else {
            EXPECT_TRUE(tries.empty());
        }
    }
}

TEST(HostReply, ReadsBackThroughTheLibrarysReader) {
    // The length counts bytes after the C++ escapes are resolved and leaves out the closing NUL:
    // 1, 2, quote, 3, backslash, 4 make six.
    const Secret old(reinterpret_cast<const uint8_t*>("12\"3\\4"), 6);
    // Six bytes again: a, newline, b, 0x01 and the two UTF-8 bytes of one accented letter.
    const Secret controls(reinterpret_cast<const uint8_t*>("a\nb\x01\xC3\xA9"), 6);
    const Secret other(reinterpret_cast<const uint8_t*>("5678"), 4);
    std::string text;
    replyText(0, {{"oldpin", &old}, {"pin1", &controls}, {"pin2", &controls}}, text);
    EXPECT_EQ(text, R"({"code":0,"oldpin":"12\"3\\4","pin1":"a\u000ab\u0001)" "\xC3\xA9" R"(","pin2":"a\u000ab\u0001)"
                    "\xC3\xA9" R"("})");
    const pkcs11::UIReply reply = pkcs11::UIReply::parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(reply.oldPin, old);
    EXPECT_EQ(reply.pin1, controls);

    // Differing new PINs go to the library as typed: it answers CKR_PIN_INCORRECT.
    replyText(0, {{"oldpin", &old}, {"pin1", &controls}, {"pin2", &other}}, text);
    pkcs11::UIManager::Secret a, b;
    EXPECT_EQ(pkcs11::UIManager::parseUIHostChangePinParameter(text, a, b), CKR_PIN_INCORRECT);
    // A reply without values still carries its code, and the library turns the cancel code into
    // CKR_CANCEL rather than a wrong PIN.
    replyText(kCancelled, {}, text);
    EXPECT_EQ(pkcs11::UIManager::parseUIHostAuthenticationParameter(text, a), CKR_CANCEL);
    replyText(kError, {}, text);
    // Exact equality also shows that replyText replaces what the string held from the calls before
    // instead of appending to it.
    EXPECT_EQ(text, R"({"code":-1})");
}

// The host program started by the library's bridge, without a display: a request it cannot
// serve, or one whose dialog cannot be shown, is answered with code -1.
TEST(HostProgram, AnswersWhatItCannotServeWithError) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    };
    // Sent without wrapUIPayload, so the host already fails at unwrapping, before there is any
    // JSON to look at.
    const std::string notWrapped = "not a zlib stream";
    // The last row is a well-formed request that only fails at the dialog; it depends on both
    // display variables having been unset above.
    const Case cases[] = {
        {"unknown cmd", chipcore::ui::wrapUIPayload(R"({"cmd":"Fingerprint"})")},
        {"not JSON", chipcore::ui::wrapUIPayload("PINAuthentication")},
        {"not unwrapping", std::vector<uint8_t>(notWrapped.begin(), notWrapped.end())},
        {"no display for the dialog", chipcore::ui::wrapUIPayload(R"({"cmd":"PINAuthentication","message":"m"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker text: if the bridge never writes a reply, the failure message shows this word
        // instead of an empty string.
        std::string reply = "unchanged";
        int32_t pid = 0;
        // The 0 says that the exchange with the host worked. The host's own failure travels in the
        // reply text, so the two are checked apart.
        ASSERT_EQ(chipcore::ui::executeGuiCommand(CORVEX_UIHOST, c.payload, reply, true, &pid), 0);
        EXPECT_EQ(reply, R"({"code":-1})");
    }
}

TEST(HostLocation, BuildTreeInstalledAndSuite) {
    std::string host, resources;
    // The build tree's library finds the build tree's host beside itself.
    pkcs11::chooseHostLocation(CORVEX_BUILD_LIBRARY_DIR, "/nonexistent-suite", host, resources);
    // canonical resolves links and dot segments, so two spellings of one file compare equal. It
    // throws for a path that does not exist, so falling back to the made-up suite directory would
    // fail here too.
    EXPECT_EQ(std::filesystem::canonical(host), std::filesystem::canonical(CORVEX_UIHOST));

    // An installed library in <prefix>/lib finds <prefix>/bin/corvex-uihost.
    TempDir prefix;
    std::filesystem::create_directories(prefix.file("lib"));
    std::filesystem::create_directories(prefix.file("bin"));
    // bin exists but is still empty, so the suite's host is chosen. /suite need not exist: its
    // path is given without a check that the host is there.
    pkcs11::chooseHostLocation(prefix.file("lib"), "/suite", host, resources);
    EXPECT_EQ(host, "/suite/bin/corvex-uihost");
    std::filesystem::copy_file(CORVEX_UIHOST, prefix.file("bin/corvex-uihost"));
    // The same call as before the copy; only the file now in bin changes the answer.
    pkcs11::chooseHostLocation(prefix.file("lib"), "/suite", host, resources);
    EXPECT_EQ(host, prefix.file("bin/corvex-uihost"));
    EXPECT_EQ(resources, prefix.path() + "/share/resources/");
    // Only from a lib directory.
    std::filesystem::create_directories(prefix.file("other"));
    // The host still lies in the sibling bin directory, so the fallback here comes from the
    // directory's name alone.
    pkcs11::chooseHostLocation(prefix.file("other"), "/suite", host, resources);
    EXPECT_EQ(host, "/suite/bin/corvex-uihost");
}

// The candidates are ordered by precedence: the program's own directory, then etc beside a bin
// directory, then the suite's etc.
TEST(HostSettings, OwnFileThenPrefixThenSuite) {
    EXPECT_EQ(settingsCandidates("/p/bin", "/opt/corvex"),
              (std::vector<std::string>{"/p/bin/corvex.cfg", "/p/etc/corvex.cfg", "/opt/corvex/etc/corvex.cfg"}));
    // With the prefix equal to the suite, both etc entries would be the same path; it is listed
    // once.
    EXPECT_EQ(settingsCandidates("/opt/corvex/bin", "/opt/corvex"),
              (std::vector<std::string>{"/opt/corvex/bin/corvex.cfg", "/opt/corvex/etc/corvex.cfg"}));
    // The directory is not named bin, so no etc beside it is offered.
    EXPECT_EQ(settingsCandidates("/build/lib", "/s"), (std::vector<std::string>{"/build/lib/corvex.cfg", "/s/etc/corvex.cfg"}));

    TempDir dir;
    TempDir::write(dir.file("first.cfg"), "<Settings><Property Name=\"LogLevel\">4</Property>"
                                          "<Property Name=\"LogPath\">/l</Property>"
                                          "<Property Name=\"LanguageFile\">texts.json</Property></Settings>");
    TempDir::write(dir.file("second.cfg"), "<Settings><Property Name=\"LogLevel\">6</Property></Settings>");
    // The missing file is skipped and the first one present wins whole: LogLevel stays 4, and the
    // 6 of the second file is not laid over it.
    auto s = loadSettings({dir.file("missing.cfg"), dir.file("first.cfg"), dir.file("second.cfg")});
    EXPECT_EQ(s->LogLevel.value(), 4);
    EXPECT_EQ(s->LogPath.value(), "/l");
    EXPECT_EQ(s->LanguageFile.value(), "texts.json");
    // With no file at all the result is still a usable settings object with default values, not a
    // null pointer.
    EXPECT_EQ(loadSettings({dir.file("missing.cfg")})->LogLevel.value(), 0);

    // The language file, named relative to the library's resource directory, lays its texts over
    // the built-in ones.
    TempDir::write(dir.file("texts.json"),
                   R"({"LocalizationMap":[{"Language":"FR_FR","Strings":{"ok":"D'accord"}}]})");
    auto texts = loadTexts("texts.json", dir.path() + "/", nullptr);
    EXPECT_EQ(texts->getString("ok", chipcore::i10n::FR_FR), L"D'accord");
    EXPECT_EQ(texts->getString("cancel", chipcore::i10n::EN_US), L"Cancel");
    // A language file that cannot be found leaves the built-in texts in force instead of failing
    // the load.
    EXPECT_EQ(loadTexts("missing.json", dir.path() + "/", nullptr)->getString("ok", chipcore::i10n::FR_FR),
              chipcore::i10n::LocalizationManager().getString("ok", chipcore::i10n::FR_FR));
}

TEST(RequestCorpus, Replay) {
    const auto inputs = fuzzcorpus::read(CORVEX_UIHOST_CORPUS);
    // Guards against an empty or misplaced corpus, with which the loops below would have nothing
    // to run on.
    EXPECT_GE(inputs.size(), 3u);
    // The seeds hold each of the six requests, as a text or in a frame.
    std::set<Command> commands;
    // Each seed is tried in both forms, as bare JSON text and as a frame read from a pipe, since
    // its form is not recorded. A command counts only after a true return, so a failed parse adds
    // nothing.
    for (const auto& in : inputs) {
        Request r;
        if (parseRequest(std::string(in.begin(), in.end()), r)) commands.insert(r.command);
        std::size_t size = in.size();
        const int fd = fuzzpipe::readEndOf(in.data(), size);
        if (readRequest(fd, r)) commands.insert(r.command);
        ::close(fd);
    }
    // The set drops duplicates, so this fails as soon as one command has no valid seed left,
    // however many seeds the others have.
    EXPECT_EQ(commands.size(), 6u);
    // The seeds then serve as the starting point for damaged inputs given to the fuzz entry point.
    // No result is compared here, as damaged requests have no fixed outcome.
    for (const auto& in : inputs) fuzzcorpus::damage(in, requestfuzz::readRequest);
}

}  // namespace
}  // namespace corvex::uihost
