// The lds card service: data groups by short file identifier inside the LDS application behind
// the add-on applet, the header read and the whole read (past 32 KiB with the odd instruction),
// the retry ladder, the file cache and the secure channel it insists on.
#include <gtest/gtest.h>

#include "CardBench.h"
#include "cardemu/PersonalDataCard.h"
#include "cardemu/TravelDocumentCard.h"
#include "chipcore/card/lds/LdsService.h"

using namespace cardtest;
using cardemu::PersonalDataCard;
using cardemu::TravelDocumentCard;
using chipcore::card::CardService;
using chipcore::card::CardServiceInterface;
using chipcore::card::CardType;
using chipcore::lds::LdsCard;
using chipcore::lds::LdsService;

namespace {

constexpr uint32_t kNotFound = 0xA0020001;

chipcore::datamodel::CardPath group(uint16_t number) {
    chipcore::datamodel::CardPath p;
    p.id = number;
    return p;
}

// A data group of that tag whose value is n bytes of a pattern.
Bytes dataGroup(uint8_t tag, std::size_t n) {
    Bytes g = {tag};
    if (n < 0x80) {
        g.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        g.insert(g.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        g.insert(g.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    const Bytes value = pattern(n);
    g.insert(g.end(), value.begin(), value.end());
    return g;
}

// The service from the factory, given identifiers it must not use, over a chip with secure
// messaging on.
struct Bench {
    Bench() : stack(card) {
        stack.setSmOn(true);
        service = CardService::create(&stack, chipcore::iso7816::Aid(bytes("A0 00 00 00 01")),
                                      chipcore::iso7816::Aid(bytes("A0 00 00 00 02")), CardType::Lds,
                                      chipcore::card::CardProfile::Generic);
        service->setCacheHandler(cache.handlers());
    }
    uint32_t read(uint16_t number, Bytes& out, bool bypass = false, bool noStore = false) {
        return service->readFile(group(number), out, bypass, noStore);
    }
    TravelDocumentCard card;
    cardemu::CardStack stack;
    MapCache cache;
    std::unique_ptr<CardServiceInterface> service;
};

}  // namespace

TEST(LdsService, FactoryMakesTheLdsService) {
    Bench b;
    EXPECT_EQ(b.service->getCardType(), CardType::Lds);
    EXPECT_EQ(hex(b.service->getAppletAid()), hex(chipcore::lds::TRUSTDEX_APPLET_AID));
    EXPECT_EQ(hex(b.service->getApplicationAid()), hex(chipcore::lds::LDS_AID));
    EXPECT_EQ(LdsService::cacheKey(1), "A0000002471001!EF!01");
}

// The exact commands of a short group: both selections, the five-byte header read by SFI, then
// the whole group from offset 0; the result is cached under the group's key.
TEST(LdsService, ReadsAGroupBySfiAfterBothSelections) {
    Bench b;
    const Bytes dg1 = PersonalDataCard::dg1(PersonalDataCard::td3Holder().mrz);
    ASSERT_EQ(hex(Bytes(dg1.begin(), dg1.begin() + 2)), "61 5B");
    b.card.setDataGroup(1, dg1);
    Bytes out;
    ASSERT_EQ(b.read(1, out), 0u);
    EXPECT_EQ(hex(out), hex(dg1));
    EXPECT_EQ(sentHex(b.stack), (std::vector<std::string>{
                                    "00 A4 04 0C 10 A0 00 00 09 5E 03 08 70 07 01 FE 00 00 04 00 01",
                                    "00 A4 04 0C 07 A0 00 00 02 47 10 01",
                                    "00 B0 81 00 05",
                                    "00 B0 00 00 5D",
                                }));
    // The applet was selected with secure messaging suspended, the application under it.
    ASSERT_EQ(b.stack.smForCommand.size(), 4u);
    EXPECT_FALSE(b.stack.smForCommand[0]);
    EXPECT_TRUE(b.stack.smForCommand[1]);
    EXPECT_EQ(hex(b.cache.entries.at("A0000002471001!EF!01")), hex(dg1));

    // The cache answers next time; an empty entry is a miss; the flags are kept.
    b.stack.sent.clear();
    ASSERT_EQ(b.read(1, out), 0u);
    EXPECT_TRUE(b.stack.sent.empty());
    b.cache.entries["A0000002471001!EF!02"] = {};
    b.card.setDataGroup(2, dataGroup(0x75, 10));
    ASSERT_EQ(b.read(2, out, false, true), 0u);
    EXPECT_EQ(out.size(), 12u);
    EXPECT_TRUE(b.cache.entries.at("A0000002471001!EF!02").empty());
    EXPECT_EQ(b.card.reads(2), 1);
}

// Groups of every header form, 32 KiB and beyond included: above offset 7FFF the reads go as
// B1 with the offset data object, never with bit 8 of P1 set.
TEST(LdsService, ReadsLargeGroupsWhole) {
    for (std::size_t n : {std::size_t(100), std::size_t(200), std::size_t(15000), std::size_t(0x7FFF),
                          std::size_t(40000), std::size_t(0xFFFF - 4)}) {
        SCOPED_TRACE(n);
        Bench b;
        const Bytes dg2 = dataGroup(0x75, n);
        b.card.setDataGroup(2, dg2);
        Bytes out;
        ASSERT_EQ(b.read(2, out), 0u);
        EXPECT_EQ(out, dg2);
        for (const Bytes& c : b.stack.sent) {
            if (c[1] == 0xB0) {
                EXPECT_TRUE((c[2] & 0x80) == 0 || c[3] == 0) << hex(c);
            }
            if (c[1] == 0xB1) {
                EXPECT_EQ(hex(Bytes(c.begin(), c.begin() + 7)), "00 B1 00 00 04 54 02");
            }
        }
    }
}

// An absent group is not found at once: one re-selection and one more read, no reset, nothing
// cached. A reset comes only when the application itself cannot be selected, and only once.
TEST(LdsService, RetryLadder) {
    {
        Bench b;
        Bytes out = {1, 2, 3};
        EXPECT_EQ(b.read(5, out), kNotFound);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(b.stack.resets.empty());
        EXPECT_TRUE(b.cache.entries.empty());
        EXPECT_EQ(b.read(5, out), kNotFound);
        EXPECT_TRUE(b.stack.resets.empty());
    }
    {
        Bench b;
        b.card.setDataGroup(1, dataGroup(0x61, 20));
        b.card.loseApplication();
        Bytes out;
        ASSERT_EQ(b.read(1, out), 0u);
        EXPECT_EQ(b.stack.resets, std::vector<uint32_t>{1});
        EXPECT_EQ(out.size(), 22u);
        EXPECT_EQ(b.cache.entries.count("A0000002471001!EF!01"), 1u);
    }
}

// Without secure messaging no group is read at all (the channel could not be set up, or the
// stack has none).
TEST(LdsService, ReadsOnlyOverSecureMessaging) {
    Bench b;
    b.stack.setSmOn(false);
    b.card.setDataGroup(1, dataGroup(0x61, 20));
    Bytes out;
    EXPECT_NE(b.read(1, out), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(b.card.reads(1), 0);
    for (const Bytes& c : b.stack.sent) EXPECT_NE(c[1], 0xB0) << hex(c);
}

// Header answers the card layer refuses: a 9000 without data is no group (never the output
// that was there before), and lengths that do not fit or name more than the group limit.
TEST(LdsService, HeaderAnswers) {
    const struct {
        const char* name;
        const char* answer;
        uint32_t status;
    } cases[] = {
        {"empty 9000", "90 00", kNotFound},
        {"one byte", "61 90 00", 0xA0020000},
        {"long form cut short", "75 83 01 90 00", 0xA0020000},
        {"four length bytes", "75 84 00 00 01 00 90 00", 0xA0020000},
        {"indefinite length", "75 80 90 00", 0xA0020000},
        {"multi-byte tag", "7F 61 05 90 00", 0xA0020000},
        {"larger than the limit", "75 83 01 00 00 90 00", 0xA0020000},
        {"security status", "69 82", 0xA002000A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardemu::ScriptedCard card;
        cardemu::CardStack stack(card);
        LdsCard lds(&stack, {}, {}, chipcore::card::CardProfile::Generic);
        card.answer(bytes(c.answer));
        Bytes out = {9, 9};
        EXPECT_EQ(lds.readFile(1, out), c.status);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(stack.sent.size(), 1u);
    }
    EXPECT_EQ(LdsCard::dataGroupSize(bytes("75 82 3A 98").data(), 4), 15004u);
    EXPECT_EQ(LdsCard::dataGroupSize(bytes("61 5B").data(), 2), 93u);
}

// A group that ends before its header said is an error, not a short success.
TEST(LdsService, TruncatedGroup) {
    cardemu::ScriptedCard card;
    cardemu::CardStack stack(card);
    LdsCard lds(&stack, {}, {}, chipcore::card::CardProfile::Generic);
    card.answer(bytes("61 0A 5F 1F 07 90 00"));
    card.answer(bytes("61 0A 5F 1F 07 41 42 62 82"));
    Bytes out;
    EXPECT_NE(lds.readFile(1, out), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(hex(stack.sent[1]), "00 B0 00 00 0C");
}
