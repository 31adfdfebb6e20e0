// The card object of the maker's card line against scripted answers: the exact commands of the
// security environment and its operations, the VERIFY variants, key templates and file commands.
#include <gtest/gtest.h>

#include "CardBench.h"
#include "FuzzCorpus.h"
#include "card/fuzz/VeritraFuzz.h"
#include "chipcore/card/veritra/VeritraCard.h"

using namespace cardtest;
using chipcore::veritra::VeritraCard;
using M = chipcore::datamodel::CryptoMechanism;

namespace {

// Members are built in declaration order: the stack takes the card and the card object keeps to
// the stack's address, so card, stack and veritra must stay in this order. Answers are queued on
// card before a call, and sent() then gives the commands as hex text in the order they went out.
struct Bench {
    Bench() : stack(card), veritra(&stack, {}, {}, chipcore::card::CardProfile::Generic) {}
    cardemu::ScriptedCard card;
    cardemu::CardStack stack;
    VeritraCard veritra;
    std::vector<std::string> sent() const { return sentHex(stack); }
};

const std::string k90 = "90 00";

}  // namespace

TEST(VeritraCard, PssSignatureSplitsTheDecipherInput) {
    Bench b;
    // 256 bytes is one more than the 255 a one-byte length field can state, so the input goes out
    // as 255 + 1. The first part has class byte 10, which announces more to come, and the last has
    // 00.
    const Bytes input = pattern(256);
    b.card.answer(bytes(k90));
    b.card.answer(bytes(k90));
    // The chained first part is answered by a bare status; the signature comes with the answer to
    // the last part.
    b.card.answer(bytes("AB CD 90 00"));
    Buffer signature;
    ASSERT_EQ(b.veritra.signRsaInternalAuth(0x82, M::Sha256RsaPkcsPss, Buffer(input), signature), 0u);
    EXPECT_EQ(hex(signature), "AB CD");
    const auto s = b.sent();
    ASSERT_EQ(s.size(), 3u);
    // The signature runs under the B8 template with algorithm byte 12, the same pair that raw RSA
    // decipherment uses in the next test. Key 0x82 goes out as 02, without its high bit.
    EXPECT_EQ(s[0], "00 22 41 B8 06 80 01 12 83 01 02");
    EXPECT_EQ(s[1], "10 2A 80 86 FF " + hex(Bytes(input.begin(), input.begin() + 255)) + " 00");
    EXPECT_EQ(s[2], "00 2A 80 86 01 " + hex(Bytes(input.end() - 1, input.end())) + " 00");
    // MSE SET and both halves in one transaction.
    EXPECT_EQ(b.stack.begins, 1);
    // Another user of the card between these commands could replace the security environment or
    // break the chain, so MSE SET has to be counted in as well.
    EXPECT_EQ(b.stack.exchangesInTransaction, 3);
}

// Each row pairs one call with its full command list. Key references lose their high bit: 0x83
// becomes 03 and 0xFE becomes 7E. With an IV the template grows by a data object 87: 3 bytes of
// algorithm, 3 of key and 2 + 16 of IV make 24, the length 18 in hex. Encipherment sets P1 to 81,
// the other rows have 41.
TEST(VeritraCard, SecurityEnvironmentCommands) {
    const Bytes iv = pattern(16);
    const struct {
        const char* name;
        std::function<uint32_t(VeritraCard&, Buffer&)> run;
        std::vector<std::string> expected;
    } cases[] = {
        {"PKCS#1 signature",
         [](VeritraCard& c, Buffer& o) { return c.signRsaInternalAuth(0x82, M::Sha256RsaPkcs, Buffer(pattern(51)), o); },
         {"00 22 41 B6 06 80 01 11 83 01 02", "00 2A 9E 9A 33 " + hex(pattern(51)) + " 00"}},
        {"OAEP decryption",
         [](VeritraCard& c, Buffer& o) { return c.decipherRsaPsoDec(0x81, M::RsaPkcsOaep, Buffer(pattern(4)), o); },
         {"00 22 41 B8 06 80 01 13 83 01 01", "00 2A 80 86 04 " + hex(pattern(4)) + " 00"}},
        {"PKCS#1 decryption",
         [](VeritraCard& c, Buffer& o) { return c.decipherRsaPsoDec(0x81, M::RsaPkcs, Buffer(pattern(254)), o); },
         {"00 22 41 B8 06 80 01 11 83 01 01", "00 2A 80 86 FE " + hex(pattern(254)) + " 00"}},
        {"255 bytes: a chained part and an empty last part",
         [](VeritraCard& c, Buffer& o) { return c.decipherRsaPsoDec(0x81, M::RsaX509, Buffer(pattern(255)), o); },
         {"00 22 41 B8 06 80 01 12 83 01 01", "10 2A 80 86 FF " + hex(pattern(255)) + " 00", "00 2A 80 86 00"}},
        {"AES CBC encipherment",
         [iv](VeritraCard& c, Buffer& o) { return c.encipherPsoEnc(0x83, M::AesCbc, iv, Buffer(pattern(16)), o); },
         {"00 22 81 B8 18 80 01 02 83 01 03 87 10 " + hex(iv), "00 2A 86 80 10 " + hex(pattern(16)) + " 00"}},
        {"ECDSA",
         [](VeritraCard& c, Buffer& o) { return c.signEccInternalAuth(0x81, M::EcdsaSha256, Buffer(pattern(32)), o); },
         {"00 22 41 B6 06 80 01 16 83 01 01", "00 2A 9E 9A 20 " + hex(pattern(32)) + " 00"}},
        {"ECDSA by PSO COMPUTE DIGITAL SIGNATURE",
         [](VeritraCard& c, Buffer& o) { return c.signEccPsoCDS(0x81, M::Ecdsa, false, Buffer(pattern(32)), o); },
         {"00 22 41 B6 06 80 01 16 83 01 01", "00 2A 9E 9A 20 " + hex(pattern(32)) + " 00"}},
        {"ECDH", [](VeritraCard& c, Buffer& o) { return c.derive(0x81, M::Ecdh1Derive, Buffer(pattern(65)), o); },
         {"00 22 41 B8 06 80 01 15 83 01 01", "00 2A 80 86 41 " + hex(pattern(65)) + " 00"}},
        {"secret key above 0x9F", [](VeritraCard& c, Buffer& o) { return c.decipherPsoDec(0xFE, M::AesEcb, {}, Buffer(pattern(16)), o); },
         {"00 22 41 B8 06 80 01 01 83 01 7E", "00 2A 80 86 10 " + hex(pattern(16)) + " 00"}},
    };
    for (const auto& c : cases) {
        Bench b;
        // Four answers are enough for the longest row, which sends three commands. Every answer
        // carries data, yet the result must be a single 01 02: what comes back for MSE SET or a
        // chained part is not added to the output.
        b.card.answerRepeatedly(bytes("01 02 90 00"), 4);
        Buffer out;
        EXPECT_EQ(c.run(b.veritra, out), 0u) << c.name;
        EXPECT_EQ(b.sent(), c.expected) << c.name;
        EXPECT_EQ(hex(out), "01 02") << c.name;
    }
}

TEST(VeritraCard, NoTemplateStateCarriesOver) {
    Bench b;
    b.card.answerRepeatedly(bytes(k90), 4);
    Buffer out;
    // The operation with an IV has to run first, since data left over from it would show as an
    // extra 87 object in the next template.
    ASSERT_EQ(b.veritra.encipherPsoEnc(0x83, M::AesCbc, pattern(16), Buffer(pattern(16)), out), 0u);
    ASSERT_EQ(b.veritra.signRsaInternalAuth(0x82, M::Sha256RsaPkcs, Buffer(pattern(32)), out), 0u);
    // Each operation sends two commands, so index 2 is the MSE SET of the signature.
    EXPECT_EQ(b.sent()[2], "00 22 41 B6 06 80 01 11 83 01 02");
}

// The commands column shows where an operation stops. The 256-byte input would need three commands
// in full; a refused MSE SET ends it after one, a refused first half after two. A command that
// fails in transmission still counts as sent.
TEST(VeritraCard, OperationFailures) {
    const struct {
        const char* name;
        std::vector<std::string> answers;
        uint32_t transmissionFailure;  // 0: none
        uint32_t expected;
        std::size_t commands;
    } cases[] = {
        {"MSE SET refused", {"6A 80"}, 0, 0xA0020000, 1},
        {"security status", {"90 00", "69 82"}, 0, 0xA002000A, 2},
        {"conditions", {"69 85"}, 0, 0xA002000A, 1},
        {"first half refused", {"90 00", "6A 80"}, 0, 0xA0020000, 2},
        {"transmission", {}, 0x80100016, 0xA0020012, 1},
    };
    for (const auto& c : cases) {
        Bench b;
        for (const auto& a : c.answers) b.card.answer(bytes(a));
        if (c.transmissionFailure) b.stack.failNext(c.transmissionFailure);
        // The output is filled beforehand so that a failure can be seen to leave the caller's
        // buffer as it was.
        Buffer out = Buffer(bytes("55"));
        EXPECT_EQ(b.veritra.decipherRsaPsoDec(0x81, M::RsaPkcs, Buffer(pattern(256)), out), c.expected) << c.name;
        EXPECT_EQ(b.sent().size(), c.commands) << c.name;
        EXPECT_EQ(hex(out), "55") << c.name;
    }
    Bench b;
    Buffer out;
    // Mechanisms that a call does not support are turned down before anything is sent, so the
    // card's security environment stays untouched. No answers are queued here.
    EXPECT_EQ(b.veritra.signEccInternalAuth(0x81, M::EcdsaSha3_256, Buffer(pattern(32)), out), 0xA0020012u);
    EXPECT_EQ(b.veritra.encipherPsoEnc(0x81, M::RsaPkcs, {}, Buffer(pattern(32)), out), 0xA0020012u);
    EXPECT_EQ(b.veritra.decipherPsoDec(0x81, M::DesEcb, {}, Buffer(pattern(8)), out), 0xA0020012u);
    EXPECT_TRUE(b.sent().empty());
}

TEST(VeritraCard, VerifyVariants) {
    {
        // All rows write to the same variable, so their order counts: the 0 expected in the last
        // row is also what the row before leaves there.
        Bench b;
        uint8_t tries = 9;
        const struct {
            const char* sw;
            uint32_t status;
            uint8_t tries;
        } counters[] = {{"63 C2", 0, 2}, {"90 00", 0, 3}, {"69 83", 0, 0}, {"6A 88", 0xA0020000, 0}};
        // After 63 Cx the counter is the low digit, so 63 C2 gives 2. 90 00 carries no counter and
        // gives the maximum passed in, here 3. A blocked reference, 69 83, is a successful query
        // with 0 tries left.
        for (const auto& c : counters) {
            b.card.answer(bytes(c.sw));
            EXPECT_EQ(b.veritra.getRemainingTries(0x01, 3, tries), c.status) << c.sw;
            EXPECT_EQ(tries, c.tries) << c.sw;
        }
        // The query is a VERIFY without data, which asks for the state and presents no PIN.
        EXPECT_EQ(b.sent()[0], "00 20 00 01");
    }
    Bench b;
    b.card.answerRepeatedly(bytes(k90), 4);
    uint8_t tries = 0;
    // Six calls follow but only four commands: the two that return 0xA002000B send nothing. The
    // reference 05 does not appear in the biometric command, whose P2 is 00.
    EXPECT_EQ(b.veritra.verifyBiometric(0x05, secret("\x01\x02"), tries), 0u);
    EXPECT_EQ(b.veritra.verifyBiometric(0x05, secret(""), tries), 0xA002000Bu);
    EXPECT_EQ(b.veritra.verifyBiometric(0x05, nullptr, tries), 0xA002000Bu);
    // Devalidation sends just a header, with the high bit set in the reference: 01 becomes 81 and
    // 02 becomes 82.
    EXPECT_EQ(b.veritra.devalidatePIN(0x01), 0u);
    EXPECT_EQ(b.veritra.devalidateAuthenticateChallenge(0x01), 0u);
    EXPECT_EQ(b.veritra.devalidateBiometric(0x02), 0u);
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"00 21 00 00 02 01 02", "00 20 00 81", "00 21 00 81", "00 21 00 82"}));
}

TEST(VeritraCard, ExternalAuthenticate) {
    Bench b;
    b.card.answer(bytes("69 85"));
    b.card.answer(bytes("63 C1"));
    chipcore::crypto::SecureBuffer answer(bytes("01 02 03 04 05 06 07 08"));
    uint8_t tries = 7;
    // 69 85 tells nothing about the counter, so tries keeps its 7; 63 C1 sets it to 1. Both give
    // the same status, and a caller learns of the remaining tries only through the counter.
    EXPECT_EQ(b.veritra.authenticateChallenge(0x02, 0, &answer, tries), 0xA002000Du);
    EXPECT_EQ(tries, 7);
    EXPECT_EQ(b.veritra.authenticateChallenge(0x02, 0, &answer, tries), 0xA002000Du);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(b.sent()[0], "00 82 00 02 08 01 02 03 04 05 06 07 08 00");
    chipcore::crypto::SecureBuffer empty;
    EXPECT_EQ(b.veritra.authenticateChallenge(0x02, 0, &empty, tries), 0xA002000Bu);
    // The count is still two, so the third call was refused without reaching the card.
    EXPECT_EQ(b.sent().size(), 2u);
}

TEST(VeritraCard, KeyAndFileCommands) {
    // The queued answers are used up in call order: three successes for the key deletion, the
    // resize and the first file deletion, then one answer for each of the three calls after them.
    // Adding or moving a call means changing this list too.
    Bench b;
    b.card.answerRepeatedly(bytes(k90), 3);
    b.card.answer(bytes("6A 82"));
    b.card.answer(bytes(k90));
    b.card.answer(bytes("6A 82"));
    EXPECT_EQ(b.veritra.deleteKey(0x0001, 0x0C), 0u);
    EXPECT_EQ(b.veritra.resizeFile(0xFD01, 0x0200), 0u);
    EXPECT_EQ(b.veritra.deleteFile(0x3401), 0u);
    EXPECT_EQ(b.veritra.deleteFile(0x3402), 0xA0020001u);
    // The flag decides whether the answer to SELECT is wanted: false sends P2 0C and no Le, true
    // sends P2 00 with Le 00.
    EXPECT_EQ(b.veritra.selectApplication(chipcore::iso7816::Aid(bytes("A0 00 00 01 51 00 00")), false), 0u);
    EXPECT_EQ(b.veritra.selectApplication(chipcore::iso7816::Aid(bytes("A0 00 00 01 51 00 00")), true), 0xA0020001u);
    EXPECT_EQ(b.sent(), (std::vector<std::string>{"00 DB 3F FF 08 A1 06 80 01 0C 83 01 01",
                                                  "00 DB FD 01 06 62 04 80 02 02 00", "00 E4 00 00 02 34 01",
                                                  "00 E4 00 00 02 34 02", "00 A4 04 0C 07 A0 00 00 01 51 00 00",
                                                  "00 A4 04 00 07 A0 00 00 01 51 00 00 00"}));
    // The reader's security-violation error is a secure-messaging failure, other transmission
    // failures a general one.
    b.stack.failNext(0x8010006A);
    EXPECT_EQ(b.veritra.selectApplication(chipcore::iso7816::Aid(bytes("A0 00 00 01 51 00 00")), true), 0xA0020009u);
    b.stack.failNext(0x80100016);
    // The same transmission error gives 0xA0020012 in the decipherment test above; file commands
    // report it as 0xA0020000.
    EXPECT_EQ(b.veritra.deleteFile(0x3401), 0xA0020000u);
}

TEST(VeritraCard, PutDataChainsAt231Bytes) {
    Bench b;
    b.card.answerRepeatedly(bytes(k90), 3);
    // 500 bytes split into 231 + 231 + 38, so the length bytes are E7, E7 and 26 in hex, and the
    // last part starts at offset 462. The first 14 characters of a command's hex text are its five
    // header bytes.
    const Bytes data = pattern(500);
    EXPECT_EQ(b.veritra.putData(Buffer(data)), 0u);
    const auto s = b.sent();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].substr(0, 14), "10 DB 3F FF E7");
    EXPECT_EQ(s[1].substr(0, 14), "10 DB 3F FF E7");
    EXPECT_EQ(s[2], "00 DB 3F FF 26 " + hex(Bytes(data.begin() + 462, data.end())));
    EXPECT_EQ(b.stack.begins, 1);
    // The chain stops at the first refusal, whose status is the result.
    Bench refused;
    refused.card.answer(bytes("6A 84"));
    EXPECT_EQ(refused.veritra.putData(Buffer(data)), 0xA0020010u);
    EXPECT_EQ(refused.sent().size(), 1u);
}

TEST(VeritraCard, KeyGeneration) {
    Bench b;
    // The template 7F 49 holds 9 bytes: 4 for the modulus under tag 81 and 5 for the exponent
    // under tag 82.
    b.card.answer(bytes("7F 49 09 81 02 C1 C2 82 03 01 00 01 90 00"));
    b.card.answer(bytes("30 00 90 00"));
    b.card.answer(bytes("7F 49 09 81 02 C1 C2 82 03 01 00 01 90 00"));
    b.card.answer(bytes("6A 80"));
    std::unique_ptr<chipcore::veritra::PublicKeyElement> key;
    EXPECT_EQ(b.veritra.generateRsaKeyPair(0x01, 0x0C, key), 0u);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key->modulus()), "C1 C2");
    EXPECT_EQ(b.sent()[0], "00 47 00 00 08 AC 06 80 01 0C 83 01 01 00");
    // Success only means that the card accepted the generation. An answer that cannot be read as
    // the expected key also returns 0, and it clears the key held from the call before, so callers
    // must check the pointer as well as the status.
    EXPECT_EQ(b.veritra.generateRsaKeyPair(0x01, 0x0C, key), 0u) << "an answer that is no template";
    EXPECT_FALSE(key);
    EXPECT_EQ(b.veritra.generateEccKeyPair(0x02, 0x0D, key), 0u) << "an RSA answer to an EC generation";
    EXPECT_FALSE(key);
    EXPECT_EQ(b.veritra.generateEccKeyPair(0x02, 0x0D, key), 0xA0020000u);
}

// The version is three bytes read as decimal digits, and the byte at index 5 decides where they
// start. With 56 they are 01 02 03 from index 6, giving 123; with 55 they are 02 03 04 from index
// 7, giving 234. An answer of 12 bytes is refused and leaves the version as it was.
TEST(VeritraCard, AppletVersion) {
    Bench b;
    uint32_t version = 7;
    EXPECT_EQ(b.veritra.parseGetAppletResponse(bytes("00 00 00 00 00 56 01 02 03 04 05 06 07"), version), 0u);
    EXPECT_EQ(version, 123u);
    EXPECT_EQ(b.veritra.parseGetAppletResponse(bytes("00 00 00 00 00 55 01 02 03 04 05 06 07"), version), 0u);
    EXPECT_EQ(version, 234u);
    EXPECT_EQ(b.veritra.parseGetAppletResponse(bytes("00 00 00 00 00 56 01 02 03 04 05 06"), version), 0xA0020000u);
    EXPECT_EQ(version, 234u);
}

TEST(VeritraCard, FuzzCorpus) {
    const auto inputs = fuzzcorpus::read(CORVEX_VERITRA_CORPUS);
    for (const auto& in : inputs) fuzzcorpus::damage(in, veritrafuzz::run, 16);
    // Without this lower bound an empty corpus would pass, as the loop would have nothing to run.
    EXPECT_GE(inputs.size(), 6u);
}
