// What a client pays to start: dlopen of the module, C_Initialize, the first C_GetSlotList
// (count and list of the slots with a token) and C_Finalize, with the emulated PKCS#15 card in
// the vpcd reader of a running pcscd. Each sample is a fresh process (this program again, started
// with --sample PATH), so dlopen finds nothing loaded; the modules take turns, so a loaded machine
// weighs on all of them alike. The table gives the median of each figure per module, ours beside
// each peer installed (OpenSC's card module, SoftHSM's soft token), and the program exits non-zero
// when our dlopen or our C_Initialize + C_GetSlotList + C_Finalize is slower than the fastest card
// middleware peer of the same run, beyond the margin a busy machine needs.
//
//   bench-startup [--library PATH] [--reader NAME] [--port N] [--runs N]
//
// --port is the TCP port of the vpcd driver (else $VPCD_PORT, else the driver's default).
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardemu/Pkcs15TestCard.h"
#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace {

// The figures of one sample, in milliseconds.
enum Figure { Dlopen, Initialize, SlotList, Finalize, kFigures };
constexpr std::array<const char*, kFigures> kFigureNames = {"dlopen", "C_Initialize", "first C_GetSlotList",
                                                             "C_Finalize"};
using Sample = std::array<double, kFigures>;

struct Module {
    std::string name;
    std::string path;
    bool cardMiddleware;  // reads the card: the peer our limits are set against
};

// Our figures may be this much slower than the peer's (a ratio and a fixed allowance in
// milliseconds, for the jitter of a loaded machine in figures of a few milliseconds).
constexpr double kRatioMargin = 1.25;
constexpr double kFixedMarginMs = 1.0;

// The sample: one run of the calls in this process, its figures on standard output.
int runSample(const std::string& path) {
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::time_point a, clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    const auto t0 = clock::now();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench-startup: %s\n", ::dlerror());
        return 1;
    }
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* f = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&f) != CKR_OK || f == nullptr) {
        std::fprintf(stderr, "bench-startup: no function list in %s\n", path.c_str());
        return 1;
    }
    const auto t1 = clock::now();
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = f->C_Initialize(&args);
    const auto t2 = clock::now();
    CK_ULONG count = 0;
    std::vector<CK_SLOT_ID> slots;
    if (rv == CKR_OK) rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv == CKR_OK) {
        slots.resize(count);
        rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    const auto t3 = clock::now();
    const CK_RV finalRv = f->C_Finalize(nullptr);
    const auto t4 = clock::now();
    if (rv != CKR_OK || finalRv != CKR_OK) {
        std::fprintf(stderr, "bench-startup: %s answers 0x%lx\n", path.c_str(), rv != CKR_OK ? rv : finalRv);
        return 1;
    }
    std::printf("%.4f %.4f %.4f %.4f %lu\n", ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), count);
    return 0;
}

// Runs this program for one sample of the module; nothing when it fails.
std::optional<Sample> sample(const Module& module, unsigned long& slots) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {"/proc/self/exe", "--sample", module.path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || out.size() > 4096) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    Sample s{};
    if (std::sscanf(out.c_str(), "%lf %lf %lf %lf %lu", &s[Dlopen], &s[Initialize], &s[SlotList], &s[Finalize],
                    &slots) != 5)
        return std::nullopt;
    return s;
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

int usage() {
    std::fprintf(stderr, "usage: bench-startup [--library PATH] [--reader NAME] [--port N] [--runs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = CORVEX_PKCS11_LIBRARY;
    std::string reader = cardemu::VpcdClient::kDefaultReader;
    uint16_t port = cardemu::VpcdClient::kDefaultPort;
    long runs = 9;
    if (const char* fromEnvironment = std::getenv("VPCD_PORT"); fromEnvironment != nullptr && *fromEnvironment != '\0' &&
                                                                 !cardemu::VpcdClient::parsePort(fromEnvironment, port)) {
        std::fprintf(stderr, "bench-startup: VPCD_PORT \"%s\" is no port\n", fromEnvironment);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        if (a == "--sample") return runSample(v);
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
    struct Cleanup {
        const std::string& dir;
        ~Cleanup() {
            std::error_code ignored;
            if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
        }
    } cleanup{softHsmDir};

    auto card = std::make_shared<cardemu::CountingCard>(cardemu::makeVpcdCard("pkcs15"));
    const cardemu::VpcdCardInReader inReader(card, reader, port);
    if (!inReader.present()) {
        std::fprintf(stderr, "bench-startup: the card is not in \"%s\" (is pcscd with vpcd on port %u running?)\n",
                     reader.c_str(), static_cast<unsigned>(port));
        return 1;
    }

    // One sample of each module per round, after a round that warms the page cache.
    std::vector<std::array<std::vector<double>, kFigures>> figures(modules.size());
    std::vector<std::vector<double>> together(modules.size());
    std::vector<unsigned long> slotCounts(modules.size());
    std::vector<uint64_t> apdus(modules.size());
    for (long round = -1; round < runs; ++round) {
        for (size_t m = 0; m < modules.size(); ++m) {
            card->clearCounts();
            const std::optional<Sample> s = sample(modules[m], slotCounts[m]);
            apdus[m] = card->counts().apdus;
            if (!s) {
                std::fprintf(stderr, "bench-startup: a sample of %s failed\n", modules[m].name.c_str());
                return 1;
            }
            if (round < 0) continue;
            for (int k = 0; k < kFigures; ++k) figures[m][k].push_back((*s)[k]);
            together[m].push_back((*s)[Initialize] + (*s)[SlotList] + (*s)[Finalize]);
        }
    }

    std::printf("median of %ld processes each, in ms; slots with a token and APDUs of a sample:", runs);
    for (size_t m = 0; m < modules.size(); ++m)
        std::printf(" %s %lu/%llu", modules[m].name.c_str(), slotCounts[m], static_cast<unsigned long long>(apdus[m]));
    std::printf("\n%-38s", "figure");
    for (const Module& m : modules) std::printf(" %10s", m.name.c_str());
    std::printf("   %-12s %s\n", "limit", "result");
    // The limit: the fastest card middleware peer's median, with the margin.
    auto fastestPeer = [&](const std::vector<double>& medians) {
        std::optional<double> best;
        for (size_t m = 1; m < modules.size(); ++m)
            if (modules[m].cardMiddleware && (!best || medians[m] < *best)) best = medians[m];
        return best;
    };
    bool within = true;
    auto row = [&](const char* name, const std::vector<std::vector<double>>& values, bool limited) {
        std::vector<double> medians;
        for (const auto& v : values) medians.push_back(median(v));
        std::printf("%-38s", name);
        for (double m : medians) std::printf(" %10.2f", m);
        const std::optional<double> peer = limited ? fastestPeer(medians) : std::nullopt;
        if (!peer) {
            std::printf("   %-12s %s\n", "-", limited ? "no card middleware peer" : "");
            return;
        }
        const double limit = *peer * kRatioMargin + kFixedMarginMs;
        const bool ok = medians[0] <= limit;
        within = within && ok;
        char text[24];
        std::snprintf(text, sizeof text, "%.2f", limit);
        std::printf("   %-12s %s\n", text, ok ? "ok" : "OVER");
    };
    for (int k = 0; k < kFigures; ++k) {
        std::vector<std::vector<double>> values;
        for (const auto& f : figures) values.push_back(f[k]);
        row(kFigureNames[k], values, k == Dlopen);
    }
    row("C_Initialize + slot list + C_Finalize", together, true);
    std::printf("limits: the fastest card middleware peer x %.2f + %.1f ms\n%s\n", kRatioMargin, kFixedMarginMs,
                within ? "every row within its limits" : "a row went over its limit");
    return within ? 0 : 1;
}
