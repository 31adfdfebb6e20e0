/*
 * Checks how encoded card data is split into child elements and which departures from the declared
 * structure are tolerated. A builder is first given its child rules, then fed bytes, after which
 * elements are looked at or moved out by tag. Elements collected before a refusal stay in the
 * builder, so many tests check the contents as well as the result. Outer lengths are treated
 * leniently, whereas a child's length must fit the input.
 */
#include "chipcore/iso7816/tlv/TemplateBuilder.h"

#include <gtest/gtest.h>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"
#include "chipcore/iso7816/tlv/TagList.h"

using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

namespace {

// Sample template with a fixed outer tag 7C and two optional children, each allowed once.
struct SevenC : TemplateBuilder {
    SevenC() {
        topLevelTag(BerTag(0x7C));
        optionnalChild(BerTag(0x81), makeOctetString);
        optionnalChild(BerTag(0x82), makeOctetString);
    }
    bool accept(const char* s) {
        const std::vector<uint8_t> b = bytes(s);
        return acceptEncoded(b.data(), b.size());
    }
};

}  // namespace

TEST(TemplateBuilder, ChildRulesAndTheLenientOuterLength) {
    struct Case {
        const char* in;
        bool ok;
        // Elements held afterwards, also on refusal: in 7C 04 81 00 81 00 the first 81 is kept and
        // the second refused, which leaves one. An outer length of 2 doesn't stop 7C 02 81 00 82
        // 00 from yielding both children, since reading goes on to the end of the input.
        std::size_t children;
    } cases[] = {
        {"7C 04 81 00 82 00", true, 2},
        {"7C 04 81 00 81 00", false, 1},  // second 81
        {"7C 04 81 00 99 00", false, 1},  // 99 undeclared
        {"7C 02 81 00 82 00", true, 2},   // outer length too small
        {"7C 05 81 00", true, 1},         // outer length too large
        {"7C 02 81 00 90 00", false, 1},  // trailing bytes take part
        {"7C 00", true, 0},
        {"7C", false, 0},
        {"", false, 0},
        {"7D 00", false, 0},
        {"7C 04 81 05 01 02", false, 0},  // child value runs past the input
        {"7C 82 00", false, 0},           // length field cut short
        {"7C 03 81 01 AA", true, 1},
    };
    for (const Case& c : cases) {
        // A new builder for each case, because children stay in it after a call and would spoil
        // the next count.
        SevenC t;
        EXPECT_EQ(t.accept(c.in), c.ok) << c.in;
        EXPECT_EQ(t.getElementList().size(), c.children) << c.in;
    }
}

TEST(TemplateBuilder, AnyTopLevelTagWithoutDeclaration) {
    TemplateBuilder t;
    // No outer tag is declared, so A5 is as good as any other; the rules for the children still
    // apply.
    t.optionnalChild(BerTag(0x81), makeOctetString);
    const std::vector<uint8_t> b = bytes("A5 02 81 00");
    EXPECT_TRUE(t.acceptEncoded(b.data(), b.size()));
}

TEST(TemplateBuilder, MissingMandatoryChildKeepsWhatWasCollected) {
    TemplateBuilder t;
    t.mandatoryChild(BerTag(0x80), makeOctetString).optionnalChild(BerTag(0x81), makeByteElement);
    const std::vector<uint8_t> b = bytes("81 01 05");
    // This call takes the contents without an outer tag and length. Child 81 is fine, but the
    // mandatory 80 can only be missed at the end of the input, when 81 is already stored.
    EXPECT_FALSE(t.acceptEncodedValue(b.data(), b.size()));
    EXPECT_EQ(t.moveByteValue(BerTag(0x81), 0), 5);
    TemplateBuilder none;
    none.optionnalChild(BerTag(0x81), makeOctetString);
    // Empty input is valid as long as no child is mandatory. The same input fails for t, which
    // still lacks its 80.
    EXPECT_TRUE(none.acceptEncodedValue(nullptr, 0));
    EXPECT_FALSE(t.acceptEncodedValue(nullptr, 0));
}

TEST(TemplateBuilder, CountedChildren) {
    TemplateBuilder t;
    t.countedChild(BerTag(0x7F60), 0, 13, makeOctetString);
    std::vector<uint8_t> v;
    // Each child is four bytes: the two-byte tag 7F60, length 1 and its index. Thirteen of them
    // reach the allowed maximum exactly.
    for (int i = 0; i < 13; ++i) v.insert(v.end(), {0x7F, 0x60, 0x01, static_cast<uint8_t>(i)});
    EXPECT_TRUE(t.acceptEncodedValue(v.data(), v.size()));
    EXPECT_EQ(t.getElementList().size(), 13u);
    // A fourteenth child breaks the maximum even though its value is empty.
    v.insert(v.end(), {0x7F, 0x60, 0x00});
    TemplateBuilder u;
    u.countedChild(BerTag(0x7F60), 0, 13, makeOctetString);
    EXPECT_FALSE(u.acceptEncodedValue(v.data(), v.size()));
    TemplateBuilder never;
    // With a maximum of 0 the tag is declared but can't occur even once.
    never.countedChild(BerTag(0x80), 0, 0, makeOctetString);
    const std::vector<uint8_t> b = bytes("80 00");
    EXPECT_FALSE(never.acceptEncodedValue(b.data(), b.size()));
}

TEST(TemplateBuilder, FactoriesDecideValues) {
    TemplateBuilder t;
    t.optionnalChild(BerTag(0x80), makeByteElement).optionnalChild(BerTag(0x81), makeByteElement);
    const std::vector<uint8_t> skipped = bytes("80 00 81 01 02");
    EXPECT_TRUE(t.acceptEncodedValue(skipped.data(), skipped.size()));  // empty child without element skipped
    EXPECT_EQ(t.getElementList().size(), 1u);
    TemplateBuilder u;
    u.optionnalChild(BerTag(0x80), makeByteElement);
    // Two bytes can't form a byte element. Unlike an empty value, which yields no element and is
    // passed over, this makes the whole input fail.
    const std::vector<uint8_t> refused = bytes("80 02 01 02");
    EXPECT_FALSE(u.acceptEncodedValue(refused.data(), refused.size()));
}

TEST(DataElementBuilder, MovesElementsOutByTagInOrder) {
    DataElementBuilder d;
    // No rules and no outer tag here: the objects simply follow one another, and C1 may appear
    // twice.
    const std::vector<uint8_t> b = bytes("C1 01 0A C2 02 01 02 C1 01 0B");
    EXPECT_TRUE(d.acceptEncoded(b.data(), b.size()));
    // Each move takes the first remaining element with the tag, so 0A comes before 0B and the
    // third call falls back to the given default.
    EXPECT_EQ(hex(d.moveOctetStringValue(BerTag(0xC1), {})), "0A");
    EXPECT_EQ(hex(d.moveOctetStringValue(BerTag(0xC1), {})), "0B");
    EXPECT_EQ(hex(d.moveOctetStringValue(BerTag(0xC1), hexbytes::buffer("FF"))), "FF");
    EXPECT_EQ(d.moveByteElement(BerTag(0xC2)), nullptr);  // an OctetString, destroyed
    EXPECT_TRUE(d.getElementList().empty());
    EXPECT_EQ(d.moveByteValue(BerTag(0xC3), 0x42), 0x42);
    EXPECT_EQ(d.moveShortValue(BerTag(0xC3), 0x4243), 0x4243);

    TemplateBuilder t;
    t.countedChild(BerTag(0x80), 0, 2, makeByteElement).optionnalChild(BerTag(0x81), makeShortElement);
    // The two 80 children are separated by 81; repeated children need not be adjacent, and they
    // come out in input order.
    const std::vector<uint8_t> c = bytes("80 01 01 81 02 01 02 80 01 02");
    EXPECT_TRUE(t.acceptEncodedValue(c.data(), c.size()));
    EXPECT_EQ(t.moveByteValue(BerTag(0x80), 0), 1);
    EXPECT_EQ(t.moveByteValue(BerTag(0x80), 0), 2);
    EXPECT_EQ(t.moveShortValue(BerTag(0x81), 0), 0x0102);
    // The length claims five bytes where one is left. At this level that is refused.
    const std::vector<uint8_t> bad = bytes("C1 05 01");
    DataElementBuilder e;
    EXPECT_FALSE(e.acceptEncoded(bad.data(), bad.size()));
}

TEST(InterindustryObjects, DiscretionaryDataAndTagList) {
    // The length says 2 but three bytes follow, and all three become the value.
    const std::vector<uint8_t> a = bytes("53 02 01 02 03");
    std::unique_ptr<DiscretionaryDo> d = DiscretionaryDo::fromEncoded(a.data(), a.size());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(hex(d->getValue()), "01 02 03");
    const std::vector<uint8_t> b = bytes("54 01 00");
    EXPECT_EQ(DiscretionaryDo::fromEncoded(b.data(), b.size()), nullptr);
    const std::vector<uint8_t> lone = bytes("53");
    EXPECT_EQ(DiscretionaryDo::fromEncoded(lone.data(), lone.size()), nullptr);
    const std::vector<uint8_t> big = bytes("53 7F 01");  // claims more than is there
    ASSERT_NE(DiscretionaryDo::fromEncoded(big.data(), big.size()), nullptr);
    EXPECT_EQ(hex(DiscretionaryDo::fromEncoded(big.data(), big.size())->getValue()), "01");
    // This constructor takes a bare value, so the bytes 53 02 are not read as a header but wrapped
    // in a new one.
    EXPECT_EQ(hex(DiscretionaryDo(a.data(), 2).encoded()), "53 02 53 02");
    EXPECT_EQ(hex(DiscretionaryDo().encoded()), "53 00");
    // A single three-byte tag: 5F announces further tag bytes, C1 has its top bit set and
    // continues, 05 ends it. The list length counts bytes, not tags, hence 03.
    const std::vector<uint8_t> tags = bytes("5F C1 05");
    EXPECT_EQ(hex(TagList(tags.data(), tags.size()).encoded()), "5C 03 5F C1 05");
    EXPECT_EQ(hex(TagList(hexbytes::buffer("7E")).encoded()), "5C 01 7E");
}
