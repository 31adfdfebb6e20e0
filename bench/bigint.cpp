// BigInteger multiply, square and modular exponentiation beside OpenSSL's BN
// at 256 to 4096 bits; prints our time over OpenSSL's for each pair.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "chipcore/framework-crypto/BigInteger.h"

using chipcore::crypto::BigInteger;

namespace {

// Both the registration loop and the table loop in main walk this array, so a size added here is
// benchmarked and gets a row as well.
const int kBits[] = {256, 1024, 2048, 4096};

// BN_RAND_TOP_ONE forces the highest bit on, so the value has exactly the requested bit length.
// The caller owns the result and must release it with BN_free.
BIGNUM* randomBn(int bits, bool odd) {
    BIGNUM* b = BN_new();
    BN_rand(b, bits, BN_RAND_TOP_ONE, odd ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY);
    return b;
}

// Passes the value across as big-endian bytes without leading zeros, the form BN_bn2bin writes; a
// full 256-bit number gives 32 bytes.
BigInteger toBig(BIGNUM const* b) {
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(b)));
    BN_bn2bin(b, bytes.data());
    return BigInteger(bytes.data(), bytes.size(), false);
}

struct Operands {
    // Members initialize in declaration order, so the BIGNUMs must stay ahead of the BigIntegers
    // that are converted from them.
    BIGNUM *a, *b, *m;
    BigInteger ba, bb, bm;
    explicit Operands(int bits)
        : a(randomBn(bits, false)),
          b(randomBn(bits, false)),
          m(randomBn(bits, true)),
          ba(toBig(a)),
          bb(toBig(b)),
          bm(toBig(m)) {
        // Bases below the modulus, as in real use.
        BN_CTX* ctx = BN_CTX_new();
        // Both a and m have their top bit set at the same length, so a is below 2m and the
        // reduction subtracts m at most once. The exponent b keeps its full length.
        BN_nnmod(a, a, m, ctx);
        BN_CTX_free(ctx);
        // The initializer converted a before it was reduced; without this second conversion the
        // two libraries would work on different bases.
        ba = toBig(a);
    }
    ~Operands() {
        BN_free(a);
        BN_free(b);
        BN_free(m);
    }
};

// Each size is generated once, on first use, so the own and OpenSSL runs share the same random
// numbers. A new map entry starts as a null pointer, which triggers the creation. Callers fetch
// the operands before their timing loop, keeping generation out of the measurement.
Operands& operands(int bits) {
    static std::map<int, Operands*> cache;
    auto& o = cache[bits];
    if (!o) o = new Operands(bits);
    return *o;
}

void ownMultiply(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    BigInteger r;
    for (auto _ : state) {
        BigInteger::multiply(r, o.ba, o.bb);
        benchmark::DoNotOptimize(r);
    }
}

void sslMultiply(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : state) {
        BN_mul(r, o.a, o.b, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

void ownSquare(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    BigInteger r;
    for (auto _ : state) {
        // Squaring goes through the general multiply with the same operand twice, while the
        // OpenSSL side calls its dedicated BN_sqr.
        BigInteger::multiply(r, o.ba, o.ba);
        benchmark::DoNotOptimize(r);
    }
}

void sslSquare(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : state) {
        BN_sqr(r, o.a, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

void ownModExp(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The result is constructed and destroyed in every iteration, so that cost is part of the
        // measured time.
        BigInteger r = BigInteger::a_exp_b_mod_c(o.ba, o.bb, o.bm);
        benchmark::DoNotOptimize(r);
    }
}

void sslModExp(benchmark::State& state) {
    auto& o = operands(static_cast<int>(state.range(0)));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : state) {
        BN_mod_exp(r, o.a, o.b, o.m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    struct Pair {
        char const* name;
        void (*own)(benchmark::State&);
        void (*ssl)(benchmark::State&);
    };
    const Pair pairs[] = {{"multiply", ownMultiply, sslMultiply},
                          {"square", ownSquare, sslSquare},
                          {"modexp", ownModExp, sslModExp}};
    for (auto const& p : pairs) {
        for (int bits : kBits) {
            // Arg appends the size to the name, giving for example "own/multiply/256". The table
            // below rebuilds these strings as lookup keys, so both places must change together.
            benchmark::RegisterBenchmark((std::string("own/") + p.name).c_str(), p.own)->Arg(bits);
            benchmark::RegisterBenchmark((std::string("openssl/") + p.name).c_str(), p.ssl)->Arg(bits);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-10s %6s %14s %14s %8s\n", "operation", "bits", "own", "openssl", "ratio");
    for (auto const& p : pairs) {
        for (int bits : kBits) {
            const std::string suffix = std::string(p.name) + "/" + std::to_string(bits);
            auto own = reporter.times.find("own/" + suffix);
            auto ssl = reporter.times.find("openssl/" + suffix);
            // A benchmark filter on the command line can leave one half of a pair unrun; such rows
            // are skipped, as is a zero time that can't serve as divisor.
            if (own == reporter.times.end() || ssl == reporter.times.end() || ssl->second <= 0) continue;
            // A ratio above 1 means our code is slower: 300 against 200 prints 1.50.
            std::printf("%-10s %6d %14.1f %14.1f %8.2f\n", p.name, bits, own->second, ssl->second,
                        own->second / ssl->second);
        }
    }
    std::printf("(times per operation in the benchmark's time unit)\n");
    benchmark::Shutdown();
    return 0;
}
