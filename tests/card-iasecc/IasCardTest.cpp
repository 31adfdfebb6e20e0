// The IAS-ECC card object: the exact commands it sends to the IAS-ECC card of the bench, its
// status for every answer that matters, and keys generated, imported and used on the card with
// OpenSSL checking the results.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>

#include <functional>

#include "card-iasecc/IasBench.h"
#include "chipcore/card/cardservice/CardService.h"
#include "chipcore/card/iasecc/Docp.h"
#include "chipcore/card/iasecc/Doup.h"
#include "chipcore/card/iasecc/IasAccessRules.h"
#include "chipcore/card/iasecc/IasCommands.h"

using namespace iastest;
using chipcore::ias::IasCard;
using M = chipcore::datamodel::CryptoMechanism;
using K = chipcore::datamodel::KeyType;
using Protocol = cardemu::IsoCard::Protocol;

namespace {

constexpr uint32_t kOk = 0;
// These are the statuses the card object returns, not card status words. Several words can share
// one status, and one word can give different statuses in different operations;
// StatusWordDecisions holds the table.
constexpr uint32_t kGeneral = 0xA0020000;
constexpr uint32_t kNotFound = 0xA0020001;
constexpr uint32_t kSecurity = 0xA002000A;
constexpr uint32_t kMechanism = 0xA0020012;

// The rules of a key under the user PIN (SE 1): every use and update after it, generation after
// it, reading always.
const Bytes kUserKeyRules = bytes("FB 11 11 11 11 11 00");

// Classes 0x90 and 0x92 are encoded as private keys, every other class as a public key. The length
// is in bytes for RSA, where 128 gives a 1024-bit modulus, but the tests pass 256 for a P-256 key,
// whose numbers have 32 bytes. The same rules are passed for both rule arguments.
Bytes keyControlParameters(uint8_t cls, uint8_t id, int16_t length, const Bytes& rules) {
    std::unique_ptr<chipcore::ias::DOCP> d;
    Bytes out;
    if (cls == 0x90 || cls == 0x92) {
        chipcore::ias::DOCPPrivateKey k(cls, id, "", 0, 0, 0, 0, 0, length, rules, rules, {}, {});
        out.resize(k.encodedValueSize());
        k.encodedValue(out.data());
    } else {
        chipcore::ias::DOCPPublicKey k(cls, id, "", 0, 0, 0, 0, 0, length, rules, rules, {}, {});
        out.resize(k.encodedValueSize());
        k.encodedValue(out.data());
    }
    return out;
}

// Goes through the variant that splits, because an encoded modulus of 256 bytes does not fit into
// one command; a short value still leaves as a single command.
uint32_t putSdo(IasCard& card, const Buffer& data) {
    return card.putDataSDOInPieces(data);
}

uint32_t createKeySdo(IasCard& card, uint8_t cls, uint8_t id, int16_t length,
                      const Bytes& rules = kUserKeyRules) {
    return putSdo(card, Buffer(keyControlParameters(cls, id, length, rules)));
}

Bytes bn(const cardemu::PKey& key, const char* name) {
    return bnParam(key, name);
}

// The 200 bytes are room to spare: an uncompressed P-256 point takes 65, and n cuts the vector to
// what was written.
Bytes point(const cardemu::PKey& key) {
    Bytes q(200);
    std::size_t n = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, q.data(), q.size(), &n);
    q.resize(n);
    return q;
}

// Puts the DER head of a SHA-256 DigestInfo before the digest. Its last two bytes announce 32
// bytes, so only a 32-byte digest gives a valid structure: 19 + 32 = 51 bytes, which agrees with
// the outer length 0x31 (49) plus its own two bytes.
Bytes sha256Info(const Bytes& digest) {
    Bytes info = bytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
    info.insert(info.end(), digest.begin(), digest.end());
    return info;
}

// The index lets a caller look only at the commands sent after a point it remembered, since the
// stack keeps its whole log.
std::vector<std::string> sent(const cardemu::CardStack& stack, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < stack.sent.size(); ++i) out.push_back(hex(stack.sent[i]));
    return out;
}

}  // namespace

class IasCardProtocols : public ::testing::TestWithParam<Protocol> {};

TEST_P(IasCardProtocols, CommandsAndAnswers) {
    Bench b(GetParam());
    IasCard& ias = *b.ias;
    ASSERT_EQ(ias.selectApplication(chipcore::iso7816::Aid(cardemu::IasEccCard::kAppletAid)), kOk);
    // No PIN is verified in this test, so the key gets rules that let generation and deletion
    // succeed without one. Under kUserKeyRules both would end in kSecurity.
    ASSERT_EQ(createKeySdo(ias, 0x90, 0x01, 128, bytes("AB 00 00 00 00")), kOk);

    struct Row {
        const char* name;
        std::function<uint32_t()> run;
        std::vector<const char*> commands;  // every command of the operation, as sent
        uint32_t status;
    };
    // The lambdas below write into these through references; the values are checked after the
    // loop, once all rows have run.
    Buffer modulus, point;
    Bytes exponent;
    uint8_t tries = 0, maxTries = 0, life = 0;
    uint16_t uses = 0, maxUses = 0;
    uint32_t version = 0;
    Bytes challenge(8);
    // The rows run in order on one card and build on each other: the public key can be read
    // because the first row generated it, and the second delete finds the key gone. Key reference
    // 0x81 appears as number 01 inside the object tags. In the first command Lc 05 covers 70 03 BF
    // 90 01 and the last 00 is Le. Deleting both halves sends the public one (BF A0) first, then
    // the private one (BF 90). A type that has no such objects sends nothing and still succeeds.
    const Row rows[] = {
        {"generate", [&] { return ias.generateRsaKeyPair(0x81); }, {"00 47 00 00 05 70 03 BF 90 01 00"}, kOk},
        {"public key",
         [&] { return ias.readRsaPublicKey(0x81, modulus, exponent); },
         {"00 CB 3F FF 0B 4D 09 70 07 BF A0 01 03 7F 49 80 00"},
         kOk},
        {"pin counters",
         [&] { return ias.getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life); },
         {"00 CB 3F FF 0A 4D 08 70 06 BF 81 01 02 A0 80 00"},
         kOk},
        {"absent biometric",
         [&] { return ias.getCredentialBioInfo(0x01, tries, maxTries, uses, maxUses, life); },
         {"00 CB 3F FF 0A 4D 08 70 06 BF 82 01 02 A0 80 00"},
         kNotFound},
        {"absent ec key",
         [&] { return ias.readEccPublicKey(0x05, point); },
         {"00 CB 3F FF 0B 4D 09 70 07 BF A2 05 03 7F 49 80 00"},
         kGeneral},
        {"probe", [&] { return ias.checkAppletQume(); }, {"00 CB 3B FF 06 4D 04 70 02 C3 80 00"}, kOk},
        {"applet version", [&] { return ias.getAppletVersion(version); }, {"00 CA DF 66 00"}, kOk},
        {"challenge",
         [&] { return ias.getAuthenticateChallenge(0x81, 0x8C, challenge); },
         {"00 22 81 A4 06 80 01 8C 83 01 81", "00 84 00 00 08"},
         kOk},
        {"delete",
         [&] { return ias.deleteKeyPair(0x81, K::Rsa, true, true); },
         {"00 DB 3F FF 06 70 04 BF A0 01 00", "00 DB 3F FF 06 70 04 BF 90 01 00"},
         kOk},
        {"delete again",
         [&] { return ias.deleteKeyPair(0x81, K::Rsa, true, false); },
         {"00 DB 3F FF 06 70 04 BF 90 01 00"},
         kOk},
        {"delete of another type", [&] { return ias.deleteKeyPair(0x81, K::Aes, true, true); }, {}, kOk},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Remembered before the operation runs, so that the comparison covers this row's commands
        // and not those of earlier rows.
        const std::size_t before = b.stack.sent.size();
        EXPECT_EQ(r.run(), r.status);
        std::vector<std::string> expected;
        // Passing the expected text through bytes and hex gives it the same spelling as the log,
        // so spacing in the table does not matter.
        for (const char* c : r.commands) expected.push_back(hex(bytes(c)));
        std::vector<std::string> got = sent(b.stack, before);
        // T=0 collects answers with GET RESPONSE, which the layer below the card object sends.
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const std::string& s) { return s.rfind("00 C0", 0) == 0; }),
                  got.end());
        EXPECT_EQ(got, expected);
    }
    // The 128 bytes are the length given in the control parameters at the start; the exponent 01
    // 00 01 is 65537, which the card used without being told one.
    EXPECT_EQ(modulus.size(), 128u);
    EXPECT_EQ(hex(exponent), "01 00 01");
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(maxTries, 3);
    EXPECT_EQ(life, 5);
    EXPECT_EQ(version, 105u);
    // Ties the returned bytes to the challenge the card drew, so a buffer left at its zeros would
    // not pass.
    EXPECT_EQ(challenge, b.card->lastChallenge());
    EXPECT_FALSE(ias.isExtendedLengthSupported());
    // The delete rows really removed the object; a status of kOk alone would not show that,
    // because deleting an absent key succeeds too.
    EXPECT_FALSE(b.card->hasSdo(0x90, 0x01));
}

// In process the stack below the card object is the card itself: T=0 answers that a reader would
// take apart (6Cxx) are left to the pcscd tests.
INSTANTIATE_TEST_SUITE_P(Protocols, IasCardProtocols, ::testing::Values(Protocol::T1),
                         [](const auto& info) { return info.param == Protocol::T1 ? "T1" : "T0"; });

// What each command's status word becomes, over a card that answers from a script.
TEST(IasCard, StatusWordDecisions) {
    // The lengths nest, so a changed value needs its outer lengths changed too: 08 covers the
    // counters, 0A adds the two bytes of A0 08, and 0E adds the four of BF 81 01 0A. The last two
    // bytes are the status word.
    const Bytes pinAnswer = bytes("70 0E BF 81 01 0A A0 08 9A 01 03 9B 01 02 A1 00 90 00");
    // A public key of one-byte numbers: modulus C5 and exponent 03, which is enough to be decoded.
    const Bytes rsaAnswer = bytes("70 0D BF A0 01 09 7F 49 06 81 01 C5 82 01 03 90 00");
    uint8_t t = 0, m = 0, l = 0;
    uint16_t u = 0, mu = 0;
    Buffer out;
    struct Row {
        const char* name;
        std::vector<Bytes> answers;  // empty answer: the transmission fails
        std::function<uint32_t(IasCard&)> run;
        uint32_t status;
    };
    auto pinInfo = [&](IasCard& c) { return c.getCredentialPinInfo(1, t, m, u, mu, l); };
    auto rsa = [&](IasCard& c) { return c.readRsaPublicKey(1, out); };
    auto genRsa = [](IasCard& c) { return c.generateRsaKeyPair(1); };
    auto genEc = [](IasCard& c) { return c.generateEccKeyPair(1); };
    auto del = [](IasCard& c) { return c.deleteKeyPair(0x81, K::Ec, true, false); };
    auto put = [](IasCard& c) { return c.putDataSDO(Buffer(bytes("70 03 BF 90 01")), false); };
    // Sixteen bytes fit into one command, so this operation takes exactly two answers: the first
    // for setting the security environment, the second for the decipher itself.
    auto dec = [](IasCard& c) {
        Buffer plain;
        return c.decipherRsaPsoDec(1, M::RsaPkcs, Buffer(Bytes(16, 1)), plain);
    };
    auto resize = [](IasCard& c) { return c.resizeFile(0, 64); };
    const Bytes ok = bytes("90 00");
    // The same word is judged by operation. 6A88 is kNotFound for the counters and for RSA
    // generation, kGeneral for reading an RSA key and for EC generation, and kOk for a delete,
    // whose aim is already met. A failed transmission is kGeneral, but kMechanism in a decipher.
    // 6982 and 6985 are kSecurity in every row that has them. An answer of 9000 is not enough for
    // a read: data that is missing or does not decode gives kGeneral.
    const Row rows[] = {
        {"counters 9000", {pinAnswer}, pinInfo, kOk},
        {"counters 9000 undecodable", {bytes("70 02 BF 81 90 00")}, pinInfo, kGeneral},
        {"counters 9000 without data", {ok}, pinInfo, kGeneral},
        {"counters 6982", {bytes("69 82")}, pinInfo, kSecurity},
        {"counters 6985", {bytes("69 85")}, pinInfo, kSecurity},
        {"counters 6A88", {bytes("6A 88")}, pinInfo, kNotFound},
        {"counters 6A80", {bytes("6A 80")}, pinInfo, kGeneral},
        {"counters sent nothing", {{}}, pinInfo, kGeneral},
        {"rsa key 9000", {rsaAnswer}, rsa, kOk},
        {"rsa key 6982", {bytes("69 82")}, rsa, kSecurity},
        {"rsa key 6A88", {bytes("6A 88")}, rsa, kGeneral},
        {"rsa key undecodable", {bytes("70 00 90 00")}, rsa, kGeneral},
        {"generate rsa 9000", {ok}, genRsa, kOk},
        {"generate rsa 6985", {bytes("69 85")}, genRsa, kSecurity},
        {"generate rsa 6A88", {bytes("6A 88")}, genRsa, kNotFound},
        {"generate rsa 6A80", {bytes("6A 80")}, genRsa, kGeneral},
        {"generate ec 6A88", {bytes("6A 88")}, genEc, kGeneral},
        {"generate ec 6982", {bytes("69 82")}, genEc, kSecurity},
        {"generate sent nothing", {{}}, genRsa, kGeneral},
        {"delete 9000", {ok}, del, kOk},
        {"delete 6A88, absent already", {bytes("6A 88")}, del, kOk},
        {"delete 6A80, refused", {bytes("6A 80")}, del, kGeneral},
        {"delete 6982", {bytes("69 82")}, del, kSecurity},
        {"delete sent nothing", {{}}, del, kGeneral},
        {"put 9000", {ok}, put, kOk},
        {"put 6985", {bytes("69 85")}, put, kSecurity},
        {"put 6A84", {bytes("6A 84")}, put, kGeneral},
        {"decipher 9000", {ok, bytes("AA BB 90 00")}, dec, kOk},
        {"decipher 6982", {ok, bytes("69 82")}, dec, kSecurity},
        {"decipher 6985", {ok, bytes("69 85")}, dec, kSecurity},
        {"decipher 6A80", {ok, bytes("6A 80")}, dec, kGeneral},
        {"decipher, environment refused", {bytes("6A 88")}, dec, kGeneral},
        {"decipher, environment sent nothing", {{}}, dec, kMechanism},
        {"decipher sent nothing", {ok, {}}, dec, kMechanism},
        {"resize 9000", {ok}, resize, kOk},
        {"resize 6982", {bytes("69 82")}, resize, kSecurity},
        {"resize 6A82", {bytes("6A 82")}, resize, kNotFound},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh card and stack for each row, so an answer that one row did not use up cannot be
        // taken by the next.
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        auto ias = makeCard(&stack);
        // An empty answer fails the transmission.
        for (const Bytes& a : r.answers) card.answer(a);
        EXPECT_EQ(r.run(*ias), r.status);
    }
    Buffer plain;
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    // A mechanism that names a hash is no decipher mechanism. It is refused before the environment
    // is set, which the empty list of received commands shows.
    EXPECT_EQ(makeCard(&stack)->decipherRsaPsoDec(1, M::Sha256RsaPkcs, Buffer(Bytes(16, 1)), plain),
              kMechanism);
    EXPECT_TRUE(card.received().empty());
}

TEST(IasCard, DecipherChains) {
    struct Row {
        std::size_t length;
        std::vector<std::string> commands;  // CLA, INS and Lc of each PSO DECIPHER
    };
    // Every piece but the last chained; a length that is a multiple of the piece ends with a full
    // piece, never with an empty command.
    const Row rows[] = {
        {229, {"00 2A E6"}},
        {230, {"00 2A E7"}},
        {256, {"10 2A E7", "00 2A 1A"}},
        {460, {"10 2A E7", "00 2A E6"}},
        {500, {"10 2A E7", "10 2A E6", "00 2A 28"}},
    };
    // A command carries at most 231 (E7) data bytes. The first holds the indicator byte and 230
    // bytes of cryptogram, the following ones 230 bytes of cryptogram alone, so they show E6. For
    // 500 bytes that is 1 + 230, then 230, then the remaining 40 (28).
    for (const Row& r : rows) {
        SCOPED_TRACE(r.length);
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        // One answer for the environment plus one for each piece but the last adds up to the
        // number of pieces; the last piece then gets the answer with the plain text.
        card.answerRepeatedly(bytes("90 00"), static_cast<int>(r.commands.size()));
        card.answer(bytes("01 02 90 00"));
        Bytes cryptogram(r.length);
        // Counting bytes make a lost, repeated or swapped piece visible when the pieces are joined
        // again.
        for (std::size_t i = 0; i < cryptogram.size(); ++i) cryptogram[i] = static_cast<uint8_t>(i);
        Buffer plain;
        ASSERT_EQ(makeCard(&stack)->decipherRsaPsoDec(0x01, M::RsaPkcs, Buffer(cryptogram), plain), kOk);
        EXPECT_EQ(hex(plain.data()), "01 02");
        const auto& got = card.received();
        ASSERT_EQ(got.size(), r.commands.size() + 1);
        // The key was passed as 0x01 but is named 81 here: the card object sets the high bit of
        // the reference itself.
        EXPECT_EQ(hex(got[0]), "00 22 41 B8 06 80 01 1A 84 01 81");
        Bytes joined;
        for (std::size_t i = 0; i < r.commands.size(); ++i) {
            const Bytes& c = got[i + 1];
            EXPECT_EQ(hex(Bytes{c[0], c[1], c[4]}), r.commands[i]);
            // P1, P2 and Le are the same in chained and final pieces; only the class byte tells
            // them apart.
            EXPECT_EQ(hex(Bytes{c[2], c[3], c.back()}), "80 86 00");
            // Drops the five header bytes (CLA, INS, P1, P2, Lc) in front and Le at the end,
            // leaving the data field.
            joined.insert(joined.end(), c.begin() + 5, c.end() - 1);
        }
        ASSERT_EQ(joined.size(), r.length + 1);
        // The indicator stands once, before the whole cryptogram, and is not repeated in each
        // piece.
        EXPECT_EQ(joined[0], 0x81);
        EXPECT_EQ(Bytes(joined.begin() + 1, joined.end()), cryptogram);
    }
    // A refused first piece ends the chain.
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    // The first answer accepts the environment, the second refuses the first piece. Two commands
    // received therefore means that the second piece of the 256 bytes was not sent.
    card.answer(bytes("90 00"));
    card.answer(bytes("69 82"));
    Buffer plain;
    EXPECT_EQ(makeCard(&stack)->decipherRsaPsoDec(0x01, M::RsaPkcs, Buffer(Bytes(256, 7)), plain), kSecurity);
    EXPECT_EQ(card.received().size(), 2u);
}

TEST(IasCard, SdoChains) {
    // Here each piece may be filled to 231 bytes, as no indicator is added: 462 splits into two
    // full pieces with no empty one after them, and 300 into 231 and 69 (45).
    for (auto [length, expected] : {std::pair<std::size_t, std::vector<std::string>>{231, {"00 DB E7"}},
                                    {462, {"10 DB E7", "00 DB E7"}},
                                    {300, {"10 DB E7", "00 DB 45"}}}) {
        SCOPED_TRACE(length);
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        card.answerRepeatedly(bytes("90 00"), static_cast<int>(expected.size()));
        ASSERT_EQ(makeCard(&stack)->putDataSDOInPieces(Buffer(Bytes(length, 0x5A))), kOk);
        std::vector<std::string> got;
        for (const Bytes& c : card.received()) got.push_back(hex(Bytes{c[0], c[1], c[4]}));
        EXPECT_EQ(got, expected);
    }
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    // The 500 bytes would need three pieces (231, 231 and 38), but the refusal of the first one
    // must stop the transfer and come back as the status.
    card.answer(bytes("69 82"));
    EXPECT_EQ(makeCard(&stack)->putDataSDOInPieces(Buffer(Bytes(500, 0x5A))), kSecurity);
    EXPECT_EQ(card.received().size(), 1u);
}

TEST(IasCard, PublicKeyLengthsAndAppletAnswers) {
    const Bytes key = bytes("70 0D BF A0 01 09 7F 49 06 81 01 C5 82 01 03 90 00");
    // The numbers are those Bench passes to the stack: 2 for T=1 and 1 for T=0. Both cards
    // announce extended length, yet only under T=1 is it tried for reading the key.
    for (uint32_t protocol : {2u, 1u}) {
        SCOPED_TRACE(protocol);
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card, protocol);
        auto ias = makeCard(&stack);
        // This answer to the probe switches extended length on, and with it the limits checked
        // below: two length bytes reach 65535 for data sent, and an Le of zero means 65536 for
        // data expected.
        card.answer(bytes("70 03 C3 01 01 90 00"));
        ASSERT_EQ(ias->checkAppletQume(), kOk);
        EXPECT_TRUE(ias->isExtendedLengthSupported());
        EXPECT_EQ(ias->maxExtendedNe(), 65536u);
        EXPECT_EQ(ias->maxNc(), 65535u);
        // The card turns down the extended command with 6700. The read must then repeat it in
        // short form and succeed, so T=1 sees three commands with the probe and T=0 two.
        if (protocol == 2) card.answer(bytes("67 00"));
        card.answer(key);
        Buffer modulus;
        Bytes exponent;
        ASSERT_EQ(ias->readRsaPublicKey(0x01, modulus, exponent), kOk);
        EXPECT_EQ(hex(modulus.data()), "C5");
        EXPECT_EQ(hex(exponent), "03");
        const auto& got = card.received();
        if (protocol == 2) {
            ASSERT_EQ(got.size(), 3u);
            // Extended form: Lc takes three bytes (00 00 0B) and Le two (00 00). The data field is
            // the same as in the short command.
            EXPECT_EQ(hex(got[1]), "00 CB 3F FF 00 00 0B 4D 09 70 07 BF A0 01 03 7F 49 80 00 00");
        } else {
            ASSERT_EQ(got.size(), 2u);
        }
        EXPECT_EQ(hex(got.back()), "00 CB 3F FF 0B 4D 09 70 07 BF A0 01 03 7F 49 80 00");
    }
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    auto ias = makeCard(&stack);
    // A card that does not know the probe and one that answers it without data are both usable,
    // just without extended length, so the probe reports success and the limit is 256.
    for (const char* answer : {"6D 00", "90 00"}) {
        card.answer(bytes(answer));
        EXPECT_EQ(ias->checkAppletQume(), kOk);
        EXPECT_FALSE(ias->isExtendedLengthSupported());
        EXPECT_EQ(ias->maxNe(), 256u);
    }
    // When no answer arrives at all, nothing is known about the card; unlike a refusal by the
    // card, this makes the probe fail.
    stack.failNext(0x80100016);
    EXPECT_EQ(ias->checkAppletQume(), kGeneral);
    EXPECT_TRUE(ias->isResizeFileSupported());
    EXPECT_FALSE(ias->isAbsolutePathSupported());
    // The high bit marks the reference of a key: 0x05 becomes 0x85.
    EXPECT_EQ(ias->toKeyID(0x05), 0x85);

    // Starts at a value no parse below yields, so a success that left it untouched would be
    // noticed.
    uint32_t version = 7;
    // In the long form the version is read from the bytes at index 4 and 5: 1 * 100 + 2 = 102.
    Bytes fifty(50);
    fifty[4] = 0x01;
    fifty[5] = 0x02;
    EXPECT_EQ(ias->parseGetAppletResponse(fifty, version), kOk);
    EXPECT_EQ(version, 102u);
    // The five-byte form counts its major number from 10: (0x0B - 10) * 100 + 5 = 105.
    EXPECT_EQ(ias->parseGetAppletResponse(bytes("00 00 00 0B 05"), version), kOk);
    EXPECT_EQ(version, 105u);
    // One byte short of the five-byte form. The refusal must leave the caller's version as it was.
    EXPECT_EQ(ias->parseGetAppletResponse(bytes("00 00 00 0B"), version), kGeneral);
    EXPECT_EQ(version, 105u);
    // Below 10.00 the five-byte form has no version: refused, not wrapped around.
    EXPECT_EQ(ias->parseGetAppletResponse(bytes("00 00 00 09 63"), version), kGeneral);
    EXPECT_EQ(version, 105u);
    // The lowest version the five-byte form can express: (10 - 10) * 100 + 0 = 0. With 09 63 the
    // same sum would be -1.
    EXPECT_EQ(ias->parseGetAppletResponse(bytes("00 00 00 0A 00"), version), kOk);
    EXPECT_EQ(version, 0u);
    // The raw signature is cut in the middle into r and s; each becomes a DER INTEGER of two
    // bytes, and the SEQUENCE around them holds 8.
    EXPECT_EQ(hex(ias->berEncodeECDSASignature(bytes("01 02 03 04"))), "30 08 02 02 01 02 02 02 03 04");
}

// Each test gets its own personalised card with the applet selected and no PIN verified, so what a
// test creates or blocks does not reach the next one.
class IasCardKeys : public ::testing::TestWithParam<Protocol> {
protected:
    void SetUp() override {
        bench = std::make_unique<Bench>(GetParam());
        ASSERT_EQ(ias().selectApplication(chipcore::iso7816::Aid(cardemu::IasEccCard::kAppletAid)), kOk);
    }
    IasCard& ias() { return *bench->ias; }
    // Verifies the user PIN for the tests that need it; the tries left are dropped, as the status
    // alone decides.
    uint32_t verifyUser() {
        uint8_t tries = 0;
        return ias().verifyPIN(0x81, secret(cardemu::IasEccCard::kUserPin), tries);
    }
    std::unique_ptr<Bench> bench;
};

TEST_P(IasCardKeys, GeneratedRsaKeySignsAndDeciphersAfterThePin) {
    // The rules the family writes for a private RSA key under the user PIN: sign, decipher and
    // non-repudiation after it.
    chipcore::datamodel::CredentialMap map;
    auto pin = std::make_unique<chipcore::datamodel::PasswordCredential>(
        chipcore::datamodel::Credential::SecretPurpose::UserPin, 1, 0x81, "User PIN", true,
        chipcore::datamodel::PinAttribute{});
    // The security environment of the credential goes into the rule bytes, so it has to be set
    // before the rules are built.
    pin->setSE(1);
    map[1] = std::move(pin);
    chipcore::datamodel::RsaPrivateKeyObject object("key", true, true, false, true);
    // Must be a key of the map above: the rule builder is given only this id and finds the PIN
    // through the map.
    object.setDefaultCredentialId(1);
    object.setKeyProperty(chipcore::datamodel::KeyProperty::CardGenerated, true);
    chipcore::datamodel::KeyOperationSet ops;
    for (auto o : {chipcore::datamodel::KeyOperation::Sign, chipcore::datamodel::KeyOperation::Decipher,
                   chipcore::datamodel::KeyOperation::NonRepudiation})
        ops.set(chipcore::datamodel::bitOf(o));
    object.setKeyOperations(ops);
    const auto rules = chipcore::ias::IasAccessRules(&map).getAccessCondition(&object);
    ASSERT_TRUE(rules);
    // The same bytes as kUserKeyRules, which ties the rules typed in by hand for other tests to
    // those the builder produces.
    ASSERT_EQ(hex(*rules), "FB 11 11 11 11 11 00");

    ASSERT_EQ(createKeySdo(ias(), 0x90, 0x03, 256, *rules), kOk);
    // The public key's exponent, as key generation names it.
    const chipcore::ias::DOUPRsaPublicKey exponent(0x03, {}, {}, Buffer(bytes("01 00 01")));
    // The public half gets other rules than the private one; under them its exponent can be
    // written here although the PIN has not been verified yet.
    ASSERT_EQ(createKeySdo(ias(), 0xA0, 0x03, 256, bytes("CB FF 00 00 00")), kOk);
    ASSERT_EQ(putSdo(ias(), exponent.encodeComponentForkeyGeneration()), kOk);

    EXPECT_EQ(ias().generateRsaKeyPair(0x83), kSecurity);  // generation needs the PIN too
    ASSERT_EQ(verifyUser(), kOk);
    ASSERT_EQ(ias().generateRsaKeyPair(0x83), kOk);
    const cardemu::PKey key = bench->card->keyOf(0x03);
    ASSERT_TRUE(key);
    // The control parameters said 256, meaning bytes, so 2048 bits.
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    Buffer modulus;
    Bytes e;
    ASSERT_EQ(ias().readRsaPublicKey(0x83, modulus, e), kOk);
    EXPECT_EQ(modulus.data(), bn(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(e, bn(key, OSSL_PKEY_PARAM_RSA_E));

    const Bytes digest = sha256(bytes("signed on the card"));
    Buffer signature;
    // Internal authenticate signs the block as it is given, so the caller supplies the whole
    // DigestInfo and the check runs without a hash. PSO CDS below takes the bare digest and learns
    // the hash from the mechanism, so its check names SHA-256.
    ASSERT_EQ(ias().signRsaInternalAuth(0x83, M::RsaPkcs, Buffer(sha256Info(digest)), signature), kOk);
    EXPECT_TRUE(verifies(key, sha256Info(digest), signature.data(), nullptr));
    ASSERT_EQ(ias().signRsaPsoCDS(0x83, M::Sha256RsaPkcs, false, Buffer(digest), signature), kOk);
    EXPECT_TRUE(verifies(key, digest, signature.data(), EVP_sha256()));

    const Bytes secretText = bytes("00 11 22 33 44 55 66 77 88 99");
    Buffer plain;
    ASSERT_EQ(ias().decipherRsaPsoDec(0x83, M::RsaPkcs, Buffer(encryptFor(key, secretText)), plain), kOk);
    EXPECT_EQ(plain.data(), secretText);

    // Without the PIN the card refuses every use of the key.
    bench->card->reset();
    // Both ends are reset, the card, which forgets the verified PIN, and the stack in front of it.
    bench->stack.reset(0);
    EXPECT_EQ(ias().signRsaInternalAuth(0x83, M::RsaPkcs, Buffer(sha256Info(digest)), signature), kSecurity);
    EXPECT_EQ(ias().signRsaPsoCDS(0x83, M::Sha256RsaPkcs, false, Buffer(digest), signature), kSecurity);
    EXPECT_EQ(ias().decipherRsaPsoDec(0x83, M::RsaPkcs, Buffer(encryptFor(key, secretText)), plain),
              kSecurity);
    EXPECT_EQ(ias().deleteKeyPair(0x83, K::Rsa, true, false), kSecurity);
    // A refused deletion must leave the object in place, otherwise the status would hide a lost
    // key.
    EXPECT_TRUE(bench->card->hasSdo(0x90, 0x03));
    ASSERT_EQ(verifyUser(), kOk);
    // With the PIN verified again the same key can go, here with both halves, which is why both
    // classes are checked afterwards.
    EXPECT_EQ(ias().deleteKeyPair(0x83, K::Rsa, true, true), kOk);
    EXPECT_FALSE(bench->card->hasSdo(0x90, 0x03));
    EXPECT_FALSE(bench->card->hasSdo(0xA0, 0x03));
}

TEST_P(IasCardKeys, GeneratedEcKeySigns) {
    ASSERT_EQ(verifyUser(), kOk);
    // Only the private object is created; the public point can still be read after generation.
    ASSERT_EQ(createKeySdo(ias(), 0x92, 0x04, 256), kOk);
    ASSERT_EQ(ias().generateEccKeyPair(0x84), kOk);
    const cardemu::PKey key = bench->card->keyOf(0x04);
    ASSERT_TRUE(key);
    Buffer q;
    ASSERT_EQ(ias().readEccPublicKey(0x84, q), kOk);
    EXPECT_EQ(q.data(), point(key));
    const Bytes digest = sha256(bytes("ec on the card"));
    Buffer signature;
    ASSERT_EQ(ias().signEccPsoCDS(0x84, M::Ecdsa, false, Buffer(digest), signature), kOk);
    // ECDSA works on the bare digest, so no hash is named, and both ways of signing have to return
    // the signature DER encoded for OpenSSL to accept it.
    EXPECT_TRUE(verifies(key, digest, signature.data(), nullptr));
    ASSERT_EQ(ias().signEccInternalAuth(0x84, M::Ecdsa, Buffer(digest), signature), kOk);
    EXPECT_TRUE(verifies(key, digest, signature.data(), nullptr));
}

TEST_P(IasCardKeys, ImportedKeysSign) {
    ASSERT_EQ(verifyUser(), kOk);
    // RSA: control parameters of both halves, the public exponent and modulus, then the CRT
    // components one by one.
    const cardemu::PKey rsa = cardemu::generateRsaKey(2048);
    // The PIN comes before the control parameters, and those of both halves before any key number,
    // so every component finds its object on the card.
    ASSERT_EQ(createKeySdo(ias(), 0x90, 0x05, 256), kOk);
    ASSERT_EQ(createKeySdo(ias(), 0xA0, 0x05, 256, bytes("CB FF 00 00 00")), kOk);
    const chipcore::ias::DOUPRsaPublicKey pub(0x05, {}, Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_N)),
                                              Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_E)));
    ASSERT_EQ(putSdo(ias(), pub.encodeComponentForkeyGeneration()), kOk);
    ASSERT_EQ(putSdo(ias(), pub.encodeModulusComponent()), kOk);
    // The order is p, q, dP, dQ and qInv. OpenSSL's first exponent and coefficient belong to its
    // first factor, so swapping two arguments would mix up the CRT values.
    const chipcore::ias::DOUPRsaPrivateKey priv(
        0x05, Buffer(bytes("12")), Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_FACTOR1)),
        Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_FACTOR2)), Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT1)),
        Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_EXPONENT2)), Buffer(bn(rsa, OSSL_PKEY_PARAM_RSA_COEFFICIENT1)));
    // Each component is its own object update, so a failure names the step that the card refused.
    for (const Buffer& part : priv.encodeComponentForImport()) ASSERT_EQ(putSdo(ias(), part), kOk);
    Buffer modulus;
    Bytes e;
    ASSERT_EQ(ias().readRsaPublicKey(0x85, modulus, e), kOk);
    EXPECT_EQ(modulus.data(), bn(rsa, OSSL_PKEY_PARAM_RSA_N));
    const Bytes digest = sha256(bytes("imported rsa"));
    Buffer signature;
    ASSERT_EQ(ias().signRsaPsoCDS(0x85, M::Sha256RsaPkcs, false, Buffer(digest), signature), kOk);
    // Checked with the key made outside the card: the signature only verifies if all parts arrived
    // and fit together.
    EXPECT_TRUE(verifies(rsa, digest, signature.data(), EVP_sha256()));

    // EC: the domain and the private value; the card derives the public point.
    const cardemu::PKey ec = cardemu::generateEcKey("P-256");
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new();
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    // Pads on the left to 32 bytes, the width of the P-256 field, so the length of a domain number
    // does not depend on its leading bytes.
    auto bin = [](const BIGNUM* v) {
        Bytes o(32);
        BN_bn2binpad(v, o.data(), 32);
        return Buffer(o);
    };
    unsigned char* g = nullptr;
    // The uncompressed form is 04 followed by x and y, 65 bytes. OpenSSL allocates g, so it is
    // released with OPENSSL_free.
    const std::size_t gn =
        EC_POINT_point2buf(group, EC_GROUP_get0_generator(group), POINT_CONVERSION_UNCOMPRESSED, &g, nullptr);
    const Buffer generator(g, gn);
    OPENSSL_free(g);
    const chipcore::ias::DOUPEccPrivateKey ecPriv(
        0x06, Buffer(), Buffer(bytes("00")), bin(p), bin(a), bin(b), generator,
        bin(EC_GROUP_get0_order(group)), Buffer(bytes("01")), Buffer(bn(ec, OSSL_PKEY_PARAM_PRIV_KEY)));
    BN_free(p);
    BN_free(a);
    BN_free(b);
    // The generator and the order fetched with get0 belong to the group, so it is freed only after
    // both have been used.
    EC_GROUP_free(group);
    ASSERT_EQ(createKeySdo(ias(), 0x92, 0x06, 256), kOk);
    ASSERT_EQ(createKeySdo(ias(), 0xA2, 0x06, 256, bytes("CB FF 00 00 00")), kOk);
    // Algorithm, p, a, b, G, n, h, then d.
    auto parts = ecPriv.encodeComponents(0x0FD);
    parts.push_back(ecPriv.encodePrivateKeyComponent());
    ASSERT_EQ(parts.size(), 8u);
    for (const Buffer& part : parts) ASSERT_EQ(putSdo(ias(), part), kOk);
    const Bytes ecDigest = sha256(bytes("imported ec"));
    ASSERT_EQ(ias().signEccPsoCDS(0x86, M::Ecdsa, false, Buffer(ecDigest), signature), kOk);
    EXPECT_TRUE(verifies(ec, ecDigest, signature.data(), nullptr));
    Buffer q;
    ASSERT_EQ(ias().readEccPublicKey(0x86, q), kOk);
    // The point was not among the parts sent, so a match shows that the card computed it from the
    // domain and the private value.
    EXPECT_EQ(q.data(), point(ec));
}

TEST_P(IasCardKeys, FileRulesWrittenForTheCardAreEnforced) {
    chipcore::datamodel::CredentialMap map;
    // Two credentials in different security environments: the user PIN as 1, referenced as 0x81 in
    // environment 1, and the administrator's as 2, referenced as 0x82 in environment 2. The file
    // conditions below are resolved against them.
    for (auto [id, purpose, se] :
         {std::tuple{1, chipcore::datamodel::Credential::SecretPurpose::UserPin, 1},
          std::tuple{2, chipcore::datamodel::Credential::SecretPurpose::Administrator, 2}}) {
        auto pin = std::make_unique<chipcore::datamodel::PasswordCredential>(
            purpose, static_cast<uint8_t>(id), static_cast<uint8_t>(0x80 | id), "pin", true,
            chipcore::datamodel::PinAttribute{});
        pin->setSE(static_cast<uint8_t>(se));
        map[static_cast<uint8_t>(id)] = std::move(pin);
    }
    chipcore::datamodel::FileAccessConditions conditions;
    conditions.read = chipcore::datamodel::AccessCondition::always;
    conditions.update = chipcore::datamodel::AccessCondition(0x02, 1, 0);
    conditions.deletion = chipcore::datamodel::AccessCondition(0x06, 0, 0);
    chipcore::datamodel::CardPath where;
    where.id = 0xFD01;
    Bytes fcp;
    // Built once and used for both attempts at creating the file, so the only difference between
    // the refusal and the success is the PIN.
    ASSERT_TRUE(chipcore::ias::IasAccessRules(&map).buildEFControlProperties(conditions, where, 32, fcp));

    ASSERT_EQ(ias().selectDF(0x5000), kOk);
    EXPECT_EQ(ias().createFile(where, 32, fcp), kSecurity);  // the DF wants the user PIN
    ASSERT_EQ(verifyUser(), kOk);
    ASSERT_EQ(ias().createFile(where, 32, fcp), kOk);
    // Compares the rules the card stored before their effect is tried, so that a wrong encoding
    // and a wrong enforcement can be told apart.
    EXPECT_EQ(hex(bench->card->fileRules({0x5000, 0xFD01})), "7B 32 FF FF FF 11 00");

    // Creating the file needed the user PIN, so the reset is what makes the following access start
    // without it. The applet, the directory and the file are selected again after it.
    bench->card->reset();
    bench->stack.reset(0);
    ASSERT_EQ(ias().selectApplication(chipcore::iso7816::Aid(cardemu::IasEccCard::kAppletAid)), kOk);
    ASSERT_EQ(ias().selectDF(0x5000), kOk);
    ASSERT_EQ(ias().selectEF(0xFD01), kOk);
    Buffer content;
    // Reading is free while updating is refused at this point: the two rules are kept apart on the
    // same file.
    EXPECT_EQ(ias().readBinary(content, 32), kOk);
    EXPECT_EQ(ias().updateBinary(Buffer(bytes("01 02 03"))), kSecurity);
    ASSERT_EQ(verifyUser(), kOk);
    EXPECT_EQ(ias().updateBinary(Buffer(bytes("01 02 03"))), kOk);
    // Grows the file from 32 to 64 bytes under the user PIN; the size is then read from the card
    // itself and not taken from the status.
    EXPECT_EQ(ias().resizeFile(0xFD01, 64), kOk);
    EXPECT_EQ(bench->card->content({0x5000, 0xFD01}).size(), 64u);
    EXPECT_EQ(ias().deleteFile(0xFD01), kSecurity);  // the administrator's
    uint8_t tries = 0;
    // The user PIN is still verified when the deletion is refused. It takes the credential with
    // reference 0x82, and with it the same call succeeds.
    ASSERT_EQ(ias().verifyPIN(0x82, secret(cardemu::IasEccCard::kPuk), tries), kOk);
    EXPECT_EQ(ias().deleteFile(0xFD01), kOk);
    EXPECT_FALSE(bench->card->exists({0x5000, 0xFD01}));
}

TEST_P(IasCardKeys, SymmetricKeysStayOnTheCard) {
    const chipcore::ias::DOUPSymmetricKey key(0x02, 0x8A, Buffer(Bytes(16, 0x11)), Buffer(Bytes(8, 0x22)), {},
                                              Buffer(bytes("01")));
    ASSERT_EQ(ias().putDataSDO(key.getValue(), false), kOk);
    EXPECT_TRUE(bench->card->hasSdo(0x8A, 0x02));
    // Nothing of a secret key is read back: its components are neither control parameters nor a
    // public key.
    chipcore::ias::GetDataSdoCApduBuilder request;
    request.requestDOUP(0x8A, 0x02).ne(256);
    std::unique_ptr<chipcore::iso7816::ResponseApdu> answer;
    // Zero here means only that an answer came back; whether the card refused is in the status
    // word checked next.
    ASSERT_EQ(bench->stack.transmit(chipcore::ias::GetDataSdoCApdu(request), answer, true), 0u);
    EXPECT_NE(answer->getSw(), 0x9000);
    EXPECT_FALSE(answer->hasRData());
    // A value that is not a key set is refused.
    EXPECT_EQ(ias().putDataSDO(Buffer(bytes("70 09 BF 8A 03 05 A2 03 99 01 00")), false), kGeneral);
    EXPECT_FALSE(bench->card->hasSdo(0x8A, 0x03));
}

TEST_P(IasCardKeys, PinCounters) {
    uint8_t tries = 0, maxTries = 0, life = 0;
    uint16_t uses = 0, maxUses = 0;
    EXPECT_EQ(ias().verifyPIN(0x81, secret("0000"), tries), 0xA002000Du);
    EXPECT_EQ(tries, 2);
    ASSERT_EQ(ias().getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life), kOk);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(maxTries, 3);
    EXPECT_EQ(uses, 0xFFFF);
    // Changing the PIN proves knowledge of the old one in the same command, so no verification
    // comes before it.
    EXPECT_EQ(ias().changeReferenceData(0x81, secret(cardemu::IasEccCard::kUserPin), secret("4321")), kOk);
    EXPECT_EQ(ias().verifyPIN(0x81, secret("4321"), tries), kOk);
    ASSERT_EQ(ias().getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life), kOk);
    // A success restores the counter: it went from 3 to 2 with the wrong PIN and is back at 3.
    EXPECT_EQ(tries, 3);
    // The statuses are ignored, since the counter read afterwards is what counts: three wrong PINs
    // take it from 3 to 0.
    for (int i = 0; i < 3; ++i) ias().verifyPIN(0x81, secret("0000"), tries);
    ASSERT_EQ(ias().getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life), kOk);
    EXPECT_EQ(tries, 0);
    // The unblocking secret is passed as a raw pointer; its temporary owner lives until the end of
    // this statement, so it outlasts the call. The new PIN is handed over with ownership.
    // Afterwards all three tries are back and the new PIN must work.
    EXPECT_EQ(ias().resetRetryCounter(0x81, secret(cardemu::IasEccCard::kPuk).get(), secret("5678")), kOk);
    ASSERT_EQ(ias().getCredentialPinInfo(0x01, tries, maxTries, uses, maxUses, life), kOk);
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(ias().verifyPIN(0x81, secret("5678"), tries), kOk);
}

INSTANTIATE_TEST_SUITE_P(Protocols, IasCardKeys, ::testing::Values(Protocol::T1),
                         [](const auto& info) { return info.param == Protocol::T1 ? "T1" : "T0"; });

// A file whose control parameters cannot be built is not created: no CREATE FILE goes out with
// empty or left-over parameters.
TEST(IasCard, CreationStopsWhenTheControlParametersCannotBeBuilt) {
    // A service whose builder refuses after already writing to fcp. Creation therefore has to go
    // by the returned status: testing whether fcp is empty would let these bytes through.
    struct Refusing : chipcore::card::CardService {
        using CardService::CardService;
        Status buildEFControlProperties(const chipcore::datamodel::FileAccessConditions&,
                                        const chipcore::datamodel::CardPath&, uint16_t, Bytes& fcp) override {
            fcp = {0x62, 0x00};  // what a builder may have left before refusing
            return kWrongParameters;
        }
    };
    auto card = cardemu::IasEccCard::personalised();
    cardemu::CardStack stack(*card);
    Refusing service(&stack, chipcore::iso7816::Aid(cardemu::IasEccCard::kAppletAid), {},
                     chipcore::card::CardProfile::Generic);
    chipcore::datamodel::CardPath where;
    where.id = 0xFD01;
    chipcore::datamodel::FileAccessConditions never;
    never.read = chipcore::datamodel::AccessCondition::never;
    // The builder's own status has to reach the caller unchanged.
    EXPECT_EQ(service.createFile(where, 16, never), chipcore::card::CardService::kWrongParameters);
    // Counts the commands with instruction E0 that reached the card, which shows that creation
    // stopped before sending and was not merely refused by the card.
    EXPECT_EQ(card->count(0xE0), 0);
}
