#include "chipcore/iso7816/commands/DataObjectHandlingCApdu.h"

#include <gtest/gtest.h>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/DataObjectHandlingCApduBuilder.h"
#include "chipcore/iso7816/commands/GetDataCApdu.h"
#include "chipcore/iso7816/commands/GetDataCApduBuilder.h"
#include "chipcore/iso7816/commands/PutDataCApdu.h"
#include "chipcore/iso7816/commands/PutDataCApduBuilder.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;
using hexbytes::bytes;

TEST(GetDataCApdu, Constructors) {
    EXPECT_EQ(apdu(GetDataCApdu(uint8_t(0x80), BerTag(0x9F7F), 45)), "80 CA 9F 7F 2D");
    EXPECT_EQ(apdu(GetDataCApdu(BerTag(0x4F), 256)), "00 CA 00 4F 00");
    EXPECT_EQ(apdu(GetDataCApdu(BerTag(0x5FC105), 256)), "00 CA 00 00 00");
    EXPECT_EQ(apdu(GetDataCApdu(uint8_t(0x42), true, 0)), "00 CA 01 42");
    EXPECT_EQ(apdu(GetDataCApdu(uint8_t(0x42), false, 0)), "00 CA 02 42");
    const std::vector<uint8_t> tags = bytes("5F C1 05");
    EXPECT_EQ(apdu(GetDataCApdu(uint16_t(0x3FFF), TagList(tags.data(), 3), 256)),
              "00 CB 3F FF 05 5C 03 5F C1 05 00");
    EXPECT_EQ(apdu(GetDataCApdu(uint16_t(0x3FFF), buffer("4D 00"), 256)), "00 CB 3F FF 02 4D 00 00");
    EXPECT_EQ(DataObjectHandlingCApdu::trimmedBerTag(BerTag(0x5F2E)), 0x5F2E);
    EXPECT_EQ(DataObjectHandlingCApdu::trimmedBerTag(BerTag(0x9F8101)), 0);
}

TEST(GetDataCApduBuilder, Forms) {
    const std::vector<uint8_t> tags = bytes("5F C1 05");
    const TagList chuid(tags.data(), tags.size());
    // NIST SP 800-73-4: read the card holder unique identifier
    EXPECT_EQ(apdu(GetDataCApduBuilder().context(0x3FFF).tagList(chuid).build()),
              "00 CB 3F FF 05 5C 03 5F C1 05 00");
    EXPECT_EQ(apdu(GetDataCApduBuilder().context(0x3FFF).tagList(chuid).ne(0x10000).build()),
              "00 CB 3F FF 00 00 05 5C 03 5F C1 05 00 00");
    EXPECT_EQ(apdu(GetDataCApduBuilder().context(0x3FFF).build()), "00 CB 3F FF 02 5C 00 00");
    EXPECT_EQ(apdu(GetDataCApduBuilder().tagList(chuid).berTag(BerTag(0x7F66)).build()), "00 CA 7F 66 00");
    EXPECT_EQ(apdu(GetDataCApduBuilder().data(uint16_t(0x1234)).context(0x3BFF).build()),
              "00 CB 3B FF 02 12 34 00");
    EXPECT_EQ(apdu(GetDataCApduBuilder().data(buffer("01")).tagList(chuid).context(0x3FFF).build()),
              "00 CB 3F FF 05 5C 03 5F C1 05 00");  // the tag list wins over raw data
    EXPECT_EQ(apdu(GetDataCApduBuilder().berTag(BerTag(0x9F7F)).cla(0x80).ne(45).build()), "80 CA 9F 7F 2D");
    EXPECT_EQ(apdu(GetDataCApduBuilder().simpleTag(0x42).ne(0).build()), "00 CA 02 42");
    EXPECT_EQ(apdu(GetDataCApduBuilder().proprietaryTag(0x42).ne(0).build()), "00 CA 01 42");
    GetDataCApduBuilder b;
    b.context(0x3FFF).tagList(chuid);
    EXPECT_EQ(apdu(b.build()), apdu(b.build()));
    // through the base builder
    GetDataCApduBuilder viaBase;
    DataObjectHandlingCApduBuilder& base = viaBase;
    base.context(0x3FFF).berTag(BerTag(0x5F52));
    EXPECT_EQ(apdu(viaBase.build()), "00 CA 5F 52 00");
}

TEST(PutDataCApdu, Forms) {
    const ImplicitOctetString chuid(BerTag(0x5FC105), bytes("01 02"));
    EXPECT_EQ(apdu(PutDataCApdu(chuid)), "00 DB 3F FF 06 5F C1 05 02 01 02");
    EXPECT_EQ(apdu(PutDataCApdu(uint16_t(0x0101), chuid)), "00 DB 01 01 06 5F C1 05 02 01 02");
    const std::vector<uint8_t> d = bytes("AA BB");
    EXPECT_EQ(apdu(PutDataCApdu(uint8_t(0x42), d.data(), 2, true)), "00 DA 01 42 02 AA BB");
    EXPECT_EQ(apdu(PutDataCApdu(uint8_t(0x42), d.data(), 2, false)), "00 DA 02 42 02 AA BB");
    EXPECT_EQ(apdu(PutDataCApdu(uint16_t(0x5F2E), d.data(), 2, false, true)), "10 DA 5F 2E 02 AA BB");

    PutDataCApduBuilder chained;
    chained.context(0x3FFF).data(d.data(), 2).chained(true);
    EXPECT_EQ(apdu(chained.build()), "10 DB 3F FF 02 AA BB");
    EXPECT_EQ(apdu(chained.build()), "10 DB 3F FF 02 AA BB");
    EXPECT_EQ(apdu(PutDataCApduBuilder().berTag(BerTag(0x5F2E)).data(buffer("01")).build()),
              "00 DA 5F 2E 01 01");
    EXPECT_EQ(apdu(PutDataCApduBuilder().berTag(BerTag(0x5F2E)).data(chuid).build()),
              "00 DB 5F 2E 06 5F C1 05 02 01 02");
    EXPECT_EQ(apdu(PutDataCApduBuilder().simpleTag(0x01).data(buffer("01")).build()), "00 DA 02 01 01 01");
}
