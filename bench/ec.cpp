// ECDH on P-256 and brainpoolP256r1 and the PACE generic-mapping generator,
// each beside the same operation done directly with OpenSSL in the same run;
// prints our time over OpenSSL's (limit 1.3).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/ECKey.h"
#include "chipcore/framework-crypto/ECUtil.h"
#include "chipcore/framework-crypto/KeyAgreement.h"

namespace crypto = chipcore::crypto;
using chipcore::core::IntBuffer;

namespace {

// Compares key agreement and the PACE generator computation in the chipcore classes with direct
// OpenSSL calls on the same keys. For each curve, pair() makes one own key and one peer key on
// first use and hands them to both sides, so a ratio never compares different keys. The ECDH cases
// come in two forms: the peer as an encoded point, which has to be decoded on each pass, and the
// peer as a ready key object. Thin wrappers fix the curve, and their names after the prefix must
// agree for main to pair them.
struct Pair {
    std::unique_ptr<crypto::ECKey> own, peer;
    std::vector<uint8_t> peerPoint;
};

// operator[] inserts an empty Pair for a new curve name, and the null own key shows that it still
// has to be filled. References into a std::map survive later insertions, so a caller may keep one
// while another curve is added.
Pair& pair(const crypto::NamedCurve& curve) {
    static std::map<std::string, Pair> cache;
    Pair& p = cache[curve.name];
    if (!p.own) {
        p.own = crypto::ECKey::create(curve);
        p.peer = crypto::ECKey::create(curve);
        p.peerPoint = p.peer->publicKey();
    }
    return p;
}

// A peer key from its encoded point, as a caller of OpenSSL would make it.
EVP_PKEY* rawPeer(const std::string& group, const std::vector<uint8_t>& point) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // A length of 0 makes the builder measure the string itself. The builder may keep just
    // pointers to the group name and the point, so both must live until OSSL_PARAM_BLD_to_param
    // has run.
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    // The new key holds its own copy of the data, so the parameters and the builder can be freed
    // straight after. The caller owns the key.
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX_free(ctx);
    return key;
}

std::vector<uint8_t> rawDerive(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    size_t len = 0;
    EVP_PKEY_derive_init(ctx);
    // The peer can be set only after derive_init. This call also validates the peer key, so that
    // check is part of the measured time.
    EVP_PKEY_derive_set_peer(ctx, peer);
    // With a null buffer the call only reports the size needed; the second call writes the secret.
    // For these 256-bit curves it is the x coordinate, 32 bytes.
    EVP_PKEY_derive(ctx, nullptr, &len);
    std::vector<uint8_t> out(len);
    EVP_PKEY_derive(ctx, out.data(), &len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// The peer's encoded point, as it arrives from a card.
void oursPoint(benchmark::State& state, const crypto::NamedCurve& curve) {
    Pair& p = pair(curve);
    auto agreement = crypto::ECDHKeyAgreement::create(*p.own);
    const IntBuffer<uint8_t> point(p.peerPoint);
    for (auto _ : state) benchmark::DoNotOptimize(agreement->generateSecret(point));
}

void rawPoint(benchmark::State& state, const crypto::NamedCurve& curve) {
    Pair& p = pair(curve);
    for (auto _ : state) {
        // The peer is rebuilt from its bytes on each pass, because generateSecret is also given
        // the encoded point each time in oursPoint. curve.name must therefore be a group name that
        // OpenSSL knows.
        EVP_PKEY* peer = rawPeer(curve.name, p.peerPoint);
        benchmark::DoNotOptimize(rawDerive(p.own->evpKey(), peer));
        EVP_PKEY_free(peer);
    }
}

// The peer as a key object.
void oursKey(benchmark::State& state, const crypto::NamedCurve& curve) {
    Pair& p = pair(curve);
    auto agreement = crypto::ECDHKeyAgreement::create(*p.own);
    for (auto _ : state) benchmark::DoNotOptimize(agreement->generateSecret(p.peer.get()));
}

void rawKey(benchmark::State& state, const crypto::NamedCurve& curve) {
    Pair& p = pair(curve);
    for (auto _ : state) benchmark::DoNotOptimize(rawDerive(p.own->evpKey(), p.peer->evpKey()));
}

void Ours_ECDH_P256_point(benchmark::State& s) {
    oursPoint(s, crypto::P256Curve);
}
void Raw_ECDH_P256_point(benchmark::State& s) {
    rawPoint(s, crypto::P256Curve);
}
void Ours_ECDH_BP256_point(benchmark::State& s) {
    oursPoint(s, crypto::brainpoolP256r1Curve);
}
void Raw_ECDH_BP256_point(benchmark::State& s) {
    rawPoint(s, crypto::brainpoolP256r1Curve);
}
void Ours_ECDH_P256_key(benchmark::State& s) {
    oursKey(s, crypto::P256Curve);
}
void Raw_ECDH_P256_key(benchmark::State& s) {
    rawKey(s, crypto::P256Curve);
}
void Ours_ECDH_BP256_key(benchmark::State& s) {
    oursKey(s, crypto::brainpoolP256r1Curve);
}
void Raw_ECDH_BP256_key(benchmark::State& s) {
    rawKey(s, crypto::brainpoolP256r1Curve);
}

// G' = s*G + H on brainpoolP256r1 with a 16-byte nonce, the form of the
// PACE generic mapping.
const std::vector<uint8_t> kNonce = {0x3F, 0x00, 0xC4, 0xD3, 0x9D, 0x15, 0x3F, 0x2B,
                                     0x2A, 0x21, 0x4A, 0x07, 0x8D, 0x89, 0x9B, 0x22};

void Ours_PACE_GM_BP256(benchmark::State& state) {
    Pair& p = pair(crypto::brainpoolP256r1Curve);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::computeNewGenerator(p.own.get(), kNonce, p.peerPoint));
}

void Raw_PACE_GM_BP256(benchmark::State& state) {
    Pair& p = pair(crypto::brainpoolP256r1Curve);
    // The group and the scratch context are made once and reused; the points and numbers below are
    // made and freed on each pass.
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_brainpoolP256r1);
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        EC_POINT* H = EC_POINT_new(g);
        EC_POINT* R = EC_POINT_new(g);
        BIGNUM* s = BN_bin2bn(kNonce.data(), static_cast<int>(kNonce.size()), nullptr);
        BIGNUM *x = BN_new(), *y = BN_new();
        // The flag marks the nonce as secret, so that BN code which honours it takes its
        // constant-time path. It has to be set before the multiplication.
        BN_set_flags(s, BN_FLG_CONSTTIME);
        // Decoding also checks that the point lies on the curve.
        EC_POINT_oct2point(g, H, p.peerPoint.data(), p.peerPoint.size(), ctx);
        // With no further point and scalar given, this yields s*G alone; H is added in the next
        // step.
        EC_POINT_mul(g, R, s, nullptr, nullptr, ctx);
        EC_POINT_add(g, R, R, H, ctx);
        // The sum is held in projective form. Reading x and y forces the field inversion that a
        // usable generator needs, so its cost belongs in the measurement.
        EC_POINT_get_affine_coordinates(g, R, x, y, ctx);
        benchmark::DoNotOptimize(x);
        BN_free(x);
        BN_free(y);
        BN_clear_free(s);
        EC_POINT_free(R);
        EC_POINT_free(H);
    }
    BN_CTX_free(ctx);
    EC_GROUP_free(g);
}

BENCHMARK(Ours_ECDH_P256_point);
BENCHMARK(Raw_ECDH_P256_point);
BENCHMARK(Ours_ECDH_BP256_point);
BENCHMARK(Raw_ECDH_BP256_point);
BENCHMARK(Ours_ECDH_P256_key);
BENCHMARK(Raw_ECDH_P256_key);
BENCHMARK(Ours_ECDH_BP256_key);
BENCHMARK(Raw_ECDH_BP256_key);
BENCHMARK(Ours_PACE_GM_BP256);
BENCHMARK(Raw_PACE_GM_BP256);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The limit of 1.3 holds for every pair, whatever its name. A failed comparison ends in exit
    // code 2, apart from 1 for bad arguments.
    const bool ok = printRatios(reporter, {"Raw", "OpenSSL (ns)", 22, false,
                                           [](const std::string&) { return std::optional<double>(1.3); }});
    return ok ? 0 : 2;
}
