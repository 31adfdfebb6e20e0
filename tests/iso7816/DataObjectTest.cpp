#include "chipcore/iso7816/tlv/DataObject.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "HexBytes.h"
#include "chipcore/iso7816/tlv/ElementFactory.h"
#include "chipcore/iso7816/tlv/ImplicitByteElement.h"
#include "chipcore/iso7816/tlv/ImplicitNullElement.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"
#include "chipcore/iso7816/tlv/ImplicitShortElement.h"
#include "chipcore/iso7816/tlv/LongElement.h"

using namespace chipcore::iso7816;
using hexbytes::bytes;
using hexbytes::hex;

TEST(LeafElements, ExactSizesOnly) {
    const std::vector<uint8_t> b = bytes("12 34 56 78 9A");
    EXPECT_EQ(*ByteElement::fromEncoded(b.data(), 1), 0x12);
    EXPECT_EQ(ByteElement::fromEncoded(b.data(), 2), nullptr);
    EXPECT_EQ(ByteElement::fromEncoded(b.data(), 0), nullptr);
    EXPECT_EQ(*ShortElement::fromEncoded(b.data(), 2), 0x1234);
    EXPECT_EQ(ShortElement::fromEncoded(b.data(), 3), nullptr);
    EXPECT_EQ(*LongElement::fromEncoded(b.data(), 4), 0x12345678u);
    EXPECT_EQ(LongElement::fromEncoded(b.data(), 5), nullptr);
    EXPECT_EQ(hex(ByteElement(0x1FF).encoded()), "FF");
    EXPECT_EQ(hex(ShortElement(0x12345).encoded()), "23 45");
    EXPECT_EQ(hex(LongElement(0x1122334455L).encoded()), "22 33 44 55");
}

TEST(OctetString, AssignmentAndEncoding) {
    OctetString s(bytes("01 02 03"));
    OctetString& self = s;
    s = self;
    EXPECT_EQ(hex(s), "01 02 03");
    OctetString longer(bytes("0A 0B 0C 0D"));
    s = longer;
    EXPECT_EQ(hex(s), "0A 0B 0C 0D");
    s = OctetString();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(OctetString().encoded().size(), 0u);
    EXPECT_EQ(static_cast<const DataElement&>(longer).encodedSize(), 4u);
    chipcore::core::IntBuffer<uint8_t> b = hexbytes::buffer("AA BB");
    OctetString taken(std::move(b));
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(hex(taken), "AA BB");
}

TEST(DataObject, CheckStructureNeedsOneCompleteTlv) {
    struct Case {
        const char* in;
        int tag;  // 0: refused
    } cases[] = {{"80 01 07", 0x80},
                 {"5F 2E 81 02 01 02", 0x5F2E},
                 {"80 00", 0x80},
                 {"80", 0},
                 {"7C", 0},
                 {"80 01 07 00", 0},
                 {"80 02 07", 0},
                 {"80 80", 0},
                 {"00 00", 0},
                 {"80 84 00 00 00 01 07", 0},
                 {"", 0},
                 {"7F 81 81 01 00", 0}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = bytes(c.in);
        std::unique_ptr<BerTag> t = DataObject::checkStructure(b.data(), b.size());
        EXPECT_EQ(t ? t->berValue() : 0, c.tag) << c.in;
    }
}

TEST(DataObject, UnwrapTagIgnoresTheLengthButNotTheBuffer) {
    const std::vector<uint8_t> b = bytes("53 05 01 02");
    EXPECT_EQ(DataObject::unwrapTag(BerTag(0x53), b.data(), b.size()), b.data() + 2);
    EXPECT_EQ(DataObject::unwrapTag(BerTag(0x54), b.data(), b.size()), nullptr);
    const std::vector<uint8_t> lone = bytes("53");
    EXPECT_EQ(DataObject::unwrapTag(BerTag(0x53), lone.data(), lone.size()), nullptr);
    const std::vector<uint8_t> cut = bytes("53 82 00");
    EXPECT_EQ(DataObject::unwrapTag(BerTag(0x53), cut.data(), cut.size()), nullptr);
    const ByteElement v(1);
    EXPECT_EQ(DataObject::optionnalDataObjectSize(BerTag(0x5F2E), &v), 4u);
    EXPECT_EQ(DataObject::optionnalDataObjectSize(BerTag(0x5F2E), nullptr), 0u);
}

TEST(ImplicitElements, DecodeOnlyExactForms) {
    auto byteOf = [](const char* s) {
        const std::vector<uint8_t> b = bytes(s);
        return ImplicitByteElement::fromEncoded(b.data(), b.size());
    };
    ASSERT_NE(byteOf("80 01 07"), nullptr);
    EXPECT_EQ(byteOf("80 01 07")->getValue(), 7);
    EXPECT_EQ(byteOf("80 01 07")->getTag(), BerTag(0x80));
    EXPECT_EQ(byteOf("80 81 01 07"), nullptr);
    EXPECT_EQ(byteOf("80 01 07 00"), nullptr);
    EXPECT_EQ(byteOf("80 02 07 08"), nullptr);
    EXPECT_EQ(byteOf("80"), nullptr);

    const std::vector<uint8_t> s = bytes("9F 22 02 01 02");
    ASSERT_NE(ImplicitShortElement::fromEncoded(s.data(), s.size()), nullptr);
    EXPECT_EQ(ImplicitShortElement::fromEncoded(s.data(), s.size())->getValue(), 0x0102);
    const std::vector<uint8_t> s2 = bytes("9F 22 82 00 02 01 02");
    EXPECT_EQ(ImplicitShortElement::fromEncoded(s2.data(), s2.size()), nullptr);

    const std::vector<uint8_t> o = bytes("5F 2E 81 03 01 02 03");
    std::unique_ptr<ImplicitOctetString> os = ImplicitOctetString::fromEncoded(o.data(), o.size());
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(hex(os->getValue()), "01 02 03");
    EXPECT_EQ(hex(os->getValue(true)), "01 02 03");
    EXPECT_EQ(hex(os->encoded()), "5F 2E 03 01 02 03");  // written back in the shortest form
    EXPECT_EQ(ImplicitOctetString::fromEncoded(o.data(), o.size() - 1), nullptr);

    const std::vector<uint8_t> z = bytes("05 00");
    EXPECT_NE(ImplicitNullElement::fromEncoded(z.data(), z.size()), nullptr);
    const std::vector<uint8_t> z1 = bytes("05 01 00");
    EXPECT_EQ(ImplicitNullElement::fromEncoded(z1.data(), z1.size()), nullptr);
    EXPECT_EQ(ImplicitNullElement::fromEncoded(z.data(), 1), nullptr);
    EXPECT_EQ(ImplicitNullElement::fromEncoded(chipcore::core::IntBuffer<uint8_t>()), nullptr);
}

TEST(ImplicitElements, EncodeTagShortestLengthValue) {
    EXPECT_EQ(hex(ImplicitByteElement(BerTag(0x83), 0x102).encoded()), "83 01 02");
    EXPECT_EQ(hex(ImplicitShortElement(BerTag(0x5F2E), 0x1234).encoded()), "5F 2E 02 12 34");
    EXPECT_EQ(hex(ImplicitNullElement(BerTag(0x7F4C)).encoded()), "7F 4C 00");
    std::vector<uint8_t> v(200, 0xAB);
    chipcore::core::IntBuffer<uint8_t> e = ImplicitOctetString(BerTag(0x91), v.data(), v.size()).encoded();
    EXPECT_EQ(e.size(), 203u);
    EXPECT_EQ(hex(e.ptr(), 3), "91 81 C8");
    v.resize(0x100);
    e = ImplicitOctetString(BerTag(0x91), v.data(), v.size()).encoded();
    EXPECT_EQ(hex(e.ptr(), 4), "91 82 01 00");
}

TEST(ImplicitElements, ValueTooLongForALengthFieldIsRefused) {
    std::vector<uint8_t> v(0x10000, 1);
    ImplicitOctetString o(BerTag(0x53), v.data(), v.size());
    EXPECT_THROW(o.encodedSize(), std::length_error);
    EXPECT_THROW(o.encoded(), std::length_error);
}

TEST(ElementFactories, MapValueBytes) {
    const std::vector<uint8_t> b = bytes("80 01 07");
    EXPECT_NE(makeImplicitByteElement(b.data(), b.size()), nullptr);
    EXPECT_EQ(makeByteElement(b.data(), b.size()), nullptr);
    EXPECT_NE(makeOctetString(b.data(), 0), nullptr);
    EXPECT_NE(makeOctetString(nullptr, 0), nullptr);
    EXPECT_NE(makeShortElement(b.data(), 2), nullptr);
    EXPECT_EQ(makeLongElement(b.data(), 3), nullptr);
    EXPECT_NE(makeImplicitOctetString(b.data(), b.size()), nullptr);
    EXPECT_EQ(makeImplicitNullElement(b.data(), b.size()), nullptr);
    EXPECT_EQ(makeImplicitShortElement(b.data(), b.size()), nullptr);
}
