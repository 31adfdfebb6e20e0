// The lds service over a real pcscd: the combined ICAO card specimen in the vpcd reader, read
// through the PACE stack on a PC/SC connection. The data groups come whole (the face of more
// than 32 KiB too) and only over the channel, and DG1 agrees with the personal data decoded
// from it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cardemu/PaceCard.h"
#include "cardemu/PersonalDataCard.h"
#include "cardemu/CombinedIcaoCard.h"
#include "cardemu/TravelDocumentCard.h"
#include "cardemu/VpcdClient.h"
#include "chipcore/card/lds/LdsService.h"
#include "chipcore/eac/DG1.h"
#include "chipcore/eac/PaceCredential.h"
#include "chipcore/iso7816/SCardReader.h"
#include "chipcore/pace/PaceStack.h"

using cardemu::PersonalDataCard;
using cardemu::TravelDocumentCard;
using chipcore::card::PersonalDataInfo;

namespace {

// One session reads a travel document chip through pcscd and PACE. The service sits on the PACE
// stack, which sits on the reader connection and gets the CAN through its context before the first
// read. DG2 and DG1 are read as files, then the personal data call must agree with both. At the
// end the card's own counters show that the channel was established and how many commands arrived
// in clear.
const std::string kReader = "Virtual PCD 00 00";

// VPCD_PORT overrides the default port. Text that is not a number becomes 0, since atoi reports no
// error.
uint16_t vpcdPort() {
    const char* port = std::getenv("VPCD_PORT");
    return port ? static_cast<uint16_t>(std::atoi(port)) : cardemu::VpcdClient::kDefaultPort;
}

// Only the identifier is set, and it is the data group number: 2 names DG2.
chipcore::datamodel::CardPath group(uint16_t n) {
    chipcore::datamodel::CardPath p;
    p.id = n;
    return p;
}

}  // namespace

TEST(LdsServicePcscd, DataGroupsOverPace) {
    auto chip = cardemu::CombinedIcaoCard::specimenChip();
    // The client needs only the general card, while the counters checked at the end belong to the
    // PACE card.
    auto* pace = dynamic_cast<cardemu::PaceCard*>(chip.get());
    ASSERT_NE(pace, nullptr);
    cardemu::VpcdClient client(chip, vpcdPort());
    ASSERT_TRUE(client.insertAndWait(kReader, std::chrono::seconds(15))) << "no card in the vpcd reader on port " << vpcdPort();
    {
        // The inner block ends the service, the stack and the reader before the card is pulled
        // below.
        chipcore::iso7816::SCardReader reader(kReader, nullptr);
        ASSERT_EQ(reader.connect(3, false), 0u);
        chipcore::pace::PaceStack stack(reader);
        chipcore::pace::PaceParameters context;
        context.credentialType = chipcore::eac::CAN;
        const std::string can = TravelDocumentCard::kCan;
        context.credentialValue = chipcore::core::IntBuffer<uint8_t>(std::vector<uint8_t>(can.begin(), can.end()));
        context.required = true;
        stack.setContext(&context);
        auto service = chipcore::card::CardService::create(&stack, {}, {}, chipcore::card::CardType::Lds,
                                                           chipcore::card::CardProfile::Generic);

        std::vector<uint8_t> dg2;
        ASSERT_EQ(service->readFile(group(2), dg2, true, true), 0u);
        EXPECT_EQ(dg2, PersonalDataCard::dg2(TravelDocumentCard::specimenFace()));
        // More than 0x8000 bytes lie beyond what the 15-bit offset in P1-P2 can address, so this
        // read covers the larger offsets too.
        EXPECT_GT(dg2.size(), 0x8000u);

        std::vector<uint8_t> dg1;
        ASSERT_EQ(service->readFile(group(1), dg1, true, true), 0u);
        const std::string zone = chipcore::icao::DG1::fromEncoded(chipcore::core::IntBuffer<uint8_t>(dg1))->getMrz();
        EXPECT_EQ(zone, PersonalDataCard::td3Holder().mrz);
        PersonalDataInfo info;
        info.mrz = std::string();
        info.documentNumber = std::string();
        info.surname = std::string();
        info.dateOfBirth = std::string();
        info.faceImage = std::vector<uint8_t>();
        ASSERT_EQ(service->getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(info.mrz, zone);
        // The zone has two lines of 44 characters, so index 44 opens the second with the
        // nine-character document number. A check digit and three letters of nationality follow,
        // which puts the date of birth at 44 + 13 = 57.
        EXPECT_EQ(info.documentNumber, zone.substr(44, 9));
        EXPECT_EQ(info.dateOfBirth, zone.substr(57, 6));
        EXPECT_EQ(info.surname, std::string("ERIKSSON"));
        // The face field holds the complete DG2 file, not just the picture inside it.
        EXPECT_EQ(info.faceImage, dg2);

        std::vector<uint8_t> absent;
        // The specimen has no DG11, which must be reported as not found even over the channel.
        EXPECT_EQ(service->readFile(group(11), absent, true, true), 0xA0020001u);
        // Every read went over the channel: in clear only the applet selections.
        EXPECT_GE(pace->establishments(), 1);
        // An exact count, so any single read that slipped out in clear would raise it and fail the
        // test.
        EXPECT_EQ(pace->plainCommands(), 5);
        reader.disconnect(0);
    }
    client.remove();
    cardemu::VpcdClient::waitForCard(kReader, false, std::chrono::seconds(10));
}
