// What a client pays to start and to list, ours beside the peers on the same card. Every figure
// comes from a process of its own that loaded nothing before the module: bench-startup-sample (a
// plain C program beside this one) for dlopen, C_Initialize + C_GetSlotList + C_Finalize (wall and
// CPU time), the process's CPU time and peak resident set, and the C_OpenSession/C_CloseSession
// cycle; pkcs11-tool -O for a whole listing (its wall time, and its CPU time and peak resident set
// from the kernel's accounting of the child). The modules take turns, so a loaded machine weighs
// on all alike, and each row judges the medians.
//
// The cards are those of the emulator in the vpcd reader of a running pcscd: the PIV card (which
// OpenSC's PIV driver reads as well) for the comparison, its key histories of 5, 10 and 20 retired
// keys for the cost of each further key (a cold listing: the card inserted again before each
// sample, so the first process of ours finds no shared cache), and the PKCS#15 card, which only
// ours reads, against the figures it has today. Each row prints ours / OpenSC's and its limit;
// the program exits non-zero when a ratio is over its limit. The limits are the budget where it is
// met (with a margin where the time of single processes is judged: the load of the machine moves
// it), else the ratio measured now with a margin (the row then shows the budget it misses).
//
// Beside the times, counts the machine's load does not move, the median of three processes of
// each module: the instructions it ran (callgrind), its system calls, its semaphore waits and its
// connections to pcscd (strace), and the APDUs the card was sent. OpenSC runs with its file
// cache off and on (two columns); ours is judged against the better of the two.
//
//   bench-startup [--library PATH] [--reader NAME] [--port N] [--runs N] [--quick] [--suite]
//
// --port is the TCP port of the vpcd driver (else $VPCD_PORT, else the driver's default);
// --quick leaves out the retired-key rows; --suite is the run of the test suite: the wall and CPU
// rows and the system calls are shown with their ratios and not judged (the load of the machine,
// and for the system calls where the build lives, moves them), the other counts are.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"

namespace {

struct Module {
    std::string name;
    std::string path;
    bool cardMiddleware;  // reads the card: the peer our limits are set against
    std::string openscConf = {};  // OPENSC_CONF of its processes (OpenSC with its file cache)
};

// The identifier the card's PIV Authentication key (RSA) has in the module's objects; none for a
// module that does not read the card.
const char* rsaKeyId(const Module& m) { return !m.cardMiddleware ? nullptr : m.name == "ours" ? "9a" : "01"; }

// pkcs11-tool's log-in and one signature of the file's bytes with the key of that identifier.
std::vector<std::string> signCommand(const Module& m, const char* id, const char* mechanism, const std::string& input) {
    return {"pkcs11-tool", "--module", m.path, "--login", "--pin", "123456", "--sign", "-m", mechanism,
            "--id", id, "-i", input, "-o", "/dev/null"};
}

// What a process gave: its standard output, wall and CPU time (ms) and peak resident set (kB).
struct Run {
    bool ok = false;
    std::string out;
    double wall = 0;
    double cpu = 0;
    double rss = 0;
};

double monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The environment of a module's processes: OPENSC_CONF set or left out.
std::vector<char*> environmentOf(const std::string& openscConf, std::string& entry) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "OPENSC_CONF=", 12) != 0) env.push_back(*e);
    if (!openscConf.empty()) {
        entry = "OPENSC_CONF=" + openscConf;
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    return env;
}

Run runProcess(std::vector<std::string> args, const std::string& openscConf = {}) {
    Run r;
    const double start = monotonicMs();
    int fds[2];
    if (::pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    std::string entry;
    std::vector<char*> env = environmentOf(openscConf, entry);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (r.out.size() < 65536) r.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (spawned != 0) return r;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.wall = monotonicMs() - start;
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    r.rss = static_cast<double>(usage.ru_maxrss);
    r.ok = true;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool parseCount(const char* text, long& value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 1 && value <= 101;
}

// SoftHSM reads its configuration from the environment: an empty token directory of this run.
std::string softHsmConfiguration() {
    char dir[] = "/tmp/bench-startup-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return {};
    const std::string tokens = std::string(dir) + "/tokens";
    const std::string conf = std::string(dir) + "/softhsm2.conf";
    if (::mkdir(tokens.c_str(), 0700) != 0) return {};
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(conf.c_str(), "w"), std::fclose);
    if (!file) return {};
    std::fprintf(file.get(), "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n",
                 tokens.c_str());
    return dir;
}

// One sample of bench-startup-sample; nothing when it failed.
struct Sample {
    double dlopen = 0, initialize = 0, slotList = 0, finalize = 0;
    unsigned long slots = 0;
    double cpu = 0, rss = 0, cycle = 0, callsCpu = 0;
};

std::optional<Sample> sample(const std::string& sampler, const Module& module, long cycles) {
    std::vector<std::string> args = {sampler, module.path};
    if (cycles > 0) args.push_back(std::to_string(cycles));
    const Run r = runProcess(args, module.openscConf);
    Sample s;
    if (!r.ok || std::sscanf(r.out.c_str(), "%lf %lf %lf %lf %lu %lf %lf %lf %lf", &s.dlopen, &s.initialize,
                             &s.slotList, &s.finalize, &s.slots, &s.cpu, &s.rss, &s.cycle, &s.callsCpu) != 9)
        return std::nullopt;
    return s;
}

// A whole listing of the module's objects by pkcs11-tool in a process of its own.
Run listing(const Module& module) {
    return runProcess({"pkcs11-tool", "--module", module.path, "-O"}, module.openscConf);
}

// What one process did, counted: instructions, system calls, semaphore waits, connections to
// pcscd and APDUs. Missing (nullopt) where the tool is not installed or the process failed.
struct Counts {
    std::optional<double> instructions, syscalls, semaphoreWaits, pcscdConnections, apdus;
};

std::string readText(const std::string& path) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) return text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, n);
    return text;
}

bool installed(const char* tool) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (std::filesystem::exists(std::string(dir) + tool)) return true;
    return false;
}

// The command under strace (every call of every thread into a file) and under callgrind (the
// instructions it ran); apdus counts the card's commands over the strace run. instructionsOnly:
// callgrind's run alone.
Counts countProcess(const std::vector<std::string>& command, const Module& module, const std::string& dir,
                    const std::function<uint64_t()>& apdus, bool instructionsOnly = false) {
    Counts c;
    const std::string trace = dir + "/strace.txt", log = dir + "/callgrind.txt";
    if (!instructionsOnly && installed("strace")) {
        const uint64_t before = apdus();
        std::vector<std::string> args = {"strace", "-f", "-qq", "-o", trace, "--"};
        args.insert(args.end(), command.begin(), command.end());
        if (runProcess(args, module.openscConf).ok) {
            c.apdus = static_cast<double>(apdus() - before);
            const std::string text = readText(trace);
            double calls = 0, waits = 0, connections = 0;
            for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                const std::string line = text.substr(at, end - at);
                at = end + 1;
                // A call another thread interrupted is counted where it began; signals are none.
                if (line.empty() || line.find("<... ") != std::string::npos || line.find(" --- ") != std::string::npos ||
                    line.find(" +++ ") != std::string::npos)
                    continue;
                ++calls;
                if (line.find(" semtimedop(") != std::string::npos || line.find(" semop(") != std::string::npos) ++waits;
                if (line.find(" connect(") != std::string::npos && line.find("pcscd.comm") != std::string::npos)
                    ++connections;
            }
            c.syscalls = calls;
            c.semaphoreWaits = waits;
            c.pcscdConnections = connections;
        }
        std::filesystem::remove(trace);
    }
    if (installed("valgrind")) {
        std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                         "--log-file=" + log, "--"};
        args.insert(args.end(), command.begin(), command.end());
        if (runProcess(args, module.openscConf).ok) {
            const std::string text = readText(log);
            const std::size_t at = text.find("Collected : ");
            if (at != std::string::npos) c.instructions = std::strtod(text.c_str() + at + 12, nullptr);
        }
        std::filesystem::remove(log);
    }
    return c;
}

void addCount(std::vector<double>& into, const std::optional<double>& value, double scale) {
    if (value) into.push_back(*value / scale);
}

// The figures of one row per module, and how ours is judged against the card-reading peer.
struct Judged {
    std::string name;
    std::vector<std::vector<double>> values;  // per module; empty where the module gave none
    double budget;                            // ours / peer the budget allows (absolute: ours in the unit)
    double limit;                             // what fails the run (the budget where it is met)
    bool absolute = false;                    // ours against a fixed figure, not against the peer
    double fixedMargin = 0;                   // added to the peer's figure (wall time of a loaded machine)
    bool counted = false;                     // a count neither the machine's load nor the build's place moves
};

class Table {
public:
    // suite: only the counted rows are judged; the others show their ratios.
    Table(const std::vector<Module>& modules, bool suite) : m_modules(modules), m_suite(suite) {}

    void header(const char* title) {
        std::printf("\n%s\n%-44s", title, "figure");
        for (const Module& m : m_modules) std::printf(" %10s", m.name.c_str());
        std::printf(" %8s %7s %7s  %s\n", "ratio", "budget", "limit", "result");
    }

    // Prints the row; false when ours is over its limit.
    bool row(const Judged& j) {
        std::vector<std::optional<double>> medians;
        for (const auto& v : j.values) medians.push_back(v.empty() ? std::nullopt : std::optional<double>(median(v)));
        std::printf("%-44s", j.name.c_str());
        for (const auto& m : medians) {
            if (m)
                std::printf(" %10.3f", *m);
            else
                std::printf(" %10s", "-");
        }
        std::optional<double> peer;
        for (size_t m = 1; m < m_modules.size() && m < medians.size(); ++m)
            if (m_modules[m].cardMiddleware && medians[m] && (!peer || *medians[m] < *peer)) peer = medians[m];
        if (medians.empty() || !medians[0] || (!j.absolute && (!peer || *peer <= 0))) {
            std::printf(" %8s %7s %7s  %s\n", "-", "-", "-", j.limit > 0 ? "no figure to judge" : "");
            return true;
        }
        const double ours = *medians[0];
        if (j.limit <= 0) {
            // Shown, not judged.
            std::printf(" %8.2f %7s %7s\n", j.absolute ? ours : ours / *peer, "-", "-");
            return true;
        }
        const double ratio = j.absolute ? ours : ours / *peer;
        const bool ok = j.absolute ? ours <= j.limit : ours <= *peer * j.limit + j.fixedMargin;
        // The budget itself has no allowance.
        const bool withinBudget = j.absolute ? ours <= j.budget : ours <= *peer * j.budget;
        const bool judged = !m_suite || j.counted;
        std::printf(" %8.2f %7.2f %7.2f  %s%s\n", ratio, j.budget, j.limit,
                    !ok ? "OVER" : withinBudget ? "ok" : "ok (over the budget)", judged ? "" : ", not judged here");
        return ok || !judged;
    }

private:
    const std::vector<Module>& m_modules;
    bool m_suite;
};

// The sessions the session client opens and closes, one after the other.
constexpr long kSessions = 1000;

// The fixed figures of ours (M instructions of the process): budget, limit. Before the readers
// were looked at no more often than a session's calls look, the flags kept without protection,
// the signature size asked once per curve and the mechanism list kept: the 1000-session client
// 40.9, the ECDSA signature 15.8, the listing after a log-in 19.9, the listing and the signature
// of the card with 20 retired keys 44.3 and 32.9; now 21.3, 14.0, 17.9, 36.5 and 26.1.
constexpr double kSessionClientBudget = 22, kSessionClientLimit = 25;
constexpr double kEcSignBudget = 14.5, kEcSignLimit = 15;
constexpr double kLoginListBudget = 18.5, kLoginListLimit = 19;
constexpr double kRetiredListBudget = 37.5, kRetiredListLimit = 39;
constexpr double kRetiredSignBudget = 27, kRetiredSignLimit = 28;

int usage() {
    std::fprintf(stderr,
                 "usage: bench-startup [--library PATH] [--reader NAME] [--port N] [--runs N] [--quick] [--suite]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = CORVEX_PKCS11_LIBRARY;
    std::string reader = cardemu::VpcdClient::kDefaultReader;
    uint16_t port = cardemu::VpcdClient::kDefaultPort;
    long runs = 7;
    bool quick = false;
    bool suite = false;
    if (const char* fromEnvironment = std::getenv("VPCD_PORT"); fromEnvironment != nullptr && *fromEnvironment != '\0' &&
                                                                 !cardemu::VpcdClient::parsePort(fromEnvironment, port)) {
        std::fprintf(stderr, "bench-startup: VPCD_PORT \"%s\" is no port\n", fromEnvironment);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick" || a == "--suite") {
            (a == "--quick" ? quick : suite) = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "--library")
            library = v;
        else if (a == "--reader")
            reader = v;
        else if (a == "--port") {
            if (!cardemu::VpcdClient::parsePort(v, port)) return usage();
        } else if (a == "--runs") {
            if (!parseCount(v, runs)) return usage();
        } else {
            return usage();
        }
    }
    // The sample program lies beside this one.
    const std::string sampler = (std::filesystem::path(argv[0]).parent_path() / "bench-startup-sample").string();
    if (!std::filesystem::exists(sampler)) {
        std::fprintf(stderr, "bench-startup: %s is missing\n", sampler.c_str());
        return 1;
    }

    std::vector<Module> modules = {{"ours", library, true}};
    const Module peers[] = {{"OpenSC", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", true},
                            {"SoftHSM", "/usr/lib/softhsm/libsofthsm2.so", false}};
    for (const Module& peer : peers) {
        if (std::filesystem::exists(peer.path))
            modules.push_back(peer);
        else
            std::printf("%s is not installed (%s): skipped\n", peer.name.c_str(), peer.path.c_str());
    }
    const std::string softHsmDir = softHsmConfiguration();
    if (!softHsmDir.empty()) ::setenv("SOFTHSM2_CONF", (softHsmDir + "/softhsm2.conf").c_str(), 1);
    // OpenSC once more with its file cache on, in a directory of this run.
    if (!softHsmDir.empty() && modules.size() > 1 && modules[1].name == "OpenSC") {
        const std::string conf = softHsmDir + "/opensc.conf", cache = softHsmDir + "/opensc-cache";
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(conf.c_str(), "w"), std::fclose);
        if (file && ::mkdir(cache.c_str(), 0700) == 0) {
            std::fprintf(file.get(),
                         "app default {\n  framework pkcs15 {\n    use_file_caching = yes;\n"
                         "    file_cache_dir = %s;\n  }\n}\n",
                         cache.c_str());
            modules.insert(modules.begin() + 2, Module{"OpenSC+fc", modules[1].path, true, conf});
        }
    }
    struct Cleanup {
        const std::string& dir;
        ~Cleanup() {
            std::error_code ignored;
            if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{softHsmDir};

    const size_t n = modules.size();
    auto perModule = [n] { return std::vector<std::vector<double>>(n); };
    bool within = true;
    Table table(modules, suite);

    // The PIV card: the start-up figures, the whole listing and the session cycle, the modules in
    // turns after a round that warms the page cache.
    {
        auto card = std::make_shared<cardemu::CountingCard>(cardemu::makeVpcdCard("piv"));
        const cardemu::VpcdCardInReader inReader(card, reader, port);
        if (!inReader.present()) {
            std::fprintf(stderr, "bench-startup: the card is not in \"%s\" (is pcscd with vpcd on port %u running?)\n",
                         reader.c_str(), static_cast<unsigned>(port));
            return 1;
        }
        auto dlopenMs = perModule(), together = perModule(), rss = perModule(), listCpu = perModule(),
             listRss = perModule(), cycle = perModule(), firstCpu = perModule(), callsCpu = perModule(),
             listWall = perModule(), firstWall = perModule(), sessionClient = perModule();
        std::vector<unsigned long> slots(n);
        for (long round = -1; round < runs; ++round) {
            for (size_t m = 0; m < n; ++m) {
                const std::optional<Sample> s = sample(sampler, modules[m], 0);
                if (!s) {
                    std::fprintf(stderr, "bench-startup: a sample of %s failed\n", modules[m].name.c_str());
                    return 1;
                }
                slots[m] = s->slots;
                const Run l = listing(modules[m]);
                // The first listing after the insertion: ours finds no shared cache yet.
                if (round < 0 && l.ok) {
                    firstCpu[m].push_back(l.cpu);
                    firstWall[m].push_back(l.wall);
                }
                if (round < 0) continue;
                dlopenMs[m].push_back(s->dlopen);
                together[m].push_back(s->initialize + s->slotList + s->finalize);
                callsCpu[m].push_back(s->callsCpu);
                rss[m].push_back(s->rss / 1024);
                if (l.ok) {
                    listCpu[m].push_back(l.cpu);
                    listWall[m].push_back(l.wall);
                    listRss[m].push_back(l.rss / 1024);
                }
                // The token modules' session cycle (SoftHSM's slot has a token as well): a client
                // that opens and closes 1000 sessions, its cycles and its whole CPU time.
                if (round < 3 && s->slots > 0)
                    if (const std::optional<Sample> c = sample(sampler, modules[m], kSessions)) {
                        cycle[m].push_back(c->cycle);
                        sessionClient[m].push_back(c->cpu);
                    }
            }
        }
        std::printf("PIV card; median of %ld processes each; slots with a token:", runs);
        for (size_t m = 0; m < n; ++m) std::printf(" %s %lu", modules[m].name.c_str(), slots[m]);
        std::printf("\n");
        table.header("start-up and listing (wall ms of a sample process; CPU ms and peak MB of the process)");
        // Wall time: 1 ms more for the jitter of a loaded machine.
        within &= table.row({"dlopen (wall ms)", dlopenMs, 1.2, 1.2, false, 1.0});
        // Judged by CPU time and by wall time: a wait for a thread or a time-out shows in the wall
        // time only.
        within &= table.row({"C_Initialize + slot list + C_Finalize, CPU (ms)", callsCpu, 1.0, 1.2});
        within &= table.row({"C_Initialize + slot list + C_Finalize (wall ms)", together, 1.0, 1.0});
        within &= table.row({"peak RSS of the sample process (MB)", rss, 1.0, 1.0});
        within &= table.row({"first pkcs11-tool -O after insertion, CPU (ms)", firstCpu, 1.0, 1.2});
        within &= table.row({"pkcs11-tool -O, later ones, CPU (ms)", listCpu, 1.0, 1.2});
        // The first listing is one process of each: shown.
        table.row({"first pkcs11-tool -O after insertion (wall ms)", firstWall, 1.0, 0});
        within &= table.row({"pkcs11-tool -O, later ones (wall ms)", listWall, 1.0, 1.0});
        // Most of it is mapped code and what the loader reads: the library's functions of a
        // listing and a signature lie side by side (hot-functions.txt), and its relative
        // relocations are packed (550 KB unpacked); 1.10 of OpenSC's before both, 0.99-1.00 now.
        within &= table.row({"pkcs11-tool -O, peak RSS (MB)", listRss, 1.0, 1.05});
        // A call by slot asked pcscd for the readers' states each time: 0.021-0.024 ms a cycle and
        // 1.54-1.67 of OpenSC's CPU for the client; 0.003 ms and 0.81-0.84 before that look.
        within &= table.row({"C_OpenSession + C_CloseSession, CPU (ms)", cycle, 0.005, 0.005, true});
        within &= table.row({"1000-session client process, CPU (ms)", sessionClient, 0.8, 0.8});

        // Processes of each module counted, the shared cache of ours warm (a later listing).
        auto instructions = perModule(), calls = perModule(), waits = perModule(), connections = perModule(),
             listInstructions = perModule(), listCalls = perModule(), listWaits = perModule(),
             listConnections = perModule(), listApdus = perModule(), rsaInstructions = perModule(),
             signConnections = perModule(), sessionInstructions = perModule(), sessionCalls = perModule();
        const std::string input = softHsmDir + "/to-sign";
        if (std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(input.c_str(), "w"), std::fclose); file)
            std::fputs("the bytes a client signs", file.get());
        const std::function<uint64_t()> apdus = [&card] { return card->counts().apdus; };
        // Three processes of each: a process that runs slowly under the tools polls more often.
        for (size_t m = 0; m < n * 3; ++m) {
            const Module& module = modules[m % n];
            const Counts c = countProcess({sampler, module.path}, module, softHsmDir, apdus);
            const Counts l = countProcess({"pkcs11-tool", "--module", module.path, "-O"}, module, softHsmDir, apdus);
            const Counts o = countProcess({sampler, module.path, std::to_string(kSessions)}, module, softHsmDir, apdus);
            const size_t k = m % n;
            addCount(instructions[k], c.instructions, 1e6);
            addCount(calls[k], c.syscalls, 1);
            addCount(waits[k], c.semaphoreWaits, 1);
            addCount(connections[k], c.pcscdConnections, 1);
            addCount(listInstructions[k], l.instructions, 1e6);
            addCount(listCalls[k], l.syscalls, 1);
            addCount(listWaits[k], l.semaphoreWaits, 1);
            addCount(listConnections[k], l.pcscdConnections, 1);
            addCount(listApdus[k], l.apdus, 1);
            addCount(sessionInstructions[k], o.instructions, 1e6);
            addCount(sessionCalls[k], o.syscalls, 1);
            // Log-in and signature of a process of its own after the listings (a card's key
            // module only).
            if (const char* id = rsaKeyId(module)) {
                const Counts r = countProcess(signCommand(module, id, "SHA256-RSA-PKCS", input), module, softHsmDir, apdus);
                addCount(rsaInstructions[k], r.instructions, 1e6);
                addCount(signConnections[k], r.pcscdConnections, 1);
            }
        }
        // The budget is OpenSC's figure (the better of its cache off and on). Where it is missed the
        // limit is today's figure with a margin, so that growth fails: the system calls of the
        // library's semaphores (152 and 184 per process, OpenSC none: the cross-process locks of
        // the shared cache and the card's stack). The pcscd connections: one for the listings,
        // the readers and the card (OpenSC 1); the calls by slot look at the readers on it, so a
        // listing, a session, a log-in and a signature start no watcher, whose connection and its
        // cancel's made 3 in a process that used a slot.
        // The system calls are counts the suite shows and only the bench judges: they move with
        // the load of the machine (the PC/SC client's polls and timed waits, more of them in a
        // process that runs slower) and with where the build lives (the library resolves its own
        // path, one call for each directory of it).
        table.header("counts of a process, median of 3 (callgrind, strace, the card): judged in every run but the "
                     "system calls (the bench alone)");
        constexpr bool steady = true, moving = false;
        const Judged counted[] = {
            {"C_Initialize + slot list + C_Finalize, M instr.", instructions, 1.0, 1.0, false, 0, steady},
            {"C_Initialize + slot list + C_Finalize, syscalls", calls, 1.0, 1.2, false, 0, moving},
            {"C_Initialize + slot list + C_Finalize, sem. waits", waits, 0, 180, true, 0, steady},
            {"C_Initialize + slot list + C_Finalize, pcscd conn.", connections, 1.0, 1.0, false, 0, steady},
            {"pkcs11-tool -O, later ones, M instructions", listInstructions, 1.0, 1.05, false, 0, steady},
            {"pkcs11-tool -O, later ones, system calls", listCalls, 1.0, 1.3, false, 0, moving},
            {"pkcs11-tool -O, later ones, semaphore waits", listWaits, 0, 220, true, 0, steady},
            {"pkcs11-tool -O, later ones, pcscd connections", listConnections, 1.0, 2.0, false, 0, steady},
            {"pkcs11-tool -O, later ones, APDUs", listApdus, 1.0, 1.0, false, 0, steady},
            // The digests run on OpenSSL's block functions (no fetch in the library's own context,
            // whose first one filled its name map: 3.6 M); the object identifiers, certificates
            // and EC points of the card are read without OpenSSL's name tables and error queue
            // (their first use loads OpenSSL's configuration and error strings: 2.2 M); answer
            // buffers are not zero-filled before the card writes them (1.8 M). 1.06 of OpenSC with
            // its file cache before, 0.81 now (0.74 without). The rest is the tokens' objects
            // built from the shared cache in every process beside the loader's work.
            {"log-in + RSA signature, M instructions", rsaInstructions, 0.85, 0.9, false, 0, steady},
            {"log-in + RSA signature, pcscd connections", signConnections, 1.0, 2.0, false, 0, steady},
            // A pcscd request for each C_OpenSession: 9 449 system calls against OpenSC's 1 560 (ours
            // 9 110 before, 1 118 now). Against OpenSC shown; judged against ours' fixed figure.
            {"1000-session client, M instructions", sessionInstructions, 0.8, 0, false, 0, steady},
            {"1000-session client, system calls", sessionCalls, 0.8, 1.0, false, 0, moving},
            {"1000-session client, M instructions (fixed)", sessionInstructions, kSessionClientBudget,
             kSessionClientLimit, true, 0, steady},
        };
        for (const Judged& j : counted) within &= table.row(j);

        // Ours alone against fixed figures, median of 3: an ECDSA signature with the card's P-256
        // key and a listing after a log-in. The signature's size came from an OpenSSL group built
        // twice (0.30 M), the mechanism list was made again at each C_SignInit and the key flags
        // were decrypted at each read.
        auto ecInstructions = perModule(), loginListInstructions = perModule();
        for (int i = 0; i < 3; ++i) {
            const Module& module = modules[0];
            addCount(ecInstructions[0],
                     countProcess(signCommand(module, "9e", "ECDSA-SHA256", input), module, softHsmDir, apdus, true)
                         .instructions,
                     1e6);
            addCount(loginListInstructions[0],
                     countProcess({"pkcs11-tool", "--module", module.path, "--login", "--pin", "123456", "-O"}, module,
                                  softHsmDir, apdus, true)
                         .instructions,
                     1e6);
        }
        table.header("ours against fixed figures (callgrind), median of 3");
        within &= table.row({"log-in + ECDSA signature, M instructions", ecInstructions, kEcSignBudget, kEcSignLimit,
                             true, 0, steady});
        within &= table.row({"pkcs11-tool --login -O, M instructions", loginListInstructions, kLoginListBudget,
                             kLoginListLimit, true, 0, steady});
    }

    // The PIV card with 20 retired keys, ours alone against fixed figures, its shared cache warm
    // (one listing first): each process builds the objects it lists from the cache.
    {
        auto card = std::make_shared<cardemu::CountingCard>(cardemu::makeVpcdCard("piv-retired20"));
        const cardemu::VpcdCardInReader inReader(card, reader, port);
        if (!inReader.present()) {
            std::fprintf(stderr, "bench-startup: the piv-retired20 card is not in the reader\n");
            return 1;
        }
        const std::string input = softHsmDir + "/to-sign";
        const std::function<uint64_t()> apdus = [&card] { return card->counts().apdus; };
        const Module& module = modules[0];
        listing(module);
        auto list20 = perModule(), sign20 = perModule();
        for (int i = 0; i < 3; ++i) {
            addCount(list20[0],
                     countProcess({"pkcs11-tool", "--module", module.path, "-O"}, module, softHsmDir, apdus, true)
                         .instructions,
                     1e6);
            addCount(sign20[0],
                     countProcess(signCommand(module, "9e", "ECDSA-SHA256", input), module, softHsmDir, apdus, true)
                         .instructions,
                     1e6);
        }
        table.header("PIV card with 20 retired keys, ours against fixed figures (callgrind), median of 3");
        within &= table.row({"pkcs11-tool -O, 20 retired keys, M instructions", list20, kRetiredListBudget,
                             kRetiredListLimit, true, 0, true});
        within &= table.row({"log-in + ECDSA signature, 20 retired keys, M instr.", sign20, kRetiredSignBudget,
                             kRetiredSignLimit, true, 0, true});
    }

    // Cold listings of the PIV card with 0, 5, 10 and 20 retired keys: each sample on a card
    // inserted again, ours first (the shared cache of that insertion is still empty), then OpenSC.
    if (!quick && n > 1) {
        const char* cards[] = {"piv", "piv-retired5", "piv-retired10", "piv-retired20"};
        const int keys[] = {0, 5, 10, 20};
        std::vector<std::vector<std::vector<double>>> cold(4, perModule());
        for (long round = 0; round < std::min(runs, 5L); ++round) {
            for (int c = 0; c < 4; ++c) {
                for (size_t m = 0; m < 2; ++m) {
                    auto card = std::make_shared<cardemu::CountingCard>(cardemu::makeVpcdCard(cards[c]));
                    const cardemu::VpcdCardInReader inReader(card, reader, port);
                    if (!inReader.present()) {
                        std::fprintf(stderr, "bench-startup: the %s card is not in the reader\n", cards[c]);
                        return 1;
                    }
                    const Run l = listing(modules[m]);
                    if (l.ok) cold[c][m].push_back(l.cpu);
                }
            }
        }
        table.header("cold pkcs11-tool -O of the PIV card by retired keys (CPU ms)");
        for (int c = 0; c < 4; ++c) {
            const std::string name = "cold -O, " + std::to_string(keys[c]) + " retired keys";
            // The budget is met on a quiet machine; the margin is for CPU time on a loaded one.
            within &= table.row({name, cold[c], 1.0, 1.4});
        }
        // The cost of one further key: the least-squares slope of the medians over the key counts.
        auto slope = perModule();
        for (size_t m = 0; m < 2; ++m) {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            int points = 0;
            for (int c = 0; c < 4; ++c) {
                if (cold[c][m].empty()) continue;
                const double x = keys[c], y = median(cold[c][m]);
                sx += x, sy += y, sxx += x * x, sxy += x * y, ++points;
            }
            if (points >= 2 && points * sxx - sx * sx > 0)
                slope[m].push_back((points * sxy - sx * sy) / (points * sxx - sx * sx));
        }
        // A ratio of two small slopes moves a lot between runs: the limit allows OpenSC's slope
        // twice and 0.5 ms for the noise of a loaded machine.
        within &= table.row({"each further retired key (CPU ms)", slope, 2.0, 2.0, false, 0.5});
    }

    // The PKCS#15 card, which only ours reads: its figures, shown for the record (no peer).
    {
        auto card = std::make_shared<cardemu::CountingCard>(cardemu::makeVpcdCard("pkcs15"));
        const cardemu::VpcdCardInReader inReader(card, reader, port);
        if (!inReader.present()) {
            std::fprintf(stderr, "bench-startup: the PKCS#15 card is not in the reader\n");
            return 1;
        }
        auto together = perModule(), callsCpu = perModule(), listCpu = perModule(), firstCpu = perModule();
        const Run first = listing(modules[0]);
        if (first.ok) firstCpu[0].push_back(first.cpu);
        for (long round = 0; round < runs; ++round) {
            if (const std::optional<Sample> s = sample(sampler, modules[0], 0)) {
                together[0].push_back(s->initialize + s->slotList + s->finalize);
                callsCpu[0].push_back(s->callsCpu);
            }
            const Run l = listing(modules[0]);
            if (l.ok) listCpu[0].push_back(l.cpu);
        }
        table.header("PKCS#15 card, ours alone (OpenSC does not read it)");
        table.row({"C_Initialize + slot list + C_Finalize, CPU (ms)", callsCpu, 0, 0});
        table.row({"C_Initialize + slot list + C_Finalize (wall ms)", together, 0, 0});
        table.row({"pkcs11-tool -O, first after insertion, CPU (ms)", firstCpu, 0, 0});
        table.row({"pkcs11-tool -O, later, CPU (ms)", listCpu, 0, 0});
    }
    std::printf("\nratio: ours / the card-reading peer (OpenSC); the C_OpenSession row is ours in ms\n%s\n",
                within ? "every row within its limits" : "a row went over its limit");
    return within ? 0 : 1;
}
