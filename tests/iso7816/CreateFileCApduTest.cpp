#include "chipcore/iso7816/commands/CreateFileCApdu.h"

#include <gtest/gtest.h>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/CreateFileCApduBuilder.h"
#include "chipcore/iso7816/commands/DeleteFileCApdu.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;

TEST(CreateFileCApdu, HeaderOrTemplate) {
    EXPECT_EQ(apdu(CreateFileCApduBuilder(buffer("62 03 83 01 01")).build()),
              "00 E0 00 00 05 62 03 83 01 01");
    EXPECT_EQ(apdu(CreateFileCApduBuilder(buffer("")).build()), "00 E0 00 00");
    EXPECT_EQ(apdu(CreateFileCApduBuilder(0x12, 0x34).build()), "00 E0 12 34");
    EXPECT_EQ(apdu(CreateFileCApduBuilder(0x12, 0x34).fid(0x56).build()), "00 E0 12 56");
    EXPECT_EQ(apdu(CreateFileCApduBuilder(buffer("62 00")).fid(0x56).build()), "00 E0 00 00 02 62 00");
    CreateFileCApduBuilder b(buffer("62 00"));
    EXPECT_EQ(apdu(b.build()), apdu(b.build()));
    EXPECT_EQ(apdu(DeleteFileCApdu()), "00 E4 00 00");
}
