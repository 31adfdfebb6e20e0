/*
 * Checks the encoding of the PERFORM SECURITY OPERATION commands for signing, deciphering and
 * enciphering, and of GENERATE ASYMMETRIC KEY PAIR. Builders are filled, built and compared as
 * hexadecimal text. Data moves from the builder into the command, so a second build keeps the
 * header settings but has no data field.
 */
#include "chipcore/iso7816/commands/PsoCApdu.h"

#include <gtest/gtest.h>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/GenerateAsymmetricKeyPairCApdu.h"
#include "chipcore/iso7816/commands/GenerateAsymmetricKeyPairCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoCdsCApdu.h"
#include "chipcore/iso7816/commands/PsoCdsCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoDecCApdu.h"
#include "chipcore/iso7816/commands/PsoDecCApduBuilder.h"
#include "chipcore/iso7816/commands/PsoEncCApdu.h"
#include "chipcore/iso7816/commands/PsoEncCApduBuilder.h"
#include "chipcore/iso7816/tlv/AsymmetricGenerationParameterElement.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;

TEST(PsoCApdu, Forms) {
    std::vector<uint8_t> digestInfo(51, 0x30);
    PsoCdsCApduBuilder cds;
    cds.data(digestInfo.data(), digestInfo.size());
    const std::string signed51 = apdu(cds.build());
    // Five bytes with the space after each make 15 characters; the last, 33, is the Lc for 51
    // bytes.
    EXPECT_EQ(signed51.substr(0, 3 * 5), "00 2A 9E 9A 33 ");
    // Header and Lc, the data and one Le byte, at 3 characters each without the final space.
    EXPECT_EQ(signed51.size(), 3u * (5 + 51 + 1) - 1);
    EXPECT_EQ(signed51.substr(signed51.size() - 2), "00");
    EXPECT_EQ(apdu(cds.build()), "00 2A 9E 9A 00");  // the data moved out

    std::unique_ptr<PsoDecCApdu> dec = PsoDecCApduBuilder().cla(0x10).data(buffer("00 01 02")).build();
    EXPECT_EQ(apdu(dec), "10 2A 80 86 03 00 01 02 00");
    EXPECT_TRUE(dec->hideResponseData);  // the plain value
    // An expected length of 0 leaves the Le byte out, while the default is sent as 00.
    EXPECT_EQ(apdu(PsoDecCApduBuilder().data(buffer("00 01")).ne(0).build()), "00 2A 80 86 02 00 01");
    std::unique_ptr<PsoEncCApdu> enc = PsoEncCApduBuilder().data(buffer("AB")).ne(128).build();
    EXPECT_EQ(apdu(enc), "00 2A 86 80 01 AB 80");
    EXPECT_FALSE(enc->hideResponseData);
    // 70000 is more than the 65536 an extended Le can express; the command object still returns
    // the number it was given.
    EXPECT_EQ(PsoEncCApdu(0, buffer(""), 70000).getNe(), 70000u);
}

TEST(GenerateAsymmetricKeyPairCApdu, Forms) {
    // NIST SP 800-73-4: generate an RSA 2048 key in the card authentication slot
    GenerateAsymmetricKeyPairCApduBuilder b;
    // The odd instruction is 47 instead of 46, and the key reference goes into P2.
    b.oddIns(true)
        .keyReference(0x9A)
        .operation(GenerateAsymmetricKeyPairCApdu::Generate)
        .cdata(AsymmetricGenerationParameterElement(0x07).encoded());
    EXPECT_EQ(apdu(b.build()), "00 47 00 9A 05 AC 03 80 01 07 00");
    // Instruction and key reference survive the first build; only the data field is gone.
    EXPECT_EQ(apdu(b.build()), "00 47 00 9A 00");
    // The proprietary class is 80, and reading the public key sets P1 to 81. With no data and no
    // Le, four bytes remain.
    EXPECT_EQ(apdu(GenerateAsymmetricKeyPairCApduBuilder()
                       .proprietary(true)
                       .keyReference(0x01)
                       .operation(GenerateAsymmetricKeyPairCApdu::ReadPublicKey)
                       .ne(0)
                       .build()),
              "80 46 81 01");
    EXPECT_EQ(apdu(GenerateAsymmetricKeyPairCApdu(false, 0x02, GenerateAsymmetricKeyPairCApdu::Generate,
                                                  buffer("01"), 256)),
              "00 46 00 02 01 01 00");
}
