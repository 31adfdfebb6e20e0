#include "chipcore/iso7816/commands/DataUnitHandlingCApdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/ReadBinaryCApdu.h"
#include "chipcore/iso7816/commands/ReadBinaryCApduBuilder.h"
#include "chipcore/iso7816/commands/UpdateBinaryCApdu.h"
#include "chipcore/iso7816/commands/UpdateBinaryCApduBuilder.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;

TEST(ReadBinaryCApduBuilder, Forms) {
    struct Case {
        const char* name;
        std::function<void(ReadBinaryCApduBuilder&)> set;
        const char* expected;
    } cases[] = {
        {"defaults", [](ReadBinaryCApduBuilder&) {}, "00 B0 00 00 00"},
        {"SFI 1", [](ReadBinaryCApduBuilder& b) { b.sfi(Sfi(1)); }, "00 B0 81 00 00"},
        {"SFI with offset below 256", [](ReadBinaryCApduBuilder& b) { b.sfi(Sfi(30)).offset(0xFF); },
         "00 B0 9E FF 00"},
        {"SFI 1, offset 256", [](ReadBinaryCApduBuilder& b) { b.sfi(Sfi(1)).offset(0x0100); },
         "00 B1 81 00 04 54 02 01 00 00"},
        {"offset, no SFI", [](ReadBinaryCApduBuilder& b) { b.offset(0x1234); }, "00 B0 12 34 00"},
        {"largest even offset", [](ReadBinaryCApduBuilder& b) { b.offset(0x7FFF).ne(16); }, "00 B0 7F FF 10"},
        {"offset 300 then SFI", [](ReadBinaryCApduBuilder& b) { b.offset(300).sfi(Sfi(2)); },
         "00 B1 82 00 04 54 02 01 2C 00"},
        {"odd without SFI", [](ReadBinaryCApduBuilder& b) { b.oddIns(true).offset(5); },
         "00 B1 00 00 04 54 02 00 05 00"},
        {"extended Ne", [](ReadBinaryCApduBuilder& b) { b.ne(0x10000); }, "00 B0 00 00 00 00 00"},
        // An offset with bit 16 set would read as a short file identifier in P1.
        {"offset 0x8000, no SFI", [](ReadBinaryCApduBuilder& b) { b.offset(0x8000); },
         "00 B1 00 00 04 54 02 80 00 00"},
        {"offset 0xFFFF cleared odd flag", [](ReadBinaryCApduBuilder& b) { b.offset(0xFFFF).oddIns(false); },
         "00 B1 00 00 04 54 02 FF FF 00"},
    };
    for (const Case& c : cases) {
        ReadBinaryCApduBuilder b;
        c.set(b);
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;
    }
    ReadBinaryCApduBuilder b;
    b.sfi(Sfi(3)).offset(7);
    EXPECT_EQ(apdu(b.build()), apdu(b.build()));
}

TEST(ReadBinaryCApdu, ConstructorNeverMixesOffsetIntoTheShortFileIdentifier) {
    // The even form with SFI 1 and offset 0x0100 would send P1 81 | 01 = 81 with P2 00, i.e. offset 0.
    EXPECT_EQ(apdu(ReadBinaryCApdu(false, Sfi(1), 0x0100, 256)), "00 B1 81 00 04 54 02 01 00 00");
    EXPECT_EQ(apdu(ReadBinaryCApdu(false, Sfi(0), 0x9000, 256)), "00 B1 00 00 04 54 02 90 00 00");
    EXPECT_EQ(apdu(ReadBinaryCApdu(false, Sfi(0), 0x7FFF, 256)), "00 B0 7F FF 00");
}

TEST(UpdateBinaryCApduBuilder, Forms) {
    struct Case {
        const char* name;
        std::function<void(UpdateBinaryCApduBuilder&)> set;
        const char* expected;
    } cases[] = {
        {"even", [](UpdateBinaryCApduBuilder& b) { b.offset(0x0010).data(buffer("01 02")); },
         "00 D6 00 10 02 01 02"},
        {"odd, offset 5",
         [](UpdateBinaryCApduBuilder& b) {
             const auto d = hexbytes::bytes("AA BB CC");
             b.oddIns(true).offset(5).data(d.data(), d.size());
         },
         "00 D7 00 00 09 54 02 00 05 53 03 AA BB CC"},
        {"SFI 2", [](UpdateBinaryCApduBuilder& b) { b.sfi(Sfi(2)).offset(3).data(buffer("FF")); },
         "00 D6 82 03 01 FF"},
        {"SFI with offset 256",
         [](UpdateBinaryCApduBuilder& b) { b.sfi(Sfi(2)).offset(256).data(buffer("FF")); },
         "00 D7 82 00 07 54 02 01 00 53 01 FF"},
        {"offset 0x8000, no SFI", [](UpdateBinaryCApduBuilder& b) { b.offset(0x8000).data(buffer("FF")); },
         "00 D7 00 00 07 54 02 80 00 53 01 FF"},
    };
    for (const Case& c : cases) {
        UpdateBinaryCApduBuilder b;
        c.set(b);
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;
    }
    std::vector<uint8_t> big(200, 0x11);
    UpdateBinaryCApduBuilder b;
    b.oddIns(true).data(big.data(), big.size());
    std::unique_ptr<UpdateBinaryCApdu> c = b.build();
    EXPECT_EQ(c->getNc(), 4u + 1 + 2 + 200);
    std::vector<uint8_t> out(c->getNc());
    EXPECT_EQ(c->getCData(out.data()), out.size());
    EXPECT_EQ(hexbytes::hex(out.data(), 7), "54 02 00 00 53 81 C8");
    EXPECT_EQ(apdu(b.build()), "00 D7 00 00 06 54 02 00 00 53 00");  // the data moved out
}
