// The PIN-pad waiting dialog of the real UI host over a scripted PIN-pad reader, on a virtual
// display: the dialog stays up while the reader waits for its user and the library closes it
// when the reader answers; the dialog's own time-out ends it while the reader still waits, and
// the result then still comes from the reader. Requests outside the host's contract show no
// dialog. A host that leaves a sanitizer report (sanitizer build) fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include <signal.h>

#include "chipcore/ui/UIHostBridge.h"
#include "pkcs11-token/TokenBench.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/settings/HostLocation.h"
#include "pkcs11/uimanager/UIManager.h"
#include "uihost/DesktopUser.h"

namespace corvex::uihost::test {
namespace {

using namespace ::tokentest;

const std::string kHostLogs = CORVEX_UIHOST_LOGS;

std::string hostLog() {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(kHostLogs))
        if (e.path().filename().string().rfind("corvex-uihost_", 0) == 0)
            all += chipcore::test::TempDir::read(e.path().string());
    return all;
}

struct PinPadBench {
    explicit PinPadBench(const std::string& timeout)
        : bench(aidRecognition() + property("AllowUI", "true") + property("EnablePinPad", "true") +
                property("EnableCache", "false") + property("PinPadTimeoutDelay", timeout)),
          context(nullptr, &ui, 1) {
        for (const auto& e : std::filesystem::directory_iterator(kHostLogs))
            if (e.path().filename().string().rfind("corvex-uihost_", 0) == 0) std::filesystem::remove(e.path());
        bench.pcsc.setFeatures(kReader, {0x06, 0x04, 0x00, 0x00, 0x00, 0x06, 0x07, 0x04, 0x00, 0x00, 0x00, 0x07});
        bench.pcsc.setControlAnswer(6, bytes("90 00"));
        bench.pcsc.holdControl(6, true);
        token = bench.make(&context);
    }
    // The reader's user is still at the pad while the dialog is up.
    bool waitingAtThePad() const { return bench.pcsc.heldControls() == 1; }

    Bench bench;
    corvex::pkcs11::UIManager ui;
    corvex::pkcs11::CtxManager context;
    std::shared_ptr<Token> token;
};

TEST(PinPadDialog, ClosedByTheLibraryWhenTheReaderAnswers) {
    PinPadBench b("60");
    ASSERT_TRUE(b.token);
    ASSERT_TRUE(b.token->usePinPad());
    auto login = std::async(std::launch::async, [&] { return b.token->authenticatePinPad(CKU_USER); });
    ASSERT_TRUE(atDialog("true")) << "no PIN-pad dialog";
    EXPECT_TRUE(b.waitingAtThePad());
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    b.bench.pcsc.holdControl(6, false);
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(login.get(), CKR_OK);
    EXPECT_TRUE(b.token->isUserLoggedIn());
    EXPECT_FALSE(dialogShown());
    const std::string log = hostLog();
    EXPECT_NE(log.find("request PINPadAuthentication"), std::string::npos) << log;
    EXPECT_NE(log.find("shows: PINPad Authentication"), std::string::npos) << log;
    EXPECT_NE(log.find("reply code -2"), std::string::npos) << log;
    EXPECT_EQ(hostSanitizerReports(), "");
}

TEST(PinPadDialog, TimesOutWhileTheReaderStillDecides) {
    PinPadBench b("2");
    ASSERT_TRUE(b.token);
    b.bench.pcsc.setControlAnswer(6, bytes("63 C2"));
    auto login = std::async(std::launch::async, [&] { return b.token->authenticatePinPad(CKU_USER); });
    ASSERT_TRUE(atDialog("true")) << "no PIN-pad dialog";
    // The dialog ends by itself; the reader still waits.
    ASSERT_TRUE(shell(std::string("while xdotool search --onlyvisible --name '") + kDialogTitle +
                      "' >/dev/null; do sleep 0.1; done"));
    EXPECT_TRUE(b.waitingAtThePad());
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    b.bench.pcsc.holdControl(6, false);
    ASSERT_EQ(login.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(login.get(), CKR_PIN_INCORRECT);
    EXPECT_NE(hostLog().find("reply code -2"), std::string::npos) << hostLog();
    EXPECT_EQ(hostSanitizerReports(), "");
}

// Requests outside the host's contract, sent to the real host on the display: a time-out the
// waiting dialog cannot count down, and a request with a NUL byte and more behind it. Each is
// answered at once with code -1, no dialog shown; a host that is still up after a while gets
// the library's interrupt, and must end on it.
TEST(HostContract, RequestsOutsideItAreAnsweredWithoutADialog) {
    struct Case {
        const char* name;
        std::string text;
    } const cases[] = {
        {"time-out of 2^31 s", R"({"cmd":"PINPadAuthentication","timeout":2147483648})"},
        {"time-out of 2^32-1 s", R"({"cmd":"PINPadAuthentication","timeout":4294967295})"},
        {"NUL and bytes after the request", std::string(R"({"cmd":"PINAuthentication"})") + std::string("\0\xff\x01", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int32_t> host{0};
        auto exchange = std::async(std::launch::async, [&] {
            std::string reply = "none";
            int32_t pid = 0;
            const int32_t result = chipcore::ui::executeGuiCommand(
                corvex::pkcs11::mainBundle(), chipcore::ui::wrapUIPayload(c.text), reply, true, &pid,
                [&](int32_t started) { host = started; });
            return std::make_pair(result, reply);
        });
        bool answered = exchange.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the host did not answer";
        if (!answered) {
            chipcore::ui::hideGuiDialog(0);
            answered = exchange.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
            EXPECT_TRUE(answered) << "the host did not end on the interrupt";
            if (!answered && host > 0) ::kill(host, SIGKILL);
        }
        const auto [result, reply] = exchange.get();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(reply, R"({"code":-1})");
        EXPECT_FALSE(dialogShown());
    }
    EXPECT_EQ(hostSanitizerReports(), "");
}

}  // namespace
}  // namespace corvex::uihost::test
