/*
 * Exercises the layers of the APDU stack without a reader: a command enters at the top layer,
 * passes through chaining, response aggregation or both, and reaches an emulated card through a
 * CardStack. The card logs the commands it received and CardStack counts exchanges and
 * transactions, so tests check both the bytes sent and the begin/end pairing. IsoCard acts on
 * commands and stores data, while ScriptedCard plays back queued answers. The last argument of
 * transmit says whether the caller already holds a transaction; with true, the layers must not
 * open one. The return value carries transport errors, while a refusal by the card shows up in the
 * status word.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cardemu/Card.h"
#include "cardemu/CardStack.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/PcscStatus.h"
#include "chipcore/iso7816/SmSuspension.h"

using namespace chipcore::iso7816;
using cardemu::Bytes;
using cardemu::CardStack;
using cardemu::IsoCard;
using cardemu::ScriptedCard;

namespace {

std::string hex(const Bytes& v) {
    return chipcore::core::hexToString(v);
}

// Because 7 is odd, the values repeat only after 256 bytes. In 255-byte blocks the start value
// therefore shifts, from 0x01 in the first block to 0xFA in the second, so a lost or swapped block
// shows up when the stored data is compared.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

}  // namespace

TEST(CommandChaining, SplitsIntoBlocksWithTheChainingBit) {
    struct Case {
        std::size_t nc, max;
        // Expected Lc of each block in order. 600 gives 255 + 255 + 90; 510 divides evenly and
        // must not be followed by an empty block; 255 just fits and is not chained; 256 leaves a
        // final block of one byte.
        std::vector<std::size_t> blocks;
    } cases[] = {{600, 255, {255, 255, 90}}, {510, 255, {255, 255}}, {255, 255, {255}}, {256, 255, {255, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Nc=" << c.nc << " max=" << c.max);
        IsoCard card;
        CardStack bottom(card, 1);  // T=0 below: no extended length
        CommandChainingLayer chaining(bottom, c.max, false);
        const Bytes data = pattern(c.nc);
        // The final argument is Ne = 16, which is encoded as the Le byte 0x10 checked at the end
        // of each block.
        CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data(), 16);
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(chaining.transmit(put, response, false), 0u);
        EXPECT_EQ(response->getSw(), 0x9000);
        const auto received = card.received();
        ASSERT_EQ(received.size(), c.blocks.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            const Bytes& apdu = received[i];
            const bool last = i + 1 == received.size();
            // Bit 0x10 of CLA tells the card that more blocks follow, so it has to be clear on the
            // last one; otherwise the card would keep waiting for data.
            EXPECT_EQ(apdu[0], last ? 0x00 : 0x10);
            EXPECT_EQ(apdu[4], static_cast<uint8_t>(c.blocks[i]));
            EXPECT_EQ(apdu.back(), 0x10) << "every block carries the Le";
            // Four header bytes, one Lc byte, the data and one Le byte: the 90-byte block is 96
            // bytes long.
            EXPECT_EQ(apdu.size(), 4 + 1 + c.blocks[i] + 1);
        }
        // P1-P2 of PUT DATA name the object, here 0x0102. The card can only hold the full data
        // under it if the blocks arrived complete and in order.
        EXPECT_EQ(card.data(0x0102), data);
        // One transaction around a real chain, none for a single APDU.
        EXPECT_EQ(bottom.begins, c.blocks.size() > 1 ? 1 : 0);
        EXPECT_EQ(bottom.ends, bottom.begins);
    }
}

TEST(CommandChaining, ExtendedLengthOverT1InsteadOfChaining) {
    const Bytes data = pattern(300);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    struct Case {
        uint32_t protocol;
        bool extendedAllowed;
        std::size_t apdus;
    } cases[] = {{2, true, 1}, {1, true, 2}, {2, false, 2}};
    for (const Case& c : cases) {
        IsoCard card;
        CardStack bottom(card, c.protocol);
        CommandChainingLayer chaining(bottom, 255, false);
        chaining.canUseExtendedLength(c.extendedAllowed);
        std::unique_ptr<ResponseApdu> response;
        ASSERT_EQ(chaining.transmit(put, response, true), 0u);
        EXPECT_EQ(card.received().size(), c.apdus) << c.protocol << " " << c.extendedAllowed;
        EXPECT_EQ(card.data(0x0102), data);
        EXPECT_EQ(bottom.begins, 0) << "the caller holds the transaction";
    }
}

TEST(CommandChaining, MaximumOf65536DisablesChaining) {
    IsoCard card;
    CardStack bottom(card, 1);
    CommandChainingLayer chaining(bottom, 65536, false);
    // 1000 bytes exceed a short APDU and the protocol is T=0, yet the command goes down in one
    // exchange: with this maximum the layer leaves the length to whatever lies below.
    const Bytes data = pattern(1000);
    CommandApduBuffer put(0x00, 0xDA, 0x00, 0x01, data.size(), data.data());
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(chaining.transmit(put, response, false), 0u);
    EXPECT_EQ(bottom.exchanges, 1);
}

TEST(CommandChaining, RefusedBlockEndsTheChain) {
    ScriptedCard card;
    // Only one answer is queued, although 600 bytes would need three blocks. The refusal of the
    // first block has to stop the other two.
    card.answer({0x6A, 0x80});
    CardStack bottom(card, 1);
    CommandChainingLayer chaining(bottom, 255, false);
    const Bytes data = pattern(600);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    std::unique_ptr<ResponseApdu> response;
    // The exchange itself worked, so the return value is 0 and the caller learns of the refusal
    // from the status word alone.
    EXPECT_EQ(chaining.transmit(put, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x6A80);
    EXPECT_EQ(card.received().size(), 1u);
    EXPECT_EQ(bottom.begins, 1);
    EXPECT_EQ(bottom.ends, 1);
}

TEST(CommandChaining, TransportFailureIsReturnedAndTransactionReleased) {
    IsoCard card;
    CardStack bottom(card, 1);
    CommandChainingLayer chaining(bottom, 100, false);
    const Bytes data = pattern(250);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    put.hideCommandData = true;
    // The first of three blocks (100 + 100 + 50) fails in transport. The attempt is still counted
    // as an exchange, and the transaction must be closed although the chain was never finished.
    bottom.failNext(kScardWRemovedCard);
    std::unique_ptr<ResponseApdu> response;
    EXPECT_EQ(chaining.transmit(put, response, false), kScardWRemovedCard);
    EXPECT_EQ(bottom.exchanges, 1);
    EXPECT_EQ(bottom.ends, 1);
}

TEST(ResponseAggregation, CollectsAnnouncedData) {
    ScriptedCard card;
    const Bytes first = pattern(4), second = pattern(16);
    Bytes a = first;
    // 61 10 announces 16 more bytes, which is the size of the second part. The layer turns SW2
    // into the Le of its GET RESPONSE, hence 00C0000010.
    a.insert(a.end(), {0x61, 0x10});
    Bytes b = second;
    b.insert(b.end(), {0x90, 0x00});
    card.answer(a);
    card.answer(b);
    CardStack bottom(card);
    ResponseAggregationLayer aggregation(bottom);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 256);
    get.hideResponseData = true;
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(aggregation.transmit(get, response, false), 0u);
    ASSERT_EQ(card.received().size(), 2u);
    EXPECT_EQ(hex(card.received()[1]), "00C0000010");
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(response->getRData().data(), all);
    // The joined response takes its status from the last answer; the 6110 in between is consumed
    // by the layer.
    EXPECT_EQ(response->getSw(), 0x9000);
    // The hide flag has to carry over from the command to the joined response, which the layer
    // assembles from several answers.
    EXPECT_TRUE(response->hideData);
    EXPECT_EQ(bottom.begins, 1);
    EXPECT_EQ(bottom.ends, 1);
    // Another application's command between the rounds could make the card drop the pending data,
    // so the first command and the GET RESPONSE must both run inside the transaction.
    for (bool t : bottom.inTransaction) EXPECT_TRUE(t);
}

TEST(ResponseAggregation, SixtyOneZeroUsesTheCommandsNe) {
    ScriptedCard card;
    // SW2 = 00 gives no exact count, so the layer asks for the Ne of the original command, 0x42.
    // This answer also brings no data at all, which must not end the collection.
    card.answer({0x61, 0x00});
    card.answer({0x01, 0x61, 0x00});
    card.answer({0x02, 0x90, 0x00});
    CardStack bottom(card);
    ResponseAggregationLayer aggregation(bottom);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 0x42);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(aggregation.transmit(get, response, true), 0u);
    ASSERT_EQ(card.received().size(), 3u);
    EXPECT_EQ(hex(card.received()[1]), "00C0000042");
    EXPECT_EQ(hex(card.received()[2]), "00C0000042");
    EXPECT_EQ(hex(response->getRData().data()), "0102");
    EXPECT_EQ(bottom.begins, 0);
}

TEST(ResponseAggregation, OtherStatusWordsPassUnchanged) {
    ScriptedCard card;
    // 6C 05 is a wrong-length status with a suggested Le of 5. This layer reacts to 61xx, so the
    // data byte and the status reach the caller and the command is not repeated.
    card.answer({0xAA, 0x6C, 0x05});
    CardStack bottom(card);
    ResponseAggregationLayer aggregation(bottom);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 1);
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(aggregation.transmit(get, response, false), 0u);
    EXPECT_EQ(response->getSw(), 0x6C05);
    EXPECT_EQ(card.received().size(), 1u);
}

TEST(ResponseAggregation, FailedGetResponseKeepsWhatWasCollected) {
    // Fails every exchange after the first one.
    class FailingAfterFirst : public ApduStackLayer {
    public:
        using ApduStackLayer::ApduStackLayer;
        uint32_t transmit(const CommandApdu& c, std::unique_ptr<ResponseApdu>& r, bool t) override {
            // The post-increment lets the first call through (it sees 0) and fails the second
            // before it reaches the card. Both are counted, so calls ends at 2.
            if (calls++ >= 1) return kScardWRemovedCard;
            return ApduStackLayer::transmit(c, r, t);
        }
        int calls = 0;
    };
    ScriptedCard card;
    card.answer({0x01, 0x02, 0x61, 0x05});
    CardStack bottom(card);
    FailingAfterFirst failing(bottom);
    ResponseAggregationLayer aggregation(failing);
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 256);
    std::unique_ptr<ResponseApdu> response;
    EXPECT_EQ(aggregation.transmit(get, response, false), kScardWRemovedCard);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(hex(response->getRData().data()), "0102");
    // The failed round yields no status word, so the one from the last good answer stays. 6105
    // tells the caller that five bytes are still outstanding.
    EXPECT_EQ(response->getSw(), 0x6105);
    EXPECT_EQ(failing.calls, 2);
    EXPECT_EQ(bottom.begins, 1);
    EXPECT_EQ(bottom.ends, 1);
}

// Chains are bounded by the bytes they bring, not by their parts: a 31 KB object in 256-byte
// parts (124 rounds) arrives whole; a card announcing data without end is given up once more
// than 64 KB and a part came, or after the bounded number of rounds that bring nothing.
TEST(ResponseAggregation, ChainsAreBoundedByTheirBytes) {
    // Taken from the layer itself, so the expected counts follow if the limit changes. For the
    // endless card, bound / 256 parts just reach the limit and one more exceeds it.
    const std::size_t bound = ResponseAggregationLayer::kMaxCollected;
    struct Case {
        const char* name;
        std::size_t objectSize;  // 0: without end
        std::size_t part;        // bytes per answer
        uint32_t status;
        // Commands the card sees, the initial GET DATA included: 31 * 1024 + 17 = 31761 bytes are
        // 124 full parts and one of 17, so 125 commands.
        std::size_t commands;
    } cases[] = {
        {"31 KB object in 256-byte parts", 31 * 1024 + 17, 256, 0, 125},
        {"64 KB object in 256-byte parts", 65536, 256, 0, 256},
        {"without end, 256-byte parts", 0, 256, kScardFInternalError, bound / 256 + 1},
        {"without end, empty parts", 0, 0, kScardFInternalError,
         1u + ResponseAggregationLayer::kMaxEmptyRounds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        // For the endless cases 70000 bytes are enough, as their 274 parts are more than the layer
        // collects before giving up.
        const Bytes object = pattern(c.objectSize ? c.objectSize : 70000);
        if (c.part == 0) {
            card.answer({0x01, 0x61, 0x00});
            // The first answer brings one byte, then only empty ones follow. The byte limit can
            // never trigger here, so the count of empty rounds has to end the chain.
            card.answerRepeatedly({0x61, 0x00}, 1000);
        } else {
            const std::size_t end = c.objectSize ? c.objectSize : object.size();
            for (std::size_t at = 0; at < end; at += c.part) {
                const std::size_t n = std::min(c.part, end - at);
                Bytes answer(object.begin() + at, object.begin() + at + n);
                const std::size_t left = end - at - n;
                // SW2 holds one byte, so 256 or more remaining bytes are announced as 00 and
                // smaller rests exactly. In the 31 KB case, 273 left gives 61 00, and after the
                // next part 17 left gives 61 11.
                if (left == 0)
                    answer.insert(answer.end(), {0x90, 0x00});
                else
                    answer.insert(answer.end(), {0x61, static_cast<uint8_t>(left >= 256 ? 0 : left)});
                card.answer(answer);
            }
        }
        CardStack bottom(card);
        ResponseAggregationLayer aggregation(bottom);
        CommandApduBuffer get(0x00, 0xCA, 0x01, 0x01, 256);
        std::unique_ptr<ResponseApdu> response;
        EXPECT_EQ(aggregation.transmit(get, response, false), c.status);
        EXPECT_EQ(card.received().size(), c.commands);
        EXPECT_EQ(bottom.ends, 1);
        ASSERT_NE(response, nullptr);
        if (c.status == 0) {
            EXPECT_EQ(response->getSw(), 0x9000);
            EXPECT_EQ(response->getRData().data(), Bytes(object.begin(), object.begin() + c.objectSize));
        } else if (c.part != 0) {
            // The limit is checked after a part has been added, so the response may exceed it, but
            // by no more than one part.
            EXPECT_GT(response->getNa(), bound);
            EXPECT_LE(response->getNa(), bound + c.part);
        }
    }
}

TEST(StackChain, ChainingOverAggregationOverCard) {
    // A card that hands out at most 100 bytes per answer, below a 255-byte chaining limit without
    // extended length: a 600-byte PUT DATA is chained, the 600-byte GET DATA arrives in 6 answers.
    IsoCard card;
    card.setMaxChunk(100);
    CardStack bottom(card, 1);
    ResponseAggregationLayer aggregation(bottom);
    // Chaining sits on top of aggregation, so each block of a chain is a complete command to the
    // layer below, which could collect a longer answer to it.
    CommandChainingLayer chaining(aggregation, 255, false);
    const Bytes data = pattern(600);
    CommandApduBuffer put(0x00, 0xDA, 0x01, 0x02, data.size(), data.data());
    std::unique_ptr<ResponseApdu> response;
    ASSERT_EQ(chaining.transmit(put, response, false), 0u);
    EXPECT_EQ(card.received().size(), 3u);
    // Clears the card's log so that the GET DATA commands are counted on their own. The counters
    // in CardStack keep running, which is why begins is 2 at the end: one for the chain, one for
    // the collection.
    card.clearLog();
    CommandApduBuffer get(0x00, 0xCA, 0x01, 0x02, 256);
    ASSERT_EQ(chaining.transmit(get, response, false), 0u);
    // 256 asked: 100 + GET RESPONSE rounds until the card has given everything it holds.
    EXPECT_EQ(response->getRData().data(), data);
    EXPECT_EQ(response->getSw(), 0x9000);
    EXPECT_EQ(card.received().size(), 6u);
    EXPECT_EQ(bottom.begins, 2);
    EXPECT_EQ(bottom.ends, 2);
}

TEST(StackLayer, ForwardsButKeepsSecureMessagingToItself) {
    class SmStack : public CardStack {
    public:
        using CardStack::CardStack;
        bool isSmOn() override { return true; }
    };
    IsoCard card;
    SmStack sm(card, 2);
    ApduStackLayer top(sm);
    EXPECT_TRUE(sm.isSmOn());
    // The lower stack has secure messaging on, but a layer above must answer for itself. Protocol,
    // ATR and transactions are passed down.
    EXPECT_FALSE(top.isSmOn());
    EXPECT_EQ(top.getProtocol(), 2u);
    EXPECT_EQ(top.getAtr().data(), card.atr());
    top.beginTransaction();
    top.endTransaction();
    EXPECT_EQ(sm.begins, 1);
    EXPECT_EQ(sm.ends, 1);
}

TEST(StackLayers, LengthsThatCannotBeEncodedAreRefused) {
    // Reports any lengths without holding data of that size, which allows values one past what
    // extended length can encode: Nc up to 65535, Ne up to 65536.
    class Oversized : public ClaInsCApdu {
    public:
        Oversized(std::size_t nc, std::size_t ne) : ClaInsCApdu(0, 0xCA), m_nc(nc), m_ne(ne) {}
        std::size_t getNc() const override { return m_nc; }
        std::size_t getNe() const override { return m_ne; }

    private:
        std::size_t m_nc, m_ne;
    };
    IsoCard card;
    CardStack bottom(card);
    ResponseAggregationLayer aggregation(bottom);
    CommandChainingLayer chaining(aggregation, 255, false);
    std::unique_ptr<ResponseApdu> response;
    EXPECT_EQ(chaining.transmit(Oversized(65536, 0), response, false), kScardEInvalidParameter);
    EXPECT_EQ(chaining.transmit(Oversized(0, 65537), response, false), kScardEInvalidParameter);
    // Sent straight to the aggregation layer, which shows that it checks the length itself and
    // doesn't rely on the chaining layer above.
    EXPECT_EQ(aggregation.transmit(Oversized(0, 70000), response, false), kScardEInvalidParameter);
    // Refusal comes before any side effect: neither an exchange nor a transaction may have
    // started.
    EXPECT_EQ(bottom.exchanges, 0);
    EXPECT_EQ(bottom.begins, 0);
}

// Secure messaging is back on after a plain command, also when the command throws.
TEST(SmSuspension, SecureMessagingBackOnEveryWayOut) {
    class SmStack : public CardStack {
    public:
        using CardStack::CardStack;
        bool isSmOn() override { return on; }
        void disableSM() override { on = false; }
        void enableSM() override { on = true; }
        bool on = true;
    };
    IsoCard card;
    SmStack sm(card, 2);
    {
        // The guard turns secure messaging off when constructed and on again when destroyed. It
        // needs a name, as an unnamed temporary would be destroyed at the end of this statement.
        const SmSuspension plain(&sm);
        EXPECT_FALSE(sm.on);
    }
    EXPECT_TRUE(sm.on);
    try {
        // Stack unwinding destroys the guard before the handler runs, so the flag is already
        // restored after the catch.
        const SmSuspension plain(&sm);
        throw std::runtime_error("card gone");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(sm.on);
    // A null stack is accepted: both constructor and destructor have to cope with having nothing
    // to switch.
    const SmSuspension none(nullptr);
}
