#include "chipcore/iso7816/commands/BasicSecurityHandlingCApdu.h"

#include <gtest/gtest.h>

#include <functional>

#include "ApduHex.h"
#include "chipcore/iso7816/commands/AlgorithmReference.h"
#include "chipcore/iso7816/commands/ChangeReferenceDataCApdu.h"
#include "chipcore/iso7816/commands/ChangeReferenceDataCApduBuilder.h"
#include "chipcore/iso7816/commands/ExternalAuthenticateCApdu.h"
#include "chipcore/iso7816/commands/ExternalAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/GetChallengeCApdu.h"
#include "chipcore/iso7816/commands/GetChallengeCApduBuilder.h"
#include "chipcore/iso7816/commands/InternalAuthenticateCApdu.h"
#include "chipcore/iso7816/commands/InternalAuthenticateCApduBuilder.h"
#include "chipcore/iso7816/commands/ReferenceDataQualifier.h"
#include "chipcore/iso7816/commands/ResetRetryCounterCApdu.h"
#include "chipcore/iso7816/commands/ResetRetryCounterCApduBuilder.h"
#include "chipcore/iso7816/commands/VerifyCApdu.h"
#include "chipcore/iso7816/tlv/ImplicitOctetString.h"

using namespace chipcore::iso7816;
using hexbytes::apdu;
using hexbytes::buffer;
using hexbytes::bytes;
using RRC = ResetRetryCounterCApdu;

TEST(ReferenceDataQualifier, Bits) {
    EXPECT_EQ(ReferenceDataQualifier(0xE1), 0x81);
    EXPECT_EQ(ReferenceDataQualifier(ReferenceDataQualifier::Specific, 0x25), 0x85);
    EXPECT_EQ(ReferenceDataQualifier(0x9A).scope(), 0x80);
    EXPECT_EQ(ReferenceDataQualifier(0x9A).qualifier(), 0x1A);
    const std::vector<uint8_t> b = bytes("41 81 00");
    EXPECT_EQ(ReferenceDataQualifier::fromEncoded(b.data(), 1), nullptr);
    ASSERT_NE(ReferenceDataQualifier::fromEncoded(b.data() + 1, 1), nullptr);
    EXPECT_EQ(*ReferenceDataQualifier::fromEncoded(b.data() + 1, 1), 0x81);
    EXPECT_EQ(ReferenceDataQualifier::fromEncoded(b.data() + 1, 2), nullptr);
}

TEST(VerifyCApdu, PinTemplateOrNothingAlwaysHidden) {
    const AlgorithmReference p1(0);
    VerifyCApdu pin(false, p1, ReferenceDataQualifier(0x81), OctetString(bytes("31 32 33 34")));
    EXPECT_EQ(apdu(pin), "00 20 00 81 04 31 32 33 34");
    EXPECT_TRUE(pin.hideCommandData);
    EXPECT_FALSE(pin.hideResponseData);
    // NIST SP 800-73-4: the PIV application PIN, padded with FF
    EXPECT_EQ(apdu(VerifyCApdu(false, p1, ReferenceDataQualifier(0x80),
                               OctetString(bytes("31 32 33 34 35 36 FF FF")))),
              "00 20 00 80 08 31 32 33 34 35 36 FF FF");
    VerifyCApdu status(false, p1, ReferenceDataQualifier(0x81), OctetString());
    EXPECT_EQ(apdu(status), "00 20 00 81");
    EXPECT_TRUE(status.hideCommandData);
    EXPECT_EQ(apdu(VerifyCApdu(false, AlgorithmReference(0xFF), ReferenceDataQualifier(0x81), OctetString())),
              "00 20 FF 81");
    const std::vector<uint8_t> bio = bytes("01 02");
    EXPECT_EQ(apdu(VerifyCApdu(true, p1, ReferenceDataQualifier(0x82),
                               ImplicitOctetString(BerTag(0x7F2E), bio.data(), 2))),
              "00 21 00 82 05 7F 2E 02 01 02");
    // the data is taken once, at construction
    OctetString changing(bytes("31 32"));
    VerifyCApdu early(false, p1, ReferenceDataQualifier(1), changing);
    changing = OctetString(bytes("39"));
    EXPECT_EQ(apdu(early), "00 20 00 01 02 31 32");
}

TEST(ChangeReferenceDataCApduBuilder, QualifierFollowsTheData) {
    const std::vector<uint8_t> oldPin = bytes("31 32 33 34"), newPin = bytes("35 36 37 38");
    struct Case {
        const char* name;
        std::function<void(ChangeReferenceDataCApduBuilder&)> set;
        const char* expected;
    } cases[] = {
        {"new only",
         [&](auto& b) { b.referenceDataQualifier(ReferenceDataQualifier(0x81)).newData(newPin.data(), 4); },
         "00 24 01 81 04 35 36 37 38"},
        {"both",
         [&](auto& b) { b.verificationData(oldPin.data(), 4).newData(buffer("35 36 37 38")).oddIns(false); },
         "00 24 00 00 08 31 32 33 34 35 36 37 38"},
        {"verification only", [&](auto& b) { b.verificationData(buffer("31 32")); }, "null"},
        {"nothing", [](auto&) {}, "null"},
        {"odd", [&](auto& b) { b.oddIns(true).newData(newPin.data(), 1); }, "00 25 01 00 01 35"},
    };
    for (const Case& c : cases) {
        ChangeReferenceDataCApduBuilder b;
        c.set(b);
        std::unique_ptr<ChangeReferenceDataCApdu> cmd = b.build();
        EXPECT_EQ(apdu(cmd), c.expected) << c.name;
        if (cmd) {
            EXPECT_TRUE(cmd->hideCommandData) << c.name;
            EXPECT_EQ(apdu(cmd), apdu(b.build())) << c.name;  // the builder copies
        }
    }
    EXPECT_EQ(
        apdu(ChangeReferenceDataCApdu(false, ReferenceDataQualifier(1), oldPin.data(), 2, newPin.data(), 2)),
        "00 24 00 01 04 31 32 35 36");
    EXPECT_EQ(apdu(ChangeReferenceDataCApdu(false, ReferenceDataQualifier(1), newPin.data(), 2)),
              "00 24 01 01 02 35 36");
    EXPECT_TRUE(ChangeReferenceDataCApdu(false, ReferenceDataQualifier(1), nullptr, 0).hideCommandData);
}

TEST(ResetRetryCounterCApduBuilder, DataAndQualifier) {
    const std::vector<uint8_t> puk = bytes("AA BB"), pin = bytes("31 32");
    struct Case {
        const char* name;
        std::function<void(ResetRetryCounterCApduBuilder&)> set;
        const char* expected;
    } cases[] = {
        {"no data",
         [](auto& b) {
             b.commandQualifier(RRC::NoData).referenceDataQualifier(ReferenceDataQualifier(0x81));
         },
         "00 2C 03 81"},
        {"no data, data objects", [](auto& b) { b.commandQualifier(RRC::NoData).resetDO(); }, "00 2D 03 00"},
        {"code and new data",
         [&](auto& b) { b.resettingCode(puk.data(), 2).newReferenceData(pin.data(), 2); },
         "00 2C 00 00 04 AA BB 31 32"},
        {"qualifier trusted",
         [&](auto& b) {
             b.commandQualifier(RRC::NewDataOnly)
                 .resettingCode(buffer("AA BB"))
                 .newReferenceData(buffer("31 32"));
         },
         "00 2C 02 00 04 AA BB 31 32"},
        {"explicit data wins",
         [&](auto& b) {
             b.resettingCode(puk.data(), 2).cdata(buffer("A1 00")).commandQualifier(RRC::ResettingCodeOnly);
         },
         "00 2C 01 00 02 A1 00"},
        {"replaced code", [&](auto& b) { b.resettingCode(puk.data(), 2).resettingCode(pin.data(), 1); },
         "00 2C 00 00 01 31"},
    };
    for (const Case& c : cases) {
        ResetRetryCounterCApduBuilder b;
        c.set(b);
        std::unique_ptr<RRC> cmd = b.build();
        EXPECT_EQ(apdu(cmd), c.expected) << c.name;
        EXPECT_TRUE(cmd->hideCommandData) << c.name;
    }
    ResetRetryCounterCApduBuilder b;
    b.resettingCode(puk.data(), 2);
    b.build();
    EXPECT_EQ(apdu(b.build()), "00 2C 00 00");  // the data moved into the first command
    EXPECT_TRUE(RRC(ReferenceDataQualifier(1), false).hideCommandData);
}

TEST(ChallengeAndAuthenticateCommands, Encodings) {
    EXPECT_EQ(apdu(GetChallengeCApdu()), "00 84 00 00");
    EXPECT_EQ(apdu(GetChallengeCApdu(8)), "00 84 00 00 08");
    EXPECT_EQ(apdu(GetChallengeCApduBuilder().ne(8).build()), "00 84 00 00 08");
    EXPECT_FALSE(GetChallengeCApdu(8).hideCommandData || GetChallengeCApdu(8).hideResponseData);

    EXPECT_EQ(apdu(ExternalAuthenticateCApdu(buffer("01 02"))), "00 82 00 00 02 01 02");
    EXPECT_EQ(apdu(ExternalAuthenticateCApdu(buffer("01 02"), 16)), "00 82 00 00 02 01 02 10");
    ExternalAuthenticateCApduBuilder ea;
    const std::vector<uint8_t> cryptogram = bytes("11 22 33 44 55 66 77 88");
    ea.referenceDataQualifier(ReferenceDataQualifier(0x01)).cdata(cryptogram.data(), cryptogram.size());
    EXPECT_EQ(apdu(ea.build()), "00 82 00 01 08 11 22 33 44 55 66 77 88 00");
    EXPECT_EQ(apdu(ea.build()), "00 82 00 01 00");

    EXPECT_EQ(apdu(InternalAuthenticateCApdu(AlgorithmReference(2), ReferenceDataQualifier(0x81),
                                             buffer("0A 0B"), 0)),
              "00 88 02 81 02 0A 0B");
    InternalAuthenticateCApduBuilder ia;
    ia.algorithmReference(AlgorithmReference(0x11))
        .referenceDataQualifier(ReferenceDataQualifier(0x02))
        .cdata(buffer("01"));
    EXPECT_EQ(apdu(ia.build()), "00 88 11 02 01 01 00");
    EXPECT_EQ(apdu(ia.build()), "00 88 11 02 00");
    EXPECT_EQ(InternalAuthenticateCApdu(AlgorithmReference(0), ReferenceDataQualifier(0), buffer(""), 70000)
                  .getNe(),
              70000u);  // stored unchanged
}
