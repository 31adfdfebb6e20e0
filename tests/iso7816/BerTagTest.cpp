#include "chipcore/iso7816/tlv/BerTag.h"

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/BerLength.h"

using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

TEST(BerTag, InvalidValuesBecomeTheMarker) {
    struct Case {
        int in;
        int held;
    } cases[] = {{0, 0x1F8000},        {0x1000000, 0x1F8000}, {-1, 0x1F8000},       {0x1F05, 0x1F05},
                 {0x5F85, 0x1F8000},   {0x5F2E, 0x5F2E},      {0x7F8101, 0x7F8101}, {0x7F8181, 0x1F8000},
                 {0x7F0101, 0x1F8000}, {0x1F, 0x1F},          {0x0101, 0x1F8000}};
    for (const Case& c : cases) EXPECT_EQ(BerTag(c.in).berValue(), c.held) << std::hex << c.in;
}

TEST(BerTag, MeasuresTagsWithoutReadingPastTheInput) {
    struct Case {
        const char* in;
        std::size_t size;
    } cases[] = {{"5F 2E", 2}, {"7F 81 01", 3}, {"7F 81 81 01", 0}, {"5F", 0},
                 {"9F 01", 2}, {"80 01", 1},    {"7F 81", 0},       {"", 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes(c.in);
        EXPECT_EQ(BerTag::encodedSize(b.data(), b.size()), c.size) << c.in;
    }
}

TEST(BerTag, ByteConstructorAndFactory) {
    const std::vector<uint8_t> b = bytes("00 5F 2E");
    EXPECT_EQ(BerTag(b.data(), 3).berValue(), 0x5F2E);  // a leading zero byte drops out
    EXPECT_EQ(BerTag(b.data(), 0).berValue(), BerTag::kInvalidMarker);
    EXPECT_EQ(BerTag(b.data(), 4).berValue(), BerTag::kInvalidMarker);
    EXPECT_EQ(BerTag::fromEncoded(b.data() + 1, 2)->berValue(), 0x5F2E);
    const std::vector<uint8_t> bad = bytes("5F 85");
    EXPECT_EQ(BerTag::fromEncoded(bad.data(), 2), nullptr);
    EXPECT_EQ(BerTag::fromEncoded(b.data(), 1), nullptr);  // 00
}

TEST(BerTag, EncodingsOfOneNumberAreDifferentTags) {
    EXPECT_FALSE(BerTag(0x5F01) == BerTag(0x41));
    EXPECT_TRUE(BerTag(0x5F01) != BerTag(0x41));
    EXPECT_EQ(BerTag(0x5F01).derValue(), 0x41);
    EXPECT_EQ(BerTag(0x41).derValue(), 0x41);
    EXPECT_EQ(BerTag(0x9F8005).derValue(), 0x85);
    EXPECT_EQ(BerTag(0x9F8101).derValue(), 0x9F8101);
    EXPECT_EQ(BerTag(0x9F7F).derValue(), 0x9F7F);
}

TEST(BerTag, ExpansionAndReEncoding) {
    BerTag::ExpandedTag e = BerTag::expanded(0x7F8101);
    EXPECT_EQ(e.tagClass, 0x40);
    EXPECT_EQ(e.constructed, 0x20);
    EXPECT_EQ(e.number, 129);
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(BerTag::berValue(e), 0x7F8101);
    e = BerTag(0xBF).expanded();
    EXPECT_EQ(e.tagClass, 0x80);
    EXPECT_EQ(e.constructed, 0x20);
    EXPECT_EQ(e.number, 0x1F);
    e = BerTag::expanded(0x5F85);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(BerTag::berValue(e), BerTag::kInvalidMarker);
    EXPECT_EQ(BerTag(e).berValue(), BerTag::kInvalidMarker);
    EXPECT_EQ(BerTag::derValue(BerTag::ExpandedTag{0xC0, 0, 16383, 3}), 0xDFFF7F);
    const std::vector<uint8_t> b = bytes("5F 2E");
    EXPECT_EQ(BerTag::expanded(b.data(), 2).number, 0x2E);
}

TEST(BerTag, WritesNormalAndForcedWidths) {
    uint8_t out[3] = {};
    EXPECT_EQ(BerTag(0x7F4C).encoded(out), 2u);
    EXPECT_EQ(hex(out, 2), "7F 4C");
    EXPECT_EQ(hex(BerTag(0x9F8101).encoded()), "9F 81 01");
    EXPECT_EQ(BerTag(0x41).encoded(out, 2), 2u);
    EXPECT_EQ(hex(out, 2), "5F 01");
    EXPECT_EQ(BerTag(0x41).encoded(out, 3), 3u);
    EXPECT_EQ(hex(out, 3), "5F 80 01");
    EXPECT_EQ(BerTag(0x5F2E).encoded(out, 3), 3u);
    EXPECT_EQ(hex(out, 3), "5F 80 2E");
    EXPECT_EQ(BerTag(0x41).encoded(out, 1), 1u);
    EXPECT_EQ(BerTag(0x5F2E).encoded(out, 1), 0u);
    EXPECT_EQ(BerTag(0x41).encoded(out, 4), 0u);
    EXPECT_EQ(BerTag(0x41).encoded(out, 0), 0u);
}

TEST(BerTag, TagSequences) {
    struct Case {
        const char* in;
        std::vector<int> tags;
    } cases[] = {{"5C 5F 2E 9F 7F", {0x5C, 0x5F2E, 0x9F7F}},
                 {"5C 5F", {0x5C}},
                 {"5C 00 4F", {}},
                 {"5C 7F 81", {0x5C}},
                 {"5C 7F 81 81", {0x5C}},
                 {"", {}}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes(c.in);
        std::vector<int> got;
        for (const BerTag& t : BerTag::fromEncodedSequence(b.data(), b.size())) got.push_back(t.berValue());
        EXPECT_EQ(got, c.tags) << c.in;
    }
}

TEST(BerLength, SizesAndRange) {
    struct Case {
        std::size_t v;
        std::size_t size;
    } cases[] = {{0x7F, 1}, {0x80, 2}, {0xFF, 2}, {0x100, 3}, {0xFFFF, 3}, {0x10000, 0}};
    for (const Case& c : cases) EXPECT_EQ(BerLength::encodedSize(c.v), c.size) << c.v;
    EXPECT_EQ(BerLength(0x10000).value, 0u);
    EXPECT_EQ(BerLength(0xFFFF).value, 0xFFFFu);
}

TEST(BerLength, ReadsAnyFormAndWritesTheShortest) {
    struct Case {
        const char* in;
        bool ok;
        uint64_t value;
    } cases[] = {{"05", true, 5},
                 {"81 05", true, 5},
                 {"82 00 05", true, 5},
                 {"81 FF", true, 255},
                 {"82 01 00", true, 256},
                 {"80", false, 0},
                 {"84 00 00 00 05", false, 0},
                 {"83 00 00 05", false, 0},
                 {"81", false, 0},
                 {"82 01", false, 0},
                 {"", false, 0},
                 {"05 00", false, 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes(c.in);
        std::unique_ptr<BerLength> l = BerLength::fromEncoded(b.data(), b.size());
        ASSERT_EQ(l != nullptr, c.ok) << c.in;
        if (l) {
            EXPECT_EQ(l->value, c.value) << c.in;
        }
    }
    uint8_t out[3];
    EXPECT_EQ(BerLength(5).encoded(out), 1u);
    EXPECT_EQ(hex(out, 1), "05");
    EXPECT_EQ(BerLength(0x80).encoded(out), 2u);
    EXPECT_EQ(hex(out, 2), "81 80");
    EXPECT_EQ(BerLength(0x1234).encoded(out), 3u);
    EXPECT_EQ(hex(out, 3), "82 12 34");
    const std::vector<uint8_t> b = bytes("81 05");
    EXPECT_EQ(BerLength(b.data(), 1).value, 0u);  // exactly n bytes are decoded
}
