// Status words to card statuses, the verification answers, the limits and the base classes.
#include <gtest/gtest.h>

#include "CardBench.h"
#include "chipcore/card/pkcs15card/Pkcs15Card.h"

using namespace cardtest;
using chipcore::card::Pkcs15Card;

// The pure mappings are checked first: convertSW turns status words into card statuses, and
// analyseVerifyResult also extracts the remaining tries. Both run on a card without a stack, since
// they need no transmission. Unlisted words are not lost: they land in the low half of 0xA0020000,
// so 6281 becomes 0xA0026281. The remaining tests cover the length limits, the calls made without
// a stack, and a derived card that must send the same selection as its twin built with
// identifiers.
TEST(Iso7816CardStatus, ConvertSW) {
    Iso7816Card card(nullptr);
    const struct {
        uint16_t sw;
        uint32_t status;
    } cases[] = {
        {0x9000, 0},          {0x6200, 0},          {0x6283, 0xA0020005}, {0x6285, 0xA0020005},
        {0x6300, 0xA002000D}, {0x6600, 0xA0020008}, {0x6700, 0xA0020014}, {0x6800, 0xA002000B},
        {0x6881, 0xA002000B}, {0x6883, 0xA002000B}, {0x6A00, 0xA002000B}, {0x6A80, 0xA002000B},
        {0x6A86, 0xA002000B}, {0x6B00, 0xA002000B}, {0x6D00, 0xA002000B}, {0x6E00, 0xA002000B},
        {0x6882, 0xA0020009}, {0x6987, 0xA0020009}, {0x6988, 0xA0020009}, {0x6982, 0xA002000A},
        {0x6983, 0xA002000F}, {0x6985, 0xA0020003}, {0x6986, 0xA0020006}, {0x6999, 0xA0020004},
        {0x6A81, 0xA0020011}, {0x6A82, 0xA0020001}, {0x6A83, 0xA0020001}, {0x6A88, 0xA0020001},
        {0x6A84, 0xA0020010}, {0x6A89, 0xA0020002}, {0x6A8A, 0xA0020002},
        // Words without a row keep their value.
        {0x6281, 0xA0026281}, {0x6282, 0xA0026282}, {0x6A87, 0xA0026A87}, {0x63C3, 0xA00263C3},
        {0x6C10, 0xA0026C10}, {0x6110, 0xA0026110},
    };
    for (const auto& c : cases) EXPECT_EQ(card.convertSW(c.sw), c.status) << std::hex << c.sw;
}

// For 63Cx the last digit is the number of tries left: 63C3 gives 3 and 63CF gives 15, while 63C0
// counts as blocked. 0xFF means that no number is known, as after success or a plain 6300. The
// mapping is separate from convertSW, where 63C3 has no row and 6700 yields another status.
TEST(Iso7816CardStatus, AnalyseVerifyResult) {
    Iso7816Card card(nullptr);
    const struct {
        uint16_t sw;
        uint32_t status;
        int tries;  // -1: left as it was (0x55)
    } cases[] = {
        {0x9000, 0, 0xFF},          {0x63C3, 0xA002000D, 3},    {0x63CF, 0xA002000D, 15},
        {0x63C0, 0xA002000F, 0},    {0x6983, 0xA002000F, 0},    {0x6984, 0xA002000F, 0},
        {0x6300, 0xA002000D, 0xFF}, {0x6700, 0xA002000E, -1},   {0x6A88, 0xA0020001, -1},
        {0x6200, 0, -1},            {0x6281, 0xA0026281, -1},   {0x6A87, 0xA0026A87, -1},
        // Words that carry every bit of 63C0 without being 63Cx are no wrong PIN.
        {0x67C2, 0xA00267C2, -1},   {0x6BC1, 0xA0026BC1, -1},   {0x63D2, 0xA00263D2, -1},
        {0xFFFF, 0xA002FFFF, -1},
    };
    for (const auto& c : cases) {
        // A start value that no row expects as a count, so an untouched variable can be
        // recognised.
        uint8_t tries = 0x55;
        EXPECT_EQ(card.analyseVerifyResult(c.sw, tries), c.status) << std::hex << c.sw;
        EXPECT_EQ(tries, c.tries < 0 ? 0x55 : c.tries) << std::hex << c.sw;
    }
}

namespace {

// A family card that offers extended lengths.
class ExtendedCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    bool isExtendedLengthSupported() override { return true; }
    std::size_t maxExtendedNe() override { return 4096; }
    std::size_t maxExtendedNc() override { return 2048; }
};

// Raises the limits but leaves extended length switched off, so the larger numbers must have no
// effect.
class LargeLimitsCard : public Iso7816Card {
public:
    using Iso7816Card::Iso7816Card;
    std::size_t maxExtendedNe() override { return 4096; }
    std::size_t maxExtendedNc() override { return 2048; }
};

}  // namespace

// maxNe and maxNc use the extended limits only if the card supports that form; otherwise they stay
// at the short ones, 256 bytes to receive and 255 to send.
TEST(Iso7816CardStatus, LimitsFollowTheLengthForm) {
    Iso7816Card base(nullptr);
    LargeLimitsCard large(nullptr);
    ExtendedCard extended(nullptr);
    EXPECT_EQ(base.maxNe(), 256u);
    EXPECT_EQ(base.maxNc(), 255u);
    EXPECT_EQ(large.maxNe(), 256u);  // extended length is off
    EXPECT_EQ(large.maxNc(), 255u);
    EXPECT_EQ(extended.maxNe(), 4096u);
    EXPECT_EQ(extended.maxNc(), 2048u);
    EXPECT_EQ(base.maxRandomLength(), 16u);
    EXPECT_FALSE(base.isResizeFileSupported());
    EXPECT_FALSE(base.isAbsolutePathSupported());
    EXPECT_EQ(base.responseFormat(), 0x04);
}

// A missing stack is no crash but an ordinary failure, with the same statuses these calls give
// when a transmission fails.
TEST(Iso7816CardStatus, WithoutStack) {
    Iso7816Card card(nullptr);
    EXPECT_TRUE(card.getAtr().empty());
    EXPECT_FALSE(card.isContactless());
    EXPECT_EQ(card.getApduStack(), nullptr);
    Bytes out;
    EXPECT_EQ(card.getCPLC(out), 0xA0020009u);
    EXPECT_EQ(card.getData(0x7E, out, false), 0xA0020000u);
    EXPECT_EQ(card.putData(0x7E, out, false, false), 0xA0020000u);
    EXPECT_EQ(card.selectMF(), 0xA0020000u);
}

TEST(Iso7816CardStatus, Pkcs15CardBehavesAsTheBase) {
    cardemu::ScriptedCard scripted;
    // One answer for each of the two cards, which share the stack.
    scripted.answer(bytes("90 00"));
    scripted.answer(bytes("90 00"));
    cardemu::CardStack stack(scripted);
    stack.setContactless(true);
    Pkcs15Card plain(&stack);
    Pkcs15Card withIds(&stack, chipcore::iso7816::Aid(bytes("A0 00 00 00 63")),
                       chipcore::iso7816::Aid(bytes("A0 00 00 00 64")), chipcore::card::CardProfile::Sscd);
    EXPECT_EQ(plain.getAtr(), withIds.getAtr());
    EXPECT_TRUE(withIds.isContactless());
    EXPECT_EQ(plain.selectMF(), 0u);
    EXPECT_EQ(withIds.selectMF(), 0u);
    ASSERT_EQ(scripted.received().size(), 2u);
    // The identifiers and the profile passed to the constructor must not change the command that
    // selects the MF.
    EXPECT_EQ(scripted.received()[0], scripted.received()[1]);
    EXPECT_EQ(withIds.maxNe(), 256u);
}
