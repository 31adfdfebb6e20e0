// The card holder's personal data: the DG1 and DG3 decoders, the base service's reading of the
// travel-document data groups and the national eID reading, against the personal-data card of
// the bench (data groups made with the project's encoders) and ICAO specimen zones.
#include <gtest/gtest.h>

#include "CardBench.h"
#include "cardemu/PersonalDataCard.h"
#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"
#include "chipcore/eac/DG1.h"

using namespace cardtest;
using cardemu::PersonalDataCard;
using chipcore::card::CardService;
using chipcore::card::PersonalDataInfo;
using chipcore::card::RomaniaEidCardProfile;

namespace {

using Text = PersonalDataInfo::Text;
const Text kAsked = std::string();

// The base service over the card; its current application is the travel-document one.
struct Bench {
    explicit Bench(const PersonalDataCard::Holder& holder, uint8_t readPin = 0)
        : card(holder, readPin),
          stack(card),
          service(&stack, chipcore::iso7816::Aid(PersonalDataCard::kLdsAid), chipcore::iso7816::Aid(),
                  chipcore::card::CardProfile::Generic) {
        EXPECT_EQ(service.selectApplet(false), 0u);
        card.clearReads();
        stack.sent.clear();
    }
    int lds(int group) const { return card.reads(static_cast<uint16_t>(group)); }
    int eid(int group) const { return card.reads(static_cast<uint16_t>(0x0100 + group)); }
    int eidReads() const {
        int n = 0;
        for (int g = 1; g <= 8; ++g) n += eid(g);
        return n;
    }
    PersonalDataCard card;
    cardemu::CardStack stack;
    CardService service;
};

PersonalDataInfo askAll() {
    PersonalDataInfo info;
    for (auto item : PersonalDataInfo::textItems()) info.*item = std::string();
    for (auto item : PersonalDataInfo::imageItems()) info.*item = Bytes();
    return info;
}

std::string zoneOf(const std::string& hexText) {
    const Buffer group = chipcore::core::toByteBuffer(bytes(hexText));
    return chipcore::icao::DG1::fromEncoded(group)->getMrz();
}

}  // namespace

TEST(PersonalData, DataGroupDecoders) {
    const struct {
        const char* name;
        const char* in;
        const char* zone;
    } cases[] = {
        {"zone", "61 06 5F 1F 03 41 42 43", "ABC"},
        {"other children are refused", "61 09 5F 1F 03 41 42 43 53 00", ""},
        {"no zone", "61 03 53 01 00", ""},
        {"empty template", "61 00", ""},
        {"another group", "75 06 5F 1F 03 41 42 43", ""},
        {"cut short", "61 06 5F 1F 03 41", ""},
        {"no bytes", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zoneOf(c.in), c.zone);
    }
    for (const char* dg3 : {"63 05 7F 61 02 02 00", "63 00", "75 00", ""})
        EXPECT_EQ(chipcore::icao::DG3::fromEncoded(chipcore::core::toByteBuffer(bytes(dg3))), nullptr) << dg3;
}

TEST(PersonalData, TravelDocumentZones) {
    struct Case {
        const char* name;
        PersonalDataCard::Holder holder;
        std::vector<std::pair<Text PersonalDataInfo::*, std::string>> expect;
    };
    using P = PersonalDataInfo;
    const Case cases[] = {
        {"TD3 specimen",
         PersonalDataCard::td3Holder(),
         {{&P::dataSource, "ICAO"},
          {&P::documentCode, "P<"},
          {&P::documentType, "Passport"},
          {&P::issuingState, "UTO"},
          {&P::documentNumber, "L898902C3"},
          {&P::fullDocumentNumber, "L898902C3"},
          {&P::dg1OptionalData, ""},
          {&P::dateOfBirth, "740812"},
          {&P::gender, "F"},
          {&P::expirationDate, "120415"},
          {&P::nationality, "UTO"},
          {&P::cardholderName, "ANNA<MARIA ERIKSSON"},
          {&P::surname, "ERIKSSON"},
          {&P::givenName, "ANNA<MARIA"},
          {&P::mrz, PersonalDataCard::td3Holder().mrz}}},
        {"TD1 with optional data",
         PersonalDataCard::td1Holder(),
         {{&P::dataSource, "ICAO"},
          {&P::documentCode, "I<"},
          {&P::documentType, "Identity card"},
          {&P::issuingState, "UTO"},
          {&P::documentNumber, "D23145890"},
          {&P::fullDocumentNumber, "D23145890ZE184226B"},
          {&P::dg1OptionalData, "ZE184226B"},
          {&P::dateOfBirth, "850101"},
          {&P::gender, "M"},
          {&P::expirationDate, "300101"},
          {&P::nationality, "UTO"},
          {&P::cardholderName, "ION ANDREI POPESCU"},
          {&P::surname, "POPESCU"},
          {&P::givenName, "ION ANDREI"},
          {&P::mrz, PersonalDataCard::td1Holder().mrz}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(c.holder);
        PersonalDataInfo info = askAll();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        for (const auto& [item, value] : c.expect) EXPECT_EQ(info.*item, Text(value));
        // The face is the data group as read; DG3 is read and let go; nothing else is read.
        EXPECT_EQ(info.faceImage, PersonalDataCard::dg2(c.holder.face));
        EXPECT_EQ(info.fingerprintImage, Bytes());
        EXPECT_EQ(info.citizenship, kAsked);
        EXPECT_EQ(info.personalNumber, kAsked);
        EXPECT_EQ(bench.lds(1) + bench.lds(2) + bench.lds(3), 3);
        EXPECT_EQ(bench.eidReads(), 0);
    }
}

TEST(PersonalData, TravelDocumentReadsOnlyWhatIsAsked) {
    // Only the data source: named, and nothing sent.
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.dataSource = std::string();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(info.dataSource, Text("ICAO"));
        EXPECT_TRUE(bench.stack.sent.empty());
    }
    // Only the surname: the other items stay absent.
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.surname = std::string();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(info.surname, Text("ERIKSSON"));
        for (auto item : PersonalDataInfo::textItems()) EXPECT_EQ(bool(info.*item), item == &PersonalDataInfo::surname);
        EXPECT_EQ(bench.lds(1), 1);
    }
    // The iris and the issuing date alone read nothing; the face alone reads DG2 and nothing
    // else (an image asked for is never left empty while the card has it); the face with a zone
    // item reads DG1 and DG2.
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.irisImage = Bytes();
        info.issuingDate = std::string();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_TRUE(bench.stack.sent.empty());
        EXPECT_EQ(info.issuingDate, kAsked);
    }
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.faceImage = Bytes();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(info.faceImage, PersonalDataCard::dg2(PersonalDataCard::td3Holder().face));
        EXPECT_EQ(bench.lds(1), 0);
        EXPECT_EQ(bench.lds(2), 1);
    }
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.faceImage = Bytes();
        info.surname = std::string();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(bench.lds(1), 1);
        EXPECT_EQ(bench.lds(2), 1);
        EXPECT_EQ(bench.lds(3), 0);
    }
}

TEST(PersonalData, TravelDocumentFailures) {
    struct Case {
        const char* name;
        Bytes dg1;
        Text mrz;
        Text surname, documentNumber, source;
    };
    std::string badDigit = PersonalDataCard::td3Holder().mrz;
    badDigit[53] = '7';  // the document number's check digit
    const Case cases[] = {
        {"no zone element", bytes("61 03 53 01 00"), std::string(), kAsked, kAsked, std::string("ICAO")},
        // The chip's data are shown, never wiped; the source says the digits are wrong.
        {"zone with a wrong check digit", PersonalDataCard::dg1(badDigit), badDigit, std::string("ERIKSSON"),
         std::string("L898902C3"), std::string("ICAO-CHECK-DIGIT-ERROR")},
        {"zone of no layout", PersonalDataCard::dg1("X<UTO1234"), std::string("X<UTO1234"), kAsked, kAsked,
         std::string("ICAO")},
        {"no DG1 on the card", {}, kAsked, kAsked, kAsked, std::string("ICAO")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PersonalDataCard::Holder holder = PersonalDataCard::td3Holder();
        holder.files[0x0001] = c.dg1;
        Bench bench(holder);
        PersonalDataInfo info = askAll();
        EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
        EXPECT_EQ(info.mrz, c.mrz);
        EXPECT_EQ(info.surname, c.surname);
        EXPECT_EQ(info.documentNumber, c.documentNumber);
        EXPECT_EQ(info.dataSource, c.source);
        // A broken DG2 gives no face.
    }
    PersonalDataCard::Holder holder = PersonalDataCard::td3Holder();
    holder.files[0x0002] = bytes("75 03 7F 61 00 00");
    Bench bench(holder);
    PersonalDataInfo info;
    info.surname = std::string();
    info.faceImage = Bytes();
    EXPECT_EQ(bench.service.getCardHolderPersonalDataInfo(info), 0u);
    EXPECT_EQ(info.faceImage, Bytes());
}

TEST(PersonalData, NationalEid) {
    const PersonalDataCard::Holder holder = PersonalDataCard::td1Holder();
    Bench bench(holder);
    PersonalDataInfo info = askAll();
    EXPECT_EQ(RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&bench.service, info), 0u);
    EXPECT_EQ(info.dataSource, Text("EID"));
    EXPECT_EQ(info.surname, Text("Popescu"));
    EXPECT_EQ(info.givenName, Text("\xC8\x98tefan"));
    EXPECT_EQ(info.cardholderName, Text("\xC8\x98tefan Popescu"));
    EXPECT_EQ(info.gender, Text("M"));
    EXPECT_EQ(info.dateOfBirth, Text("01011985"));
    EXPECT_EQ(info.cardHolderId, Text("1850101123456"));
    EXPECT_EQ(info.citizenship, Text("ROU"));
    EXPECT_EQ(info.placeOfBirth, Text("Mun. Bra\xC8\x99ov"));
    EXPECT_EQ(info.documentNumber, Text("RX123456"));
    EXPECT_EQ(info.issuingDate, Text("01022021"));
    EXPECT_EQ(info.expirationDate, Text("01012030"));
    EXPECT_EQ(info.issuingAuthority, Text("SPCLEP Bra\xC8\x99ov"));
    EXPECT_EQ(info.domicileAddress, Text("Str. Lalelelor 7, Bra\xC8\x99ov"));
    EXPECT_EQ(info.residenceAddress, Text("Str. Florilor 2, Cluj"));
    EXPECT_EQ(info.extendedResidenceAddress, Text("Rue de la Paix 1, Paris"));
    // Items of the travel-document groups are not this reader's.
    EXPECT_EQ(info.mrz, kAsked);
    EXPECT_EQ(info.faceImage, Bytes());
    // Six groups, once each; DG03 and DG05 are not read.
    for (int g : {1, 2, 4, 6, 7, 8}) EXPECT_EQ(bench.eid(g), 1) << g;
    EXPECT_EQ(bench.eid(3) + bench.eid(5), 0);
    EXPECT_EQ(bench.lds(1) + bench.lds(2) + bench.lds(3), 0);
}

TEST(PersonalData, NationalEidGroups) {
    // Asking for the gender alone reads DG01 and sets all of its items.
    {
        Bench bench(PersonalDataCard::td1Holder());
        PersonalDataInfo info;
        info.gender = std::string();
        EXPECT_EQ(RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&bench.service, info), 0u);
        EXPECT_EQ(bench.eidReads(), 1);
        EXPECT_EQ(info.surname, Text("Popescu"));
        EXPECT_EQ(info.cardholderName, Text("\xC8\x98tefan Popescu"));
        EXPECT_EQ(info.citizenship, Text("ROU"));
        EXPECT_FALSE(info.dataSource);
        EXPECT_FALSE(info.placeOfBirth);
    }
    // No residence lists: the addresses stay as asked. DG02 refused for lack of the PIN: the
    // source stays unnamed.
    {
        Bench bench(PersonalDataCard::td3Holder(), 0x81);
        PersonalDataInfo info;
        info.dataSource = std::string();
        info.placeOfBirth = std::string();
        EXPECT_EQ(RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&bench.service, info), 0u);
        EXPECT_EQ(info.dataSource, kAsked);
        EXPECT_EQ(info.placeOfBirth, kAsked);
    }
    {
        Bench bench(PersonalDataCard::td3Holder());
        PersonalDataInfo info;
        info.dataSource = std::string();
        info.residenceAddress = std::string();
        info.extendedResidenceAddress = std::string();
        EXPECT_EQ(RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&bench.service, info), 0u);
        EXPECT_EQ(info.dataSource, Text("EID"));
        EXPECT_EQ(info.residenceAddress, kAsked);
        EXPECT_EQ(info.extendedResidenceAddress, kAsked);
    }
    // A DG01 that is not valid BER changes nothing.
    {
        PersonalDataCard::Holder holder = PersonalDataCard::td1Holder();
        holder.files[0x0101] = bytes("30 05 80 01 41 81");
        Bench bench(holder);
        PersonalDataInfo info;
        info.surname = std::string();
        info.gender = std::string("kept");
        EXPECT_EQ(RomaniaEidCardProfile::getCardHolderPersonalDataInfo(&bench.service, info), 0u);
        EXPECT_EQ(info.surname, kAsked);
        EXPECT_EQ(info.gender, Text("kept"));
        EXPECT_FALSE(info.givenName);
    }
}
