// Wrapper overhead of the crypto layer against the same work done with raw
// OpenSSL EVP calls in the same run: SHA-256, AES-128-CBC and the retail MAC
// (ISO/IEC 9797-1 MAC algorithm 3). Prints ours / raw for every size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/SymmetricCipher.h"

using namespace chipcore;

namespace {

// Times each chipcore crypto operation beside a twin that does the same work through EVP calls, on
// the same generated input, key and IV. The Evp_ side takes its algorithms from one shared
// RawContext, which is built on first use. The two halves of a pair carry the same name after the
// prefix and are registered with the same sizes, since main pairs them by name once the reporter
// has gathered the times. The ratios then decide the exit code.
constexpr int64_t kMiB = 1 << 20;

// The bytes run 5, 18, 31 and so on modulo 256. The content depends on the length alone, so both
// halves of a pair work on equal data.
std::vector<uint8_t> input(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

const uint8_t kKey16[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                            0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The baseline's own library context, so DES is there without touching the
// default one.
struct RawContext {
    // Members are initialized in the order they are declared, so the context must stay first and
    // both providers ahead of the fetches. An explicitly loaded provider turns off the automatic
    // loading of the default one, so both are named: SHA-256 and AES come from the default
    // provider, single DES from the legacy one. The destructor releases in the opposite direction.
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(lib, "legacy");
    EVP_MD* sha256 = EVP_MD_fetch(lib, "SHA2-256", nullptr);
    EVP_CIPHER* aesCbc = EVP_CIPHER_fetch(lib, "AES-128-CBC", nullptr);
    EVP_CIPHER* desCbc = EVP_CIPHER_fetch(lib, "DES-CBC", nullptr);
    EVP_CIPHER* desEcb = EVP_CIPHER_fetch(lib, "DES-ECB", nullptr);
    ~RawContext() {
        EVP_MD_free(sha256);
        EVP_CIPHER_free(aesCbc);
        EVP_CIPHER_free(desCbc);
        EVP_CIPHER_free(desEcb);
        OSSL_PROVIDER_unload(legacy);
        OSSL_PROVIDER_unload(def);
        OSSL_LIB_CTX_free(lib);
    }
};

RawContext& raw() {
    static RawContext r;
    return r;
}

void Ours_SHA256(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    auto h = crypto::Hash::create(crypto::Hash::HASH_SHA256);
    for (auto _ : state) benchmark::DoNotOptimize(h->computeHash(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Evp_SHA256(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[32];
    for (auto _ : state) {
        // A finished digest context has to be initialized again before the next message. The
        // digest was fetched beforehand, so no algorithm lookup by name is timed here.
        EVP_DigestInit_ex(ctx, raw().sha256, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Ours_AES128_CBC(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    auto cipher =
        crypto::Cipher::create(crypto::CipherKey::create(crypto::Cipher::AES128, crypto::Cipher::CBC,
                                                         core::IntBuffer<uint8_t>(kKey16, 16)),
                               crypto::Cipher::NONE);
    // The IV is set through SymmetricCipher while encrypt is called on the base class. static_cast
    // makes no check at run time, so this holds only as long as the key above is for a symmetric
    // algorithm.
    auto& sym = static_cast<crypto::SymmetricCipher&>(*cipher);
    for (auto _ : state) {
        // A fresh IV for every command, as secure messaging does.
        sym.setIV(kIv, sizeof kIv);
        benchmark::DoNotOptimize(cipher->encrypt(data, crypto::Cipher::BINARY));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Evp_AES128_CBC(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key is expanded once here. Inside the loop the cipher and key are passed as null, which
    // keeps the key schedule and replaces only the IV.
    EVP_EncryptInit_ex(ctx, raw().aesCbc, nullptr, kKey16, kIv);
    // This matches Cipher::NONE on the other side. Without padding the input must be a multiple of
    // 16 bytes, as 16, 128, 240 and 1 MiB are; with padding, 16 bytes would grow to 32.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int u = 0, f = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
        EVP_EncryptUpdate(ctx, out.data(), &u, data.data(), static_cast<int>(data.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + u, &f);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Ours_RetailMAC(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    auto mac = crypto::Hash::create(crypto::Hash::MAC_ISO9797_ALG3, kKey16, sizeof kKey16);
    for (auto _ : state) benchmark::DoNotOptimize(mac->computeHash(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Evp_RetailMAC(benchmark::State& state) {
    const auto data = input(static_cast<size_t>(state.range(0)));
    const uint8_t zero[8] = {};
    EVP_CIPHER_CTX* chain = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* k1 = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* k2 = EVP_CIPHER_CTX_new();
    // The first 8 key bytes drive the DES-CBC chain and the closing encryption, the last 8 the
    // decryption between them.
    EVP_EncryptInit_ex(chain, raw().desCbc, nullptr, kKey16, zero);
    EVP_CIPHER_CTX_set_padding(chain, 0);
    EVP_EncryptInit_ex(k1, raw().desEcb, nullptr, kKey16, nullptr);
    EVP_CIPHER_CTX_set_padding(k1, 0);
    EVP_DecryptInit_ex(k2, raw().desEcb, nullptr, kKey16 + 8, nullptr);
    EVP_CIPHER_CTX_set_padding(k2, 0);
    std::vector<uint8_t> padded(data.size() + 8), out(data.size() + 16);
    for (auto _ : state) {
        std::copy(data.begin(), data.end(), padded.begin());
        size_t n = data.size();
        // The padding is one 0x80 byte and then zeros up to a multiple of 8, so 1 to 8 bytes are
        // added: 255 becomes 256, but 16 becomes 24. The 8 spare bytes in padded cover the longest
        // case.
        padded[n++] = 0x80;
        while (n % 8) padded[n++] = 0;
        int len = 0;
        uint8_t h[8], t[8];
        // Setting the zero IV again starts a new chain; otherwise it would go on from the last
        // block of the previous message.
        EVP_EncryptInit_ex(chain, nullptr, nullptr, nullptr, zero);
        EVP_EncryptUpdate(chain, out.data(), &len, padded.data(), static_cast<int>(n));
        // Only the last chain block, at n - 8, enters the MAC. It is decrypted with the second key
        // half and encrypted again with the first. Padding is off in k2, so the decryption hands
        // out its block at once instead of holding it back for a final call.
        EVP_DecryptUpdate(k2, t, &len, out.data() + n - 8, 8);
        EVP_EncryptUpdate(k1, h, &len, t, 8);
        benchmark::DoNotOptimize(h);
    }
    EVP_CIPHER_CTX_free(chain);
    EVP_CIPHER_CTX_free(k1);
    EVP_CIPHER_CTX_free(k2);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Ours_SHA256)->Arg(1024)->Arg(kMiB);
BENCHMARK(Evp_SHA256)->Arg(1024)->Arg(kMiB);
BENCHMARK(Ours_AES128_CBC)->Arg(16)->Arg(128)->Arg(240)->Arg(kMiB);
BENCHMARK(Evp_AES128_CBC)->Arg(16)->Arg(128)->Arg(240)->Arg(kMiB);
BENCHMARK(Ours_RetailMAC)->Arg(16)->Arg(128)->Arg(255);
BENCHMARK(Evp_RetailMAC)->Arg(16)->Arg(128)->Arg(255);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Limits: 1.2 for 1 MiB of data, 2 for short inputs (one command APDU), where
    // the per-call cost dominates.
    const bool ok = printRatios(
        reporter, {"Evp", "EVP (ns)", 28, true, [](const std::string& rest) {
                       // The suffix is 8 characters long, a slash and seven digits, and equals
                       // kMiB. The size test comes first because rest.size() - 8 would wrap around
                       // for a shorter name. SHA256/1048576 gets 1.2, SHA256/1024 gets 2.0.
                       const bool big = rest.size() > 8 && rest.compare(rest.size() - 8, 8, "/1048576") == 0;
                       return std::optional<double>(big ? 1.2 : 2.0);
                   }});
    return ok ? 0 : 2;
}
