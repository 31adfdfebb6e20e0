// The PIV card commands byte for byte on a scripted card: header, data, Le, chaining and the
// mapping of each answer to a status, on T=0 and on T=1 readers.
#include <gtest/gtest.h>

#include <functional>

#include "cardemu/CardStack.h"
#include "chipcore/card/piv/PivCard.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::piv::AlgoId;
using chipcore::piv::PivCard;
using hexbytes::bytes;
using hexbytes::hex;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using Bytes = std::vector<uint8_t>;
using M = chipcore::datamodel::CryptoMechanism;
using T = chipcore::datamodel::Credential::SecretType;

namespace {

constexpr uint32_t kT0 = 1;
constexpr uint32_t kT1 = 2;

struct Result {
    uint32_t status;
    std::string out;
};

// Answers to reset whose card capabilities offer extended lengths, and one without any.
const char* const kExtendedAtr = "3B 07 80 31 C0 73 80 00 C0";
const char* const kShortAtr = "3B 03 80 31 C0";

struct Bench {
    explicit Bench(uint32_t protocol, bool sm = false, const char* atr = kExtendedAtr)
        : card(bytes(atr)), stack(card, protocol) {
        stack.setSmOn(sm);
        piv = std::make_unique<PivCard>(&stack, chipcore::iso7816::Aid(), chipcore::iso7816::Aid(),
                                        chipcore::card::CardProfile::Generic);
    }
    cardemu::ScriptedCard card;
    cardemu::CardStack stack;
    std::unique_ptr<PivCard> piv;
};

std::string pattern(std::size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 5 + seed);
    return hex(b);
}

std::unique_ptr<chipcore::crypto::SecureBuffer> secret(const std::string& spaced) {
    return std::make_unique<chipcore::crypto::SecureBuffer>(bytes(spaced));
}

const std::string kP256Point =
    "04 6B 17 D1 F2 E1 2C 42 47 F8 BC E6 E5 63 A4 40 F2 77 03 7D 81 2D EB 33 A0 F4 A1 39 45 D8 98 C2 96 "
    "4F E3 42 E2 FE 1A 7F 9B 8E E7 EB 4A 7C 0F 9E 16 2B CE 33 57 6B 31 5E CE CB B6 40 68 37 BF 51 F5";

struct Case {
    const char* name;
    uint32_t protocol;
    bool sm;
    std::vector<std::string> answers;
    std::function<Result(PivCard&)> run;
    std::vector<std::string> sent;
    uint32_t status;
    std::string out;
};

std::vector<Case> cases() {
    const std::string key32 = pattern(32);
    const std::string input32 = pattern(32, 7);
    // A 7C answer of 264 bytes: 256 and 8 in two GET RESPONSE rounds.
    const std::string rsaAnswer = "7C 82 01 04 82 82 01 00 " + pattern(256, 9);
    return {
        {"GET DATA tag list, T=1: extended Ne", kT1, false, {"53 02 01 02 90 00"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x5FC102, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 00 00 05 5C 03 5F C1 02 00 00"}, 0, "53 02 01 02"},
        {"GET DATA tag list, T=0: Le 00 and 61xx collected", kT0, false, {"7E 01 90 61 01", "02 90 00"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x7E, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 03 5C 01 7E 00", "00 C0 00 00 01"}, 0, "7E 01 90 02"},
        {"GET DATA tag list: the tag cut to 24 bits", kT0, false, {"90 00"},
         [](PivCard& c) { Bytes o{1}; auto s = c.getData(0xAB5FC105, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 05 5C 03 5F C1 05 00"}, 0, ""},
        {"GET DATA tag list 6A82", kT1, false, {"6A 82"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x5FC105, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 00 00 05 5C 03 5F C1 05 00 00"}, 0xA0020001, ""},
        {"GET DATA tag list 6700", kT0, false, {"67 00"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x3FF7, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 04 5C 02 3F F7 00"}, 0xA0020014, ""},
        {"GET DATA BER tag: data with a warning", kT1, false, {"01 02 62 82"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x3FF8, o, true); return Result{s, hex(o)}; },
         {"00 CA 3F F8 00 00 00"}, 0, "01 02"},
        {"GET DATA BER tag: no data clears the output", kT0, false, {"90 00"},
         [](PivCard& c) { Bytes o{9}; auto s = c.getData(0x3FF1, o, true); return Result{s, hex(o)}; },
         {"00 CA 3F F1 00"}, 0, ""},
        {"GET DATA with secure messaging goes direct", kT1, true, {"61 04"},
         [](PivCard& c) { Bytes o; auto s = c.getData(0x7E, o, false); return Result{s, hex(o)}; },
         {"00 CB 3F FF 00 00 03 5C 01 7E 00 00"}, 0xA0026104, ""},
        {"READ BINARY by SFI: Ne 256 also on T=1", kT1, false, {"AA BB 90 00"},
         [](PivCard& c) { Bytes o; auto s = c.readFile(3, o); return Result{s, hex(o)}; },
         {"00 B0 83 00 00"}, 0, "AA BB"},
        {"READ BINARY 9000 without data", kT0, false, {"90 00"},
         [](PivCard& c) { Bytes o; auto s = c.readFile(2, o); return Result{s, hex(o)}; },
         {"00 B0 82 00 00"}, 0xA0020000, ""},
        {"READ BINARY 6986: no transparent file there", kT1, false, {"69 86"},
         [](PivCard& c) { Bytes o; auto s = c.readFile(3, o); return Result{s, hex(o)}; },
         {"00 B0 83 00 00"}, 0xA0020011, ""},
        {"UPDATE BINARY by SFI", kT1, false, {"69 82"},
         [](PivCard& c) { return Result{c.updateBinary(2, Buffer(bytes("01 02"))), ""}; },
         {"00 D6 82 00 02 01 02"}, 0xA0020000, ""},
        {"counter 63C2", kT0, false, {"63 C2"},
         [](PivCard& c) { uint8_t t = 0; auto s = c.getCredentialCounter(0x80, T::Password, t); return Result{s, std::to_string(t)}; },
         {"00 20 00 80"}, 0, "2"},
        {"counter of a verified PIN", kT1, false, {"90 00"},
         [](PivCard& c) { uint8_t t = 0; auto s = c.getCredentialCounter(0x80, T::Password, t); return Result{s, std::to_string(t)}; },
         {"00 20 00 80"}, 0, "255"},
        {"counter of a blocked PIN", kT1, false, {"69 83"},
         [](PivCard& c) { uint8_t t = 9; auto s = c.getCredentialCounter(0x81, T::Password, t); return Result{s, std::to_string(t)}; },
         {"00 20 00 81"}, 0, "0"},
        {"biometric counter: VERIFY 20 as well", kT1, false, {"67 00"},
         [](PivCard& c) { uint8_t t = 7; auto s = c.getCredentialCounter(0x96, T::Fingerprint, t); return Result{s, std::to_string(t)}; },
         {"00 20 00 96"}, 0xA002000E, "7"},
        {"counter of another secret type: nothing sent", kT1, false, {},
         [](PivCard& c) { uint8_t t = 7; auto s = c.getCredentialCounter(0x80, T::ChallengeResponse, t); return Result{s, std::to_string(t)}; },
         {}, 0xA0020000, "7"},
        {"challenge", kT1, false, {"7C 0A 81 08 01 02 03 04 05 06 07 08 90 00"},
         [](PivCard& c) { Bytes o; auto s = c.getAuthenticateChallenge(0x9B, 0x03, o); return Result{s, hex(o)}; },
         {"00 87 03 9B 04 7C 02 81 00 00"}, 0, "01 02 03 04 05 06 07 08"},
        {"challenge answer without 81", kT0, false, {"7C 02 82 00 90 00"},
         [](PivCard& c) { Bytes o; auto s = c.getAuthenticateChallenge(0x9B, 0x0C, o); return Result{s, hex(o)}; },
         {"00 87 0C 9B 04 7C 02 81 00 00"}, 0xA0020000, ""},
        {"response to the challenge: 63C4", kT1, false, {"63 C4"},
         [](PivCard& c) { uint8_t t = 0; auto r = secret("A1 A2 A3 A4 A5 A6 A7 A8"); auto s = c.authenticateChallenge(0x9B, 0x03, r.get(), t); return Result{s, std::to_string(t)}; },
         {"00 87 03 9B 0C 7C 0A 82 08 A1 A2 A3 A4 A5 A6 A7 A8 00"}, 0xA002000D, "4"},
        {"empty response: nothing sent", kT1, false, {},
         [](PivCard& c) { uint8_t t = 0; auto r = secret(""); auto s = c.authenticateChallenge(0x9B, 0x03, r.get(), t); return Result{s, ""}; },
         {}, 0xA002000B, ""},
        {"no response: nothing sent", kT1, false, {},
         [](PivCard& c) { uint8_t t = 0; return Result{c.authenticateChallenge(0x9B, 0x03, nullptr, t), ""}; },
         {}, 0xA002000B, ""},
        {"ECDSA signature, T=1", kT1, false, {"7C 04 82 02 AB CD 90 00"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateInternalAuthentication(0x9C, M::Ecdsa, 256, Buffer(bytes(pattern(32, 7))), o); return Result{s, hex(o)}; },
         {"00 87 11 9C 00 00 26 7C 24 81 20 " + input32 + " 82 00 00 00"}, 0, "AB CD"},
        {"signature answer without 82 keeps the output", kT0, false, {"7C 02 81 00 90 00"},
         [](PivCard& c) { Buffer o(bytes("EE")); auto s = c.generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 1024, Buffer(bytes("01")), o); return Result{s, hex(o)}; },
         {"00 87 06 9A 07 7C 05 81 01 01 82 00 00"}, 0xA0020000, "EE"},
        {"signature 6982", kT0, false, {"69 82"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048, Buffer(bytes("01")), o); return Result{s, hex(o)}; },
         {"00 87 07 9A 07 7C 05 81 01 01 82 00 00"}, 0xA002000A, ""},
        {"signature 6A86", kT0, false, {"6A 86"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateInternalAuthentication(0x9A, M::RsaX509, 2048, Buffer(bytes("01")), o); return Result{s, hex(o)}; },
         {"00 87 07 9A 07 7C 05 81 01 01 82 00 00"}, 0xA0020001, ""},
        {"signature 6A80", kT0, false, {"6A 80"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateInternalAuthentication(0x9D, M::Ecdsa, 384, Buffer(bytes("01")), o); return Result{s, hex(o)}; },
         {"00 87 14 9D 07 7C 05 81 01 01 82 00 00"}, 0xA0020000, ""},
        {"RSA signature on T=0: chained at 255, the answer in 61xx pieces", kT0, false,
         {"90 00", "61 00", rsaAnswer.substr(0, 3 * 256) + "61 08", rsaAnswer.substr(3 * 256) + " 90 00"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateInternalAuthentication(0x9A, M::RsaX509, 2048, Buffer(bytes(pattern(256))), o); return Result{s, hex(o)}; },
         // The chaining layer keeps Le on every block.
         {"10 87 07 9A FF 7C 82 01 06 81 82 01 00 " + pattern(256).substr(0, 3 * 247 - 1) + " 00",
          "00 87 07 9A 0B " + pattern(256).substr(3 * 247) + " 82 00 00", "00 C0 00 00 00", "00 C0 00 00 08"},
         0, pattern(256, 9)},
        {"ECDH, T=1: Ne 256", kT1, false, {"7C 22 82 20 " + key32 + " 90 00"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateForEcdhAgreement(0x9D, M::Ecdh1Derive, 256, Buffer(bytes(kP256Point)), o); return Result{s, hex(o) + " chunk " + std::to_string(c.chunkSize())}; },
         {"00 87 11 9D 47 7C 45 82 00 85 41 " + kP256Point + " 00"}, 0, key32 + " chunk 975"},
        {"ECDH on T=0 keeps the chunk at 255", kT0, false, {"69 85"},
         [](PivCard& c) { Buffer o; auto s = c.generalAuthenticateForEcdhAgreement(0x9D, M::Ecdh1Derive, 256, Buffer(bytes(kP256Point)), o); return Result{s, "chunk " + std::to_string(c.chunkSize())}; },
         {"00 87 11 9D 47 7C 45 82 00 85 41 " + kP256Point + " 00"}, 0xA002000A, "chunk 255"},
        {"public key read 6A88", kT1, false, {"6A 88"},
         [](PivCard& c) { Buffer o(bytes("EE")); auto s = c.readRsaPublicKey(0x9A, o); return Result{s, hex(o)}; },
         {"00 47 81 9A 00 00 00"}, 0xA0020012, ""},
        {"public key read: a point", kT0, false, {"7F 49 43 86 41 " + kP256Point + " 90 00"},
         [](PivCard& c) { Buffer o; auto s = c.readEccPublicKey(0x9C, o); return Result{s, hex(o)}; },
         {"00 47 81 9C 00"}, 0, kP256Point},
        {"public key read: an RSA answer for an EC key", kT0, false, {"7F 49 08 81 02 C1 23 82 02 01 01 90 00"},
         [](PivCard& c) { Buffer o; auto s = c.readEccPublicKey(0x9C, o); return Result{s, hex(o)}; },
         {"00 47 81 9C 00"}, 0xA0020000, ""},
        {"public key read 6982", kT1, false, {"69 82"},
         [](PivCard& c) { Buffer o; auto s = c.readEccPublicKey(0x9C, o); return Result{s, hex(o)}; },
         {"00 47 81 9C 00 00 00"}, 0xA002000A, ""},
        {"EC generation, T=1: direct, extended Ne", kT1, false, {"7F 49 43 86 41 " + kP256Point + " 90 00"},
         [](PivCard& c) { std::unique_ptr<chipcore::crypto::ECPublicKey> k; auto s = c.generateEccKeyPair(0x9C, AlgoId::EcP256, k); return Result{s, k ? hex(k->publicKey()) : "none"}; },
         {"00 47 00 9C 00 00 05 AC 03 80 01 11 00 00"}, 0, kP256Point},
        {"EC generation answered with a part missing", kT1, false, {"7F 49 03 86 01 04 90 00"},
         [](PivCard& c) { std::unique_ptr<chipcore::crypto::ECPublicKey> k; auto s = c.generateEccKeyPair(0x9C, AlgoId::EcP256, k); return Result{s, k ? "key" : "none"}; },
         {"00 47 00 9C 00 00 05 AC 03 80 01 11 00 00"}, 0, "none"},
        {"RSA generation refused 6982: an authentication first", kT0, false, {"69 82"},
         [](PivCard& c) { std::unique_ptr<chipcore::crypto::RSAPublicKey> k; auto s = c.generateRsaKeyPair(0x9A, AlgoId::Rsa2048, k); return Result{s, "chunk " + std::to_string(c.chunkSize())}; },
         {"00 47 00 9A 05 AC 03 80 01 07 00"}, 0xA002000A, "chunk 255"},
        {"EC generation refused 6A80: an algorithm the card does not make", kT1, false, {"6A 80"},
         [](PivCard& c) { std::unique_ptr<chipcore::crypto::ECPublicKey> k; auto s = c.generateEccKeyPair(0x9C, AlgoId::EcP256, k); return Result{s, k ? "key" : "none"}; },
         {"00 47 00 9C 00 00 05 AC 03 80 01 11 00 00"}, 0xA002000B, "none"},
        {"RSA generation on T=1 sets the chunk to 975", kT1, false, {"7F 49 08 81 02 C1 23 82 02 01 01 90 00"},
         [](PivCard& c) { std::unique_ptr<chipcore::crypto::RSAPublicKey> k; auto s = c.generateRsaKeyPair(0x9A, AlgoId::Rsa2048, k); return Result{s, "chunk " + std::to_string(c.chunkSize())}; },
         {"00 47 00 9A 00 00 05 AC 03 80 01 07 00 00"}, 0, "chunk 975"},
        {"key deletion: the high byte dropped", kT1, false, {"6A 88"},
         [](PivCard& c) { return Result{c.deleteKey(0x019A, chipcore::datamodel::KeyType::Undefined), ""}; },
         {"00 DB 3F FF 06 5C 02 9A 02 53 00"}, 0xA0020001, ""},
        {"key-pair deletion", kT0, false, {"90 00"},
         [](PivCard& c) { return Result{c.deleteKeyPair(0x9D, chipcore::datamodel::KeyType::Undefined, true, false), ""}; },
         {"00 DB 3F FF 06 5C 02 9D 02 53 00"}, 0, ""},
        {"card-management key import", kT1, false, {"90 00"},
         [](PivCard& c) { return Result{c.putKeyForSymmetricCipher(0x9B, AlgoId::Aes256, Buffer(bytes(pattern(32))), 32, 0, nullptr), ""}; },
         {"00 DB 3F FF 26 5C 02 9B 0C 53 20 " + key32}, 0, ""},
        {"symmetric import with option and check value", kT1, false, {"6A 80"},
         [](PivCard& c) { Buffer cv(bytes("C1 C2 C3 C4")); return Result{c.putKeyForSymmetricCipher(0x9B, AlgoId::TripleDes, Buffer(bytes(pattern(32))), 24, 5, &cv), ""}; },
         {"00 DB 3F FF 27 5C 02 9B 03 53 18 " + pattern(32).substr(0, 3 * 24 - 1) + " 54 02 00 05 55 03 C1 C2 C3"},
         0xA0020000, ""},
        {"symmetric import with a short check value: nothing sent", kT1, false, {},
         [](PivCard& c) { Buffer cv(bytes("C1 C2")); return Result{c.putKeyForSymmetricCipher(0x9B, AlgoId::TripleDes, Buffer(bytes(pattern(24))), 24, 0, &cv), ""}; },
         {}, 0xA002000B, ""},
        {"key-pair component import", kT0, false, {"90 00"},
         [](PivCard& c) { return Result{c.putKeyForAsymmetricKeyPair(0x9A, AlgoId::Rsa2048, Buffer(bytes("40 03 01 00 01"))), ""}; },
         {"00 DB 3F FF 0B 5C 02 9A 07 53 05 40 03 01 00 01"}, 0, ""},
    };
}

}  // namespace

TEST(PivCardCommands, ExactBytesAndStatuses) {
    for (const Case& c : cases()) {
        Bench bench(c.protocol, c.sm);
        for (const auto& a : c.answers) bench.card.answer(bytes(a));
        const Result r = c.run(*bench.piv);
        std::vector<std::string> sent;
        for (const auto& s : bench.card.received()) sent.push_back(hex(s));
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name << std::hex << " got " << r.status;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

TEST(PivCardCommands, SecureMessagingIsSwitchedOnForKeyWritesOnly) {
    Bench bench(kT1);
    bench.card.answerRepeatedly(bytes("90 00"), 4);
    const auto none = chipcore::datamodel::KeyType::Undefined;
    bench.piv->deleteKey(0x9A, none);
    EXPECT_EQ(bench.stack.smEnables, 0);
    bench.piv->deleteKeyPair(0x9A, none, true, true);
    bench.piv->putKeyForAsymmetricKeyPair(0x9A, AlgoId::Rsa2048, Buffer(bytes("39 00")));
    bench.piv->putKeyForSymmetricCipher(0x9B, AlgoId::Aes256, Buffer(bytes(pattern(32))), 32, 0, nullptr);
    EXPECT_EQ(bench.stack.smEnables, 3);
}

TEST(PivCardCommands, GetNeAndChunkFollowTheProtocol) {
    Bench t0(kT0), t1(kT1);
    EXPECT_EQ(t0.piv->getNe(), 256u);
    EXPECT_EQ(t1.piv->getNe(), 65536u);
    EXPECT_EQ(t0.piv->chunkSize(), 255u);
    EXPECT_EQ(t1.piv->chunkSize(), 65536u);
    EXPECT_EQ(t1.piv->maxExtendedNe(), 65536u);
    EXPECT_TRUE(t1.piv->isExtendedLengthSupported());
    EXPECT_EQ(Bytes(PivCard::AID_PIV), bytes("A0 00 00 03 08 00 00 10 00 01 00"));
}

// A card without extended length: short APDUs with Le 00, 61xx collected on T=1 as well (also
// for GENERAL AUTHENTICATE), command chaining above 255 bytes; a card that offers extended length
// but answers an extended command 6700 gets it once more in the short form and is short-only from
// then on, also for a new card object in this process.
TEST(PivCardCommands, ShortLengthCards) {
    Bench bench(kT1, false, kShortAtr);
    EXPECT_FALSE(bench.piv->isExtendedLengthSupported());
    EXPECT_EQ(bench.piv->getNe(), 256u);
    EXPECT_EQ(bench.piv->chunkSize(), 255u);
    bench.card.answer(bytes(pattern(256) + " 61 10"));
    bench.card.answer(bytes(pattern(16, 3) + " 90 00"));
    Bytes data;
    EXPECT_EQ(bench.piv->getData(0x5FC105, data, false), 0u);
    EXPECT_EQ(data.size(), 272u);
    std::vector<std::string> sent;
    for (const auto& s : bench.card.received()) sent.push_back(hex(s));
    EXPECT_EQ(sent, (std::vector<std::string>{"00 CB 3F FF 05 5C 03 5F C1 05 00", "00 C0 00 00 10"}));

    // RSA-2048: 266 bytes of command data in two pieces, 264 bytes of answer in two.
    std::size_t from = bench.card.received().size();
    const std::string answer = "7C 82 01 04 82 82 01 00 " + pattern(256, 9);
    const Bytes whole = bytes(answer);
    bench.card.answer(bytes("90 00"));
    bench.card.answer(bytes(hex(Bytes(whole.begin(), whole.begin() + 256)) + " 61 08"));
    bench.card.answer(bytes(hex(Bytes(whole.begin() + 256, whole.end())) + " 90 00"));
    Buffer signature;
    EXPECT_EQ(bench.piv->generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048, Buffer(256), signature), 0u);
    EXPECT_EQ(hex(signature), pattern(256, 9));
    const std::vector<Bytes> received(bench.card.received().begin() + long(from), bench.card.received().end());
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(hex(Bytes(received[0].begin(), received[0].begin() + 5)), "10 87 07 9A FF");
    EXPECT_EQ(hex(Bytes(received[1].begin(), received[1].begin() + 5)), "00 87 07 9A 0B");
    EXPECT_EQ(received[1].back(), 0x00);  // Le 00
    EXPECT_EQ(hex(received[2]), "00 C0 00 00 08");

    // PUT DATA of 600 bytes: chained in pieces of 255.
    from = bench.card.received().size();
    bench.card.answerRepeatedly(bytes("90 00"), 3);
    EXPECT_EQ(bench.piv->putData(0x5FC10D, bytes(pattern(600)), false, false), 0u);
    const std::vector<Bytes> pieces(bench.card.received().begin() + long(from), bench.card.received().end());
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(hex(Bytes(pieces[0].begin(), pieces[0].begin() + 5)), "10 DB 3F FF FF");
    EXPECT_EQ(hex(Bytes(pieces[1].begin(), pieces[1].begin() + 5)), "10 DB 3F FF FF");
    EXPECT_EQ(pieces[2][0], 0x00);

    // Extended lengths offered, then refused.
    const char* const refusing = "3B 08 80 31 C0 73 80 00 C0 01";
    Bench offered(kT1, false, refusing);
    int noted = 0;
    offered.piv->onShortLength([&] { ++noted; });
    EXPECT_TRUE(offered.piv->isExtendedLengthSupported());
    offered.card.answer(bytes("67 00"));
    offered.card.answer(bytes("53 02 01 02 90 00"));
    offered.card.answer(bytes("53 01 07 90 00"));
    EXPECT_EQ(offered.piv->getData(0x5FC102, data, false), 0u);
    EXPECT_EQ(hex(data), "53 02 01 02");
    EXPECT_EQ(offered.piv->getData(0x5FC107, data, false), 0u);
    sent.clear();
    for (const auto& s : offered.card.received()) sent.push_back(hex(s));
    EXPECT_EQ(sent, (std::vector<std::string>{"00 CB 3F FF 00 00 05 5C 03 5F C1 02 00 00",
                                              "00 CB 3F FF 05 5C 03 5F C1 02 00", "00 CB 3F FF 05 5C 03 5F C1 07 00"}));
    EXPECT_EQ(noted, 1);
    EXPECT_FALSE(offered.piv->isExtendedLengthSupported());
    Bench again(kT1, false, refusing);
    EXPECT_FALSE(again.piv->isExtendedLengthSupported());
}

// A T=1 card whose answer to reset points at EF.ATR/INFO: before its first command the file is
// read once (SELECT by path, READ BINARY, the application selected again) or taken from the
// cache, and its capabilities and extended length information give the lengths; a card without
// the file costs the one SELECT, a file that does not parse leaves short lengths.
TEST(PivCardCommands, LengthsFromTheAtrInfo) {
    const std::string select = "00 A4 08 0C 02 2F 01";
    const std::string read = "00 B0 00 00 00";
    const std::string reselect = "00 A4 04 0C 0B A0 00 00 03 08 00 00 10 00 01 00";
    const std::string shortGet = "00 CB 3F FF 05 5C 03 5F C1 02 00";
    const std::string limits = "7F 66 08 02 02 04 00 02 02 04 02";  // 1024 and 1026 bytes
    const std::string filler = "5F 52 82 01 10 " + pattern(272);
    struct Case {
        const char* name;
        uint32_t protocol;
        const char* cached;  // what the shared cache holds, or null
        std::vector<std::string> answers;
        std::vector<std::string> sent;
        bool extended;
        std::size_t ne;
        const char* stored;  // what went into the cache, or null
    } cases[] = {
        {"7F66 of 1024 bytes", kT1, nullptr, {"90 00", limits + " 90 00", "90 00", "53 00 90 00"},
         {select, read, reselect, "00 CB 3F FF 00 00 05 5C 03 5F C1 02 04 00"}, true, 1024, "01 7F 66 08 02 02 04 00 02 02 04 02"},
        {"a file of two reads", kT1, nullptr,
         {"90 00", filler.substr(0, 256 * 3) + "90 00", filler.substr(256 * 3) + " " + limits + " 90 00", "90 00", "53 00 90 00"},
         {select, read, "00 B0 01 00 00", reselect, "00 CB 3F FF 00 00 05 5C 03 5F C1 02 04 00"}, true, 1024, nullptr},
        {"7F66 at the short sizes", kT1, nullptr, {"90 00", "7F 66 08 02 02 01 05 02 02 01 02 90 00", "90 00", "53 00 90 00"},
         {select, read, reselect, shortGet}, false, 256, "01 7F 66 08 02 02 01 05 02 02 01 02"},
        {"capabilities refusing 7F66", kT1, nullptr, {"90 00", "47 03 80 00 80 " + limits + " 90 00", "90 00", "53 00 90 00"},
         {select, read, reselect, shortGet}, false, 256, nullptr},
        {"malformed 7F66", kT1, nullptr, {"90 00", "7F 66 04 02 02 04 00 90 00", "90 00", "53 00 90 00"},
         {select, read, reselect, shortGet}, false, 256, "01 7F 66 04 02 02 04 00"},
        {"no such file: one SELECT", kT1, nullptr, {"6A 82", "53 00 90 00"}, {select, shortGet}, false, 256, "00"},
        {"an empty file", kT1, nullptr, {"90 00", "62 82", "90 00", "53 00 90 00"}, {select, read, reselect, shortGet},
         false, 256, "00"},
        {"from the cache: capabilities alone", kT1, "01 47 03 80 00 C0", {"53 00 90 00"},
         {"00 CB 3F FF 00 00 05 5C 03 5F C1 02 00 00"}, true, 65536, nullptr},
        {"from the cache: no file", kT1, "00", {"53 00 90 00"}, {shortGet}, false, 256, nullptr},
        {"T=0: never read", kT0, nullptr, {"53 00 90 00"}, {shortGet}, false, 256, nullptr},
        // The SELECT unanswered: nothing kept, the next card object asks again.
        {"no answer", kT1, nullptr, {"", "53 00 90 00"}, {select, shortGet}, false, 256, "none"},
    };
    uint8_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each card its own answer to reset: the process keeps what it learnt by answer to reset.
        char atr[40];
        std::snprintf(atr, sizeof atr, "3B 06 80 31 D8 52 01 %02X", ++serial);
        Bench bench(c.protocol, false, atr);
        std::string stored = "none";
        bench.piv->atrInfoCache(
            [&](Bytes& out) {
                if (c.cached) out = bytes(c.cached);
                return c.cached != nullptr;
            },
            [&](const Bytes& record) { stored = hex(record); });
        for (const auto& a : c.answers) bench.card.answer(bytes(a));
        Bytes data;
        EXPECT_EQ(bench.piv->getData(0x5FC102, data, false), 0u);
        std::vector<std::string> sent;
        for (const auto& r : bench.card.received()) sent.push_back(hex(r));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(bench.piv->isExtendedLengthSupported(), c.extended);
        EXPECT_EQ(bench.piv->getNe(), c.ne);
        if (c.stored) {
            EXPECT_EQ(stored, c.stored);
        }
        if (c.cached) {
            EXPECT_EQ(stored, "none");
        }

        // A second card object of this card in the process reads nothing.
        Bench again(c.protocol, false, atr);
        again.piv->atrInfoCache([](Bytes&) { return false; }, [](const Bytes&) {});
        if (std::string(c.name) == "no answer") again.card.answer(bytes("6A 82"));
        EXPECT_EQ(again.piv->getNe(), c.ne);
        EXPECT_EQ(again.card.received().size(), std::string(c.name) == "no answer" ? 1u : 0u);
    }

    // Above the card's 1024 bytes of command APDU, PUT DATA goes chained in extended pieces of
    // 1015 bytes of data; RSA-2048's GENERAL AUTHENTICATE goes whole.
    Bench bench(kT1, false, "3B 06 80 31 D8 52 01 FF");
    bench.card.answer(bytes("90 00"));
    bench.card.answer(bytes(limits + " 90 00"));
    bench.card.answer(bytes("90 00"));
    bench.card.answerRepeatedly(bytes("90 00"), 2);
    EXPECT_EQ(bench.piv->putData(0x5FC10D, bytes(pattern(1500)), false, false), 0u);
    const auto& received = bench.card.received();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(hex(Bytes(received[3].begin(), received[3].begin() + 7)), "10 DB 3F FF 00 03 F7");
    EXPECT_EQ(received[3].size(), 7u + 1015u);
    EXPECT_EQ(hex(Bytes(received[4].begin(), received[4].begin() + 7)), "00 DB 3F FF 00 01 EE");
    const std::string rsaAnswer = "7C 82 01 04 82 82 01 00 " + pattern(256, 9);
    bench.card.answer(bytes(rsaAnswer + " 90 00"));
    Buffer signature;
    EXPECT_EQ(bench.piv->generalAuthenticateInternalAuthentication(0x9A, M::RsaPkcs, 2048, Buffer(256), signature), 0u);
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(hex(Bytes(received[5].begin(), received[5].begin() + 7)), "00 87 07 9A 00 01 0A");
    EXPECT_EQ(hex(Bytes(received[5].end() - 2, received[5].end())), "04 00");
}

TEST(PivCardCommands, AlgorithmIdentifiers) {
    const struct {
        uint32_t mechanism;
        uint64_t bits;
        uint8_t id;
    } cases[] = {
        {0x1, 1024, 0x06},       {0x1, 2048, 0x07},       {0x40, 3072, 0x05},      {0x9, 4096, 0x16},
        {0x1, 1536, 0xFF},       {0x3, 2048, 0x07},       {0x80000002, 4096, 0x16}, {0x66, 2048, 0x07},
        {0x63, 2048, 0x07},      {0x67, 3072, 0x05},      {0x8, 1024, 0x06},       {0x1041, 224, 0x0E},     {0x1044, 256, 0x11},     {0x104A, 384, 0x14},
        {0x1050, 521, 0x15},     {0x1050, 255, 0xFF},     {0x1040, 256, 0xFF},     {0x0, 2048, 0xFF},
        {0x80000005, 2048, 0xFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chipcore::piv::toAlgoId(static_cast<M>(c.mechanism), c.bits), c.id)
            << std::hex << c.mechanism << " " << std::dec << c.bits;
}

// A card that keeps announcing more data is given up once more than 64 KB and a part came, on
// every route that collects answers.
TEST(PivCardCommands, EndlessAnswersAreCapped) {
    constexpr std::size_t kMostCommands = 1 + chipcore::iso7816::ResponseAggregationLayer::kMaxCollected / 256 + 1;
    for (const uint32_t protocol : {kT0, kT1}) {
        Bench bench(protocol);
        bench.card.answerRepeatedly(bytes(pattern(256) + " 61 00"), 1000);
        Bytes data;
        EXPECT_EQ(bench.piv->getData(0x5FC105, data, false), 0xA0020000u) << protocol;
        EXPECT_TRUE(data.empty());
        EXPECT_LE(bench.card.received().size(), kMostCommands);
        Buffer out;
        const std::size_t before = bench.card.received().size();
        EXPECT_EQ(bench.piv->generalAuthenticateInternalAuthentication(0x9A, M::RsaX509, 2048, Buffer(16), out),
                  0xA0020000u);
        EXPECT_LE(bench.card.received().size() - before, kMostCommands);
    }
}
