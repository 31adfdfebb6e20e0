// What the host process sets in OpenSSL before it loads the library changes nothing the library
// computes or lists: library processes of their own list each emulated card in the vpcd reader of
// a real pcscd once with OpenSSL as it comes, once with libp11's pkcs11 engine made the default
// for everything (as `openssl -engine pkcs11` does), and once with the null provider alone in the
// default library context, and every listing is the same (certificates, the public keys made from
// them, moduli and EC points).
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cardemu/VpcdCards.h"
#include "cardemu/VpcdClient.h"

namespace {

using cardemu::VpcdClient;

const std::string kReader = VpcdClient::kDefaultReader;
// CKA_CLASS CKO_PUBLIC_KEY as the listing prints a CK_ULONG.
const std::string kPublicKeyClass = "object 0200000000000000 |";

struct Listing {
    int status = -1;
    std::vector<std::string> lines;  // sorted
};

Listing listing(const std::string& host) {
    Listing out;
    const std::string command =
        std::string(CORVEX_TOKEN_LISTING) + (host.empty() ? "" : " --host " + host) + " '" + kReader + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        out.lines.push_back(line);
        line.clear();
    }
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::sort(out.lines.begin(), out.lines.end());
    return out;
}

// libp11's engine in OpenSSL's engine directory; empty when it is not installed.
std::string pkcs11Engine() {
    const std::string dir = OpenSSL_version(OPENSSL_ENGINES_DIR);
    const auto open = dir.find('"'), close = dir.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    const std::string path = dir.substr(open + 1, close - open - 1) + "/pkcs11.so";
    return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::string text(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l.substr(0, 160) + "\n";
    return all;
}

// The public keys of the listing, each with its modulus or EC point (the last two fields).
std::vector<std::string> publicKeys(const Listing& l) {
    std::vector<std::string> keys;
    for (const std::string& line : l.lines)
        if (line.rfind(kPublicKeyClass, 0) == 0) keys.push_back(line);
    return keys;
}

struct InReader {
    explicit InReader(std::shared_ptr<cardemu::Card> card) : client(std::move(card)) {
        inserted = client.insertAndWait(kReader, std::chrono::seconds(15));
    }
    ~InReader() {
        if (!inserted) return;
        client.remove();
        VpcdClient::waitForCard(kReader, false, std::chrono::seconds(15));
    }
    VpcdClient client;
    bool inserted = false;
};

}  // namespace

TEST(OpenSslHostPcscd, ListingsIndependentOfTheHostsOpenSsl) {
    const std::string engine = pkcs11Engine();
    if (engine.empty()) GTEST_SKIP() << "libp11's pkcs11 engine is not installed";
    ::setenv("PKCS11_ENGINE", engine.c_str(), 1);
    // The PIV cards (RSA and EC keys whose public keys come from their certificates, one behind
    // OPACITY), the IAS-ECC card and the PKCS#15 card.
    for (const char* name : {"piv", "piv-sm", "iasecc", "pkcs15"}) {
        SCOPED_TRACE(name);
        InReader card(cardemu::makeVpcdCard(name));
        ASSERT_TRUE(card.inserted) << "is pcscd with vpcd running?";
        const Listing clean = listing("");
        ASSERT_EQ(clean.status, 0) << text(clean.lines);
        const std::vector<std::string> keys = publicKeys(clean);
        ASSERT_FALSE(keys.empty()) << text(clean.lines);
        // Each public key shows its modulus or its EC point (the last two fields).
        for (const std::string& key : keys) {
            const std::size_t ec = key.rfind(" | ");
            const std::size_t modulus = key.rfind(" | ", ec - 1);
            EXPECT_TRUE(ec + 3 < key.size() || ec - modulus > 3) << key.substr(0, 160);
        }
        for (const char* host : {"engine", "providers"}) {
            SCOPED_TRACE(host);
            const Listing other = listing(host);
            ASSERT_EQ(other.status, 0) << text(other.lines);
            EXPECT_EQ(other.lines, clean.lines) << "clean:\n" << text(clean.lines) << host << ":\n" << text(other.lines);
        }
    }
}
