#include "chipcore/core/BerTlvHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace chipcore::core;
using Bytes = std::vector<uint8_t>;

namespace {

struct TagCase {
    Bytes data;
    uint32_t tag;
    uint8_t tagLength;
    uint32_t valueLength;
    uint8_t lengthLength;
};

}  // namespace

TEST(BerTlvHelpersTest, GetTagLengthReadsTagsAndLengths) {
    const TagCase cases[] = {
        {{0x5F, 0x1F, 0x02, 0x41, 0x42}, 0x5F1F, 2, 2, 1},
        {{0x5F, 0x81, 0x01, 0x81, 0x05, 1, 2, 3, 4, 5}, 0x5F8101, 3, 5, 2},
        {{0x4F, 0x00}, 0x4F, 1, 0, 1},
        {{0x53, 0x82, 0x01, 0x00}, 0x53, 1, 0x100, 3},
        {{0x00, 0x12}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Room for the value where the case omits it.
        Bytes data(c.data.size() + c.valueLength, 0);
        std::copy(c.data.begin(), c.data.end(), data.begin());
        uint8_t tl = 9, ll = 9;
        uint32_t vl = 9;
        EXPECT_EQ(getTagLength(data.data(), data.data() + data.size(), tl, vl, ll), c.tag);
        EXPECT_EQ(tl, c.tagLength);
        EXPECT_EQ(vl, c.valueLength);
        EXPECT_EQ(ll, c.lengthLength);
    }
}

TEST(BerTlvHelpersTest, MalformedTlvsAreRefusedWithoutReadingPastTheEnd) {
    const Bytes cases[] = {
        {},                                    // nothing at all
        {0x5F},                                // two-byte tag cut
        {0x5F, 0x81},                          // three-byte tag cut
        {0x5F, 0x81, 0x81, 0x01, 0x01},        // four-byte tag
        {0x4F},                                // no length
        {0x4F, 0x80, 0x00, 0x00},              // indefinite length
        {0x4F, 0x85, 0, 0, 0, 0, 1, 0xAA},     // five length bytes
        {0x4F, 0x88, 0x01},                    // eight length bytes
        {0x4F, 0x82, 0x01},                    // length bytes cut
        {0x4F, 0x03, 0xAA, 0xBB},              // value longer than the data
        {0x4F, 0x84, 0xFF, 0xFF, 0xFF, 0xFF},  // huge value
    };
    for (const auto& c : cases) {
        // A heap copy of exactly the bytes lets the address sanitiser catch a read past the end.
        auto* copy = new uint8_t[c.size() + 1];
        std::copy(c.begin(), c.end(), copy);
        uint8_t tl = 9, ll = 9;
        uint32_t vl = 9;
        EXPECT_EQ(getTagLength(copy, copy + c.size(), tl, vl, ll), TLV_INVALID_TAG) << c.size();
        EXPECT_EQ(tl + vl + ll, 0u);
        EXPECT_EQ(tlvFindBerNext(0x4F, copy, static_cast<uint32_t>(c.size()), tl, vl, ll), TLV_NOT_FOUND);
        uint32_t a, b, d;
        EXPECT_EQ(getValueWithTag(copy, static_cast<int32_t>(c.size()), 0x4F, a, b, d), nullptr);
        delete[] copy;
    }
}

TEST(BerTlvHelpersTest, FindersScanTopLevelAndStopAtPadding) {
    const Bytes tmpl = {0x70, 0x06, 0x4F, 0x01, 0xAA, 0x5A, 0x01, 0xBB};
    uint8_t tl, ll;
    uint32_t vl;
    EXPECT_EQ(tlvFindBerTag(0x70, 0x5A, tmpl.data(), 8, tl, vl, ll), 5u);
    EXPECT_EQ(tl, 1);
    EXPECT_EQ(vl, 1u);
    EXPECT_EQ(ll, 1);
    EXPECT_EQ(tlvFindBerTag(0x71, 0x5A, tmpl.data(), 8, tl, vl, ll), TLV_NOT_FOUND);
    EXPECT_EQ(tlvFindBerTag(0x70, 0x5B, tmpl.data(), 8, tl, vl, ll), TLV_NOT_FOUND);
    // The outer length claims more than the data holds.
    EXPECT_EQ(tlvFindBerTag(0x70, 0x5A, tmpl.data(), 7, tl, vl, ll), TLV_NOT_FOUND);
    const Bytes empty = {0x70, 0x00};
    EXPECT_EQ(tlvFindBerTag(0x70, 0x5A, empty.data(), 2, tl, vl, ll), TLV_NOT_FOUND);
    // A child that runs past the outer value is malformed even though the buffer goes on.
    const Bytes spill = {0x70, 0x03, 0x4F, 0x03, 0xAA, 0x5A, 0x01, 0xBB};
    EXPECT_EQ(tlvFindBerTag(0x70, 0x5A, spill.data(), 8, tl, vl, ll), TLV_NOT_FOUND);

    const Bytes padded = {0x4F, 0x01, 0xAA, 0x00, 0x5A, 0x01, 0xBB};
    EXPECT_EQ(tlvFindBerNext(0x5A, padded.data(), 7, tl, vl, ll), TLV_NOT_FOUND);
    EXPECT_EQ(tl + vl + ll, 0u);
    EXPECT_EQ(tlvFindBerNext(0x5A, padded.data() + 4, 3, tl, vl, ll), 0u);
    EXPECT_EQ(tlvFindBerNext(0x5A, padded.data(), 0, tl, vl, ll), TLV_NOT_FOUND);

    const Bytes tail = {0x4F, 0x01, 0xAA, 0x5F, 0x1F, 0x02, 0x41, 0x42, 0x00, 0x00};
    uint32_t v, t, l;
    EXPECT_EQ(getValueWithTag(tail.data(), 10, 0x5F1F, v, t, l), tail.data() + 3);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(t, 2u);
    EXPECT_EQ(l, 1u);
    const Bytes pad = {0x4F, 0x01, 0xAA, 0x00, 0x00};
    EXPECT_EQ(getValueWithTag(pad.data(), 5, 0x5A, v, t, l), nullptr);
    EXPECT_EQ(getValueWithTag(pad.data(), 5, 0, v, t, l), pad.data() + 3);
    EXPECT_EQ(v + t + l, 0u);
    EXPECT_EQ(getValueWithTag(pad.data(), -1, 0x4F, v, t, l), nullptr);
}

TEST(BerTlvHelpersTest, SmallReaders) {
    const Bytes n = {0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(tlvIntegerValue(n.data(), 3), 0x010203u);
    EXPECT_EQ(tlvIntegerValue(n.data(), 4), 0x01020304u);
    EXPECT_EQ(tlvIntegerValue(n.data(), 5), 0u);
    EXPECT_EQ(tlvIntegerValue(n.data(), 0), 0u);

    const Bytes shortForm = {0x04, 0x01, 0xAA};
    const Bytes longForm = {0x04, 0x81, 0x01, 0xAA};
    const Bytes cut = {0x04, 0x82, 0x00};
    const Bytes tooLong = {0x04, 0x02, 0xAA};
    EXPECT_EQ(getTlvValueOffset(shortForm.data(), shortForm.data() + 3), 2);
    EXPECT_EQ(getTlvValueOffset(longForm.data(), longForm.data() + 4), 3);
    EXPECT_EQ(getTlvValueOffset(cut.data(), cut.data() + 3), 0);
    EXPECT_EQ(getTlvValueOffset(tooLong.data(), tooLong.data() + 3), 0);

    const Bytes l256 = {0x82, 0x01, 0x00};
    Bytes room(259);
    std::copy(l256.begin(), l256.end(), room.begin());
    uint32_t len = 7;
    EXPECT_EQ(decodeBerLength(room.data(), room.data() + room.size(), len), room.data() + 3);
    EXPECT_EQ(len, 256u);
    // The same field with too little data after it.
    EXPECT_EQ(decodeBerLength(room.data(), room.data() + 100, len), room.data());
    EXPECT_EQ(len, 0u);
    const Bytes l83 = {0x83, 0x01, 0x00, 0x00};
    EXPECT_EQ(decodeBerLength(l83.data(), l83.data() + 4, len), l83.data());
    EXPECT_EQ(len, 0u);
    const Bytes l81 = {0x81, 0x02, 0xAA, 0xBB};
    EXPECT_EQ(decodeBerLength(l81.data(), l81.data() + 4, len), l81.data() + 2);
    EXPECT_EQ(len, 2u);
}

TEST(BerTlvHelpersTest, LengthWriters) {
    const struct {
        uint64_t length;
        Bytes field;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {65535, {0x82, 0xFF, 0xFF}},
        {70000, {0x83, 0x01, 0x11, 0x70}},
        {16777216, {0x84, 0x01, 0x00, 0x00, 0x00}},
        {0xFFFFFFFFull, {0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBerLength(c.length), c.field) << c.length;
        EXPECT_EQ(getBerLengthLength(static_cast<uint32_t>(c.length)), c.field.size()) << c.length;
        uint8_t out[8] = {};
        uint8_t* next = mapBerLength(out, static_cast<uint32_t>(c.length));
        if (c.length <= 65535) {
            ASSERT_EQ(next, out + c.field.size());
            EXPECT_EQ(Bytes(out, next), c.field);
        } else {
            EXPECT_EQ(next, nullptr);
            EXPECT_EQ(out[0], 0);
        }
    }
    EXPECT_TRUE(encodeBerLength(0x100000000ull).empty());
}

TEST(BerTlvHelpersTest, TlvAndByteWriters) {
    const Bytes value(200, 0x5A);
    Bytes expect(203, 0x5A);
    expect[0] = 0x04;
    expect[1] = 0x81;
    expect[2] = 0xC8;
    EXPECT_EQ(encodeBerTlv(0x04, value.data(), value.size()), expect);
    EXPECT_TRUE(encodeBerTlv(0x04, nullptr, 5).empty());
    EXPECT_TRUE(encodeBerTlv(0x04, value.data(), 0).empty());
    const Bytes big(70000, 1);
    const Bytes tlv = encodeBerTlv(0x53, big.data(), big.size());
    ASSERT_EQ(tlv.size(), 1 + 4 + big.size());
    EXPECT_EQ(Bytes(tlv.begin(), tlv.begin() + 5), (Bytes{0x53, 0x83, 0x01, 0x11, 0x70}));
    // What the writers make, the readers read back.
    uint8_t tl, ll;
    uint32_t vl;
    EXPECT_EQ(getTagLength(tlv.data(), tlv.data() + tlv.size(), tl, vl, ll), 0x53u);
    EXPECT_EQ(vl, 70000u);

    uint8_t out[8] = {};
    const uint8_t src[] = {7, 8};
    uint8_t* p = mapByte(out, 1);
    p = mapBytes(p, 2, 3);
    p = mapBytes(p, 4, 5, 6);
    p = mapBytes(p, src, 2);
    EXPECT_EQ(p, out + 8);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}
