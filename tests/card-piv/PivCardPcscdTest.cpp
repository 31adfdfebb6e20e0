// The PIV card object through a real pcscd: the bench's PIV card in the vpcd reader, on T=0 and on
// T=1, with the scenarios of the in-process test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "card-piv/PivBench.h"
#include "cardemu/VpcdClient.h"

using cardemu::IsoCard;
using cardemu::PivTestCard;
using cardemu::VpcdClient;
using namespace std::chrono_literals;

namespace {

// Without VPCD_PORT the client's default port is used. A value that is set goes through atoi, so
// it has to be a plain decimal number that fits 16 bits.
uint16_t vpcdPort() {
    const char* port = std::getenv("VPCD_PORT");
    return port ? static_cast<uint16_t>(std::atoi(port)) : VpcdClient::kDefaultPort;
}

class PivPcscd : public testing::TestWithParam<IsoCard::Protocol> {
protected:
    void SetUp() override {
        card = std::make_shared<PivTestCard>(GetParam());
        client = std::make_unique<VpcdClient>(card, vpcdPort());
        // The card has to be visible in the reader before the library connects, so this wait comes
        // ahead of making the Reader. A failure here ends SetUp, and the test body is not run.
        ASSERT_TRUE(client->insertAndWait(VpcdClient::kDefaultReader, 15s)) << "no card in the vpcd reader on port " << vpcdPort();
        reader = std::make_unique<pivbench::Reader>(VpcdClient::kDefaultReader);
        ASSERT_EQ(reader->reader->getProtocol(), t0() ? 1u : 2u);
    }
    void TearDown() override {
        // The connection goes first, then the card. Waiting for the empty reader keeps the next
        // parameter's SetUp from meeting the old card.
        reader.reset();
        if (client) {
            client->remove();
            VpcdClient::waitForCard(VpcdClient::kDefaultReader, false, 10s);
        }
    }
    bool t0() const { return GetParam() == IsoCard::Protocol::T0; }

    std::shared_ptr<PivTestCard> card;
    std::unique_ptr<VpcdClient> client;
    std::unique_ptr<pivbench::Reader> reader;
};

}  // namespace

// The scenarios run on one card and one connection, so whatever state one of them leaves on the
// card is there for the next.
TEST_P(PivPcscd, CommandsOfTheCard) {
    pivbench::exactBytes(*reader, *card, t0());
    pivbench::selectionAndContainers(*reader, *card);
    pivbench::pinCounterAndReferenceData(*reader, *card);
    pivbench::managementKey(*reader, *card, 0x0C, pivbench::Bytes(32, 0xC3));
    pivbench::signaturesAndAgreement(*reader, *card, t0());
    pivbench::generationImportAndDeletion(*reader, *card);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PivPcscd, testing::Values(IsoCard::Protocol::T0, IsoCard::Protocol::T1),
                         [](const auto& info) { return info.param == IsoCard::Protocol::T0 ? "T0" : "T1"; });
