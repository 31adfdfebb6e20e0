// The PIV secure-messaging layer on its own, against a scripted card: the shape of protected
// commands, chaining by protocol, the chaining value, and what becomes of plain answers.
#include <gtest/gtest.h>

#include "cardemu/CardStack.h"
#include "chipcore/framework-crypto/CipherKey.h"
#include "chipcore/opacity/SmPivEncapsulationLayer.h"

namespace chipcore::opacity {
namespace {

using cardemu::Bytes;
using iso7816::CommandApduBuffer;
using iso7816::ResponseApdu;

const Bytes kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};

struct Bench {
    explicit Bench(uint32_t protocol = 2) : lower(card, protocol), layer(lower) {
        const core::IntBuffer<uint8_t> k(kKey);
        layer.startWrapping();
        layer.setKeys(crypto::Cipher::create(crypto::CipherKey::create(crypto::Cipher::AES128, crypto::Cipher::CBC, k),
                                             crypto::Cipher::NONE),
                      crypto::Hash::create(crypto::Hash::MAC_AES128_CMAC, k));
        layer.setResponseMac(crypto::Hash::create(crypto::Hash::MAC_AES128_CMAC, k));
    }
    uint16_t send(const iso7816::CommandApdu& c) {
        std::unique_ptr<ResponseApdu> r;
        if (layer.transmit(c, r, false) != 0 || !r) return 0;
        return r->getSw();
    }
    cardemu::ScriptedCard card;
    cardemu::CardStack lower;
    SmPivEncapsulationLayer layer;
};

TEST(SmPivEncapsulationLayerTest, ProtectedCommandShapes) {
    const Bytes data(20, 0x11);
    struct Case {
        const char* name;
        CommandApduBuffer command;
        Bytes head;           // the protected command's first bytes after the header and Lc
        std::size_t length;   // the whole protected command
    } const cases[] = {
        // 0C 20 00 98 0D 97 01 00 8E 08 MAC 00: Nc 13, Ne 256.
        {"case 1", CommandApduBuffer(0x00, 0x20, 0x00, 0x98), {0x0D, 0x97, 0x01, 0x00, 0x8E, 0x08}, 4 + 1 + 13 + 1},
        {"Ne 256", CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256), {0x0D, 0x97, 0x01, 0x00}, 19},
        {"Ne 257", CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 257), {0x00, 0x00, 0x0E, 0x97, 0x02, 0x01, 0x01}, 4 + 3 + 14 + 2},
        {"Ne 65536", CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 65536), {0x00, 0x00, 0x0E, 0x97, 0x02, 0x00, 0x00}, 23},
        // Data and no Le: 87 and 8E only.
        {"data, no Le", CommandApduBuffer(0x00, 0xDB, 0x3F, 0xFF, data.size(), data.data()),
         {0x2D, 0x87, 0x21, 0x01}, 4 + 1 + 35 + 10 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.card.answer({0x69, 0x82});
        b.send(c.command);
        ASSERT_EQ(b.card.received().size(), 1u);
        const Bytes& sent = b.card.received()[0];
        EXPECT_EQ(sent[0], 0x0C);
        EXPECT_EQ(sent.size(), c.length);
        EXPECT_EQ(Bytes(sent.begin() + 4, sent.begin() + 4 + static_cast<long>(c.head.size())), c.head);
    }
}

TEST(SmPivEncapsulationLayerTest, ChainingByProtocol) {
    // A PUT DATA whose protected data is 591 bytes: 87 82 02 41 01 + 576, 8E 08 + 8.
    const Bytes data(570, 0x22);
    const CommandApduBuffer put(0x00, 0xDB, 0x3F, 0xFF, data.size(), data.data());
    Bench t0(1);
    t0.card.answerRepeatedly({0x90, 0x00}, 2);
    t0.card.answer({0x6A, 0x80});
    EXPECT_EQ(t0.send(put), 0x6A80);
    ASSERT_EQ(t0.card.received().size(), 3u);
    EXPECT_EQ(t0.card.received()[0][0], 0x1C);
    EXPECT_EQ(t0.card.received()[0][4], 0xFF);
    EXPECT_EQ(t0.card.received()[1][0], 0x1C);
    EXPECT_EQ(t0.card.received()[2][0], 0x0C);
    EXPECT_EQ(t0.card.received()[2][4], 591 - 2 * 255);
    Bench t1(2);
    t1.card.answer({0x6A, 0x80});
    EXPECT_EQ(t1.send(put), 0x6A80);
    EXPECT_EQ(t1.card.received().size(), 1u);
    // A refused leading piece ends the chain with its answer.
    Bench refused(1);
    refused.card.answer({0x6A, 0x84});
    EXPECT_EQ(refused.send(put), 0x6A84);
    EXPECT_EQ(refused.card.received().size(), 1u);
}

// Errors come as the card sent them; a plain success, a malformed or unauthenticated answer is
// 6988; each command chains its MAC on the one before.
TEST(SmPivEncapsulationLayerTest, PlainAndBadAnswers) {
    struct Case {
        const char* name;
        Bytes answer;
        uint16_t sw;
    } const cases[] = {
        {"error status", {0x69, 0x82}, 0x6982},
        {"plain success", {0x90, 0x00}, 0x6988},
        {"13 bytes", {0x99, 0x02, 0x90, 0x00, 0x8E, 0x08, 1, 2, 3, 4, 5, 6, 7, 0x90, 0x00}, 0x6988},
        {"wrong MAC", {0x99, 0x02, 0x90, 0x00, 0x8E, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}, 0x6988},
        {"87 without 01", {0x87, 0x11, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99, 0x02, 0x90, 0x00,
                           0x8E, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}, 0x6988},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.card.answer(c.answer);
        EXPECT_EQ(b.send(CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256)), c.sw);
    }
    Bench b;
    b.card.answerRepeatedly({0x69, 0x82}, 2);
    b.send(CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256));
    const Bytes first = b.layer.chainingValue();
    b.send(CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256));
    EXPECT_NE(b.layer.chainingValue(), first);
    EXPECT_EQ(first.size(), 16u);
    // The same command a second time has another MAC: counter and chaining value moved on.
    EXPECT_NE(Bytes(b.card.received()[0].end() - 9, b.card.received()[0].end() - 1),
              Bytes(b.card.received()[1].end() - 9, b.card.received()[1].end() - 1));
    b.layer.stopWrapping();
    EXPECT_EQ(b.layer.chainingValue(), Bytes(16, 0));
}

// A protected answer is collected whole before it is unwrapped, bounded by its bytes: a 31 KB
// answer in 256-byte parts (124 GET RESPONSE rounds) reaches the unwrap (whose MAC check fails
// on these bytes); one without end is given up past 64 KB and a part, one of empty parts after
// the bounded number of rounds.
TEST(SmPivEncapsulationLayerTest, AnswerCollectionIsBoundedByBytes) {
    struct Case {
        const char* name;
        std::size_t parts;  // answers with data before the last one (0: without end)
        bool empty;
        std::size_t commands;
    } const cases[] = {
        {"31 KB in 256-byte parts", 124, false, 125},
        {"without end", 0, false, SmPivEncapsulationLayer::kMaxResponse / 256 + 1},
        {"empty parts without end", 0, true, 1 + SmPivEncapsulationLayer::kMaxEmptyRounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        Bytes part(258, 0x5A);
        part[256] = 0x61;
        part[257] = 0x00;
        if (c.empty) {
            b.card.answer(part);
            b.card.answerRepeatedly({0x61, 0x00}, 1000);
        } else if (c.parts != 0) {
            b.card.answerRepeatedly(part, static_cast<int>(c.parts));
            b.card.answer({0x99, 0x02, 0x90, 0x00, 0x90, 0x00});
        } else {
            b.card.answerRepeatedly(part, 1000);
        }
        EXPECT_EQ(b.send(CommandApduBuffer(0x00, 0xCB, 0x3F, 0xFF, 256)), 0x6988);
        EXPECT_EQ(b.card.received().size(), c.commands);
    }
}

}  // namespace
}  // namespace chipcore::opacity
