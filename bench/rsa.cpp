// RSA-2048 signatures and certificate parsing through the crypto layer,
// beside the same work done with OpenSSL directly, with the ratios printed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "chipcore/framework-crypto/OpenSSLCertificateUtils.h"
#include "chipcore/framework-crypto/RSAKey.h"
#include "chipcore/framework-crypto/RSASigner.h"
#include "chipcore/framework-crypto/Signer.h"
#include "chipcore/framework-crypto/X509Certificate.h"

using namespace chipcore::crypto;

namespace {

// Measures RSA-2048 signing, verifying and certificate reading through the crypto classes and
// through plain OpenSSL. Both sides read the same key and certificate from the test data, which is
// located relative to this source path, so the path given to the compiler must contain /bench/. A
// bool selects PSS or PKCS#1 v1.5 in shared helpers, and small wrappers give each case the name by
// which main pairs the results. Verification first makes its own signature outside the timed loop.
std::vector<uint8_t> readFixture(const std::string& name) {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind("/bench/")) + "/tests/data/framework-crypto/" + name,
                     std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message is short, so the RSA operation outweighs the hashing.
const std::vector<uint8_t> kMessage(64, 0x5A);

std::unique_ptr<RSAKey> ourKey() {
    std::vector<uint8_t> der = readFixture("rsa2048.der");
    return RSAKey::importKey(chipcore::core::IntBuffer<uint8_t>(der));
}

EVP_PKEY* rawKey() {
    std::vector<uint8_t> der = readFixture("rsa2048.der");
    // The decoder moves this pointer past what it has read, so it gets a copy and not the vector's
    // own pointer. The returned key belongs to the caller.
    const unsigned char* p = der.data();
    return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

// The PSS settings (SHA-256 for digest and mask generation, 32 bytes of salt) must stay equal to
// those in rawSetup, or the two sides no longer do the same work.
std::unique_ptr<Signer> ourSigner(bool pss) {
    if (pss)
        return PSSSigner::create(ourKey(), Signer::RsaPssSha256, Hash::HASH_SHA256, Key::MGF1_SHA256, 32);
    return Signer::create(ourKey(), Signer::RsaPkcs1Sha256);
}

void ourSign(benchmark::State& state, bool pss) {
    auto signer = ourSigner(pss);
    for (auto _ : state) benchmark::DoNotOptimize(signer->sign(kMessage));
}

void ourVerify(benchmark::State& state, bool pss) {
    auto signer = ourSigner(pss);
    std::vector<uint8_t> signature = signer->sign(kMessage);
    for (auto _ : state) benchmark::DoNotOptimize(signer->verify(kMessage, signature));
}

void rawSetup(EVP_MD_CTX* ctx, EVP_PKEY* key, bool pss, bool sign) {
    // The digest context owns pctx, so it must not be freed here. It exists only after the init
    // call, which is why the padding is set afterwards. Without the PSS branch an RSA key uses its
    // default, PKCS#1 v1.5.
    EVP_PKEY_CTX* pctx = nullptr;
    if (sign)
        EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, key);
    else
        EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key);
    if (pss) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32);
    }
}

std::vector<uint8_t> rawSignOnce(EVP_MD_CTX* ctx, EVP_PKEY* key, bool pss) {
    // A one-shot signature finishes the context, so each one needs a new setup. The setup is thus
    // inside the timed part of rawSign.
    rawSetup(ctx, key, pss, true);
    // A 2048-bit modulus gives signatures of 2048 / 8 = 256 bytes. EVP_DigestSign takes length as
    // the room available and returns the bytes written. A larger key would need a larger buffer.
    size_t length = 256;
    std::vector<uint8_t> signature(length);
    EVP_DigestSign(ctx, signature.data(), &length, kMessage.data(), kMessage.size());
    signature.resize(length);
    return signature;
}

void rawSign(benchmark::State& state, bool pss) {
    EVP_PKEY* key = rawKey();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) benchmark::DoNotOptimize(rawSignOnce(ctx, key, pss));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
}

void rawVerify(benchmark::State& state, bool pss) {
    EVP_PKEY* key = rawKey();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<uint8_t> signature = rawSignOnce(ctx, key, pss);
    for (auto _ : state) {
        // The context was last used to sign or for an earlier verification, so it is set up for
        // verifying on each pass.
        rawSetup(ctx, key, pss, false);
        benchmark::DoNotOptimize(
            EVP_DigestVerify(ctx, signature.data(), signature.size(), kMessage.data(), kMessage.size()));
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
}

void Ours_Pkcs1Sign(benchmark::State& s) {
    ourSign(s, false);
}
void Evp_Pkcs1Sign(benchmark::State& s) {
    rawSign(s, false);
}
void Ours_Pkcs1Verify(benchmark::State& s) {
    ourVerify(s, false);
}
void Evp_Pkcs1Verify(benchmark::State& s) {
    rawVerify(s, false);
}
void Ours_PssSign(benchmark::State& s) {
    ourSign(s, true);
}
void Evp_PssSign(benchmark::State& s) {
    rawSign(s, true);
}
void Ours_PssVerify(benchmark::State& s) {
    ourVerify(s, true);
}
void Evp_PssVerify(benchmark::State& s) {
    rawVerify(s, true);
}

// Parse and ask every question the certificate access answers.
void Ours_CertificateParse(benchmark::State& state) {
    const std::vector<uint8_t> der = readFixture("full.der");
    using U = OpenSSLCertificateUtils;
    for (auto _ : state) {
        // The certificate is built anew on each pass, so the parse is counted and nothing kept in
        // the object carries over to the next one.
        X509Certificate cert(der);
        X509* x = cert.get();
        // Adding the answers gives one value that depends on all the calls, so the compiler cannot
        // drop any of them. The sum itself has no meaning.
        benchmark::DoNotOptimize(cert.version() + cert.serialNumberInt() + cert.keyUsage() +
                                 cert.hashAlgorithm() + cert.isCaCertificate() + cert.isExpired() +
                                 cert.canSign() + cert.canDecrypt() + cert.canDerive() +
                                 cert.isNonRepudiation() + cert.checkExtendedKeyUsage("1.3.6.1.5.5.7.3.4"));
        benchmark::DoNotOptimize(
            cert.commonName().size() + cert.serialNumber().size() + cert.issuerName().size() +
            cert.subjectName().size() + cert.expirationDate().size() + cert.keyType().size() +
            cert.signatureAlgorithm().size() + cert.serialNumberDER().size() + cert.issuerNameDER().size() +
            cert.subjectNameDER().size() + cert.publicKeyInfoDER().size() + U::getSubjectAltNames(x).size() +
            U::getOCSPUrls(x).size() + U::getCRLUrls(x).size());
    }
}

std::string rawName(X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print(bio, name, 0);
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no closing zero. The text is
    // therefore copied by length, and before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

size_t rawDer(X509_NAME* name) {
    // A null output pointer makes the encoder allocate the buffer, which is then released with
    // OPENSSL_free. Only the length is kept; the encoding is done for its cost.
    unsigned char* out = nullptr;
    int n = i2d_X509_NAME(name, &out);
    OPENSSL_free(out);
    return static_cast<size_t>(n);
}

void Evp_CertificateParse(benchmark::State& state) {
    const std::vector<uint8_t> der = readFixture("full.der");
    for (auto _ : state) {
        // d2i_X509 advances p, so it has to start from the beginning of the data on each pass.
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        // Purpose -1 tests no purpose but makes OpenSSL read the extensions and cache them in the
        // certificate, where X509_check_ca finds them later.
        X509_check_purpose(x, -1, 0);
        uint64_t serial = 0;
        ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(x));
        struct tm t;
        ASN1_TIME_to_tm(X509_get0_notAfter(x), &t);
        int mdNid = 0, pkNid = 0;
        // Splits the signature algorithm into its digest and key type, for instance
        // sha256WithRSAEncryption into SHA-256 and RSA.
        OBJ_find_sigid_algs(X509_get_signature_nid(x), &mdNid, &pkNid);
        auto* eku =
            static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
        char text[1024];
        // If the extension is absent, eku is null and the count is -1, so the loop does not run;
        // the free call below accepts null too.
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i)
            OBJ_obj2txt(text, sizeof text, sk_ASN1_OBJECT_value(eku, i), 1);
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
        auto* ku = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, nullptr, nullptr));
        ASN1_BIT_STRING_free(ku);
        auto* san = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
        GENERAL_NAMES_free(san);
        auto* crl =
            static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr));
        CRL_DIST_POINTS_free(crl);
        // The get1 form returns copies of the URLs that belong to the caller. X509_email_free is
        // the matching release for such a string list.
        STACK_OF(OPENSSL_STRING)* ocsp = X509_get1_ocsp(x);
        X509_email_free(ocsp);
        unsigned char* out = nullptr;
        int keyLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &out);
        OPENSSL_free(out);
        // The pointer must be null again. Otherwise the next encoder would write into the buffer
        // just freed instead of allocating one.
        out = nullptr;
        int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x), &out);
        OPENSSL_free(out);
        // As on the other side, a single sum keeps the results in use. The names are printed and
        // encoded here, inside the timed loop.
        benchmark::DoNotOptimize(
            rawName(X509_get_subject_name(x)).size() + rawName(X509_get_issuer_name(x)).size() +
            rawDer(X509_get_subject_name(x)) + rawDer(X509_get_issuer_name(x)) + keyLength + serialLength +
            serial + X509_get_version(x) + X509_check_ca(x) + X509_cmp_current_time(X509_get0_notAfter(x)) +
            EVP_PKEY_get_base_id(X509_get0_pubkey(x)));
        X509_free(x);
    }
}

BENCHMARK(Ours_Pkcs1Sign);
BENCHMARK(Evp_Pkcs1Sign);
BENCHMARK(Ours_Pkcs1Verify);
BENCHMARK(Evp_Pkcs1Verify);
BENCHMARK(Ours_PssSign);
BENCHMARK(Evp_PssSign);
BENCHMARK(Ours_PssVerify);
BENCHMARK(Evp_PssVerify);
BENCHMARK(Ours_CertificateParse);
BENCHMARK(Evp_CertificateParse);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Sign and verify must stay within 1.2 times of OpenSSL; the certificate
    // case is reported only (it does more work: names, dates and lists as text).
    const bool ok = printRatios(reporter, {"Evp", "EVP (ns)", 20, true, [](const std::string& rest) {
                                               // The comparison is with the exact name after the
                                               // prefix and its underscore. If the certificate case
                                               // is renamed, this line has to follow, or the 1.2
                                               // limit would apply to it.
                                               return rest != "CertificateParse" ? std::optional<double>(1.2)
                                                                                 : std::nullopt;
                                           }});
    // 2 means that a limited pair did not pass, 1 that the command line held an unknown argument.
    return ok ? 0 : 2;
}
