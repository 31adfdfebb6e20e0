// libFuzzer target over the loader of the manager's signed settings file (Settings::load) with
// the test trust anchors of data/manager/settings-pki: the signature element, the digest and the
// signature texts, the signature and certificate checks, and the values of a document that
// passes them.
//
// Input: byte 0 the form, the rest the text. Form 0: the text is the whole file. Otherwise the
// text is the body of a settings document whose signature element the harness writes: with the
// digest of its signed content (form bit 0, else the text's own first 40 characters), signed
// with the test signer's key (bit 1, else a signature of zeros), the digest in upper case
// (bit 2), the signature element under another name with the text after it (bit 3).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "manager/Settings.h"
#include "manager/SignedSettings.h"
#include "manager/TextHelpers.h"

namespace {

using corvex::manager::TrustAnchors;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kPki = CORVEX_MANAGER_SETTINGS_PKI;

const TrustAnchors& anchors() {
    static const TrustAnchors a{readText(kPki + "/root.pem"), readText(kPki + "/intermediate.pem"),
                                readText(kPki + "/signer.pem")};
    return a;
}

EVP_PKEY* signerKey() {
    static EVP_PKEY* key = [] {
        FILE* f = std::fopen((kPki + "/signer-test.key").c_str(), "r");
        if (!f) __builtin_trap();
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!k) __builtin_trap();
        return k;
    }();
    return key;
}

std::string sign(const std::string& content) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t n = 0;
    std::vector<unsigned char> sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, signerKey()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) == 1) {
        sig.resize(n);
        if (EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size()) != 1)
            n = 0;
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    return corvex::manager::vectortoString(sig, false);
}

std::string digestOf(const std::string& content) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), d);
    return corvex::manager::vectortoString(std::vector<unsigned char>(d, d + sizeof d), false);
}

// The run's file, in a directory of its own that goes when the fuzzer ends.
const std::string& scratchFile() {
    static const std::string path = [] {
        static char dir[] = "/tmp/corvex-manager-settings-fuzz-XXXXXX";
        if (!mkdtemp(dir)) __builtin_trap();
        std::atexit([] {
            std::remove((std::string(dir) + "/settings.xml").c_str());
            rmdir(dir);
        });
        return std::string(dir) + "/settings.xml";
    }();
    return path;
}

std::string document(uint8_t form, const std::string& body) {
    const std::string open = "<Settings Type=\"CorvexManagerSettings\" Version=\"1.0\">";
    const std::string close = "</Settings>";
    const std::string tail = (form & 0x08) ? body : std::string();
    const std::string content = corvex::manager::signedContentOf(open + body + "<X/>" + close);
    std::string digest = (form & 0x01) ? digestOf(content) : body.substr(0, 40);
    if (form & 0x04)
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string signature = (form & 0x02) ? sign(content) : std::string(512, '0');
    const std::string name = (form & 0x08) ? "Whatever" : "Signature";
    return open + body + "<" + name + "><SignedInfo><DigestValue>" + digest + "</DigestValue></SignedInfo>" +
           "<SignatureValue>" + signature + "</SignatureValue>" + tail + "</" + name + ">" + close;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace corvex::manager;
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string file = data[0] == 0 ? text : document(data[0], text);
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out << file;
    }
    Settings settings;
    Settings::load(scratchFile(), &settings, anchors());
    return 0;
}
