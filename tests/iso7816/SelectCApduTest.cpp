#include "chipcore/iso7816/commands/SelectCApdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/FileManagementCApdu.h"
#include "chipcore/iso7816/commands/SelectByFidCApdu.h"
#include "chipcore/iso7816/commands/SelectByNameCApdu.h"
#include "chipcore/iso7816/commands/SelectByPathCApdu.h"
#include "chipcore/iso7816/commands/SelectCApduBuilder.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::bytes;
using FM = FileManagementCApdu;

TEST(SelectCApduBuilder, Forms) {
    const Aid aid(bytes("A0 00 00 03 08"));
    const Path path(bytes("3F 00 50 15"));
    struct Case {
        const char* name;
        std::function<void(SelectCApduBuilder&)> set;
        const char* expected;
    } cases[] = {
        {"fid only", [](SelectCApduBuilder& b) { b.fid(0x3F00); }, "00 A4 00 0C 02 3F 00"},
        {"EF with FCP",
         [](SelectCApduBuilder& b) {
             b.referenceControl(FM::SelectEf).fid(0x0101).responseFormat(SelectCApdu::Fcp);
         },
         "00 A4 02 04 02 01 01 00"},
        {"child DF without fid", [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectChildDf); },
         "null"},
        {"MF", [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectByFid); }, "00 A4 00 0C"},
        {"parent", [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectParentDf); }, "00 A4 03 0C"},
        {"parent, next",
         [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectParentDf).selectionOption(FM::Next); },
         "null"},
        {"DF name without name", [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectByDfName); },
         "null"},
        {"path without path", [](SelectCApduBuilder& b) { b.referenceControl(FM::SelectPathFromMf); },
         "null"},
        {"by name with FCI", [&](SelectCApduBuilder& b) { b.dfName(aid).responseFormat(SelectCApdu::Fci); },
         "00 A4 04 00 05 A0 00 00 03 08 00"},
        {"path from 00", [&](SelectCApduBuilder& b) { b.path(path); }, "00 A4 08 0C 04 3F 00 50 15"},
        {"path from current DF keeps 09",
         [&](SelectCApduBuilder& b) { b.referenceControl(FM::SelectPathFromCurrentDf).path(path); },
         "00 A4 09 0C 04 3F 00 50 15"},
        {"fid after name", [&](SelectCApduBuilder& b) { b.dfName(aid).fid(0x2F00); }, "00 A4 00 0C 02 2F 00"},
        {"name after fid", [&](SelectCApduBuilder& b) { b.fid(0x2F00).dfName(aid); },
         "00 A4 04 0C 05 A0 00 00 03 08"},
        {"fid then reference control 03",
         [](SelectCApduBuilder& b) { b.fid(0x2F00).referenceControl(FM::SelectParentDf); }, "null"},
        {"options and FMD",
         [](SelectCApduBuilder& b) {
             b.fid(0x2F00).selectionOption(FM::Last).responseFormat(SelectCApdu::Fmd);
         },
         "00 A4 00 09 02 2F 00 00"},
    };
    for (const Case& c : cases) {
        SelectCApduBuilder b;
        c.set(b);
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;
    }
}

TEST(SelectCApduBuilder, PivApplication) {
    // NIST SP 800-73-4: SELECT of the PIV application by its right-truncated AID
    SelectCApduBuilder b;
    b.dfName(Aid(std::string("A000000308000010001"))).responseFormat(SelectCApdu::Fci);
    EXPECT_EQ(apdu(b.build()), "00 A4 04 00 0A A0 00 00 03 08 00 00 10 00 01 00");
    SelectCApduBuilder truncated;
    truncated.dfName(Aid(bytes("A0 00 00 03 08 00 00 10 00"))).responseFormat(SelectCApdu::Fci);
    EXPECT_EQ(apdu(truncated.build()), "00 A4 04 00 09 A0 00 00 03 08 00 00 10 00 00");
}

TEST(SelectCApduBuilder, SecondBuildMovesOnlyTheName) {
    SelectCApduBuilder byName;
    byName.dfName(Aid(bytes("A0 00 00 03 08"))).responseFormat(SelectCApdu::Fci);
    EXPECT_EQ(apdu(byName.build()), "00 A4 04 00 05 A0 00 00 03 08 00");
    EXPECT_EQ(apdu(byName.build()), "00 A4 04 00 00");
    SelectCApduBuilder byPath;
    byPath.path(Path(bytes("3F 00 50 15")));
    EXPECT_EQ(apdu(byPath.build()), apdu(byPath.build()));
    SelectCApduBuilder byFid;
    byFid.fid(0x5015);
    EXPECT_EQ(apdu(byFid.build()), apdu(byFid.build()));
}

TEST(SelectCApdu, ConstructorsForceTheirReferenceControl) {
    EXPECT_EQ(apdu(SelectByFidCApdu(FM::SelectByDfName, FM::FirstOrOnly, SelectCApdu::NoData, 0x3F00)),
              "00 A4 00 0C 02 3F 00");
    EXPECT_EQ(apdu(SelectByNameCApdu(FM::SelectByFid, FM::Next, SelectCApdu::Fcp, Aid(bytes("A0 00")))),
              "00 A4 04 06 02 A0 00 00");
    EXPECT_EQ(
        apdu(SelectByPathCApdu(FM::SelectEf, FM::FirstOrOnly, SelectCApdu::NoData, Path(bytes("50 15")))),
        "00 A4 08 0C 02 50 15");
    EXPECT_EQ(SelectCApdu::referenceControlForSelectByFid(FM::SelectEf), FM::SelectEf);
    EXPECT_EQ(SelectCApdu::referenceControlForSelectByFid(FM::SelectParentDf), FM::SelectByFid);
    EXPECT_EQ(SelectCApdu::referenceControlForSelectByPath(FM::SelectPathFromCurrentDf),
              FM::SelectPathFromCurrentDf);
    EXPECT_EQ(SelectCApdu::referenceControlForSelectByPath(FM::SelectByDfName), FM::SelectPathFromMf);
    EXPECT_EQ(SelectCApdu::referenceControlForSelectByDfName(FM::SelectEf), FM::SelectByDfName);
}
