// corvex-uihost: started by the library for one dialog. It writes the handshake, reads one
// request, shows the request's dialog and writes the reply (code 0 with the values entered,
// -2 when cancelled, closed, timed out or interrupted, -1 for a request it cannot serve, which
// it answers without showing anything).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "uihost/Dialogs.h"
#include "uihost/Exchange.h"
#include "uihost/HostSettings.h"
#include "uihost/Shown.h"

#ifndef CORVEX_SUITE_DIR
#define CORVEX_SUITE_DIR "/opt/corvex"
#endif

namespace {

using namespace corvex::uihost;

extern "C" void onInterrupt(int) { gInterrupted = 1; }

struct Job {
    const Request* request = nullptr;
    const chipcore::i10n::LocalizationManager* texts = nullptr;
    DialogResult result;
    bool shown = false;
};
Job gJob;

class HostApp : public wxApp {
public:
    bool OnInit() override {
        wxLog::EnableLogging(false);
        gJob.result = showDialog(*gJob.request, *gJob.texts);
        gJob.shown = true;
        return false;
    }
};

// The exchange's descriptors away from 0 and 1, and the standard streams led nowhere: nothing
// the toolkit prints reaches the library as a frame or the application's standard error (the
// host's own log says what went wrong).
bool takeStandardStreams(int& in, int& out) {
    in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (in < 0 || out < 0) return false;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
        ::close(null);
    }
    return true;
}

// The one reply goes out once: the first to claim it writes it.
std::atomic<bool> gReplyClaimed{false};
bool claimReply() {
    bool expected = false;
    return gReplyClaimed.compare_exchange_strong(expected, true);
}

// The library's interrupt ends the host whatever is on screen: when the dialog has not closed a
// moment after it (another window of the toolkit holds the display), the cancelled reply is
// written from here and the host ends.
void watchInterrupt(int out, chipcore::core::Logger* log) {
    std::thread([out, log] {
        while (!gInterrupted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!claimReply()) return;
        chipcore::core::Logger::error(log, "the dialog did not close on the interrupt");
        chipcore::core::Logger::info(log, "reply code %d", kCancelled);
        writeReply(out, kCancelled);
        ::_exit(0);
    }).detach();
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(HostApp);

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction interrupt {};
    interrupt.sa_handler = onInterrupt;
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &interrupt, nullptr);

    int in = -1, out = -1;
    if (!takeStandardStreams(in, out)) return 1;

    const std::unique_ptr<HostSettings> settings =
        loadSettings(settingsCandidates(programDirectory(), CORVEX_SUITE_DIR));
    std::unique_ptr<chipcore::core::Logger> logger;
    if (settings->LogLevel.value() != 0 && !settings->LogPath.value().empty())
        logger = std::make_unique<chipcore::core::Logger>(settings->LogPath.value().c_str(), "corvex_uihost",
                                                          settings->LogLevel.value());
    else
        logger = std::make_unique<chipcore::core::Logger>();
    chipcore::core::Logger* log = logger.get();

    if (!writeHandshake(out)) {
        chipcore::core::Logger::error(log, "the handshake could not be written");
        return 1;
    }
    Request request;
    if (!readRequest(in, request)) {
        chipcore::core::Logger::error(log, "the request is not one this host serves");
        writeReply(out, kError);
        return 0;
    }
    chipcore::core::Logger::info(log, "request %s", commandName(request.command));
    if (gInterrupted) {
        writeReply(out, kCancelled);
        return 0;
    }

    const auto texts = loadTexts(settings->LanguageFile.value(), request.path, log);
    texts->defaultLanguage(request.language);
    for (const std::wstring& line : shownTexts(request, *texts))
        chipcore::core::Logger::debug(log, "shows: %s", chipcore::core::wstring_to_utf8(line).c_str());

    gJob.request = &request;
    gJob.texts = texts.get();
    setenv("NO_AT_BRIDGE", "1", 0);
    char name[] = "corvex-uihost";
    char* argv[] = {name, nullptr};
    int argc = 1;
    watchInterrupt(out, log);
    wxEntry(argc, argv);
    if (!gJob.shown) {
        chipcore::core::Logger::error(log, "no dialog could be shown");
        gJob.result.code = kError;
    }
    if (!claimReply()) {
        // The interrupt's reply is being written: the host ends there.
        for (;;) ::pause();
    }
    chipcore::core::Logger::info(log, "reply code %d", gJob.result.code);
    const bool written = writeReply(out, gJob.result.code, gJob.result.values());
    gJob.result = DialogResult();
    return written ? 0 : 1;
}
