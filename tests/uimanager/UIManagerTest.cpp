/*
 * Drives UIManager against a scripted host process and checks both directions: the JSON request
 * each call sends, and the return code or secret it makes of the reply. The fixture puts a fresh
 * settings object into the global gSettings and steers the host through environment variables, so
 * host() has to come before the call it is meant for. The host logs what it receives, and
 * requests() reads that log back and deletes it. PIN-pad calls differ: their result comes from
 * callbacks that play the card reader, while the host merely shows a waiting dialog.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "chipcore/datamodel/Credential.h"
#include "core/TempDir.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/settings/Pkcs11XmlConfiguration.h"
#include "pkcs11/uimanager/UIManager.h"
#include "pkcs11/uimanager/UIReply.h"

using namespace corvex::pkcs11;
using namespace std::chrono_literals;
using chipcore::datamodel::Credential;
using chipcore::datamodel::PasswordCredential;
using Secret = UIManager::Secret;
using Purpose = Credential::SecretPurpose;

namespace {

// Copies by iterator range, so the length comes from the secret itself and a zero byte would not
// cut the text short.
std::string str(const Secret& s) {
    return std::string(s.begin(), s.end());
}

// Tests vary just the purpose and the label. The purpose selects the wording of the messages; the
// label becomes the name only where the display mode supplies none, as CredentialNames shows.
PasswordCredential credential(Purpose purpose, const std::string& label = "Card PIN") {
    return PasswordCredential(purpose, 1, 0x81, label, false, {});
}

// Settings from a configuration with the display mode and PIN-pad delay given, and the stand-in
// host scripted through its environment.
class UIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        configure(1, chipcore::i10n::EN_US);
        ::setenv("FAKE_UIHOST_LOG", m_dir.file("host.log").c_str(), 1);
        // Checked up front because a missing or non-executable host makes the calls answer
        // CKR_FUNCTION_CANCELED, which would look like a wrong result in the tests below.
        ASSERT_EQ(mainBundle().substr(mainBundle().rfind('/') + 1), "corvex-uihost");
        ASSERT_EQ(::access(mainBundle().c_str(), X_OK), 0) << mainBundle();
    }
    void TearDown() override {
        // gSettings outlives the fixture, so it is dropped here to keep one test's display mode
        // and language out of the next.
        gSettings.reset();
        ::unsetenv("FAKE_UIHOST_MODE");
        ::unsetenv("FAKE_UIHOST_REPLY");
    }
    // Replaces the whole settings object, so a test may call it again midway to switch mode or
    // language. The delay of 30 assigned here is the "timeout":30 expected in the PIN-pad request.
    static void configure(int displayMode, chipcore::i10n::Language language) {
        auto config = std::make_unique<Pkcs11XmlConfiguration>();
        config->CredentialDisplayMode.AssignValue(displayMode);
        config->PinPadTimeoutDelay.AssignValue(30);
        gSettings = std::make_unique<Pkcs11Settings>(std::move(config));
        gSettings->setLanguage(language);
    }
    // Mode and reply stay in force for later calls until the next host() or TearDown. Leaving out
    // the reply overwrites the earlier one instead of keeping it.
    static void host(const char* mode, const std::string& reply = "") {
        ::setenv("FAKE_UIHOST_MODE", mode, 1);
        ::setenv("FAKE_UIHOST_REPLY", reply.c_str(), 1);
    }
    // The requests the host received, and clears the record.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        std::istringstream log(chipcore::test::TempDir::read(m_dir.file("host.log")));
        // A line is kept without its eight-character prefix, space included: "request {...}"
        // yields "{...}". Other lines of the log are skipped.
        for (std::string line; std::getline(log, line);)
            if (line.rfind("request ", 0) == 0) out.push_back(line.substr(8));
        ::unlink(m_dir.file("host.log").c_str());
        return out;
    }
    // dump() returns the path already quoted and escaped, which is why the expected texts splice
    // it in directly after "path": with no quotes of their own.
    static std::string path() { return nlohmann::json(resourcePath()).dump(); }

    chipcore::test::TempDir m_dir;
    UIManager ui;
};

}  // namespace

// Compares whole strings, so key order, number format and the presence or absence of a key are all
// part of the check, as is the order in which the calls reach the host.
TEST_F(UIManagerTest, RequestsAreTheExactJson) {
    // One reply serves all the calls, each taking the fields it needs. pin1 and pin2 must be equal
    // here, since pinChangeUI answers CKR_PIN_INCORRECT when they differ.
    host("scripted", R"({"code":0,"pin":"1","oldpin":"1","pin1":"2","pin2":"2"})");
    Secret a, b;
    const auto user = credential(Purpose::UserPin);
    const auto signature = credential(Purpose::SignaturePin);
    ASSERT_EQ(ui.pinAuthenticationUI(&user, a, 3), CKR_OK);
    // 255 has to arrive as 255. It must not turn into -1, the value that change and init requests
    // carry because their callers pass no counter.
    ASSERT_EQ(ui.pinAuthenticationUI(&user, a, 255), CKR_OK);
    ASSERT_EQ(ui.pinChangeUI(&signature, a, b), CKR_OK);
    ASSERT_EQ(ui.pinInitUI(&user, b), CKR_OK);
    ASSERT_TRUE(ui.canAuthenticationUI(6, a));
    // 6 has a label, "MRZ HASHED", while 9 has none: the dialog is still requested, with an empty
    // credential_label.
    ASSERT_TRUE(ui.canAuthenticationUI(9, a));
    ASSERT_TRUE(ui.pairingCodeAuthenticationUI(a));
    EXPECT_EQ(ui.pinPadAuthenticationUI(
                  [](uint8_t& tries) {
                      // The first callback supplies the tries left, which go into the request as
                      // "tryCounter":2. Returning 0 from either callback means the exchange with
                      // the reader worked.
                      tries = 2;
                      return 0u;
                  },
                  [](uint16_t& sw) {
                      // Long enough for the host to have read the request.
                      std::this_thread::sleep_for(300ms);
                      sw = 0x9000;
                      return 0u;
                  }),
              CKR_OK);
    const std::string p = path();
    const std::vector<std::string> want = {
        R"({"cmd":"PINAuthentication","language":0,"message":"Please enter your PIN.","path":)" + p +
            R"(,"tryCounter":3})",
        R"({"cmd":"PINAuthentication","language":0,"message":"Please enter your PIN.","path":)" + p +
            R"(,"tryCounter":255})",
        R"({"cmd":"ChangePIN","language":0,"message":"Please enter your Signature PIN and then the new Signature PIN twice.","path":)" +
            p + R"(,"tryCounter":-1})",
        R"({"cmd":"InitPin","language":0,"message":"Please enter the new PIN twice.","path":)" + p +
            R"(,"tryCounter":-1})",
        R"({"cmd":"CANAuthentication","credential_label":"MRZ HASHED","language":0,"message":"Please enter the code printed on your card","operation":"Secure Communication Establishment","path":)" +
            p + "}",
        R"({"cmd":"CANAuthentication","credential_label":"","language":0,"message":"Please enter the code printed on your card","operation":"Secure Communication Establishment","path":)" +
            p + "}",
        R"({"cmd":"PairingCodeAuthentication","credential_label":"Pairing Code","language":0,"message":"Smartcard Pairing Request","operation":"Secure Communication Establishment","path":)" +
            p + "}",
        R"({"cmd":"PINPadAuthentication","language":0,"path":)" + p + R"(,"timeout":30,"tryCounter":2})",
    };
    EXPECT_EQ(requests(), want);
}

TEST_F(UIManagerTest, TextsInTheSettingsLanguageAsRawUtf8) {
    // Replaces the English settings from SetUp; the language shows up both in the texts and as
    // "language":1.
    configure(1, chipcore::i10n::FR_FR);
    host("scripted", R"({"code":0,"pin":"1"})");
    Secret a;
    const auto digital = credential(Purpose::DigitalSignaturePin);
    ASSERT_EQ(ui.pinAuthenticationUI(&digital, a, 1), CKR_OK);
    ASSERT_TRUE(ui.canAuthenticationUI(2, a));
    const std::string p = path();
    EXPECT_EQ(requests(),
              (std::vector<std::string>{
                  R"({"cmd":"PINAuthentication","language":1,"message":"Veuillez saisir votre PIN de signature numérique.","path":)" +
                      p + R"(,"tryCounter":1})",
                  R"({"cmd":"CANAuthentication","credential_label":"CAN","language":1,"message":"Veuillez saisir le code imprimé sur votre carte","operation":"Établissement de la communication sécurisée","path":)" +
                      p + "}"}));
}

// Mode 1 names the credential by its role and mode 2 mostly by number, so SignaturePin is
// "Signature PIN" in one and "PIN2" in the other. Modes 0 and 3 fall back to the credential's own
// label.
TEST_F(UIManagerTest, CredentialNames) {
    struct Row {
        int mode;
        Purpose purpose;
        const wchar_t* name;
    } const rows[] = {
        {1, Purpose::UserPin, L"PIN"},
        {1, Purpose::SignaturePin, L"Signature PIN"},
        {1, Purpose::SignaturePuk, L"Signature PUK"},
        {1, Purpose::Administrator, L"Administrator PIN"},
        {1, Purpose::Puk, L"PUK"},
        {1, Purpose::DigitalSignaturePin, L"Digital signature PIN"},
        {1, Purpose::DigitalSignaturePuk, L"Digital signature PUK"},
        {2, Purpose::UserPin, L"PIN1"},
        {2, Purpose::SignaturePin, L"PIN2"},
        {2, Purpose::Puk, L"PUK"},
        {2, Purpose::DigitalSignaturePin, L"PIN"},
        {0, Purpose::SignaturePin, L"Kartenkennwort \u00e9"},
        {3, Purpose::UserPin, L"Kartenkennwort \u00e9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        configure(row.mode, chipcore::i10n::EN_US);
        // The label holds é as the two UTF-8 bytes c3 a9, while the expected wide name has the
        // single character 00e9. Widening byte by byte would give two characters and fail.
        const auto c = credential(row.purpose, "Kartenkennwort \xc3\xa9");
        EXPECT_EQ(UIManager::getPinAuthenticationMsg(&c), row.name);
    }
    // Without any settings object the label is used as well. This comes after the loop because
    // configure() would install settings again.
    gSettings.reset();
    const auto c = credential(Purpose::UserPin, "Label");
    EXPECT_EQ(UIManager::getPinAuthenticationMsg(&c), L"Label");
}

TEST_F(UIManagerTest, RepliesBecomeResults) {
    const auto user = credential(Purpose::UserPin);
    Secret pin;
    host("scripted", R"({"code":0,"pin":"4321"})");
    EXPECT_EQ(ui.pinAuthenticationUI(&user, pin, 3), CKR_OK);
    EXPECT_EQ(str(pin), "4321");
    // A cancelling reply that still carries a PIN: the code decides, and the caller's secret keeps
    // the earlier "4321" instead of taking "9999".
    host("scripted", R"({"code":-2,"pin":"9999"})");
    EXPECT_EQ(ui.pinAuthenticationUI(&user, pin, 3), CKR_CANCEL);
    EXPECT_EQ(str(pin), "4321");
    // A reply that is not JSON is reported by an exception, not by a return code, so callers have
    // to be ready for both.
    host("scripted", "garbage");
    EXPECT_THROW(ui.pinAuthenticationUI(&user, pin, 3), UIReplyError);

    // No dialog shown: the host answered that it could show none (no display), ended before it
    // took the request, or ended without a reply. Nothing was entered; never CKR_GENERAL_ERROR.
    Secret other;
    // The reply set in the loop matters for "scripted"; the other two modes stand for a host that
    // delivers none.
    for (const char* mode : {"scripted", "exit", "no-reply"}) {
        SCOPED_TRACE(mode);
        host(mode, R"({"code":-1})");
        EXPECT_EQ(ui.pinAuthenticationUI(&user, pin, 3), CKR_FUNCTION_CANCELED);
        EXPECT_EQ(ui.pinChangeUI(&user, pin, other), CKR_FUNCTION_CANCELED);
        EXPECT_EQ(ui.pinInitUI(&user, other), CKR_FUNCTION_CANCELED);
    }
    host("exit");
    // These two calls return just true or false, so a missing dialog appears as false with the
    // output secret left empty.
    EXPECT_FALSE(ui.canAuthenticationUI(2, other));
    EXPECT_FALSE(ui.pairingCodeAuthenticationUI(other));
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(str(pin), "4321");

    // The new PIN was typed differently the two times, 2 and 3, which gives CKR_PIN_INCORRECT even
    // though the host reported success with code 0.
    host("scripted", R"({"code":0,"oldpin":"1","pin1":"2","pin2":"3"})");
    EXPECT_EQ(ui.pinChangeUI(&user, pin, other), CKR_PIN_INCORRECT);
    host("scripted", R"({"code":0,"pin":"123456"})");
    EXPECT_TRUE(ui.pairingCodeAuthenticationUI(other));
    EXPECT_EQ(str(other), "123456");

    // No credential: nothing is shown.
    requests();
    // The log was emptied just before, so the final check sees only what these three calls might
    // have sent. The null check has to come before the host is asked.
    EXPECT_EQ(ui.pinAuthenticationUI(nullptr, pin, 3), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(ui.pinChangeUI(nullptr, pin, other), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(ui.pinInitUI(nullptr, other), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(requests().empty());
}

// A host that cannot run shows no dialog: it is reported as missing, the requests answer the
// no-dialog results, and nothing reaches the application's standard error.
TEST_F(UIManagerTest, HostThatCannotRun) {
    // Establishes that the host counts as available beforehand, so the later false can be put down
    // to the changed mode.
    ASSERT_TRUE(UIManager::hostAvailable());
    const std::string host = mainBundle();
    // Mode 0644 leaves no execute bit for anyone, so the program cannot be started even when the
    // test runs as root.
    ASSERT_EQ(::chmod(host.c_str(), 0644), 0);
    struct Restore {
        std::string path;
        // The other tests use the same program file, so the destructor gives back the execute bits
        // on every way out of the test, a failed assertion or an exception included.
        ~Restore() { ::chmod(path.c_str(), 0755); }
    } restore{host};
    EXPECT_FALSE(UIManager::hostAvailable());
    const auto user = credential(Purpose::UserPin);
    Secret pin, other;
    // Results are stored first and compared after the capture ends, so the captured text covers
    // just the four calls. The capture works on the file descriptor, so output of a child process
    // would be caught too.
    testing::internal::CaptureStderr();
    const CK_RV login = ui.pinAuthenticationUI(&user, pin, 3);
    const CK_RV change = ui.pinChangeUI(&user, pin, other);
    const CK_RV init = ui.pinInitUI(&user, other);
    const bool can = ui.canAuthenticationUI(2, other);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(login, CKR_FUNCTION_CANCELED);
    EXPECT_EQ(change, CKR_FUNCTION_CANCELED);
    EXPECT_EQ(init, CKR_FUNCTION_CANCELED);
    EXPECT_FALSE(can);
    EXPECT_TRUE(pin.empty() && other.empty());
    EXPECT_EQ(err, "");
}

// The rows probe the edges of each range. In 63Cx the last digit is the number of tries left: 63C0
// means locked, 63C1 to 63CF a wrong PIN, and 63D0 is already outside. Likewise 6403 is the last
// of its group with a meaning and 6404 falls to CKR_GENERAL_ERROR.
TEST(UIManagerPinPad, StatusWords) {
    const std::pair<uint16_t, CK_RV> rows[] = {
        {0x9000, CKR_OK},          {0x63C0, CKR_PIN_LOCKED},        {0x6983, CKR_PIN_LOCKED},
        {0x63C1, CKR_PIN_INCORRECT}, {0x63CF, CKR_PIN_INCORRECT},   {0x6400, CKR_CANCEL},
        {0x6401, CKR_CANCEL},      {0x6402, CKR_ARGUMENTS_BAD},     {0x6403, CKR_PIN_INVALID},
        {0x63D0, CKR_GENERAL_ERROR}, {0x6404, CKR_GENERAL_ERROR},   {0x6A80, CKR_GENERAL_ERROR},
    };
    for (const auto& [sw, rv] : rows) EXPECT_EQ(UIManager::pinPadResult(sw), rv) << std::hex << sw;
}

// The reader answers while the host shows its waiting dialog: the dialog is closed and the
// reader's answer is the result, whatever the host does.
TEST_F(UIManagerTest, PinPadResultComesFromTheReader) {
    auto noInfo = [](uint8_t&) { return 0u; };
    struct Row {
        const char* name;
        const char* mode;
        std::chrono::milliseconds readerDelay;
        uint16_t sw;
        // A nonzero value stands for a failed exchange and outranks the status word: the row with
        // error 1 gives CKR_GENERAL_ERROR although its sw is 0x9000.
        uint32_t readerError;
        CK_RV rv;
    } const rows[] = {
        {"reader answers while the dialog is up", "wait", 300ms, 0x63C2, 0, CKR_PIN_INCORRECT},
        {"reader answers before the host is up", "wait", 0ms, 0x9000, 0, CKR_OK},
        {"user cancels, reader still counts", "scripted", 300ms, 0x9000, 0, CKR_OK},
        {"reader exchange fails", "wait", 50ms, 0x9000, 1, CKR_GENERAL_ERROR},
        {"no host", "exit", 50ms, 0x63C0, 0, CKR_PIN_LOCKED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reply matters for the "scripted" row: the host reports a cancel with -2, yet the
        // reader's 0x9000 still makes the result CKR_OK.
        host(row.mode, R"({"code":-2})");
        // The lambda holds row and noInfo by reference. That is valid because get() ends the call
        // within the iteration, and a future from std::async also waits in its destructor if an
        // assertion leaves early.
        auto call = std::async(std::launch::async, [&] {
            return ui.pinPadAuthenticationUI(noInfo, [&](uint16_t& sw) {
                std::this_thread::sleep_for(row.readerDelay);
                sw = row.sw;
                return row.readerError;
            });
        });
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(call.get(), row.rv);
    }
    // The two callbacks are treated differently when empty: a missing first one throws
    // std::invalid_argument, while a missing second one counts as a failed reader exchange.
    EXPECT_THROW(ui.pinPadAuthenticationUI({}, [](uint16_t&) { return 0u; }), std::invalid_argument);
    host("wait");
    auto call = std::async(std::launch::async, [&] { return ui.pinPadAuthenticationUI(noInfo, {}); });
    // The host is in "wait" mode, so the call must also end its dialog when there is no reader
    // callback to run, and not stay blocked on it.
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get(), CKR_GENERAL_ERROR);
}
