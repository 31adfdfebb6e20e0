/*
 * Compares the commands made by the MSE SET builders, all with instruction 22, byte for byte with
 * literal hexadecimal text. A test chains setters, calls build() and turns the result into text
 * with apdu(), where a refused build reads "null". The builders differ in what a build leaves
 * behind: the general and the authentication protocol builder give their values again on the next
 * build, while the PACE builder hands its data over and then yields a bare header.
 */
#include "chipcore/iso7816/commands/MseSetCApdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/AlgorithmLongReference.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/MseSetAuthenticationProtocolCApdu.h"
#include "chipcore/iso7816/commands/MseSetAuthenticationProtocolCApduBuilder.h"
#include "chipcore/iso7816/commands/MseSetCApduBuilder.h"
#include "chipcore/iso7816/commands/MseSetChipAuthenticationCApdu.h"
#include "chipcore/iso7816/commands/MseSetChipAuthenticationCApduBuilder.h"
#include "chipcore/iso7816/commands/MseSetKatCApdu.h"
#include "chipcore/iso7816/commands/MseSetKatCApduBuilder.h"
#include "chipcore/iso7816/commands/MseSetPaceCApdu.h"
#include "chipcore/iso7816/commands/MseSetPaceCApduBuilder.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;
using hexbytes::bytes;

// Each row starts from a new builder, whose defaults show in the first row: P1 P2 are 41 B6 and
// both references are encoded as zero bytes.
TEST(MseSetCApduBuilder, ReferencesAndTemplate) {
    struct Case {
        const char* name;
        std::function<void(MseSetCApduBuilder&)> set;
        // A long reference takes the short form up to FE: 80 01 FE and 84 01 00 make 6 data bytes.
        // From FF on it takes four bytes, 80 04 00 00 00 FF, and Lc becomes 09. The qualifier
        // loses the bits 0x60, so E1 is sent as 81.
        const char* expected;
    } cases[] = {
        {"fresh", [](auto& b) { b.referenceDataQualifier(0x01); }, "00 22 41 B6 06 80 01 00 84 01 01"},
        {"confidentiality", [](auto& b) { b.algorithmReference(0x02).p2(0xB8).referenceDataQualifier(0x81); },
         "00 22 41 B8 06 80 01 02 84 01 81"},
        {"long reference", [](auto& b) { b.algorithmLongReference(0x102).referenceDataQualifier(0x02); },
         "00 22 41 B6 09 80 04 00 00 01 02 84 01 02"},
        {"long reference of one byte",
         [](auto& b) { b.algorithmLongReference(0x10).referenceDataQualifier(0x02); },
         "00 22 41 B6 06 80 01 10 84 01 02"},
        {"long reference FE", [](auto& b) { b.algorithmLongReference(0xFE); },
         "00 22 41 B6 06 80 01 FE 84 01 00"},
        {"long reference FF", [](auto& b) { b.algorithmLongReference(0xFF); },
         "00 22 41 B6 09 80 04 00 00 00 FF 84 01 00"},
        {"one-byte wins", [](auto& b) { b.algorithmReference(0x05).algorithmLongReference(0x1234); },
         "00 22 41 B6 06 80 01 05 84 01 00"},
        {"qualifier masked", [](auto& b) { b.referenceDataQualifier(0xE1); },
         "00 22 41 B6 06 80 01 00 84 01 81"},
        {"encipherment", [](auto& b) { b.p1p2(0x81B8).algorithmReference(0x1A); },
         "00 22 81 B8 06 80 01 1A 84 01 00"},
    };
    for (const Case& c : cases) {
        MseSetCApduBuilder b;
        c.set(b);
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;
        EXPECT_EQ(apdu(b.build()), c.expected) << c.name;  // reusable
    }
    // The constructor follows the same choice as the builder: a one-byte reference of zero gives
    // way to the long one, here 00 01 02 03. The template A4 is taken as passed.
    EXPECT_EQ(apdu(MseSetCApdu(AlgorithmReference(0), AlgorithmLongReference(0x10203),
                               ReferenceDataQualifier(3), 0x41, 0xA4)),
              "00 22 41 A4 09 80 04 00 01 02 03 84 01 03");
}

TEST(MseSetPaceCApduBuilder, IcaoAndBsiForms) {
    // id-PACE-ECDH-GM-AES-CBC-CMAC-128, MRZ password, brainpoolP256r1 (ICAO 9303-11 worked example)
    const std::vector<uint8_t> oid = bytes("04 00 7F 00 07 02 02 04 02 02");
    // Lc is 0F because the mechanism takes 2 + 10 bytes and the password object 3.
    EXPECT_EQ(apdu(MseSetPaceCApduBuilder()
                       .cryptographicMechanismReference(oid.data(), oid.size())
                       .passwordID(0x01)
                       .build()),
              "00 22 C1 A4 0F 80 0A 04 00 7F 00 07 02 02 04 02 02 83 01 01");
    // setter order does not matter
    EXPECT_EQ(apdu(MseSetPaceCApduBuilder()
                       .domainParameterID(0x0D)
                       .passwordID(0x02)
                       .cryptographicMechanismReference(buffer("04 00 7F 00 07 02 02 04 02 02"))
                       .build()),
              "00 22 C1 A4 12 80 0A 04 00 7F 00 07 02 02 04 02 02 83 01 02 84 01 0D");
    // The length argument decides how much is copied into the object: 2 of the 10 bytes are
    // encoded.
    EXPECT_EQ(apdu(MseSetPaceCApduBuilder().cryptographicMechanismReference(oid.data(), 2).build()),
              "00 22 C1 A4 04 80 02 04 00");
    // Setting the same object twice does not replace the first value; the build gives no command
    // at all.
    EXPECT_EQ(apdu(MseSetPaceCApduBuilder().passwordID(1).passwordID(2).build()), "null");
    MseSetPaceCApduBuilder b;
    b.passwordID(0x03);
    EXPECT_EQ(apdu(b.build()), "00 22 C1 A4 03 83 01 03");
    // The build above took the password object out of the builder, so this one has no data field
    // and no Lc.
    EXPECT_EQ(apdu(b.build()), "00 22 C1 A4");
    EXPECT_EQ(apdu(MseSetPaceCApduBuilder().build()), "00 22 C1 A4");
}

TEST(MseSetTemplateForms, ChipAuthenticationAndKeyAgreement) {
    const std::vector<uint8_t> ca = bytes("04 00 7F 00 07 02 02 03 02 02");
    // The mechanism, tag 80, is encoded first although the key was set first. The key identifier
    // has tag 84.
    EXPECT_EQ(apdu(MseSetChipAuthenticationCApduBuilder()
                       .keyID(0x01)
                       .cryptographicMechanismReference(ca.data(), ca.size())
                       .build()),
              "00 22 41 A4 0F 80 0A 04 00 7F 00 07 02 02 03 02 02 84 01 01");
    // 65 bytes is the size of an uncompressed point on a 256-bit curve: one leading byte and two
    // coordinates of 32.
    std::vector<uint8_t> key(65, 0x33);
    std::unique_ptr<MseSetKatCApdu> kat =
        MseSetKatCApduBuilder().ephemeralPublicKey(key.data(), key.size()).keyID(1).build();
    ASSERT_NE(kat, nullptr);
    // The sum is 84 01 01, the two bytes 91 41 and the key itself: 70 bytes, the 46 in the header
    // below.
    EXPECT_EQ(kat->getNc(), 3u + 2 + 65);
    // Ten bytes of text take 3 characters each, less the space after the last. Here too the key
    // identifier comes first, whatever the setter order.
    EXPECT_EQ(apdu(kat).substr(0, 3 * 10 - 1), "00 22 41 A6 46 84 01 01 91 41");
    EXPECT_EQ(apdu(MseSetKatCApduBuilder().keyID(1).keyID(2).build()), "null");
    std::vector<uint8_t> big(200, 0x44);
    std::unique_ptr<MseSetKatCApdu> longKey =
        MseSetKatCApduBuilder().ephemeralPublicKey(buffer("04")).build();
    EXPECT_EQ(apdu(longKey), "00 22 41 A6 03 91 01 04");
    longKey = MseSetKatCApduBuilder().ephemeralPublicKey(big.data(), big.size()).build();
    // A length above 127 needs the prefix 81, so tag and length take 3 bytes in front of the 200.
    EXPECT_EQ(longKey->getNc(), 203u);  // 91 81 C8 ...
}

TEST(MseSetAuthenticationProtocolCApduBuilder, SixBytes) {
    // One builder serves both commands: the algorithm 11 set once is still there in the second,
    // and only the qualifier changes, with E2 masked to 82.
    MseSetAuthenticationProtocolCApduBuilder b;
    b.algorithmReference(0x11).referenceDataQualifier(0x01);
    EXPECT_EQ(apdu(b.build()), "00 22 81 A4 06 80 01 11 83 01 01");
    b.referenceDataQualifier(0xE2);
    EXPECT_EQ(apdu(b.build()), "00 22 81 A4 06 80 01 11 83 01 82");
}
