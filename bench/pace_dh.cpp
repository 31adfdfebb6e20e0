// The big-integer cost of the PACE DH mappings on the 2048-bit group with 256-bit
// subgroup: the generic g^s * h mod p and the integrated R(s,t)^((p-1)/q) mod p through
// the mapping classes, beside the same exponentiations with OpenSSL's BN.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <cstdio>
#include <vector>

#include "bench/BenchRatio.h"
#include "chipcore/framework-crypto/DHParameter.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "chipcore/pace/Mapping.h"

using namespace chipcore;

namespace {

// Runs mapNonce of the generic and the integrated DH mapping beside the bare BN arithmetic on the
// same group. The mapping objects choose their group through the parameter id in info(), while the
// BN side reads p, q and g from group(), so the two must name the same group. The ratios are only
// printed and do not affect the exit code.
const crypto::DHParameter& group() {
    return crypto::DHParameter::rfc5114_2048_256;
}

// Id 2 is the 2048-bit group with 256-bit subgroup among the standardized PACE domain parameters.
// A change here needs the same change in group().
eac::PACESecurityInfo info(const char* protocol) {
    eac::PACESecurityInfo i;
    i.protocol = protocol;
    i.version = 2;
    i.parameterId = 2;
    return i;
}

// BN_bin2bn reads the bytes as an unsigned big-endian number. The caller owns the result and must
// free it.
BIGNUM* bn(const crypto::BigInteger& v) {
    const auto bytes = v.getBytes(false);
    return BN_bin2bn(bytes.ptr(), static_cast<int>(bytes.size()), nullptr);
}

// h = g^x mod p for a random x, the card's share of the generic mapping.
std::vector<uint8_t> sharedValue() {
    const auto x = crypto::SecureRandom::generate(32);
    return crypto::BigInteger::a_exp_b_mod_c(group().g, crypto::BigInteger(x, false), group().p).getBytes(false).data();
}

void Ours_GenericMapping(benchmark::State& state) {
    pace::GenericDHMapping mapping(info("0.4.0.127.0.7.2.2.4.1.2"));
    const auto s = crypto::SecureRandom::generate(16);
    const auto h = sharedValue();
    for (auto _ : state) benchmark::DoNotOptimize(mapping.mapNonce(s, h));
}

void OpenSSL_GenericMapping(benchmark::State& state) {
    BIGNUM *p = bn(group().p), *g = bn(group().g), *s = BN_new(), *h = bn(crypto::BigInteger(sharedValue().data(), 256, false));
    // 128 random bits match the 16-byte nonce of Ours_GenericMapping; the exponent length sets the
    // cost of the power below.
    BN_rand(s, 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* r = BN_new();
    for (auto _ : state) {
        BN_mod_exp(r, g, s, p, ctx);
        BN_mod_mul(r, r, h, p, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_CTX_free(ctx);
    for (BIGNUM* b : {p, g, s, h}) BN_free(b);
}

void Ours_IntegratedMapping(benchmark::State& state) {
    pace::IntegratedDHMapping mapping(info("0.4.0.127.0.7.2.2.4.3.4"));
    // The protocol above is the integrated mapping with AES-256, and s and t are both 32 bytes
    // long.
    const auto s = crypto::SecureRandom::generate(32);
    const auto t = crypto::SecureRandom::generate(32).data();
    for (auto _ : state) benchmark::DoNotOptimize(mapping.mapNonce(s, t));
}

void OpenSSL_IntegratedMapping(benchmark::State& state) {
    BIGNUM *p = bn(group().p), *q = bn(group().q), *x = BN_new(), *e = BN_new(), *pm1 = BN_new(), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    // A random x below p takes the place of R(s,t), so this side times the exponentiation alone.
    BN_rand_range(x, p);
    BN_sub(pm1, p, BN_value_one());
    // q divides p - 1, so no remainder is asked for. The exponent has about 2048 - 256 = 1792 bits
    // against 128 in the generic case, which makes this power far more costly.
    BN_div(e, nullptr, pm1, q, ctx);
    for (auto _ : state) {
        BN_mod_exp(r, x, e, p, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    for (BIGNUM* b : {p, q, x, e, pm1, r}) BN_free(b);
}

}  // namespace

BENCHMARK(Ours_GenericMapping)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_GenericMapping)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_IntegratedMapping)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSSL_IntegratedMapping)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // No pair gets a limit, so the result is not used.
    printRatios(reporter, {"OpenSSL", "OpenSSL (us)", 20, false, [](const std::string&) { return std::nullopt; }});
    benchmark::Shutdown();
    return 0;
}
