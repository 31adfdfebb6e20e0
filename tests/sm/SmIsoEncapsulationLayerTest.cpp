/*
 * Drives SmIsoEncapsulationLayer against a scripted card and checks both sides of it: the
 * protected bytes that reached the card and the plain answer that came back. Session wires card,
 * stack, layer and counter store together; its send() queues the card's answer, transmits and
 * returns data and status word as hex. The counter lives behind the params handler: the layer
 * reads it through get and writes the stepped value through put, so tests can seed and inspect it.
 * Expected bytes come from a worked example, a vector file or the test's own computation. The last
 * test replaces the memory store by a shared cache used by two processes.
 */
#include "chipcore/sm/SmIsoEncapsulationLayer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "SmTestUtil.h"
#include "cache/CacheTestSupport.h"
#include "cardemu/CardStack.h"
#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/framework-crypto/Iso9797.h"
#include "chipcore/sm/SmCacheHandlers.h"

using namespace chipcore;
using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

using Bytes = std::vector<uint8_t>;

// The counter store a cache would be, in memory; records every put.
struct MemoryParams {
    bool active = true;
    Bytes counter;
    std::vector<std::pair<bool, Bytes>> puts;

    // The lambdas capture this, so the object must stay at its address while a layer holds the
    // handler. Both ignore the third parameter.
    SmParamsHandler handler() {
        SmParamsHandler h;
        h.get = [this](bool& a, Bytes& c, Bytes&) {
            a = active;
            // With no counter stored, c keeps what the caller passed in, so the session runs on
            // the counter the layer already has.
            if (!counter.empty()) c = counter;
        };
        // Writing into the fields that get reads lets the next command continue from this counter;
        // puts keeps the history for tests that check an earlier step.
        h.put = [this](bool a, const Bytes& c, const Bytes&) {
            active = a;
            counter = c;
            puts.emplace_back(a, c);
        };
        return h;
    }
};

struct Session {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack{card};
    SmIsoEncapsulationLayer layer{stack};
    MemoryParams params;

    // Leaves protection on and the keys set. Without a counter argument the store stays empty and
    // the session starts from the zero counter of setKeys: 1 for the first command, 2 for its
    // protected answer.
    Session(crypto::Cipher::Algorithm cipher, const std::string& kenc, crypto::Hash::Algorithm macAlgo,
            const std::string& kmac, const std::string& counter = "") {
        layer.startWrapping();
        layer.setKeys(smtest::cbcCipher(cipher, kenc), smtest::mac(macAlgo, kmac));
        if (!counter.empty()) params.counter = bytes(counter);
        layer.setSmParamsHandler(params.handler());
    }

    // Sends the command; returns the plain answer (data and status word) as hex.
    std::string send(const CommandApdu& command, const std::string& cardAnswer) {
        // The answer has to be queued first, because transmit sends the command and collects the
        // answer in one call.
        card.answer(bytes(cardAnswer));
        std::unique_ptr<ResponseApdu> response;
        EXPECT_EQ(0u, layer.transmit(command, response, false));
        // A missing response becomes a string no hex answer can equal, so the caller's comparison
        // fails instead of a null pointer being read.
        if (!response) return "none";
        Bytes out = response->getRData().data();
        out.push_back(response->getSw1());
        out.push_back(response->getSw2());
        return hex(out);
    }
    std::string lastSent() const { return hex(card.received().back()); }
};

// header is CLA INS P1 P2 in hex. An ne of 0 expects no answer data and puts no 97 object into the
// protected command, while 4 gives 97 01 04.
CommandApduBuffer command(const std::string& header, const Bytes& data, std::size_t ne) {
    const Bytes h = bytes(header);
    if (data.empty()) return CommandApduBuffer(h[0], h[1], h[2], h[3], ne);
    return CommandApduBuffer(h[0], h[1], h[2], h[3], data.size(), data.data(), ne);
}

const char* const kBacEnc = "979EC13B1CBFE9DCD01AB0FED307EAE5";
const char* const kBacMac = "F1CB1F1FB5ADF208806B89DC579DC1F8";

}  // namespace

// ICAO Doc 9303 Part 11, worked example of basic access control: SELECT EF.COM and two
// READ BINARY commands protected with the example's session keys and counter.
TEST(SmIso, IcaoBacWorkedExample) {
    Session s(crypto::Cipher::TDES112, kBacEnc, crypto::Hash::MAC_ISO9797_ALG3, kBacMac, "887022120C06C226");

    EXPECT_EQ("90 00", s.send(command("00A4020C", bytes("011E"), 0),
                              "990290008E08FA855A5D4C50A8ED9000"));
    // Lc 15 is 21 bytes: 11 for the 87 object (tag, length, 01 and one cipher block) and 10 for
    // the 8E object with its 8-byte checksum.
    EXPECT_EQ("0C A4 02 0C 15 87 09 01 63 75 43 29 08 C0 44 F6 8E 08 BF 8B 92 D6 35 FF 24 F8 00", s.lastSent());

    EXPECT_EQ("60 14 5F 01 90 00", s.send(command("00B00000", {}, 4),
                                          "8709019FF0EC34F992265199029000 8E08AD55CC17140B2DED 9000"));
    EXPECT_EQ("0C B0 00 00 0D 97 01 04 8E 08 ED 67 05 41 7E 96 BA 55 00", s.lastSent());

    // 0x12 asks for 18 bytes, which padding brings to 24, three cipher blocks. The 87 object
    // therefore has length 0x19: the 01 byte plus 24.
    EXPECT_EQ("04 30 31 30 36 5F 36 06 30 34 30 30 30 30 5C 02 61 75 90 00",
              s.send(command("00B00004", {}, 0x12),
                     "871901FB9235F4E4037F2327DCC8964F1F9B8C30F42C8E2FFF224A990290008E08C8B2787EAEA07D74 9000"));
    EXPECT_EQ("0C B0 00 04 0D 97 01 12 8E 08 2E A2 8A 70 F3 C7 B5 35 00", s.lastSent());
    // Each exchange steps the counter twice, once for the command and once for the answer: three
    // of them take the last byte from 26 to 2C.
    EXPECT_EQ("88 70 22 12 0C 06 C2 2C", hex(s.params.counter));
    EXPECT_TRUE(s.layer.isSmOn());
}

// AES sessions against the vectors of the independent model: the ISO 7816-4 cases 1 to 4
// with Ne 256, 257 and 65536, odd INS, block-aligned data and a status-only error.
TEST(SmIso, AesVectorsFromIndependentModel) {
    std::ifstream in(std::string(CORVEX_SM_DATA) + "/aes-sm-vectors.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    // The fields are split at whitespace, so an empty one is written as "-"; leaving it out would
    // shift those after it.
    auto field = [](const std::string& f) { return f == "-" ? Bytes() : bytes(f); };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, kenc, kmac, counter, header, data, ne, protectedCommand, rdata, rsw, protectedResponse;
        fields >> name >> kenc >> kmac >> counter >> header >> data >> ne >> protectedCommand >> rdata >> rsw >>
            protectedResponse;
        SCOPED_TRACE(name);
        // Two hex digits make a byte: a key of 32 digits gives 16 and selects AES-128 for both
        // cipher and checksum.
        const std::size_t keyBytes = kenc.size() / 2;
        Session s(smtest::aesFor(keyBytes), kenc, smtest::cmacFor(keyBytes), kmac, counter);
        const std::string plain = s.send(command(header, field(data), std::stoul(ne)), protectedResponse);
        // Going through bytes and back brings the file's hex into the same spacing and case as
        // lastSent().
        EXPECT_EQ(hex(bytes(protectedCommand)), s.lastSent());
        Bytes expected = field(rdata);
        const Bytes sw = bytes(rsw);
        expected.insert(expected.end(), sw.begin(), sw.end());
        EXPECT_EQ(hex(expected), plain);
        ++cases;
    }
    // Fixes the number of vectors, so a shortened file cannot pass by running fewer cases.
    EXPECT_EQ(22, cases);
}

TEST(SmIso, OffPassesThroughUnchanged) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    SmIsoEncapsulationLayer layer(stack);
    card.answer(bytes("01 02 90 00"));
    std::unique_ptr<ResponseApdu> response;
    EXPECT_EQ(0u, layer.transmit(command("00B00000", {}, 2), response, true));
    EXPECT_EQ("00 B0 00 00 02", hex(card.received().back()));
    EXPECT_EQ("01 02", hex(response->getRData()));
    // The third argument of transmit must reach the stack below as given.
    EXPECT_EQ(std::vector<bool>{true}, stack.inTransaction);
}

TEST(SmIso, KeysSizeTheCounterAndSurviveStop) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    SmIsoEncapsulationLayer layer(stack);
    MemoryParams params;
    layer.setSmParamsHandler(params.handler());
    layer.setKeys(smtest::cbcCipher(crypto::Cipher::AES128, "00112233445566778899AABBCCDDEEFF"),
                  smtest::mac(crypto::Hash::MAC_AES128_CMAC, "00112233445566778899AABBCCDDEEFF"));
    // The counter takes the cipher's block size, 16 zero bytes for AES. Setting keys does not
    // switch protection on by itself.
    EXPECT_EQ(Bytes(16, 0), layer.counter());
    EXPECT_FALSE(layer.isSmOn());
    layer.startWrapping();
    // The highest value, so the step for the next command has to carry through all 16 bytes.
    params.counter = Bytes(16, 0xFF);
    card.answer(bytes("6A 82"));
    std::unique_ptr<ResponseApdu> response;
    layer.transmit(command("00A4020C", bytes("011C"), 0), response, false);
    // All FF steps to all 00; the status-only error comes up as the card sent it.
    EXPECT_EQ(Bytes(16, 0), params.puts.front().second);
    EXPECT_EQ(0x6A82, response->getSw());

    layer.stopWrapping();
    EXPECT_FALSE(layer.isSmOn());
    // The counter is still the one the command used: the unprotected 6A82 caused no second step.
    // The false is what stopWrapping wrote to the store, hence active is set back by hand below.
    EXPECT_EQ(std::make_pair(false, Bytes(16, 0)), params.puts.back());
    // Keys stay: switching protection on again is enough.
    params.active = true;
    params.counter.clear();
    layer.startWrapping();
    card.answer(bytes("69 82"));
    layer.transmit(command("00B00000", {}, 0), response, false);
    // CLA 00 turned into 0C shows that the command was protected, with the keys set before the
    // stop.
    EXPECT_EQ(0x0C, card.received().back()[0]);

    layer.setKeys(smtest::cbcCipher(crypto::Cipher::TDES112, kBacEnc),
                  smtest::mac(crypto::Hash::MAC_ISO9797_ALG3, kBacMac));
    // New keys for another cipher start a new counter, now in the 8-byte block size of triple DES.
    EXPECT_EQ(Bytes(8, 0), layer.counter());
}

// Answers that must not pass as authenticated: every one becomes 6988 and ends the
// session; a card-reported 6988 with data comes up unchanged.
TEST(SmIso, FailsClosedOnUnverifiedAnswers) {
    // The BAC example's first answer, with the counter of its command.
    const std::string good = "990290008E08FA855A5D4C50A8ED";
    struct Case {
        const char* name;
        std::string answer;
        std::string expected;
        bool smOnAfter;
    };
    // The good trailer has 14 bytes: 4 for the 99 object with the status and 10 for the 8E object
    // with the checksum. The 13 and 15 cases drop or add one. A bare error such as 6982 is passed
    // up and leaves the session on, whereas a bare 9000 is refused, since success needs a
    // checksum.
    const Case cases[] = {
        {"good", good + "9000", "90 00", true},
        {"plain 9000", "9000", "69 88", false},
        {"plain 6100", "6110", "69 88", false},
        {"plain error", "6982", "69 82", true},
        {"card 6988 with data", "0102 6988", "01 02 69 88", false},
        {"wrong mac", "990290008E08FA855A5D4C50A8EE9000", "69 88", false},
        {"13 trailer bytes", "990290008E08FA855A5D4C50A8 9000", "69 88", false},
        {"15 trailer bytes", good + "00 9000", "69 88", false},
        {"87 without 01", "8709029FF0EC34F9922651" + good + "9000", "69 88", false},
        {"87 length not blocks", "87060122334455" + good + "9000", "69 88", false},
        {"87 past the end", "87FF01" + good + "9000", "69 88", false},
        {"85 empty", "8500" + good + "9000", "69 88", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, because a refused answer ends protection, and the good
        // checksum holds only under this starting counter.
        Session s(crypto::Cipher::TDES112, kBacEnc, crypto::Hash::MAC_ISO9797_ALG3, kBacMac, "887022120C06C226");
        EXPECT_EQ(c.expected, s.send(command("00A4020C", bytes("011E"), 0), c.answer));
        EXPECT_EQ(c.smOnAfter, s.layer.isSmOn());
    }
}

// Padding of the decrypted data: 80 then zeros is cut off, anything else is refused; so is a
// cryptogram of part of a cipher block, under a valid checksum (it would not decipher).
TEST(SmIso, ResponsePadding) {
    const std::string key = "000102030405060708090A0B0C0D0E0F";
    // The answer to the first command, under the counter the response gets.
    const auto answerOf = [&](const Bytes& crypt) {
        // The checksum covers the counter, the 87 object and the 99 object, padded to 16 bytes.
        // The counter ends in 2 because the command took 1. The length byte counts the 01 as well,
        // so 16 cipher bytes give 0x11.
        auto mac = smtest::mac(crypto::Hash::MAC_AES128_CMAC, key);
        Bytes counter(16, 0);
        counter.back() = 2;
        Bytes do87 = {0x87, static_cast<uint8_t>(crypt.size() + 1), 0x01};
        do87.insert(do87.end(), crypt.begin(), crypt.end());
        Bytes macInput = counter;
        macInput.insert(macInput.end(), do87.begin(), do87.end());
        for (uint8_t b : bytes("99 02 90 00")) macInput.push_back(b);
        const Bytes m = mac->computeHash(crypto::ISO9797Padding(crypto::ISO9797Padding::METHOD_2, 16).pad(macInput));
        // The answer carries the first 8 of the 16 CMAC bytes.
        return hex(do87) + " 99 02 90 00 8E 08 " + hex(Bytes(m.begin(), m.begin() + 8)) + " 90 00";
    };
    const auto encrypted = [&](const std::string& plain) {
        auto cipher = smtest::cbcCipher(crypto::Cipher::AES128, key);
        Bytes counter(16, 0);
        counter.back() = 2;
        auto* sym = dynamic_cast<crypto::SymmetricCipher*>(cipher.get());
        sym->setIV(Bytes(16, 0).data(), 16);
        // The data's IV is the counter encrypted under the same key with a zero IV, so the cipher
        // runs twice and needs its IV set before each run.
        const Bytes iv = cipher->encrypt(counter, crypto::Cipher::BINARY);
        sym->setIV(iv.data(), iv.size());
        return cipher->encrypt(bytes(plain), crypto::Cipher::BINARY);
    };
    // The second and third plaintexts lack the 80 marker before the zeros. The cryptograms of 8
    // and 24 bytes are half a block and one and a half.
    for (const auto& [crypt, expected] : std::vector<std::pair<Bytes, std::string>>{
             {encrypted("11 22 80 00 00 00 00 00 00 00 00 00 00 00 00 00"), "11 22 90 00"},
             {encrypted("11 22 01 00 00 00 00 00 00 00 00 00 00 00 00 00"), "69 88"},
             {encrypted("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "69 88"},
             {Bytes(8, 0x5A), "69 88"},
             {Bytes(24, 0x5A), "69 88"}}) {
        SCOPED_TRACE(hex(crypt));
        Session s(crypto::Cipher::AES128, key, crypto::Hash::MAC_AES128_CMAC, key, "");
        s.params.counter.clear();
        EXPECT_EQ(expected, s.send(command("00B00000", {}, 256), answerOf(crypt)));
    }
}

// Two processes protecting commands over one cached session never use a counter value twice.
TEST(SmIso, CounterSteppedUnderTheCacheLock) {
    // Borrows a gtest fixture inside a plain TEST: the empty TestBody makes it instantiable, the
    // using lines open its protected members, and SetUp and TearDown are called by hand.
    struct Protected : cachetest::ProtectedTest {
        void TestBody() override {}
        using ProtectedTest::prefix;
        using ProtectedTest::SetUp;
        using ProtectedTest::TearDown;
    } env;
    env.SetUp();
    const std::string reader = "Virtual PCD 00 00";
    constexpr int kCommands = 40;
    auto run = [&](int who) {
        cache::SharedMemoryCache shared({reader}, 0xFFFFFFFF, env.prefix);
        if (!shared.isValid()) return 2;
        cardemu::ScriptedCard card;
        // A bare error keeps the session on and steps no counter for the answer, so each command
        // uses up one value.
        card.answerRepeatedly(bytes("6982"), kCommands);
        cardemu::CardStack stack(card);
        SmIsoEncapsulationLayer layer(stack);
        layer.setSmParamsHandler(makeSmParamsCacheHandler(shared, reader));
        layer.startWrapping();
        layer.setKeys(smtest::cbcCipher(crypto::Cipher::AES128, "00112233445566778899AABBCCDDEEFF"),
                      smtest::mac(crypto::Hash::MAC_AES128_CMAC, "00112233445566778899AABBCCDDEEFF"));
        for (int i = 0; i < kCommands; ++i) {
            std::unique_ptr<ResponseApdu> response;
            layer.transmit(CommandApduBuffer(0x00, 0xB0, 0x00, 0x00, 16), response, false);
            // The counter the command used: the last byte of the wrap step.
            shared.add(reader, cachetest::entryKey('c', who, i), {layer.counter().end() - 2, layer.counter().end()});
        }
        return 0;
    };
    cache::SharedMemoryCache shared({reader}, 0xFFFFFFFF, env.prefix);
    ASSERT_TRUE(shared.isValid());
    // Puts an active session with a zero counter into the cache before the processes start, so
    // both find the same one and step it from there.
    ASSERT_EQ(cache::kCacheOk, shared.updateSMParameters(reader, true, Bytes(16, 0), {}));
    const pid_t a = cachetest::spawn([&] { return run(1); });
    const pid_t b = cachetest::spawn([&] { return run(2); });
    EXPECT_EQ(0, cachetest::waitFor(a));
    EXPECT_EQ(0, cachetest::waitFor(b));
    std::set<Bytes> seen;
    for (int who : {1, 2}) {
        for (int i = 0; i < kCommands; ++i) {
            Bytes v;
            // Each process filed its values under its own number and the loop index, so all 80 can
            // be fetched and compared here.
            ASSERT_EQ(cache::kCacheOk, shared.get(reader, cachetest::entryKey('c', who, i), v));
            EXPECT_TRUE(seen.insert(v).second) << "counter used twice";
        }
    }
    EXPECT_EQ(static_cast<std::size_t>(2 * kCommands), seen.size());
    env.TearDown();
}
