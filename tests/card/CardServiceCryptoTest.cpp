// Cryptographic operations through the card service: routing by mechanism, outputs only on
// success, random bytes from the host, and signatures by the file-system card's keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "CardBench.h"

using namespace cardtest;
using chipcore::card::CardService;
using M = chipcore::datamodel::CryptoMechanism;

namespace {

// Records what reached the symmetric operations of the card.
class SymmetricCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    // Returns a fixed answer without sending a command, so the log line is the evidence of what
    // arrived. E1 E2 here and D1 in decipherPsoDec differ, so a mixed-up route shows in the output
    // too.
    Status encipherPsoEnc(uint8_t keyId, M, const Bytes& iv, const Buffer& data, Buffer& out) override {
        calls.push_back("enc " + std::to_string(keyId) + " iv " + hex(iv) + " data " + hex(data));
        out = Buffer(bytes("E1 E2"));
        return 0;
    }
    Status decipherPsoDec(uint8_t keyId, M, const Bytes& iv, const Buffer& data, Buffer& out) override {
        calls.push_back("dec " + std::to_string(keyId) + " iv " + hex(iv) + " data " + hex(data));
        out = Buffer(bytes("D1"));
        return 0;
    }
    std::vector<std::string> calls;
};

class SymmetricService : public CardService {
public:
    explicit SymmetricService(chipcore::iso7816::ApduStack* stack)
        : CardService(stack, {}, {}, chipcore::card::CardProfile::Generic) {
        // The raw pointer is taken before the card moves into the service, which owns it from then
        // on; symmetric is valid as long as the service keeps this card.
        auto c = std::make_unique<SymmetricCard>(stack);
        symmetric = c.get();
        setCard(std::move(c));
    }
    SymmetricCard* symmetric;
};

const Bytes kData = bytes("01 02 03 04");

}  // namespace

TEST(CardServiceCrypto, Routing) {
    const struct {
        const char* name;
        std::function<uint32_t(CardService&, Bytes&)> run;
        const char* operation;  // instruction and P1-P2 of the command after MSE SET; null: nothing sent
        uint32_t status;
    } cases[] = {
        {"sign RSA", [](CardService& s, Bytes& o) { return s.sign(1, M::Sha256RsaPkcs, kData, o); }, "00 88 00 00",
         0},
        {"sign ECDSA SHA3-256", [](CardService& s, Bytes& o) { return s.sign(1, M::EcdsaSha3_256, kData, o); },
         "00 88 00 00", 0},
        {"sign an unknown mechanism", [](CardService& s, Bytes& o) { return s.sign(1, M::AesCbc, kData, o); }, nullptr,
         0xA0020012},
        {"PSO RSA", [](CardService& s, Bytes& o) { return s.digitalSignature(1, M::Sha1RsaPkcs, false, kData, o); },
         "00 2A 9E 9A", 0},
        {"PSO ECDSA SHA-384",
         [](CardService& s, Bytes& o) { return s.digitalSignature(1, M::EcdsaSha384, false, kData, o); },
         "00 2A 9E 9A", 0},
        {"PSO ECDSA SHA3-256 is not routed",
         [](CardService& s, Bytes& o) { return s.digitalSignature(1, M::EcdsaSha3_256, false, kData, o); }, nullptr,
         0xA0020012},
        {"PSO RSA SHA-512 on the base card",
         [](CardService& s, Bytes& o) { return s.digitalSignature(1, M::Sha512RsaPkcs, false, kData, o); }, nullptr,
         0xA0020012},
        {"decipher RSA ignores the parameter",
         [](CardService& s, Bytes& o) { return s.decipher(1, M::RsaPkcs, kData, o, bytes("AA")); }, "00 88 00 00", 0},
        {"decipher an unknown mechanism",
         [](CardService& s, Bytes& o) { return s.decipher(1, M::Ecdsa, kData, o, {}); }, nullptr, 0xA0020012},
        {"encipher RSA", [](CardService& s, Bytes& o) { return s.encipher(1, M::RsaPkcs, kData, o, {}); }, nullptr,
         0xA0020012},
        {"derive", [](CardService& s, Bytes& o) { return s.derive(1, M::Ecdh1Derive, kData, o); }, "00 2A 80 86", 0},
    };
    // A row gets a new card, stack and service, so its record starts empty. The first answer
    // accepts MSE SET, the second gives 5A 5B as the operation's result; a refused mechanism must
    // leave both unused.
    for (const auto& c : cases) {
        cardemu::ScriptedCard scripted;
        scripted.answer(bytes("90 00"));
        scripted.answer(bytes("5A 5B 90 00"));
        cardemu::CardStack stack(scripted);
        CardService service(&stack, {}, {}, chipcore::card::CardProfile::Generic);
        // EE marks an untouched output: a routed call must replace it by 5A 5B, an unrouted one
        // must leave it.
        Bytes out = {0xEE};
        EXPECT_EQ(c.run(service, out), c.status) << c.name;
        if (c.operation) {
            ASSERT_EQ(stack.sent.size(), 2u) << c.name;
            // Eleven characters are four bytes, the class, the instruction and P1-P2. 00 88 00 00
            // is INTERNAL AUTHENTICATE, which sign and the RSA decipher share; 00 2A 9E 9A is the
            // PSO that computes a signature.
            EXPECT_EQ(hex(stack.sent[1]).substr(0, 11), c.operation) << c.name;
            EXPECT_EQ(out, bytes("5A 5B")) << c.name;
        } else {
            // The refusal must come before MSE SET, or the card would be left with a key
            // environment chosen for an operation that does not follow.
            EXPECT_TRUE(stack.sent.empty()) << c.name;
            EXPECT_EQ(out, Bytes{0xEE}) << c.name;
        }
    }
}

TEST(CardServiceCrypto, SymmetricParameterGoesFirst) {
    cardemu::ScriptedCard scripted;
    cardemu::CardStack stack(scripted);
    SymmetricService service(&stack);
    Bytes out;
    // The last argument of the service call becomes the third of the card's method, ahead of the
    // data: 0F 0E is logged as iv, 01 02 03 04 as data.
    ASSERT_EQ(service.decipher(3, M::AesCbc, kData, out, bytes("0F 0E")), 0u);
    EXPECT_EQ(out, bytes("D1"));
    ASSERT_EQ(service.encipher(4, M::DesEcb, kData, out, bytes("0D")), 0u);
    EXPECT_EQ(out, bytes("E1 E2"));
    EXPECT_EQ(service.symmetric->calls,
              (std::vector<std::string>{"dec 3 iv 0F 0E data 01 02 03 04", "enc 4 iv 0D data 01 02 03 04"}));
    // The base card has no symmetric algorithm reference: the mechanism is not offered.
    CardService base(&stack, {}, {}, chipcore::card::CardProfile::Generic);
    EXPECT_EQ(base.decipher(3, M::AesCbc, kData, out, bytes("0F 0E")), 0xA0020012u);
    EXPECT_EQ(base.encipher(3, M::AesEcb, kData, out, {}), 0xA0020012u);
    // Still the result of the earlier encipher: both refusals left it alone.
    EXPECT_EQ(out, bytes("E1 E2"));
    EXPECT_TRUE(stack.sent.empty());
}

TEST(CardServiceCrypto, FailureLeavesTheOutput) {
    cardemu::ScriptedCard scripted;
    // The key is set (90 00), then the signature itself is refused with 69 82, security status not
    // satisfied, which becomes 0xA0020009. Although the failure comes at the second command, the
    // caller's old bytes must remain.
    scripted.answer(bytes("90 00"));
    scripted.answer(bytes("69 82"));
    cardemu::CardStack stack(scripted);
    CardService service(&stack, {}, {}, chipcore::card::CardProfile::Generic);
    Bytes signature = bytes("01 02");
    EXPECT_EQ(service.sign(1, M::RsaPkcs, kData, signature), 0xA0020009u);  // verify first
    EXPECT_EQ(signature, bytes("01 02"));
    Bytes key = bytes("03");
    EXPECT_EQ(service.readRsaPublicKey(1, key), 0xA0020012u);
    EXPECT_EQ(service.readEccPublicKey(1, key), 0xA0020012u);
    EXPECT_EQ(key, bytes("03"));
    EXPECT_EQ(service.generateRsaKeyPair(1), 0xA0020012u);
    EXPECT_EQ(service.generateEccKeyPair(1), 0xA0020012u);
    // Having no such keys is a success with an empty map, unlike the key reads above, which are
    // refused as not offered.
    std::map<Bytes, Bytes> keys;
    EXPECT_EQ(service.getAssociatedEcdhKeys(keys), 0u);
    EXPECT_TRUE(keys.empty());
}

TEST(CardServiceCrypto, RandomFromTheHost) {
    ServiceBench b;
    // The vector is longer than the request: 16 random bytes go to its front, and the AA behind
    // them and the size of 32 stay.
    Bytes out(32, 0xAA);
    ASSERT_EQ(b.service.getRandom(out, 16), 0u);
    EXPECT_EQ(out.size(), 32u);
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0xAA));
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xAA));
    Bytes other(16);
    ASSERT_EQ(b.service.getRandom(other, 16), 0u);
    EXPECT_NE(other, Bytes(out.begin(), out.begin() + 16));
    Bytes small(4);
    ASSERT_EQ(b.service.getRandom(small, 100), 0u);  // grown, never written past
    EXPECT_EQ(small.size(), 100u);
    EXPECT_TRUE(b.stack.sent.empty());
    EXPECT_EQ(b.service.setSeedRandom(bytes("01 02")), 0u);

    // The caller's vector sets the length of the challenge: an empty one asks for no bytes, so the
    // call succeeds without a command. With eight, the expected length 08 ends GET CHALLENGE.
    Bytes challenge;
    EXPECT_EQ(b.service.getAuthenticateChallenge(1, challenge), 0u);
    EXPECT_TRUE(challenge.empty());
    EXPECT_TRUE(b.stack.sent.empty());
    challenge.resize(8);
    ASSERT_EQ(b.service.getAuthenticateChallenge(1, challenge), 0u);
    EXPECT_EQ(hex(b.stack.sent.back()), "00 84 00 00 08");
    EXPECT_EQ(challenge, b.card.lastChallenge());
}

TEST(CardServiceCrypto, KeysOfTheFileSystemCard) {
    ServiceBench b;
    const auto rsa = cardemu::generateRsaKey(2048);
    const auto ec = cardemu::generateEcKey("P-256");
    b.card.addKey(0x01, rsa);
    b.card.addKey(0x02, ec);
    const Bytes message = ascii("through the service");
    Bytes digest(32);
    unsigned int n = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &n, EVP_sha256(), nullptr);
    // The DER header that PKCS#1 puts before a SHA-256 digest: 19 bytes, and with the 32 of the
    // digest 51 in total. For RSA, sign is given the header and the digest, while digitalSignature
    // below takes the bare digest; both signatures must verify against the same digest.
    Bytes digestInfo = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());

    Bytes signature;
    ASSERT_EQ(b.service.sign(0x01, M::Sha256RsaPkcs, digestInfo, signature), 0u);
    EXPECT_TRUE(verifies(rsa, digest, signature, EVP_sha256()));
    ASSERT_EQ(b.service.digitalSignature(0x01, M::Sha256RsaPkcs, false, digest, signature), 0u);
    EXPECT_TRUE(verifies(rsa, digest, signature, EVP_sha256()));
    ASSERT_EQ(b.service.sign(0x02, M::EcdsaSha256, digest, signature), 0u);
    // ECDSA signs the digest without a header, so sign and digitalSignature take the same input
    // here, and verifies is given no digest algorithm.
    EXPECT_TRUE(verifies(ec, digest, signature, nullptr));
    ASSERT_EQ(b.service.digitalSignature(0x02, M::EcdsaSha256, false, digest, signature), 0u);
    EXPECT_TRUE(verifies(ec, digest, signature, nullptr));
    // The key reference names the key: an RSA reference on the EC key fails.
    const Bytes before = signature;
    EXPECT_EQ(b.service.sign(0x02, M::Sha256RsaPkcs, digestInfo, signature), 0xA0020000u);
    EXPECT_EQ(signature, before);
}
