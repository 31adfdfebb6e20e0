// The fault mix over a real pcscd: library processes of four threads each (pkcs11-fault-mix-worker)
// log in, sign, check every signature with OpenSSL and log out on the card in the vpcd reader,
// while in turn, one fault a period, the card is pulled for 2 s, one process is killed with
// SIGKILL and replaced, pcscd is killed and started again, and another program resets the card
// and holds it for 1 s. Every answer of every function is counted per process. Sound: C_Login
// never answers as if the token had no PIN, no other refusal lasts (a streak of one answer longer
// than a card's absence), every signature verifies, and once the faults end every process logs
// in again. scripts/fault-mix runs it longer, with more processes and the library's log.
//
// CORVEX_FAULT_MIX_SECONDS (64), CORVEX_FAULT_MIX_PROCESSES (6), CORVEX_FAULT_MIX_PERIOD (8 s),
// CORVEX_FAULT_MIX_WORKER (the built worker), CORVEX_FAULT_MIX_CARDS (a comma list: only those).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardemu/IasEccCard.h"
#include "cardemu/PcscConnection.h"
#include "cardemu/PivTestCard.h"
#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "pkcs11-library/PcscdDaemon.h"
#include "pkcs11/include/pkcs11.h"

namespace {

using cardemu::VpcdClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Drives an emulated card through a repeating cycle of four faults while worker processes keep
// using it, then judges the reports they leave behind. SetUp puts the card in the virtual reader,
// spawn() starts workers that write into a temporary directory, and the test body injects the
// faults in a fixed order. Test and workers talk only by signals one way and report files, parsed
// by Report::read, the other. The workers vector is the shared state: a killed process stays in
// it, because its report still counts. The first fault waits for a signature, and the final
// reading waits until the workers have ended.
const std::string kReader = VpcdClient::kDefaultReader;

struct MixCase {
    const char* card;
    const char* pin;
};

void PrintTo(const MixCase& c, std::ostream* out) { *out << c.card; }

// Takes a variable only when its whole text is a number above zero: "12" gives 12, while "12x",
// "0", "-3", an empty value and an unset one give the fallback.
long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end == '\0' && n > 0 ? n : fallback;
}

// Milliseconds of the system clock, which the workers stamp their streaks with too, so that the
// start of a streak can be set beside the fault lines of log().
int64_t realMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A worker's report, as pkcs11-fault-mix-worker writes it.
struct Report {
    using Key = std::pair<std::string, CK_RV>;
    std::map<Key, long> answers, settled;
    struct Streak {
        long calls = 0, ms = 0;
        long long at = 0;
    };
    std::map<Key, Streak> streaks;
    long signatures = 0, wrong = 0;

    // A missing file gives an empty report with zero signatures, which lets the wait for the first
    // signature poll before the workers have written. Line kinds it does not know are passed over.
    static Report read(const std::string& path) {
        Report r;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string kind, function, rv;
            s >> kind;
            if (kind == "signatures") {
                std::string word;
                s >> r.signatures >> word >> r.wrong;
                continue;
            }
            s >> function >> rv;
            const Key key{function, std::strtoul(rv.c_str(), nullptr, 16)};
            if (kind == "answer") s >> r.answers[key];
            if (kind == "settled") s >> r.settled[key];
            if (kind == "streak") {
                Streak& st = r.streaks[key];
                s >> st.calls >> st.ms >> st.at;
            }
        }
        return r;
    }
};

// killed means that the process has been waited for and its pid must not be signalled again, since
// the system may give the number to another process. It is set after an end on SIGTERM as well.
struct Worker {
    pid_t pid = 0;
    std::string report;
    bool killed = false;
};

// Answers that say the card, its token or the session went.
bool saysGone(CK_RV rv) {
    return rv == CKR_DEVICE_REMOVED || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_SESSION_HANDLE_INVALID ||
           rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_ERROR || rv == CKR_SLOT_ID_INVALID;
}

std::string rvText(CK_RV rv) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(rv));
    return text;
}

class FaultMixPcscd : public ::testing::TestWithParam<MixCase> {
protected:
    void SetUp() override {
        // Commas around both the list and the name make only whole names match: with the list
        // piv-sm, the search for ,piv, in ,piv-sm, finds nothing. TearDown still runs after the
        // skip, with no directory and no client made.
        if (const char* only = std::getenv("CORVEX_FAULT_MIX_CARDS"); only != nullptr && *only != '\0') {
            const std::string list = "," + std::string(only) + ",";
            if (list.find("," + std::string(GetParam().card) + ",") == std::string::npos)
                GTEST_SKIP() << GetParam().card << " not in CORVEX_FAULT_MIX_CARDS";
        }
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X in place, so dir holds the real name afterwards; TearDown
        // takes a dir that still contains them for one that was not made.
        dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/fault-mix-XXXXXX";
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        chipcore::cache::SharedMemoryCache cache({kReader}, 0xFFFFFFFF);
        if (cache.isValid()) cache.removeAll(kReader);
        card = cardemu::makeVpcdCard(GetParam().card, "");
        ASSERT_NE(card, nullptr);
        client = std::make_unique<VpcdClient>(card);
        ASSERT_TRUE(client->insertAndWait(kReader, 15s)) << "is pcscd with vpcd running?";
    }
    void TearDown() override {
        // Workers are still alive here when a failed assertion ended the body early. They get
        // SIGKILL in a first loop and are waited for in a second, so they end side by side.
        for (Worker& w : workers)
            if (!w.killed) ::kill(w.pid, SIGKILL);
        for (Worker& w : workers)
            if (!w.killed) ::waitpid(w.pid, nullptr, 0);
        // WNOHANG collects the replacements that have ended and leaves a running pcscd alone,
        // instead of blocking on it.
        for (pid_t p : daemons) ::waitpid(p, nullptr, WNOHANG);
        if (client) {
            client->remove();
            VpcdClient::waitForCard(kReader, false, 15s);
        }
        if (!dir.empty() && dir.find("XXXXXX") == std::string::npos) {
            for (const Worker& w : workers) ::unlink(w.report.c_str());
            ::rmdir(dir.c_str());
        }
    }

    void spawn() {
        Worker w;
        // The number grows with each spawn and entries are not removed, so a replacement does not
        // write over the report of the process it replaces.
        w.report = dir + "/worker-" + std::to_string(workers.size()) + ".txt";
        const char* worker = std::getenv("CORVEX_FAULT_MIX_WORKER");
        const std::string program = worker != nullptr && *worker != '\0' ? worker : CORVEX_FAULT_MIX_WORKER;
        // The child replaces itself with the worker at once. If execl fails it leaves by _exit
        // with 127, which skips the exit handlers and unflushed buffers copied from the test
        // process.
        w.pid = ::fork();
        if (w.pid == 0) {
            ::execl(program.c_str(), program.c_str(), kReader.c_str(), GetParam().pin, "4", w.report.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        workers.push_back(w);
    }

    void log(const std::string& what) { std::cout << realMs() << " " << what << std::endl; }

    std::string dir;
    std::shared_ptr<cardemu::Card> card;
    std::unique_ptr<VpcdClient> client;
    std::vector<Worker> workers;
    std::vector<pid_t> daemons;
};

TEST_P(FaultMixPcscd, LoginRecoversAfterEveryFault) {
    const long seconds = envNumber("CORVEX_FAULT_MIX_SECONDS", 64);
    const long processes = envNumber("CORVEX_FAULT_MIX_PROCESSES", 6);
    const auto period = std::chrono::seconds(envNumber("CORVEX_FAULT_MIX_PERIOD", 8));
    // Only the fixture's pcscd is restarted, or one the caller hands over (scripts/private-pcscd).
    corvex::test::Daemon daemon = corvex::test::Daemon::running();
    // Runs at each way out of the test body, also when a failed ASSERT returns from the middle.
    // Declared after daemon, it is destroyed before the object it refers to.
    struct Removal {
        const corvex::test::Daemon& daemon;
        ~Removal() { daemon.removeCopiedEntries(); }
    } removal{daemon};
    const bool fixtures = daemon.pid > 0 &&
                          std::atol(corvex::test::readFile(CORVEX_PCSCD_FIXTURE_PID).c_str()) == daemon.pid;
    // When this is false, the pcscd turn of the cycle passes without touching the service, and the
    // other three faults go on.
    const bool restarts = daemon.pid > 0 && !daemon.argv.empty() &&
                          (fixtures || std::getenv("CORVEX_TEST_RESTART_PCSCD") != nullptr);
    if (!restarts) log("pcscd is not the fixture's: the mix goes without its restarts");

    for (long i = 0; i < processes; ++i) spawn();
    // The mix begins once the processes sign.
    auto signatures = [&] {
        long n = 0;
        for (const Worker& w : workers) n += Report::read(w.report).signatures;
        return n;
    };
    // Without this wait a fault could strike before the first log-in, and a setup that cannot sign
    // at all would look like a failed recovery.
    for (const auto until = Clock::now() + 60s; signatures() == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(200ms);
    ASSERT_GT(signatures(), 0) << "no process signs";

    std::map<std::string, int> faults;
    std::size_t victim = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // A round begins only while a whole period still fits before the end. A recorded failure also
    // stops the faults.
    for (int k = 0; Clock::now() + period <= end && !HasFailure(); ++k) {
        // Three seconds of each period are left for the fault itself: with 8 s the card works
        // undisturbed for 5 s, and a pull then takes a little over 2 s. A period below 3 s makes
        // this sleep return at once.
        std::this_thread::sleep_for(period - 3s);
        switch (k % 4) {
            case 0: {
                log("pull");
                client->remove();
                VpcdClient::waitForCard(kReader, false, 5s);
                std::this_thread::sleep_for(2s);
                ASSERT_TRUE(client->insertAndWait(kReader, 15s)) << "the card did not come back";
                break;
            }
            case 1: {
                while (victim < workers.size() && workers[victim].killed) ++victim;
                if (victim == workers.size()) break;
                log("kill " + std::to_string(workers[victim].pid));
                ::kill(workers[victim].pid, SIGKILL);
                ::waitpid(workers[victim].pid, nullptr, 0);
                // The victim is reached by index, not by a held reference, since the push_back in
                // spawn() may move the vector.
                workers[victim].killed = true;
                spawn();
                break;
            }
            case 2: {
                if (!restarts) break;
                // After an earlier restart daemon still carries the first pid, so the running one
                // is read from the pid file each time; a missing or empty file gives 0 and falls
                // back to the first pid.
                const pid_t now = static_cast<pid_t>(std::atol(corvex::test::readFile(corvex::test::kPidFile).c_str()));
                corvex::test::Daemon current = daemon;
                current.pid = now > 0 ? now : daemon.pid;
                log("pcscd kill " + std::to_string(current.pid));
                // The driver has let the card's connection go before its service goes.
                client->remove();
                VpcdClient::waitForCard(kReader, false, 5s);
                ASSERT_TRUE(current.kill()) << "pcscd " << current.pid << " did not go";
                for (pid_t p : daemons) ::waitpid(p, nullptr, WNOHANG);
                pid_t replacement = daemon.start();
                ASSERT_GT(replacement, 0);
                daemons.push_back(replacement);
                // A new one whose driver could not take its port yet is started once more.
                if (!client->insertAndWait(kReader, 20s)) {
                    log("pcscd " + std::to_string(replacement) + " lists no card: once more");
                    corvex::test::Daemon failed = daemon;
                    failed.pid = replacement;
                    failed.kill();
                    std::this_thread::sleep_for(2s);
                    replacement = daemon.start();
                    ASSERT_GT(replacement, 0);
                    daemons.push_back(replacement);
                    ASSERT_TRUE(client->insertAndWait(kReader, 20s)) << "the new pcscd does not list the card";
                }
                // The next card's test compares this file with the running pid; with the old
                // number in it, the new pcscd would not be taken for the fixture's.
                if (fixtures) std::ofstream(CORVEX_PCSCD_FIXTURE_PID) << replacement << "\n";
                log("pcscd started " + std::to_string(replacement));
                break;
            }
            case 3: {
                log("reset");
                LONG rv = SCARD_E_SHARING_VIOLATION;
                for (const auto until = Clock::now() + 5s; rv != SCARD_S_SUCCESS && Clock::now() < until;) {
                    // A new connection for each try. When the reset succeeds, other is still alive
                    // during the 1 s sleep, and that is how the card stays held.
                    cardemu::PcscConnection other(kReader);
                    if (other.connected()) rv = other.reset(cardemu::PcscConnection::Reset::Reconnect);
                    if (rv == SCARD_S_SUCCESS) {
                        std::this_thread::sleep_for(1s);
                        break;
                    }
                    std::this_thread::sleep_for(2ms);
                }
                break;
            }
        }
        ++faults[k % 4 == 0 ? "pull" : k % 4 == 1 ? "kill" : k % 4 == 2 ? "pcscd" : "reset"];
    }

    // The faults are over: the card is there, and after a while every process logs in.
    if (!client->inserted()) {
        ASSERT_TRUE(client->insertAndWait(kReader, 15s));
    }
    // Settled answers are counted only from SIGUSR1 on, so these 10 s let refusals still due to
    // the last fault pass uncounted there. The 8 s after the signal are the time in which each
    // process has to log in.
    std::this_thread::sleep_for(10s);
    log("settled");
    for (const Worker& w : workers)
        if (!w.killed) ::kill(w.pid, SIGUSR1);
    std::this_thread::sleep_for(8s);
    for (const Worker& w : workers)
        if (!w.killed) ::kill(w.pid, SIGTERM);
    int hung = 0;
    for (Worker& w : workers) {
        if (w.killed) continue;
        const auto until = Clock::now() + 30s;
        int status = 0;
        while (::waitpid(w.pid, &status, WNOHANG) == 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
        // Once the loop above has reaped the process this call returns -1 and not 0, so only a
        // process still running counts as hung.
        if (::waitpid(w.pid, &status, WNOHANG) == 0) {
            ++hung;
            ::kill(w.pid, SIGKILL);
            ::waitpid(w.pid, nullptr, 0);
        }
        // Ended processes are marked too, which keeps TearDown from signalling a pid that is free
        // again. From here on killed no longer tells the victims of the kill fault apart.
        w.killed = true;
    }
    EXPECT_EQ(hung, 0) << "processes did not end on SIGTERM";

    std::map<Report::Key, long> totals;
    long made = 0, wrong = 0;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const Report r = Report::read(workers[i].report);
        SCOPED_TRACE("process " + std::to_string(i) + " (" + std::to_string(workers[i].pid) + ")");
        for (const auto& [key, n] : r.answers) totals[key] += n;
        made += r.signatures;
        wrong += r.wrong;
        const auto none = r.answers.find({"C_Login", CKR_USER_PIN_NOT_INITIALIZED});
        // The streamed text is evaluated only on failure, when none points at an entry, so end()
        // is not dereferenced.
        EXPECT_TRUE(none == r.answers.end()) << "C_Login answered CKR_USER_PIN_NOT_INITIALIZED " << none->second
                                             << " times";
        for (const auto& [key, s] : r.streaks) {
            if (key.first != "C_Login" || key.second == CKR_OK || key.second == CKR_USER_ALREADY_LOGGED_IN) continue;
            // A card away answers so for its absence at most; anything else never lasts.
            const long bound = saysGone(key.second) ? 25000 : 3000;
            // For example, 4000 ms of CKR_TOKEN_NOT_PRESENT stay within the 25000 ms bound, while
            // 4000 ms of CKR_GENERAL_ERROR exceed the 3000 ms one.
            EXPECT_LE(s.ms, bound) << "C_Login answered " << rvText(key.second) << " " << s.calls << " times in a row for "
                                   << s.ms << " ms, from " << s.at;
        }
        // The processes that saw the faults end log in again, and only so.
        if (i + 1 == workers.size() || !r.settled.empty()) {
            // Processes killed before SIGUSR1 have no settled lines and are passed over. The last
            // process is checked in any case: each kill is followed by a spawn, so the last entry
            // is one that was not killed. A run in which nobody reports settled answers therefore
            // still fails.
            long ok = 0;
            std::string other;
            for (const auto& [key, n] : r.settled) {
                if (key.first != "C_Login") continue;
                if (key.second == CKR_OK) ok += n;
                // Another thread of the process holds the log-in.
                else if (key.second != CKR_USER_ALREADY_LOGGED_IN) other += " " + rvText(key.second) + " x" + std::to_string(n);
            }
            EXPECT_GT(ok, 0) << "no log-in once the faults were over";
            EXPECT_TRUE(other.empty()) << "once the faults were over C_Login answered" << other;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << made << " signatures";
    std::string table;
    for (const auto& [key, n] : totals) table += "  " + key.first + " " + rvText(key.second) + " " + std::to_string(n) + "\n";
    std::string kinds;
    for (const auto& [kind, n] : faults) kinds += " " + kind + " " + std::to_string(n);
    std::cout << GetParam().card << ": " << workers.size() << " processes, faults:" << kinds << ", " << made
              << " signatures verified, " << wrong << " wrong\n"
              << table << std::flush;
}

INSTANTIATE_TEST_SUITE_P(Cards, FaultMixPcscd,
                         ::testing::Values(MixCase{"pkcs15", cardemu::Pkcs15TestCard::kUserPin},
                                           MixCase{"iasecc", cardemu::IasEccCard::kUserPin},
                                           MixCase{"piv", cardemu::PivTestCard::kPin},
                                           MixCase{"piv-sm", cardemu::PivTestCard::kPin}),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name: piv-sm becomes piv_sm.
                             std::string name = info.param.card;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
