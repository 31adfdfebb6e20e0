// The cost of the e-Badge PIN history: one stored entry (PBKDF2-HMAC-SHA-256, 600000
// iterations), the check of a new PIN against a full history of three entries (its worst case:
// no entry matches), and the new record after a change (one entry and the signature). A PIN
// change of the card runs the token's check, the service's check and the new record: the run
// fails when that sum passes the two seconds a user waits for a PIN change.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/BenchRatio.h"
#include "chipcore/card/ebadge/EBadgeUtils.h"
#include "chipcore/core/FileSystem.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"

using namespace chipcore;

namespace {

constexpr double kPinChangeBudgetSeconds = 2.0;
const std::string kSalt = "BCDFGHJKLMNPQRST";

// A fresh history key in a file of its own for the run.
struct RunKey {
    RunKey() {
        char name[] = "/tmp/corvex-bench-history-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        close(fd);
        path = name;
        auto key = crypto::ECKey::create(*crypto::CurveDB::lookup("secp384r1"));
        const auto der = key->exportKey();
        core::FileSystem::writeFile(std::vector<uint8_t>(der.ptr(), der.ptr() + der.size()), path);
        ebadge::setHistoryKeyFile(path);
    }
    ~RunKey() {
        ebadge::setHistoryKeyFile({});
        if (!path.empty()) unlink(path.c_str());
    }
    std::string path;
};

crypto::SecureBuffer pin(const std::string& text) { return crypto::SecureBuffer(std::vector<uint8_t>(text.begin(), text.end())); }

std::vector<uint8_t> fullHistory() {
    std::vector<uint8_t> record;
    for (const char* old : {"111111", "222222", "333333"}) {
        auto p = pin(old);
        record = ebadge::updatePinHistory(record, &p, 3);
    }
    return record;
}

void Entry(benchmark::State& state) {
    const std::string text = "123456";
    for (auto _ : state)
        benchmark::DoNotOptimize(ebadge::pinHashEntry(reinterpret_cast<const uint8_t*>(text.data()), text.size(), kSalt));
}

void CheckAgainstThree(benchmark::State& state) {
    const auto record = fullHistory();
    auto p = pin("444444");
    for (auto _ : state) {
        uint32_t count = 0;
        benchmark::DoNotOptimize(ebadge::isPinAlreadyUsed(record, &p, 3, count));
    }
}

void NewRecord(benchmark::State& state) {
    const auto record = fullHistory();
    auto p = pin("444444");
    for (auto _ : state) benchmark::DoNotOptimize(ebadge::updatePinHistory(record, &p, 3));
}

}  // namespace

BENCHMARK(Entry)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CheckAgainstThree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(NewRecord)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    RunKey key;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double check = reporter.times["CheckAgainstThree/iterations:3"];
    const double update = reporter.times["NewRecord/iterations:3"];
    // The times are in the unit of the runs (milliseconds).
    const double change = (2 * check + update) / 1000.0;
    std::printf("\nPIN change under the history (token check + service check + new record): %.2f s, budget %.1f s\n",
                change, kPinChangeBudgetSeconds);
    return change > 0 && change <= kPinChangeBudgetSeconds ? 0 : 1;
}
