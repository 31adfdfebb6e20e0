// The PIV card object against the bench's PIV card in process, behind the reader stack of the
// library over the scripted PC/SC service, on T=0 and on T=1.
#include <gtest/gtest.h>

#include "card-piv/PivBench.h"
#include "cardemu/FakePcsc.h"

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
