// The PIV card object against the bench's PIV card in process, behind the reader stack of the
// library over the scripted PC/SC service, on T=0 and on T=1.
#include <gtest/gtest.h>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"
#include "tests/iso7816/HexBytes.h"

using cardemu::IsoCard;
using cardemu::PivTestCard;

namespace {

constexpr const char* kReader = "PIV Bench Reader 00 00";

class PivEmulator : public testing::TestWithParam<IsoCard::Protocol> {
protected:
    void SetUp() override {
        fake.addReader(kReader);
        card = std::make_shared<PivTestCard>(GetParam());
        fake.insertCard(kReader, card);
        reader = std::make_unique<pivbench::Reader>(kReader);
        ASSERT_EQ(reader->reader->getProtocol(), t0() ? 1u : 2u);
    }
    void TearDown() override { reader.reset(); }
    bool t0() const { return GetParam() == IsoCard::Protocol::T0; }

    cardemu::FakePcsc fake;
    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<pivbench::Reader> reader;
};

}  // namespace

TEST_P(PivEmulator, ExactBytes) {
    pivbench::exactBytes(*reader, *card, t0());
}

TEST_P(PivEmulator, SelectionAndContainers) {
    pivbench::selectionAndContainers(*reader, *card);
}

TEST_P(PivEmulator, PinCounterAndReferenceData) {
    pivbench::pinCounterAndReferenceData(*reader, *card);
}

TEST_P(PivEmulator, ManagementKeyTripleDesAndAes) {
    pivbench::managementKey(*reader, *card, 0x03, PivTestCard::kManagementKey);
    pivbench::managementKey(*reader, *card, 0x08, pivbench::Bytes(16, 0x5A));
    pivbench::managementKey(*reader, *card, 0x0C, pivbench::Bytes(32, 0xC3));
}

TEST_P(PivEmulator, SignaturesAndAgreement) {
    pivbench::signaturesAndAgreement(*reader, *card, t0());
}

TEST_P(PivEmulator, GenerationImportAndDeletion) {
    pivbench::generationImportAndDeletion(*reader, *card);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PivEmulator, testing::Values(IsoCard::Protocol::T0, IsoCard::Protocol::T1),
                         [](const auto& info) { return info.param == IsoCard::Protocol::T0 ? "T0" : "T1"; });

// The transport of the card itself: 6Cxx for a wrong Le and 61xx pieces on T=0, a short answer's
// worth and 61xx for a command without Le on T=1, extended answers whole.
TEST(PivTestCardTransport, AnswersAsTheProtocolDelivers) {
    using hexbytes::bytes;
    using hexbytes::hex;
    PivTestCard t0(IsoCard::Protocol::T0);
    EXPECT_EQ(hex(t0.process(bytes("00 A4 04 0C 05 A0 00 00 03 08"))), "90 00");
    EXPECT_EQ(hex(t0.process(bytes("00 CB 3F FF 03 5C 01 7E 00"))), "6C 14");
    EXPECT_EQ(hex(t0.process(bytes("00 CB 3F FF 03 5C 01 7E 14"))),
              "7E 12 4F 0B A0 00 00 03 08 00 00 10 00 01 00 5F 2F 02 40 00 90 00");
    const auto certificate = t0.process(bytes("00 CB 3F FF 05 5C 03 5F C1 05 00"));
    ASSERT_EQ(certificate.size(), 258u);
    EXPECT_EQ(certificate[256], 0x61);
    EXPECT_EQ(hex(t0.process(bytes("00 A4 04 00 05 A0 00 00 03 09"))), "6A 82");
    // A failed selection keeps the PIV application selected.
    EXPECT_EQ(hex(t0.process(bytes("00 20 00 80"))), "63 C3");

    PivTestCard t1(IsoCard::Protocol::T1);
    t1.process(bytes("00 A4 04 0C 0B A0 00 00 03 08 00 00 10 00 01 00"));
    const auto piece = t1.process(bytes("00 CB 3F FF 05 5C 03 5F C1 05"));
    ASSERT_EQ(piece.size(), 258u);
    EXPECT_EQ(piece[256], 0x61);
    const auto whole = t1.process(bytes("00 CB 3F FF 00 00 05 5C 03 5F C1 05 00 00"));
    EXPECT_GT(whole.size(), 258u);
    EXPECT_EQ(hex(pivbench::Bytes(whole.end() - 2, whole.end())), "90 00");
    // The e-Badge application answers its property template.
    const auto badge = t1.process(bytes("00 A4 04 00 0B A0 00 00 09 5E 53 54 4F 52 01 01 00"));
    ASSERT_GT(badge.size(), 2u);
    EXPECT_EQ(badge[0], 0x61);
    EXPECT_EQ(hex(pivbench::Bytes(badge.end() - 2, badge.end())), "90 00");
}
