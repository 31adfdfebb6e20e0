// The editions announced by the historical bytes: every row of the table, bytes that match none,
// and the answers to reset of the bench's PIV card.
#include <gtest/gtest.h>

#include "cardemu/PivTestCard.h"
#include "chipcore/card/piv/PivAtr.h"
#include "chipcore/iso7816/Atr.h"
#include "tests/iso7816/HexBytes.h"

using chipcore::piv::PivAtr;
using hexbytes::buffer;
using hexbytes::hex;

namespace {
constexpr uint32_t kUnknown = PivAtr::kUnknownConfiguration;
}

TEST(PivAtr, FieldsOfTheHistoricalBytes) {
    EXPECT_FALSE(PivAtr::fromEncoded(buffer("")));
    const struct {
        const char* historical;
        uint8_t category;
        uint8_t serviceData;
        const char* issuer;
    } cases[] = {
        {"80 31 C0 63 01 22 03", 0x80, 0xC0, "01 22 03"},
        {"80 65 C0 63 01 22 03", 0x80, 0x00, "01 22 03"},     // no card service data header
        {"80 31 C0 73 01 22 03", 0x80, 0xC0, ""},             // tag nibble 7
        {"80 31 C0 54 01 15 40 00", 0x80, 0xC0, "01 15 40 00"},
        {"80 31 C0 66 01 18", 0x80, 0xC0, "01 18"},           // length past the end
        {"80 31 C0", 0x80, 0xC0, ""},
        {"80 31", 0x80, 0x00, ""},
        {"00", 0x00, 0x00, ""},
    };
    for (const auto& c : cases) {
        const auto atr = PivAtr::fromEncoded(buffer(c.historical));
        ASSERT_TRUE(atr) << c.historical;
        EXPECT_EQ(atr->categoryIndicator(), c.category) << c.historical;
        EXPECT_EQ(atr->cardServiceData(), c.serviceData) << c.historical;
        EXPECT_EQ(hex(atr->issuerData()), c.issuer) << c.historical;
    }
}

TEST(PivAtr, InstanceConfigurationTable) {
    const struct {
        const char* issuer;  // after 80 31 C0 6L
        uint32_t configuration;
    } cases[] = {
        {"", 2},            {"01", 2},          // fewer than two bytes
        {"01 20 00", 4},    {"01 2F 10", 4},    // 2x, low nibble 0
        {"01 22 01", 2},    {"01 22 F1", 2},    // 1
        {"01 22 02", 0},    {"01 22 0F", 0},    // 2 or F
        {"01 22 03", 1},    {"01 2A 33", 1},    // 3
        {"01 27 04", kUnknown}, {"01 27 05", kUnknown}, {"01 20 0E", kUnknown},  // 4 to E
        {"01 22", 2},       // 2x without a third byte
        {"01 10 00", 0},    {"01 12 00", 0},    {"01 13", 0},
        {"01 1C", 0},       {"01 1F 99", 0},
        {"01 14 40", 3},    {"01 17 40", 3},    // 14..17, three bytes, third 40
        {"01 15 40 00", 1}, {"01 15 41", 1},    {"01 16", 1},
        {"01 18", 2},       {"01 1B 00", 2},
        {"01 00 00", 2},    {"01 30 03", 2},    {"01 FF 03", 2},  // no row
        {"FF 22 03", 1},    // the first byte plays no part
    };
    for (const auto& c : cases) {
        const std::string spaced = std::string(c.issuer);
        const std::size_t n = hexbytes::bytes(spaced).size();
        char header[16];
        std::snprintf(header, sizeof header, "80 31 C0 6%zX ", n);
        const auto atr = PivAtr::fromEncoded(buffer(header + spaced));
        ASSERT_TRUE(atr) << c.issuer;
        EXPECT_EQ(atr->getInstanceConfiguration(), c.configuration) << c.issuer;
    }
    // The card issuer's data tag (5x) reads the same as the pre-issuing one.
    EXPECT_EQ(PivAtr::fromEncoded(buffer("80 31 C0 53 01 15 40"))->getInstanceConfiguration(), 3u);
    EXPECT_EQ(PivAtr::fromEncoded(buffer("80 31 C0 73 01 22 03"))->getInstanceConfiguration(), 2u);
}

TEST(PivAtr, EditionsOfTheBenchCard) {
    using F = cardemu::PivTestCard::Flavour;
    const struct {
        F flavour;
        uint32_t configuration;
        const char* version;  // the answer to GET DATA 3FF0
    } cases[] = {
        {F::Nist, 2, "6A 82"},          {F::Civ, 0, "53 02 02 40 90 00"},
        {F::Kwe, 1, "53 02 02 41 90 00"}, {F::Npivp, 2, "53 02 02 42 90 00"},
        {F::KweOrlan, 3, "53 02 02 42 90 00"}, {F::Edition4, 4, "53 02 02 50 90 00"},
    };
    for (const auto protocol : {cardemu::IsoCard::Protocol::T0, cardemu::IsoCard::Protocol::T1}) {
        for (const auto& c : cases) {
            cardemu::PivTestCard card(protocol, c.flavour);
            card.process(hexbytes::bytes("00 A4 04 0C 0B A0 00 00 03 08 00 00 10 00 01 00"));
            EXPECT_EQ(hex(card.process(hexbytes::bytes("00 CB 3F FF 04 5C 02 3F F0 04"))), c.version);
            const chipcore::core::IntBuffer<uint8_t> bytes(card.atr());
            ASSERT_TRUE(chipcore::iso7816::Atr::checkIsoATR(bytes.ptr(), unsigned(bytes.size())));
            const auto atr = chipcore::iso7816::Atr::fromEncoded(bytes);
            atr->parse();
            const auto piv = PivAtr::fromEncoded(atr->getHistoricalBytes());
            ASSERT_TRUE(piv);
            EXPECT_EQ(piv->getInstanceConfiguration(), c.configuration) << int(c.flavour);
        }
    }
}
