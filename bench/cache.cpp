// One cached-file get and one add on a reader segment holding 20 cached files,
// beside a plain copy of the same record size. CachedFileAdd stores the value
// the entry holds already (its protected form is kept); CachedFileAddChanged
// stores a different value each time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/cache/Serialization.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/core/IPCMutex.h"
#include "chipcore/framework-crypto-secure/MemoryProtection.h"

using namespace chipcore;

namespace {

constexpr int kFiles = 20;
constexpr std::size_t kFileSize = 2048;
const std::string kReader = "Bench Reader 00";

std::string fileKey(int i) {
    char key[32];
    std::snprintf(key, sizeof key, "!EF!:A000000308:%04X", 0x0100 + i);
    return key;
}

struct Fixture {
    Fixture() {
        crypto::setMemoryProtectionSetting(std::string(64, '3'), std::string(32, 'C'));
        cache = std::make_unique<cache::SharedMemoryCache>(std::vector<std::string>{kReader}, 0xFFFFFFFF,
                                                           "bench" + std::to_string(getpid()) + "_");
        for (int i = 0; i < kFiles; ++i)
            cache->add(kReader, fileKey(i), std::vector<uint8_t>(kFileSize, uint8_t(i)));
        recordSize = serialization::Serializer::encodedSize(*cache->getReadersInfo(kReader));
    }
    std::unique_ptr<cache::SharedMemoryCache> cache;
    std::size_t recordSize = 0;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void CachedFileGet(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (f.cache->get(kReader, fileKey(7), out) != cache::kCacheOk) state.SkipWithError("get failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["record_bytes"] = static_cast<double>(f.recordSize);
}

void CachedFileAdd(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> value(kFileSize, 0x5A);
    for (auto _ : state) {
        if (f.cache->add(kReader, fileKey(11), value) != cache::kCacheOk) state.SkipWithError("add failed");
    }
    state.counters["record_bytes"] = static_cast<double>(f.recordSize);
}

// The same add with a value that differs from the stored one each time, so
// that every add enciphers it afresh.
void CachedFileAddChanged(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> values[2] = {std::vector<uint8_t>(kFileSize, 0x5A),
                                      std::vector<uint8_t>(kFileSize, 0xA5)};
    int turn = 0;
    for (auto _ : state) {
        if (f.cache->add(kReader, fileKey(12), values[turn ^= 1]) != cache::kCacheOk)
            state.SkipWithError("add failed");
    }
    state.counters["record_bytes"] = static_cast<double>(f.recordSize);
}

void MemcpyOfRecordSize(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> src(f.recordSize, 1), dst(f.recordSize);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["record_bytes"] = static_cast<double>(f.recordSize);
}

// The floor under every operation: one take and give-back of a named mutex.
void NamedMutexLockUnlock(benchmark::State& state) {
    core::IPCMutex m("bench" + std::to_string(getpid()) + "_mutex");
    for (auto _ : state) {
        m.lock(10000);
        m.unlock();
    }
}

}  // namespace

BENCHMARK(NamedMutexLockUnlock);
BENCHMARK(MemcpyOfRecordSize);
BENCHMARK(CachedFileGet);
BENCHMARK(CachedFileAdd);
BENCHMARK(CachedFileAddChanged);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fixture().cache.reset();
    benchmark::Shutdown();
    return 0;
}
