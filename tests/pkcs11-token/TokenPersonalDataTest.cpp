// The token's personal data and travel-document data groups against the personal-data card of
// the bench behind the PACE chip, in a reader of the scripted PC/SC service: the choice of
// source, the second connection to the travel-document application over PACE, the in-process
// data-group cache, and what reaches the shared cache and the log.
#include <filesystem>

#include "TokenBench.h"
#include "cache/CacheTestSupport.h"
#include "cardemu/PaceCard.h"
#include "cardemu/PersonalDataCard.h"
#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/slot/ScReaderManager.h"

using namespace tokentest;
using cardemu::PersonalDataCard;
using chipcore::card::PersonalDataInfo;
using corvex::pkcs11::CtxManager;

namespace {

using Text = PersonalDataInfo::Text;
const Text kEmpty = std::string();

// The national eID service of the bench card: the user PIN 1, its unique number, and the
// personal data of the eID application (as the notary service reads them).
struct EidService : PinCardService {
    using PinCardService::PinCardService;
    static inline Bytes number = bytes("10 20 30 40");
    static inline Status answer = kOk;
    static inline int calls = 0;
    Status getCardUniqueNumber(Bytes& out) override { return out = number, kOk; }
    Status getCardHolderPersonalDataInfo(PersonalDataInfo& info) override {
        ++calls;
        chipcore::card::RomaniaEidCardProfile::getCardHolderPersonalDataInfo(this, info);
        return answer;
    }
};

std::string settingsBody() {
    return property("EnablePersonalDataClass", "true") + property("EnableICAODataClass", "true");
}

// The CAN of the chip, given to the reader's context as C_SetPaceCredential does.
const std::string kCan = "123456";

// The card behind the PACE chip: the token's own commands go in clear, the second connection's
// over the channel.
std::shared_ptr<cardemu::PaceCard> behindPace(std::shared_ptr<PersonalDataCard> card) {
    cardemu::PaceCard::Config config;
    config.passwords = {{2, kCan}};
    return std::make_shared<cardemu::PaceCard>(config, std::move(card));
}

class TokenPersonalData : public cachetest::ProtectedTest {
protected:
    void SetUp() override {
        ProtectedTest::SetUp();
        EidService::number = bytes("10 20 30 40");
        EidService::answer = Service::kOk;
        EidService::calls = 0;
        chipcore::test::TempDir::write(dir.file("corvex.cfg"), "<Settings Type=\"Settings\" Version=\"1.0\">" +
                                                                   property("LogLevel", "0") + settingsBody() +
                                                                   "</Settings>");
        corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
            corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
        readers.addReader(kReader);
        context = std::make_unique<CtxManager>(&readers, nullptr, 0xFFFFFFFF, prefix);
        ASSERT_TRUE(context->hasCache());
        context->setPaceCredential(corvex::pkcs11::PaceCredential::Can,
                                   std::make_unique<chipcore::crypto::SecureBuffer>(Bytes(kCan.begin(), kCan.end())));
        insert(PersonalDataCard::td1Holder());
    }
    void TearDown() override {
        token.reset();
        context.reset();
        reader.reset();
        corvex::pkcs11::gLogger.reset();
        corvex::pkcs11::gSettings.reset();
        ProtectedTest::TearDown();
    }
    using Service = chipcore::card::CardServiceInterface;

    // A card of that holder in the reader; the eID groups need the user PIN.
    void insert(const PersonalDataCard::Holder& holder) {
        token.reset();
        reader.reset();
        pcsc.removeReader(kReader);
        card = std::make_shared<PersonalDataCard>(holder, 0x01);
        card->addDf({}, 0x5000, kApplet);
        card->addPin(0x01, pinBlock("1234"), 3);
        pcsc.addReader(kReader);
        chip = behindPace(card);
        pcsc.insertCard(kReader, chip);
        reader = std::make_shared<chipcore::iso7816::SCardReader>(kReader, nullptr);
        ASSERT_EQ(reader->connect(3, false), 0u);
    }
    void makeToken() {
        CtxManager* ctx = context.get();
        auto mgr = std::make_unique<corvex::pkcs11::SmApduStackMgr>(
            kReader, ctx, reader,
            std::make_unique<corvex::pkcs11::ApduLoggingLayer>(*reader, corvex::pkcs11::gLogger.get()),
            CardType::Iso7816, CardProfile::Generic, false);
        auto service = std::make_unique<EidService>(mgr->getStack());
        token = std::make_shared<Token>(ctx, std::move(service), std::move(mgr), kReader, false);
        token->startAnalyseCardContent();
        token->setMainCredentialID(1);
        token->initialize();
        card->clearReads();
    }
    void login() { ASSERT_EQ(token->authenticate(CKU_USER, secret("1234")), CKR_OK); }
    int lds(int group) const { return card->reads(static_cast<uint16_t>(group)); }
    int eid(int group) const { return card->reads(static_cast<uint16_t>(0x0100 + group)); }
    int connects() const { return pcsc.count(cardemu::FakePcsc::Connect); }

    chipcore::test::TempDir dir;
    cardemu::FakePcsc pcsc;
    std::shared_ptr<PersonalDataCard> card;
    std::shared_ptr<cardemu::PaceCard> chip;
    std::shared_ptr<chipcore::iso7816::SCardReader> reader;
    corvex::pkcs11::ScReaderManager readers;
    std::unique_ptr<CtxManager> context;
    std::shared_ptr<Token> token;
};

PersonalDataInfo ask(std::initializer_list<Text PersonalDataInfo::*> items, Text source = std::nullopt) {
    PersonalDataInfo info;
    for (auto item : items) info.*item = std::string("supplied by the application");
    info.dataSource = source;
    return info;
}

}  // namespace

TEST_F(TokenPersonalData, SourceOfTheData) {
    using P = PersonalDataInfo;
    struct Case {
        const char* name;
        Text source;
        std::vector<Text P::*> items;
        Service::Status ownAnswer;
        CK_RV rv;
        bool ownAsked;
        bool secondConnection;
        Text surname;
        Text mrz;
    };
    const std::string zone = PersonalDataCard::td1Holder().mrz;
    const Case cases[] = {
        {"icao in any case: the travel-document application alone", std::string("icao"), {&P::surname, &P::mrz},
         Service::kOk, CKR_OK, false, true, std::string("POPESCU"), zone},
        {"EID: the own service alone, even with items left empty", std::string("EID"), {&P::surname, &P::mrz},
         Service::kOk, CKR_OK, true, false, std::string("Popescu"), kEmpty},
        {"no source, the own service fills everything", std::nullopt, {&P::surname, &P::citizenship},
         Service::kOk, CKR_OK, true, false, std::string("Popescu"), std::nullopt},
        {"no source, an item left empty: the travel-document application too", std::nullopt,
         {&P::surname, &P::mrz}, Service::kOk, CKR_OK, true, true, std::string("POPESCU"), zone},
        {"the own service fails, the travel-document read succeeds", std::nullopt, {&P::surname, &P::mrz},
         Service::kGeneralError, CKR_OK, true, true, std::string("POPESCU"), zone},
        {"EID and the own service fails", std::string("EID"), {&P::surname}, Service::kGeneralError,
         CKR_GENERAL_ERROR, true, false, std::string("Popescu"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(PersonalDataCard::td1Holder());
        makeToken();
        login();
        EidService::answer = c.ownAnswer;
        EidService::calls = 0;
        PersonalDataInfo info;
        for (auto item : c.items) info.*item = std::string("supplied by the application");
        info.dataSource = c.source;
        const int before = connects();
        EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), c.rv);
        EXPECT_EQ(EidService::calls, c.ownAsked ? 1 : 0);
        EXPECT_EQ(connects() - before, c.secondConnection ? 1 : 0);
        EXPECT_EQ(lds(1), c.secondConnection ? 1 : 0);
        EXPECT_EQ(info.surname, c.surname);
        EXPECT_EQ(info.mrz, c.mrz);
        EXPECT_EQ(info.dataSource, c.source);
    }
}

TEST_F(TokenPersonalData, NothingSuppliedComesBack) {
    // Before the log-in the eID groups are refused by the card; items no reader fills come back
    // empty, not with what the application put in.
    makeToken();
    PersonalDataInfo info = ask({&PersonalDataInfo::citizenship, &PersonalDataInfo::phoneNumber,
                                 &PersonalDataInfo::surname},
                                std::string());
    info.irisImage = Bytes{1, 2, 3};
    EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), CKR_OK);
    EXPECT_EQ(info.citizenship, kEmpty);
    EXPECT_EQ(info.phoneNumber, kEmpty);
    EXPECT_EQ(info.irisImage, Bytes());
    EXPECT_EQ(info.surname, Text("POPESCU"));
    EXPECT_EQ(info.dataSource, Text("ICAO"));
}

TEST_F(TokenPersonalData, DataGroupsReadOncePerCard) {
    makeToken();
    login();
    std::vector<uint8_t> group;
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    EXPECT_EQ(group, PersonalDataCard::dg1(PersonalDataCard::td1Holder().mrz));
    group.clear();
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    EXPECT_EQ(group, PersonalDataCard::dg1(PersonalDataCard::td1Holder().mrz));
    for (int round = 0; round < 2; ++round) {
        PersonalDataInfo info = ask({&PersonalDataInfo::surname, &PersonalDataInfo::placeOfBirth,
                                     &PersonalDataInfo::mrz});
        info.faceImage = Bytes();
        EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), CKR_OK);
        EXPECT_EQ(info.placeOfBirth, Text("Mun. Bra\xC8\x99ov"));
        EXPECT_EQ(info.faceImage, PersonalDataCard::dg2(PersonalDataCard::td1Holder().face));
    }
    EXPECT_EQ(token->readICAODataGroup(2, group), CKR_OK);
    EXPECT_EQ(lds(1), 1);
    EXPECT_EQ(lds(2), 1);
    EXPECT_EQ(eid(1), 1);
    EXPECT_EQ(eid(2), 1);

    // The next card in the reader is a new token: its own data, read from it.
    EidService::number = bytes("55 66 77 88");
    insert(PersonalDataCard::td3Holder());
    makeToken();
    login();
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    EXPECT_EQ(group, PersonalDataCard::dg1(PersonalDataCard::td3Holder().mrz));
    PersonalDataInfo info = ask({&PersonalDataInfo::surname, &PersonalDataInfo::placeOfBirth});
    EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), CKR_OK);
    EXPECT_EQ(info.surname, Text("Eriksson"));
    EXPECT_EQ(info.placeOfBirth, Text("Zenith"));
    EXPECT_EQ(lds(1), 1);
}

TEST_F(TokenPersonalData, CardSwappedUnderTheToken) {
    // Another card in the reader that the token was not told of: nothing cached for the first
    // card is served for it.
    makeToken();
    login();
    std::vector<uint8_t> group;
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    PersonalDataInfo info = ask({&PersonalDataInfo::placeOfBirth});
    EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), CKR_OK);
    EXPECT_EQ(info.placeOfBirth, Text("Mun. Bra\xC8\x99ov"));

    auto other = std::make_shared<PersonalDataCard>(PersonalDataCard::td3Holder());
    EidService::number = bytes("55 66 77 88");
    pcsc.removeCard(kReader);
    pcsc.insertCard(kReader, behindPace(other));
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    EXPECT_EQ(group, PersonalDataCard::dg1(PersonalDataCard::td3Holder().mrz));
    EXPECT_EQ(other->reads(0x0001), 1);
    // The token's own connection reaches no card put in after its own: that card is another
    // token's, and what was read from the first one is not given for it.
    info = ask({&PersonalDataInfo::placeOfBirth});
    token->getCardHolderPersonalDataInfo(info);
    EXPECT_NE(info.placeOfBirth, Text("Mun. Bra\xC8\x99ov"));
    EXPECT_EQ(other->reads(0x0102), 0);
}

TEST_F(TokenPersonalData, DataGroupFailures) {
    // A group the card protects: the card's refusal is reported as sensitive information.
    PersonalDataCard::Holder holder = PersonalDataCard::td1Holder();
    insert(holder);
    card->protectEf({PersonalDataCard::kLdsDf, 0x0003}, 0x09, 0x09);
    makeToken();
    std::vector<uint8_t> group{9, 9};
    EXPECT_EQ(token->readICAODataGroup(3, group), CKR_INFORMATION_SENSITIVE);
    EXPECT_EQ(group, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(token->readICAODataGroup(9, group), CKR_GENERAL_ERROR);

    // No second connection: an error, and the token's applet is selected again all the same.
    const auto selects = [&] {
        int n = 0;
        for (const auto& apdu : card->received())
            if (apdu.size() > 5 && apdu[1] == 0xA4 && apdu[2] == 0x04 &&
                std::search(apdu.begin(), apdu.end(), kApplet.begin(), kApplet.end()) != apdu.end())
                ++n;
        return n;
    };
    const int before = selects();
    pcsc.failNext(cardemu::FakePcsc::Connect, static_cast<LONG>(SCARD_E_SHARING_VIOLATION));
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_GENERAL_ERROR);
    EXPECT_EQ(selects() - before, 1);
    EXPECT_EQ(lds(1), 0);
}

// The data groups come over PACE only: with secure messaging switched off in the settings the
// second connection reads nothing rather than reading in clear.
TEST_F(TokenPersonalData, DataGroupsOnlyOverPace) {
    makeToken();
    std::vector<uint8_t> group;
    ASSERT_EQ(token->readICAODataGroup(1, group), CKR_OK);
    EXPECT_EQ(chip->establishments(), 1);
    EXPECT_GT(chip->protectedCommands(), 2);

    chipcore::test::TempDir::write(dir.file("corvex.cfg"), "<Settings Type=\"Settings\" Version=\"1.0\">" +
                                                               settingsBody() + property("DisableSM", "true") +
                                                               "</Settings>");
    corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
        corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
    insert(PersonalDataCard::td1Holder());
    makeToken();
    group = {7};
    EXPECT_EQ(token->readICAODataGroup(1, group), CKR_GENERAL_ERROR);
    EXPECT_EQ(group, std::vector<uint8_t>{7});
    EXPECT_EQ(lds(1), 0);
    for (const auto& apdu : card->received()) EXPECT_FALSE(apdu.size() > 2 && apdu[1] == 0xB0 && (apdu[2] & 0x80)) << hex(apdu);
}

TEST_F(TokenPersonalData, NothingPersonalLeavesTheProcess) {
    chipcore::test::TempDir logs;
    corvex::pkcs11::gLogger = std::make_unique<chipcore::core::Logger>(logs.path().c_str(), "personal",
                                                                      chipcore::core::Logger::Debug);
    makeToken();
    login();
    PersonalDataInfo info;
    for (auto item : PersonalDataInfo::textItems()) info.*item = std::string();
    for (auto item : PersonalDataInfo::imageItems()) info.*item = Bytes();
    EXPECT_EQ(token->getCardHolderPersonalDataInfo(info), CKR_OK);
    std::vector<uint8_t> group;
    for (uint8_t n = 1; n <= 3; ++n) EXPECT_EQ(token->readICAODataGroup(n, group), CKR_OK);
    ASSERT_EQ(info.surname, Text("POPESCU"));

    // Not one file of either application in the shared cache.
    for (const auto& directories :
         {std::vector<Bytes>{}, std::vector<Bytes>{PersonalDataCard::kLdsAid}, std::vector<Bytes>{PersonalDataCard::kEidAid}})
        for (uint16_t id : {0x0001, 0x0002, 0x0003, 0x0101, 0x0102, 0x0104, 0x0106, 0x0107, 0x0108}) {
            chipcore::datamodel::CardPath path;
            path.adfList.assign(directories.begin(), directories.end());
            path.id = id;
            Bytes value;
            EXPECT_FALSE(context->getData(kReader, CardService::fileCacheKey(path), value)) << id;
        }
    // The traces show the exchanges but none of the values.
    corvex::pkcs11::gLogger.reset();
    std::string log;
    for (const auto& f : std::filesystem::directory_iterator(logs.path())) log += chipcore::test::TempDir::read(f.path());
    EXPECT_NE(log.find("RAPDU NA="), std::string::npos);
    const PersonalDataCard::Holder holder = PersonalDataCard::td1Holder();
    for (const std::string& value : {holder.mrz.substr(5, 9), std::string("POPESCU"), holder.lastName,
                                     holder.personalNumber, holder.placeOfBirth}) {
        std::string spaced, packed;
        for (unsigned char ch : value) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", ch);
            spaced += std::string(b) + " ";
            packed += b;
        }
        EXPECT_EQ(log.find(value), std::string::npos) << value;
        EXPECT_EQ(log.find(spaced.substr(0, spaced.size() - 1)), std::string::npos) << value;
        EXPECT_EQ(log.find(packed), std::string::npos) << value;
    }
}
