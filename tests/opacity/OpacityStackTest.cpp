// The OPACITY stack against the emulated PIV card with secure messaging: the protected log-in and
// signature, the card's certificate against the configured roots, the pairing code, a session
// resumed by a second stack, a tampered response MAC, a suite downgrade, and the fail-closed rules.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "cardemu/CardStack.h"
#include "cardemu/FileSystemCard.h"
#include "cardemu/PivSmCard.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/core/Logger.h"
#include "chipcore/opacity/OpacityCertificates.h"
#include "chipcore/opacity/OpacityStack.h"
#include "core/TempDir.h"

namespace chipcore::opacity {
namespace {

using cardemu::CardStack;
using cardemu::PivSmCard;
using iso7816::CommandApduBuffer;
using iso7816::ResponseApdu;
using Buffer = core::IntBuffer<uint8_t>;

const std::string kData = CORVEX_PIV_SM_DATA;

std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

CommandApduBuffer verifyPin() {
    std::vector<uint8_t> block = text(cardemu::PivTestCard::kPin);
    block.resize(8, 0xFF);
    CommandApduBuffer c(0x00, 0x20, 0x00, 0x80, block.size(), block.data());
    c.hideCommandData = true;
    return c;
}

// An ECDSA signature of 32 bytes with the 9E key.
CommandApduBuffer sign() {
    std::vector<uint8_t> data = {0x7C, 0x24, 0x82, 0x00, 0x81, 0x20};
    data.resize(data.size() + 32, 0x5A);
    return CommandApduBuffer(0x00, 0x87, 0x11, 0x9E, data.size(), data.data(), 256);
}

CommandApduBuffer getChuid() {
    const std::vector<uint8_t> tags = {0x5C, 0x03, 0x5F, 0xC1, 0x02};
    return CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, tags.size(), tags.data(), 256);
}

struct Sent {
    uint32_t rc = 0;
    uint16_t sw = 0;
    std::vector<uint8_t> data;
};

// In-memory stand-ins of the shared cache's session record and pairing-code store.
struct SharedRecord {
    int cipherAlgorithm = -1, macAlgorithm = -1;
    std::vector<uint8_t> cipherKey, macKey, counter, chaining;
    bool active = false;
    std::map<std::string, std::vector<uint8_t>> codes;
    std::vector<std::string> asked;

    iso7816::SmKeyHandler keys() {
        iso7816::SmKeyHandler h;
        h.get = [this](int& c, Buffer& ck, int& m, Buffer& mk) {
            c = cipherAlgorithm, m = macAlgorithm, ck = Buffer(cipherKey), mk = Buffer(macKey);
        };
        h.put = [this](int c, const Buffer& ck, int m, const Buffer& mk) {
            if (c != -1) cipherAlgorithm = c, cipherKey = ck.data();
            if (m != -1) macAlgorithm = m, macKey = mk.data();
        };
        return h;
    }
    iso7816::SmParamsHandler params() {
        iso7816::SmParamsHandler h;
        h.get = [this](bool& a, std::vector<uint8_t>& s, std::vector<uint8_t>& m) {
            a = active;
            if (!counter.empty()) s = counter;
            if (!chaining.empty()) m = chaining;
        };
        h.put = [this](bool a, const std::vector<uint8_t>& s, const std::vector<uint8_t>& m) {
            active = a, counter = s, chaining = m;
        };
        return h;
    }
    PairingCodeHandler pairing() {
        PairingCodeHandler h;
        h.get = [this](const std::string& id, Buffer& code) {
            asked.push_back(id);
            auto it = codes.find(id);
            if (it != codes.end()) code = Buffer(it->second);
        };
        h.put = [this](const std::string& id, const Buffer& code) {
            if (code.empty()) codes.erase(id); else codes[id] = code.data();
        };
        return h;
    }
};

struct Bench {
    explicit Bench(int number = 1, const std::string& anchors = kData + "/root-ca.pem") : card(number) {
        if (!anchors.empty()) stack.setTrustAnchors(anchors);
    }
    Sent send(const iso7816::CommandApdu& c, OpacityStack* via = nullptr) {
        std::unique_ptr<ResponseApdu> r;
        Sent s;
        s.rc = (via ? *via : stack).transmit(c, r, false);
        if (r) s.sw = r->getSw(), s.data = r->getRData().data();
        return s;
    }
    PivSmCard card;
    CardStack lower{card};
    OpacityStack stack{lower};
};

TEST(OpacityStackTest, LoginAndSignatureUnderSecureMessaging) {
    Bench b;
    ASSERT_EQ(b.stack.establishSm(), OpacityStack::OK);
    EXPECT_TRUE(b.stack.isSmOn());
    EXPECT_TRUE(b.stack.isAuthenticated());
    EXPECT_EQ(b.send(verifyPin()).sw, 0x9000);
    const Sent signature = b.send(sign());
    EXPECT_EQ(signature.sw, 0x9000);
    EXPECT_GT(signature.data.size(), 8u);
    EXPECT_EQ(b.send(getChuid()).sw, 0x9000);
    const auto counts = b.card.smCounts();
    EXPECT_EQ(counts.plainSecrets, 0u);
    EXPECT_EQ(counts.protectedCommands, 3u);
    // SELECT, the Discovery Object, the key establishment and the signer object.
    EXPECT_EQ(counts.plainCommands, 4u);
    // A wrong PIN is the card's answer, in clear as status words are.
    std::vector<uint8_t> wrong = text("000000");
    wrong.resize(8, 0xFF);
    EXPECT_EQ(b.send(CommandApduBuffer(0x00, 0x20, 0x00, 0x80, 8, wrong.data())).sw & 0xFFF0, 0x63C0);
}

// A reset of the channel leaves no session key in memory; the next protected command sets up
// a new channel.
TEST(OpacityStackTest, ResetErasesTheSessionKeys) {
    Bench b;
    ASSERT_EQ(b.stack.establishSm(), OpacityStack::OK);
    ASSERT_TRUE(b.stack.layer().hasKeys());
    ASSERT_TRUE(b.stack.layer().hasResponseMac());
    b.stack.resetSm();
    EXPECT_FALSE(b.stack.isSmOn());
    EXPECT_FALSE(b.stack.layer().hasKeys());
    EXPECT_FALSE(b.stack.layer().hasResponseMac());
    EXPECT_EQ(b.send(verifyPin()).sw, 0x9000);
    EXPECT_TRUE(b.stack.isSmOn());
    EXPECT_TRUE(b.stack.layer().hasKeys());
}

// The channel is set up at the first command; every SELECT by name goes in clear.
TEST(OpacityStackTest, OnDemandAndSelectInClear) {
    Bench b;
    EXPECT_EQ(b.send(verifyPin()).sw, 0x9000);
    EXPECT_TRUE(b.stack.isSmOn());
    const std::vector<uint8_t> aid = cardemu::PivTestCard::kPivAid;
    b.card.clearSmCounts();
    EXPECT_EQ(b.send(CommandApduBuffer(0x00, 0xA4, 0x04, 0x00, aid.size(), aid.data(), 256)).sw, 0x9000);
    EXPECT_EQ(b.card.smCounts().plainCommands, 1u);
    b.stack.disableSM();
    EXPECT_EQ(b.send(getChuid()).sw, 0x9000);
    EXPECT_EQ(b.card.smCounts().plainCommands, 2u);
}

TEST(OpacityStackTest, CardCertificateAgainstTheConfiguredRoots) {
    chipcore::test::TempDir fifo;
    struct Case {
        const char* name;
        std::string anchors;
        int result;
        bool authenticated;
    } const cases[] = {
        {"no root configured", "", OpacityStack::OK, false},
        {"the card's root", kData + "/root-ca.pem", OpacityStack::OK, true},
        {"another root", kData + "/other-root-ca.pem", OpacityStack::PROTOCOL_FAILURE, false},
        {"unreadable file", kData + "/missing.pem", OpacityStack::PROTOCOL_FAILURE, false},
        // Never read from (it would wait for a writer): refused like a missing file.
        {"a FIFO", fifo.file("anchors.pem"), OpacityStack::PROTOCOL_FAILURE, false},
    };
    ASSERT_EQ(mkfifo(fifo.file("anchors.pem").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(1, c.anchors);
        EXPECT_EQ(b.stack.establishSm(), c.result);
        EXPECT_EQ(b.stack.isAuthenticated(), c.authenticated);
        EXPECT_EQ(b.stack.isSmOn(), c.result == OpacityStack::OK);
    }
    // An RSA content signer with an intermediate CVC: its RSA signature over the intermediate,
    // the intermediate's EC key over the card's CVC.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("intermediate, ") + c.name);
        Bench b(3, c.anchors);
        EXPECT_EQ(b.stack.establishSm(), c.result);
        EXPECT_EQ(b.stack.isAuthenticated(), c.authenticated);
        EXPECT_EQ(b.stack.isSmOn(), c.result == OpacityStack::OK);
    }
    // An intermediate whose RSA signature does not verify.
    Bench forged(3, "");
    auto signer = forged.card.object(0x5FC122);
    ASSERT_TRUE(signer);
    signer->back() ^= 0x01;
    forged.card.setObject(0x5FC122, *signer);
    EXPECT_EQ(forged.stack.establishSm(), OpacityStack::PROTOCOL_FAILURE);
}

// Only a PIV content signer vouches for a card: a signer under the configured root that lacks the
// extended key usage id-PIV-content-signing (a cardholder's PIV Authentication certificate), or
// whose key usage does not allow signatures, is refused with or without roots; no secret is
// sent, and the log says why.
TEST(OpacityStackTest, SignerMustBeAContentSigner) {
    struct Case {
        const char* name;
        int card;
        std::string anchors;
        bool accepted;
        const char* reason;
    } const cases[] = {
        {"content signer, the card's root", 1, kData + "/root-ca.pem", true, ""},
        {"content signer, no root", 1, "", true, ""},
        {"authentication certificate, the card's root", 4, kData + "/root-ca.pem", false, "id-PIV-content-signing"},
        {"authentication certificate, no root", 4, "", false, "id-PIV-content-signing"},
        {"key agreement only, the card's root", 5, kData + "/root-ca.pem", false, "digital signatures"},
        {"key agreement only, no root", 5, "", false, "digital signatures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chipcore::test::TempDir dir;
        core::Logger logger(dir.path().c_str(), "opacity", core::Logger::Warning);
        Bench b(c.card, c.anchors);
        b.stack.setLogger(&logger);
        b.stack.setRequired(true);
        const Sent login = b.send(verifyPin());
        const Sent signature = b.send(sign());
        const auto counts = b.card.smCounts();
        EXPECT_EQ(counts.plainSecrets, 0u);
        if (c.accepted) {
            EXPECT_EQ(login.sw, 0x9000);
            EXPECT_EQ(signature.sw, 0x9000);
            EXPECT_EQ(counts.protectedCommands, 2u);
            EXPECT_EQ(b.stack.isAuthenticated(), !c.anchors.empty());
            continue;
        }
        EXPECT_EQ(login.rc, OpacityStack::kRefused);
        EXPECT_EQ(signature.rc, OpacityStack::kRefused);
        EXPECT_FALSE(b.stack.isSmOn());
        EXPECT_EQ(counts.protectedCommands, 0u);
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            log += chipcore::test::TempDir::read(entry.path());
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

// A response MAC that does not verify is 6988: one re-establishment, one resend, and the caller
// gets 6988 again; nothing unauthenticated reaches it.
TEST(OpacityStackTest, TamperedResponseMacRefused) {
    Bench b;
    ASSERT_EQ(b.stack.establishSm(), 0);
    b.card.setTamperResponseMac(true);
    const Sent s = b.send(getChuid());
    EXPECT_EQ(s.rc, 0u);
    EXPECT_EQ(s.sw, 0x6988);
    EXPECT_TRUE(s.data.empty());
    b.card.setTamperResponseMac(false);
    EXPECT_EQ(b.send(getChuid()).sw, 0x9000);
}

// The card stops announcing its suite after it did: the command is refused, never sent in clear.
TEST(OpacityStackTest, DowngradeRefused) {
    Bench b;
    ASSERT_EQ(b.send(getChuid()).sw, 0x9000);
    b.card.setDowngrade(true);
    const Sent s = b.send(verifyPin());
    EXPECT_EQ(s.rc, OpacityStack::kRefused);
    EXPECT_EQ(b.send(getChuid()).rc, OpacityStack::kRefused);
    EXPECT_EQ(b.card.smCounts().plainSecrets, 0u);
}

TEST(OpacityStackTest, CardWithoutSuite) {
    // In a contact reader it is used without the channel.
    Bench contact;
    contact.card.setDowngrade(true);
    EXPECT_EQ(contact.stack.establishSm(), OpacityStack::NO_SUITE);
    EXPECT_EQ(contact.stack.announcedSuite(), 0);
    EXPECT_EQ(contact.send(verifyPin()).sw, 0x9000);
    // Unless the settings require the channel.
    Bench required;
    required.card.setDowngrade(true);
    required.stack.setRequired(true);
    EXPECT_EQ(required.send(verifyPin()).rc, OpacityStack::kRefused);
    EXPECT_EQ(required.card.smCounts().plainSecrets, 0u);
    // Over the air its secrets do not go out; other commands do.
    Bench air;
    air.card.setDowngrade(true);
    air.lower.setContactless(true);
    EXPECT_EQ(air.send(verifyPin()).rc, OpacityStack::kRefused);
    EXPECT_EQ(air.send(sign()).rc, OpacityStack::kRefused);
    EXPECT_EQ(air.send(getChuid()).sw, 0x9000);
    EXPECT_EQ(air.card.smCounts().plainSecrets, 0u);
}

// Over the air a card that asks for it gets the pairing code under secure messaging; the code is
// cached with the card's identifier and given to no other card.
TEST(OpacityStackTest, PairingCode) {
    SharedRecord shared;
    int prompts = 0;
    std::string answer = PivSmCard::kPairingCode;
    auto ui = [&](Buffer& code, iso7816::ApduStack*) {
        ++prompts;
        code = Buffer(text(answer));
        return true;
    };
    Bench first(1);
    first.card.setPairingRequired(true);
    first.lower.setContactless(true);
    first.stack.addCredentialHandler(shared.pairing());
    first.stack.addCredentialUIHandler(ui);
    EXPECT_EQ(first.stack.establishSm(), OpacityStack::OK);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(first.send(verifyPin()).sw, 0x9000);
    EXPECT_EQ(first.card.smCounts().plainSecrets, 0u);
    ASSERT_EQ(shared.codes.size(), 1u);
    const std::string firstId = shared.codes.begin()->first;
    EXPECT_EQ(firstId.size(), 16u);

    // The same code again comes from the cache.
    first.stack.resetSm();
    EXPECT_EQ(first.stack.establishSm(), OpacityStack::OK);
    EXPECT_EQ(prompts, 1);

    // Another card with the same answer to reset: its own identifier, nothing cached for it; the
    // user's empty answer is a cancel: no VERIFY, channel up, result 2.
    Bench second(2);
    second.card.setPairingRequired(true);
    second.lower.setContactless(true);
    second.stack.addCredentialHandler(shared.pairing());
    answer.clear();
    second.stack.addCredentialUIHandler(ui);
    EXPECT_EQ(second.stack.establishSm(), OpacityStack::NO_PAIRING_CODE);
    EXPECT_NE(shared.asked.back(), firstId);
    EXPECT_EQ(second.send(verifyPin()).sw, 0x6982);
    // A wrong code is refused and not kept.
    answer = "87654321";
    second.stack.resetSm();
    EXPECT_EQ(second.stack.establishSm(), OpacityStack::NO_PAIRING_CODE);
    EXPECT_EQ(shared.codes.count(shared.asked.back()), 0u);
    EXPECT_EQ(shared.codes.count(firstId), 1u);

    // Without a configured root the card is not authenticated: the cache is neither read nor filled.
    Bench unauthenticated(1, "");
    unauthenticated.card.setPairingRequired(true);
    unauthenticated.lower.setContactless(true);
    unauthenticated.stack.addCredentialHandler(shared.pairing());
    const std::size_t asked = shared.asked.size();
    answer = PivSmCard::kPairingCode;
    unauthenticated.stack.addCredentialUIHandler(ui);
    EXPECT_EQ(unauthenticated.stack.establishSm(), OpacityStack::OK);
    EXPECT_EQ(shared.asked.size(), asked);
}

// A second stack (another process) takes the session from the shared record, response-MAC key
// included: no second establishment, and its answers are still authenticated.
TEST(OpacityStackTest, SessionResumedFromTheSharedRecord) {
    SharedRecord shared;
    Bench b;
    b.stack.addSMKeyHandler(shared.keys());
    b.stack.addSMParamsHandler(shared.params());
    ASSERT_EQ(b.send(verifyPin()).sw, 0x9000);
    EXPECT_TRUE(shared.active);
    EXPECT_EQ(shared.macKey.size(), 32u);

    OpacityStack other(b.lower);
    other.addSMKeyHandler(shared.keys());
    other.addSMParamsHandler(shared.params());
    const uint64_t plainBefore = b.card.smCounts().plainCommands;
    EXPECT_EQ(b.send(getChuid(), &other).sw, 0x9000);
    EXPECT_EQ(b.card.smCounts().plainCommands, plainBefore);
    // Both continue one counter and chaining value.
    EXPECT_EQ(b.send(getChuid()).sw, 0x9000);
    EXPECT_EQ(b.send(getChuid(), &other).sw, 0x9000);
    EXPECT_EQ(b.card.smCounts().plainCommands, plainBefore);
    b.card.setTamperResponseMac(true);
    EXPECT_EQ(b.send(getChuid(), &other).sw, 0x6988);

    // A record without the response-MAC key is not resumed.
    shared.macKey.resize(16);
    shared.active = true;
    OpacityStack third(b.lower);
    third.addSMKeyHandler(shared.keys());
    third.addSMParamsHandler(shared.params());
    EXPECT_FALSE(third.loadKeys());
}

// A card that offers the suite and refuses the key establishment (6A86) is asked once: every
// command after it is refused from that answer, nothing goes in clear, and a retry asks again.
TEST(OpacityStackTest, RefusedKeyEstablishmentIsAskedOnce) {
    Bench b;
    b.card.setChannelRefused(true);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.send(i % 2 ? verifyPin() : getChuid()).rc, OpacityStack::kRefused);
    }
    EXPECT_EQ(b.card.establishments(), 1u);
    EXPECT_TRUE(b.stack.setupRefused());
    EXPECT_FALSE(b.stack.retryAfterRefusal());
    EXPECT_EQ(b.card.establishments(), 2u);
    // The card sets the channel up now: the retry takes it.
    b.card.setChannelRefused(false);
    EXPECT_TRUE(b.stack.retryAfterRefusal());
    EXPECT_EQ(b.send(verifyPin()).sw, 0x9000);
    EXPECT_EQ(b.card.establishments(), 3u);
    EXPECT_EQ(b.card.smCounts().plainSecrets, 0u);
}

// A content signer certificate for the key of the fixtures' signer (so that the card's CVC still
// verifies) that expired a year ago, under a root of its own written as PEM to `anchors`.
std::vector<uint8_t> expiredSigner(const std::string& anchors) {
    std::ifstream in(kData + "/signer-cert.der", std::ios::binary);
    const std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = der.data();
    X509* original = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* rootKey = EVP_EC_gen("P-256");
    X509* root = X509_new();
    X509* signer = X509_new();
    if (!original || !rootKey || !root || !signer) return {};
    const auto name = [](X509* x, const char* cn) {
        X509_NAME* n = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                                   0);
    };
    const auto extend = [](X509* x, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    const long year = 365L * 24 * 3600;
    X509_set_version(root, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(root), 1);
    name(root, "Expired-signer test root");
    X509_set_issuer_name(root, X509_get_subject_name(root));
    X509_gmtime_adj(X509_getm_notBefore(root), -3 * year);
    X509_gmtime_adj(X509_getm_notAfter(root), 3 * year);
    X509_set_pubkey(root, rootKey);
    extend(root, root, NID_basic_constraints, "critical,CA:TRUE");
    extend(root, root, NID_key_usage, "critical,keyCertSign");
    X509_sign(root, rootKey, EVP_sha256());
    X509_set_version(signer, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(signer), 2);
    name(signer, "Expired content signer");
    X509_set_issuer_name(signer, X509_get_subject_name(root));
    X509_gmtime_adj(X509_getm_notBefore(signer), -2 * year);
    X509_gmtime_adj(X509_getm_notAfter(signer), -year);
    X509_set_pubkey(signer, X509_get0_pubkey(original));
    extend(signer, root, NID_key_usage, "critical,digitalSignature");
    extend(signer, root, NID_ext_key_usage, "2.16.840.1.101.3.6.7");
    X509_sign(signer, rootKey, EVP_sha256());
    FILE* file = std::fopen(anchors.c_str(), "w");
    if (file) {
        PEM_write_X509(file, root);
        std::fclose(file);
    }
    unsigned char* out = nullptr;
    const int n = i2d_X509(signer, &out);
    std::vector<uint8_t> encoded(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    X509_free(signer);
    X509_free(root);
    X509_free(original);
    EVP_PKEY_free(rootKey);
    return encoded;
}

// A card whose signer the trust rules refuse (no content signer, a key usage without signatures,
// another root, expired) is set up once: every command after it is refused from that refusal,
// the refusal is told once, and the log names the reason (an expired signer as expired). A retry
// asks again.
TEST(OpacityStackTest, RefusedSignerIsAskedOnce) {
    struct Case {
        const char* name;
        int card;
        const char* anchors;
        bool expired;
        const char* reason;
    } const cases[] = {
        {"authentication certificate", 4, "/root-ca.pem", false, "id-PIV-content-signing"},
        {"key agreement only", 5, "/root-ca.pem", false, "digital signatures"},
        {"another root", 1, "/other-root-ca.pem", false, "does not chain to a PIV root"},
        {"expired", 1, nullptr, true, "signer certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chipcore::test::TempDir dir;
        const std::string anchors = c.anchors ? kData + c.anchors : dir.file("expired-root.pem");
        core::Logger logger(dir.path().c_str(), "opacity", core::Logger::Warning);
        Bench b(c.card, anchors);
        if (c.expired) {
            const std::vector<uint8_t> certificate = expiredSigner(anchors);
            ASSERT_FALSE(certificate.empty());
            cardemu::Bytes signer;
            cardemu::FileSystemCard::appendTlv(signer, 0x70, certificate);
            cardemu::FileSystemCard::appendTlv(signer, 0x71, {0x00});
            b.card.setObject(0x5FC122, signer);
        }
        std::vector<bool> told;
        b.stack.setRefusalHandler([&told](bool refused) { told.push_back(refused); });
        b.stack.setLogger(&logger);
        b.stack.setRequired(true);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b.send(i % 2 ? verifyPin() : getChuid()).rc, OpacityStack::kRefused);
        EXPECT_EQ(b.card.establishments(), 1u);
        EXPECT_TRUE(b.stack.setupRefused());
        EXPECT_EQ(told, std::vector<bool>{true});
        EXPECT_EQ(b.card.smCounts().plainSecrets, 0u);
        EXPECT_FALSE(b.stack.retryAfterRefusal());
        EXPECT_EQ(b.card.establishments(), 2u);
        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() != ".pem") log += chipcore::test::TempDir::read(entry.path());
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        if (c.expired) {
            EXPECT_EQ(log.find("does not chain"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace chipcore::opacity
