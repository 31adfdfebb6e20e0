/*
 * Checks how Aid is built, copied, moved and cleared, and which values Sfi accepts through its
 * constructor and its factories.
 */
#include "chipcore/iso7816/tlv/Aid.h"

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/Path.h"
#include "chipcore/iso7816/tlv/Sfi.h"

using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

TEST(Aid, ConstructionAndCopies) {
    EXPECT_TRUE(Aid::fromEncoded(nullptr, 0)->empty());
    EXPECT_TRUE(Aid(std::string()).empty());
    EXPECT_EQ(hex(Aid(std::string("A000000308000010000100"))), "A0 00 00 03 08 00 00 10 00 01 00");
    // An odd digit count leaves the last digit a byte of its own, with a zero high half: ABC gives
    // AB 0C.
    EXPECT_EQ(hex(Aid(std::string("ABC"))), "AB 0C");
    Aid a(bytes("A0 00 00 03 08"));
    // The source keeps its bytes after the move, which the next check relies on.
    Aid moved(std::move(a));
    EXPECT_EQ(hex(a), "A0 00 00 03 08");
    EXPECT_EQ(hex(moved), "A0 00 00 03 08");
    EXPECT_EQ(hex(*moved.clone()), "A0 00 00 03 08");
    EXPECT_EQ(hex(moved.encoded()), "A0 00 00 03 08");
    const uint8_t* storage = moved.ptr();
    moved = Aid();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(storage[0], 0);  // the old bytes are zeroed (capacity is kept)
    EXPECT_EQ(hex(CARD_MANAGER_AID), "A0 00 00 01 51 00 00");
    EXPECT_EQ(hex(LEGACY_CARD_MANAGER_AID), "A0 00 00 00 03 00 00");
    EXPECT_EQ(hex(Path(bytes("3F 00 50 15")).encoded()), "3F 00 50 15");
}

TEST(Sfi, Range) {
    // The constructor turns values outside 0 to 30 into 0, while the factories return null for
    // them, so only those tell a bad value from a real 0.
    EXPECT_EQ(Sfi(31), 0);
    EXPECT_EQ(Sfi(-1), 0);
    EXPECT_EQ(Sfi(30), 30);
    EXPECT_EQ(Sfi::fromInt(31), nullptr);
    EXPECT_EQ(Sfi::fromInt(-1), nullptr);
    ASSERT_NE(Sfi::fromInt(0), nullptr);
    EXPECT_EQ(*Sfi::fromInt(0), 0);
    const std::vector<uint8_t> b = bytes("00 1F");
    ASSERT_NE(Sfi::fromEncoded(b.data(), 1), nullptr);
    EXPECT_EQ(*Sfi::fromEncoded(b.data(), 1), 0);
    // The first byte alone is valid; two bytes are refused for their size.
    EXPECT_EQ(Sfi::fromEncoded(b.data(), 2), nullptr);
    EXPECT_EQ(Sfi::fromEncoded(b.data() + 1, 1), nullptr);
    EXPECT_EQ(hex(Sfi(5).encoded()), "05");
}
