// The personal-data and travel-document objects through the exported functions, on the token of
// the personal-data card of the bench (travel-document DG1 to DG3 and the national eID's DG01 to
// DG08) in a reader of the scripted PC/SC service: the 36 attributes after the log-in and not
// before, each data group read from the card once, and the next card in the reader on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "cardemu/FakePcsc.h"
#include "cardemu/PaceCard.h"
#include "cardemu/PersonalDataCard.h"
#include "chipcore/card/romaniaeidprofile/RomaniaEidCardProfile.h"
#include "pkcs11-token/TokenBench.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/include/pkcs11_vendor.h"

// Called directly by name, while the other calls go through the function list.
extern "C" CK_RV C_SetPaceCredential(CK_SLOT_ID, CK_ULONG, CK_BYTE_PTR, CK_ULONG, CK_BBOOL);

namespace {

using cardemu::PersonalDataCard;
using tokentest::Bytes;

// The reader service and the token factory must use the same name.
const char* const kReaderName = "Reader";
// The CAN of the PACE chip the personal-data card sits behind.
constexpr char kCan[] = "123456";

// The token's fixed handles of the personal data and of DG1.
constexpr CK_OBJECT_HANDLE kPersonalDataHandle = 0x08210000;
// Fixed values let the tests try a read by handle before the log-in, when no search returns one.
constexpr CK_OBJECT_HANDLE kFirstDataGroupHandle = 0x08200000;


// The card's own service: the user PIN 1 and the national eID reading (as the notary service).
struct EidService : tokentest::PinCardService {
    using PinCardService::PinCardService;
    // Static because the token factory creates the service itself, out of the test's reach. insert
    // sets it for each card.
    static inline Bytes number;
    Status getCardUniqueNumber(Bytes& out) override { return out = number, kOk; }
    Status getCardHolderPersonalDataInfo(chipcore::card::PersonalDataInfo& info) override {
        return chipcore::card::RomaniaEidCardProfile::getCardHolderPersonalDataInfo(this, info);
    }
};

// Builds the card that sits behind the PACE chip. The PIN reference 0x01 and its value 1234 have
// to agree with setMainCredentialID in the token factory and with login.
std::shared_ptr<PersonalDataCard> makeCard(const PersonalDataCard::Holder& holder) {
    auto card = std::make_shared<PersonalDataCard>(holder, 0x01);
    card->addDf({}, 0x5000, tokentest::kApplet);
    card->addPin(0x01, tokentest::pinBlock("1234"), 3);
    return card;
}

// What the 36 attributes hold for a holder's card: the zone's items from DG1 over the eID's,
// the eID's own items, the face of DG2; nothing on the card fills the others.
std::map<CK_ATTRIBUTE_TYPE, Bytes> expected(const PersonalDataCard::Holder& h, bool td1) {
    auto b = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    std::map<CK_ATTRIBUTE_TYPE, Bytes> v;
    // Every type in the range starts out empty, so items the card does not supply are compared
    // too. The keys also serve as the list of attributes to ask for.
    for (CK_ATTRIBUTE_TYPE t = CKA_PERSONAL_DATA_FIRST; t <= CKA_PERSONAL_DATA_LAST; ++t) v[t] = {};
    v[CKA_DATA_SOURCE] = b("EID");
    v[CKA_MRZ] = b(h.mrz);
    v[CKA_CITIZENSHIP] = b(h.citizenship);
    v[CKA_CARDHOLDER_ID] = b(h.personalNumber);
    v[CKA_PLACE_BIRTH] = b(h.placeOfBirth);
    v[CKA_DOMICILE_ADDRESS] = b(h.permanentResidence);
    v[CKA_ISSUING_AUTORITY] = b(h.issuingAuthority);
    v[CKA_ISSUING_DATE] = b(h.issuingDate);
    // The card may list several residences; only the first is expected, and none leaves the
    // attribute empty.
    if (!h.temporaryResidences.empty()) v[CKA_RESIDENCE_ADDRESS] = b(h.temporaryResidences.front().address);
    if (!h.externalResidences.empty()) v[CKA_EXT_RESIDENCE_ADDRESS] = b(h.externalResidences.front().address);
    v[CKA_FACE_IMAGE] = PersonalDataCard::dg2(h.face);
    // The zone's items are literals, so they must change together with the MRZ of td1Holder or
    // td3Holder.
    if (td1) {
        v[CKA_DOCUMENT_CODE] = b("I<");
        v[CKA_DOCUMENT_TYPE] = b("Identity card");
        v[CKA_DOCUMENT_NUMBER] = b("D23145890");
        v[CKA_DG1_OPTIONAL_DATA] = b("ZE184226B");
        // The full number is the document number followed by the optional data: D23145890 and
        // ZE184226B. The passport below has no optional data, so both of its numbers are equal.
        v[CKA_FULL_DOCUMENT_NUMBER] = b("D23145890ZE184226B");
        v[CKA_DATE_BIRTH] = b("850101");
        v[CKA_GENDER] = b("M");
        v[CKA_EXPIRATION_DATE] = b("300101");
        v[CKA_CARDHOLDER_NAME] = b("ION ANDREI POPESCU");
        v[CKA_SURNAME] = b("POPESCU");
        v[CKA_GIVEN_NAME] = b("ION ANDREI");
    } else {
        v[CKA_DOCUMENT_CODE] = b("P<");
        v[CKA_DOCUMENT_TYPE] = b("Passport");
        v[CKA_DOCUMENT_NUMBER] = b("L898902C3");
        v[CKA_DG1_OPTIONAL_DATA] = b("");
        v[CKA_FULL_DOCUMENT_NUMBER] = b("L898902C3");
        v[CKA_DATE_BIRTH] = b("740812");
        v[CKA_GENDER] = b("F");
        v[CKA_EXPIRATION_DATE] = b("120415");
        // The full name is the given name, a blank and the surname. The filler inside ANNA<MARIA
        // is expected to stay in both attributes.
        v[CKA_CARDHOLDER_NAME] = b("ANNA<MARIA ERIKSSON");
        v[CKA_SURNAME] = b("ERIKSSON");
        v[CKA_GIVEN_NAME] = b("ANNA<MARIA");
    }
    v[CKA_ISSUING_STATE] = b("UTO");
    v[CKA_NATIONALITY] = b("UTO");
    return v;
}

// Brings the engine up with an empty reader, so each test decides when a card arrives. The order
// in SetUp counts: settings and token factory first, then the reader, C_Initialize and the CAN.
// After that a test calls insert, login and the searches.
class PersonalDataEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine keeps the settings of its first initialisation: they are made once.
        if (!corvex::pkcs11::gSettings) {
            // The file lies in the directory of the first test that runs. Later tests skip this
            // block and work with the settings already loaded.
            chipcore::test::TempDir::write(
                dir.file("corvex.cfg"),
                "<Settings Type=\"Settings\" Version=\"1.0\">" + tokentest::property("LogLevel", "0") +
                    tokentest::property("EnableVirtualSlot", "false") + tokentest::property("EnableCache", "false") +
                    tokentest::property("EnablePersonalDataClass", "true") +
                    tokentest::property("EnableICAODataClass", "true") +
                    "</Settings>");
            corvex::pkcs11::gSettings = std::make_unique<corvex::pkcs11::Pkcs11Settings>(
                corvex::pkcs11::ConfigurationLoader::getInstance().loadConfiguration({dir.file("corvex.cfg")}));
        }
        // Has to be in place before a card is inserted, so that the token for it is built around
        // EidService.
        corvex::pkcs11::Cryptoki::setTokenFactory(
            [](const std::shared_ptr<chipcore::iso7816::SCardReader>& reader, corvex::pkcs11::CtxManager* context) {
                auto mgr = std::make_unique<corvex::pkcs11::SmApduStackMgr>(
                    kReaderName, context, reader, std::make_unique<corvex::pkcs11::ApduLoggingLayer>(*reader, nullptr),
                    chipcore::card::CardType::Iso7816, chipcore::card::CardProfile::Generic, false);
                // The service takes its stack from mgr, so it must be created before mgr is moved
                // into the token.
                auto service = std::make_unique<EidService>(mgr->getStack());
                auto token = std::make_shared<corvex::pkcs11::Token>(context, std::move(service), std::move(mgr),
                                                                     kReaderName, false);
                token->startAnalyseCardContent();
                // Names the PIN that makeCard adds as 0x01, the one login presents.
                token->setMainCredentialID(1);
                return std::shared_ptr<corvex::pkcs11::SlotToken>(token);
            });
        pcsc.addReader(kReaderName);
        ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        // The chip's CAN, for the PACE channel of the travel-document reads.
        ASSERT_EQ(C_SetPaceCredential(0, 2, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(kCan)), 6, CK_FALSE), CKR_OK);
    }
    void TearDown() override {
        // f is still null if SetUp stopped before it had the function list.
        if (f) f->C_Finalize(nullptr);
        // Takes the factory out again, so that it does not outlive the test that installed it.
        corvex::pkcs11::Cryptoki::setTokenFactory({});
        // The settings stay: the engine keeps them until the process ends.
    }

    // The card in the reader, a session on its token, its personal-data object.
    void insert(std::shared_ptr<PersonalDataCard> card, const Bytes& number) {
        // Set before the card goes in, because the token can be built as soon as the card is
        // noticed.
        EidService::number = number;
        cardemu::PaceCard::Config config;
        // The password type 2 and the CAN must be the ones given to C_SetPaceCredential in SetUp,
        // or the PACE channel for the travel-document reads cannot be opened.
        config.passwords = {{2, kCan}};
        pcsc.insertCard(kReaderName, std::make_shared<cardemu::PaceCard>(config, card));
        waitForTokens(1);
        CK_SLOT_ID slot = 0;
        // On the way in, the count is the room in the list: one slot, which is enough because
        // waitForTokens has just seen exactly one token.
        CK_ULONG count = 1;
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        // Forgets the reads made while the token was being built, so the counters cover only what
        // the test itself causes.
        card->clearReads();
    }
    void waitForTokens(CK_ULONG wanted) {
        // Starting one off the wanted number forces at least one query, also when zero tokens are
        // wanted. The loop gives up after 300 waits of 10 ms, about 3 seconds.
        CK_ULONG count = wanted + 1;
        for (int i = 0; i < 300 && count != wanted; ++i) {
            f->C_GetSlotList(CK_TRUE, nullptr, &count);
            if (count != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(count, wanted);
    }
    // The objects of that class (and object identifier) a search finds.
    std::vector<CK_OBJECT_HANDLE> search(CK_OBJECT_CLASS cls, const Bytes& objectId) {
        std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls}};
        if (!objectId.empty()) t.push_back({CKA_OBJECT_ID, const_cast<uint8_t*>(objectId.data()), objectId.size()});
        // Room for 32 handles, twice the 16 data groups the tests expect, so surplus objects would
        // show up in the count.
        std::vector<CK_OBJECT_HANDLE> found(32);
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, found.data(), found.size(), &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        found.resize(n);
        return found;
    }
    // Fetches at most one handle, so the check of n proves that there is a match, not that it is
    // the only one. Without a match the result stays CK_INVALID_HANDLE.
    CK_OBJECT_HANDLE find(CK_OBJECT_CLASS cls, const Bytes& objectId) {
        std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls}};
        if (!objectId.empty()) t.push_back({CKA_OBJECT_ID, const_cast<uint8_t*>(objectId.data()), objectId.size()});
        CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
        CK_ULONG n = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, &h, 1, &n), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        EXPECT_EQ(n, 1u);
        return h;
    }
    // The attributes with the two calls of the length protocol.
    CK_RV read(CK_OBJECT_HANDLE object, std::map<CK_ATTRIBUTE_TYPE, Bytes>& values) {
        std::vector<CK_ATTRIBUTE> t;
        // The keys of the map say what to ask for. The null pointers make the first call return
        // lengths only.
        for (const auto& [type, value] : values) t.push_back({type, nullptr, 0});
        const CK_RV rv = f->C_GetAttributeValue(session, object, t.data(), t.size());
        // On an error the map is left untouched, so it may still hold the values of an earlier
        // read.
        if (rv != CKR_OK) return rv;
        std::vector<Bytes> buffers;
        for (auto& a : t) buffers.emplace_back(a.ulValueLen);
        for (std::size_t i = 0; i < t.size(); ++i) t[i].pValue = buffers[i].data();
        const CK_RV second = f->C_GetAttributeValue(session, object, t.data(), t.size());
        std::size_t i = 0;
        // The records were made in the map's order, so counting i along pairs each buffer with its
        // type again.
        for (auto& [type, value] : values) {
            value = buffers[i];
            // The second call may report a shorter length than the first. An unavailable attribute
            // becomes an empty value.
            value.resize(t[i].ulValueLen == CK_UNAVAILABLE_INFORMATION ? 0 : t[i].ulValueLen);
            ++i;
        }
        return second;
    }
    // The card leaves the reader, a while after its last use as when a person takes it out.
    void remove() {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pcsc.removeCard(kReaderName);
        CK_SESSION_INFO info;
        // The removal is noticed in the background, so the session is polled until it stops
        // working, for about 3 seconds at most. The assertion after the loop tells the end of the
        // session from a timeout.
        for (int i = 0; i < 300 && f->C_GetSessionInfo(session, &info) == CKR_OK; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(f->C_GetSessionInfo(session, &info), CKR_OK);
        waitForTokens(0);
    }
    CK_RV login() {
        // The PIN is passed by length, so the array has no terminator and sizeof gives exactly 4.
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        return f->C_Login(session, CKU_USER, pin, sizeof pin);
    }
    static void expectReadOnce(const PersonalDataCard& card) {
        // Exactly one read each, however many attributes were asked for: later requests have to be
        // answered from what the first one kept. 0x0103 and 0x0105 must not be touched at all, and
        // 0x0003 may be read once or not at all.
        for (uint16_t fid : {0x0001, 0x0002, 0x0101, 0x0102, 0x0104, 0x0106, 0x0107, 0x0108})
            EXPECT_EQ(card.reads(fid), 1) << std::hex << fid;
        for (uint16_t fid : {0x0103, 0x0105}) EXPECT_EQ(card.reads(fid), 0) << std::hex << fid;
        EXPECT_LE(card.reads(0x0003), 1);
    }

    chipcore::test::TempDir dir;
    // As a member, the reader service lives until after TearDown, so it is still there while
    // C_Finalize runs.
    cardemu::FakePcsc pcsc;
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE personal = CK_INVALID_HANDLE;
};

}  // namespace

// Follows one session through three states: before the log-in, logged in, and logged out again.
// The object handles stay the same throughout, and only the log-in decides whether they can be
// used.
TEST_F(PersonalDataEngine, ItemsAfterLoginEachGroupReadOnce) {
    const PersonalDataCard::Holder holder = PersonalDataCard::td1Holder();
    auto card = makeCard(holder);
    insert(card, tokentest::bytes("10 20 30 40"));

    // Before the log-in the objects are not there: not found, not read, and the card is not read.
    EXPECT_TRUE(search(CKO_PERSONAL_INFORMATION_DATA, {}).empty());
    EXPECT_TRUE(search(CKO_ICAO_DATA, {}).empty());
    std::map<CK_ATTRIBUTE_TYPE, Bytes> values = expected(holder, true);
    // Only the types are wanted here. Clearing the values keeps the later comparison from passing
    // on the expected data itself.
    for (auto& [type, value] : values) value.clear();
    EXPECT_EQ(read(kPersonalDataHandle, values), CKR_OBJECT_HANDLE_INVALID);
    std::map<CK_ATTRIBUTE_TYPE, Bytes> group = {{CKA_VALUE, {}}};
    EXPECT_EQ(read(kFirstDataGroupHandle, group), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(card->reads(0x0001) + card->reads(0x0101), 0);

    ASSERT_EQ(login(), CKR_OK);
    personal = find(CKO_PERSONAL_INFORMATION_DATA, {});
    EXPECT_EQ(personal, kPersonalDataHandle);
    // Sixteen objects are expected though the card holds only DG1 to DG3, so an object is listed
    // whether or not its group is on the card.
    EXPECT_EQ(search(CKO_ICAO_DATA, {}).size(), 16u);
    // The object identifier of a data group is its number in one byte.
    const CK_OBJECT_HANDLE dg1 = find(CKO_ICAO_DATA, {1});
    EXPECT_EQ(dg1, kFirstDataGroupHandle);
    // The second round must give the same values, and the read counters checked after the loop
    // show that it cost no further access to the card.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(read(personal, values), CKR_OK);
        const std::map<CK_ATTRIBUTE_TYPE, Bytes> want = expected(holder, true);
        ASSERT_EQ(values.size(), 36u);
        for (const auto& [type, value] : want) EXPECT_EQ(values[type], value) << std::hex << type;
        // DG1 also supplies items of the personal-data object read just before. Both objects have
        // to share one read for the counters to hold.
        EXPECT_EQ(read(dg1, group), CKR_OK);
        EXPECT_EQ(group[CKA_VALUE], PersonalDataCard::dg1(holder.mrz));
    }
    expectReadOnce(*card);

    // Logged out: gone again, and a search cannot probe the values read before.
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    // The handle was valid a moment ago; the log-out alone makes it invalid.
    EXPECT_EQ(read(personal, values), CKR_OBJECT_HANDLE_INVALID);
    const CK_OBJECT_CLASS cls = CKO_PERSONAL_INFORMATION_DATA;
    const Bytes surname = expected(holder, true)[CKA_SURNAME];
    // The template carries the holder's real surname, so a hit would confirm it without any
    // attribute being read.
    CK_ATTRIBUTE probe[] = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
                            {CKA_SURNAME, const_cast<uint8_t*>(surname.data()), surname.size()}};
    CK_OBJECT_HANDLE h = 0;
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_FindObjectsInit(session, probe, 2), CKR_OK);
    // The search itself succeeds and finds nothing; it does not fail with an error.
    EXPECT_EQ(f->C_FindObjects(session, &h, 1, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    f->C_FindObjectsFinal(session);
}

// Changes an identity card for a passport in the same reader while the engine keeps running, to
// show that neither values nor the log-in carry over.
TEST_F(PersonalDataEngine, NextCardInTheReaderHasOnlyItsOwnData) {
    const PersonalDataCard::Holder first = PersonalDataCard::td1Holder();
    auto card = makeCard(first);
    insert(card, tokentest::bytes("10 20 30 40"));
    ASSERT_EQ(login(), CKR_OK);
    personal = find(CKO_PERSONAL_INFORMATION_DATA, {});
    std::map<CK_ATTRIBUTE_TYPE, Bytes> values = expected(first, true);
    EXPECT_EQ(read(personal, values), CKR_OK);
    // Makes sure the first card's data really was in the engine before the card is taken out.
    EXPECT_EQ(values[CKA_SURNAME], Bytes({'P', 'O', 'P', 'E', 'S', 'C', 'U'}));
    remove();

    const PersonalDataCard::Holder second = PersonalDataCard::td3Holder();
    auto next = makeCard(second);
    // The new card has another unique number as well as another holder.
    insert(next, tokentest::bytes("55 66 77 88"));
    // The first card's log-in must not open the second one. This failed read leaves the first
    // holder's data in values, and only the successful read below replaces it.
    EXPECT_EQ(read(kPersonalDataHandle, values), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(login(), CKR_OK);
    personal = find(CKO_PERSONAL_INFORMATION_DATA, {});
    EXPECT_EQ(read(personal, values), CKR_OK);
    // Empty items are compared as well, so leftovers show: the optional data was ZE184226B on the
    // first card and must be empty now.
    for (const auto& [type, value] : expected(second, false)) EXPECT_EQ(values[type], value) << std::hex << type;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> group = {{CKA_VALUE, {}}};
    EXPECT_EQ(read(find(CKO_ICAO_DATA, {1}), group), CKR_OK);
    EXPECT_EQ(group[CKA_VALUE], PersonalDataCard::dg1(second.mrz));
    // The counters belong to this card object, so they prove that its groups were read afresh and
    // not answered from the first card.
    expectReadOnce(*next);
}
