/*
 * Checks the analyser's tables and the lookups that turn an ATR, its configuration bytes or CPLC
 * data into a card model, a platform name or a default AID. The first test guards the tables'
 * shape and row order, on which the lookups' answers depend. The tests after it feed in near
 * misses, such as one changed byte or one byte more, to show where a match ends. The last one runs
 * a large public ATR list and its prefixes through the parser and the lookups. A lookup without a
 * match gives an empty optional or an empty string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "HexBytes.h"
#include "chipcore/iso7816/Atr.h"
#include "chipcore/iso7816/analyser/CardAnalyser.h"

using chipcore::card::CardAnalyser;
using chipcore::card::CardProfile;
using chipcore::card::CardType;
using chipcore::iso7816::Atr;
using Buffer = chipcore::core::IntBuffer<uint8_t>;
using hexbytes::buffer;

namespace {

// CPLC data with the five fields the platform table looks at; the rest counts upwards.
Buffer cplc(uint16_t fabricator, uint16_t icType, uint16_t osId, uint16_t date, uint16_t level) {
    // 42 bytes is the full length of CPLC data. The five fields fill bytes 0 to 9, and bytes 10 to
    // 41 keep the counting values 0A to 29.
    std::vector<uint8_t> b(42);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    const uint16_t fields[] = {fabricator, icType, osId, date, level};
    for (std::size_t i = 0; i < 5; ++i) {
        // Fields are stored high byte first, so 0x4830 becomes 48 30.
        b[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(fields[i]);
    }
    return Buffer(b);
}

// Lower case is left out on purpose: the table strings have to be in upper case to pass.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// An empty string passes, since a table row may lack a field. Where a value is required, the
// caller checks for empty as well.
bool isUpperHex(const std::string& s) {
    if (s.size() % 2 != 0) return false;
    for (char c : s)
        if (!isHexDigit(c)) return false;
    return true;
}

// "3B 8F 80 ...": two hexadecimal digits per byte, single spaces between.
bool isSpacedHex(const std::string& s) {
    // n bytes take 3n - 1 characters, so the length leaves 2 when divided by 3: "3B 8F 80" has 8.
    // This also turns away an empty string and a trailing space.
    if (s.size() % 3 != 2) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i % 3 == 2 ? s[i] != ' ' : !isHexDigit(s[i])) return false;
    return true;
}

}  // namespace

TEST(CardAnalyser, TablesAreWellFormed) {
    // The sizes are fixed here, so adding or removing a row means changing these numbers, and the
    // row numbers below if the row is a platform.
    EXPECT_EQ(CardAnalyser::defaultSmartCardDB.size(), 15u);
    EXPECT_EQ(CardAnalyser::defaultSmartCardCTLDB.size(), 10u);
    EXPECT_EQ(CardAnalyser::defaultSmartCardAidDB.size(), 7u);
    // Asserted, unlike the sizes above, because the checks below index the platform table up to
    // row 63.
    ASSERT_EQ(CardAnalyser::defaultPlatormDB.size(), 63u);
    // The table's address also serves as the contactless flag: rows of the second table are looked
    // up with true, rows of the first with false.
    for (const auto* table : {&CardAnalyser::defaultSmartCardDB, &CardAnalyser::defaultSmartCardCTLDB}) {
        for (const auto& row : *table) {
            EXPECT_TRUE(isUpperHex(row.atr) && isUpperHex(row.atrMask) && isUpperHex(row.aid)) << row.name;
            // The mask covers the pattern digit by digit, so both need the same length.
            EXPECT_EQ(row.atr.size(), row.atrMask.size()) << row.name;
            // Each pattern finds a row, its own or one that stands before it.
            const auto found =
                CardAnalyser::getCardModel(buffer(row.atr), table == &CardAnalyser::defaultSmartCardCTLDB);
            ASSERT_TRUE(found.has_value()) << row.name;
        }
    }
    // These rows are found by AID alone, so the AID must be there and the ATR columns must be
    // empty.
    for (const auto& row : CardAnalyser::defaultSmartCardAidDB) {
        EXPECT_TRUE(row.atr.empty() && row.atrMask.empty()) << row.name;
        EXPECT_TRUE(isUpperHex(row.aid) && !row.aid.empty()) << row.name;
    }

    // Platform names in table order, and which rows carry values.
    const auto& db = CardAnalyser::defaultPlatormDB;
    // Row numbers count from 1, hence the row - 1 when indexing. A row inserted in the middle
    // shifts the numbers here, in withValues and in the mask rule below.
    const std::pair<std::size_t, const char*> names[] = {
        {1, "Zentora 2.1 V1"}, {15, "Tarvo16 RSA v3.5"}, {16, "JCOP10/16 v1"}, {17, "JCOP10/16 v1"},
        {18, "JCOP30/16 v1"},  {25, "Tarvo Fly v5.8"},   {26, "Tarvo v7.0"},   {33, "Tarvo v7.0"},
        {34, "Tarvo V7.0"},    {36, "Tarvo v7.0"},       {41, "Tarvo v7.0.1"}, {43, "Tarvo v7.0.1 R2"},
        {44, "Tarvo v7.0.3"},  {47, "Tarvo v8.0 R2"},    {50, "Tarvo v8.1"},   {53, "Tarvo v8.1 R2"},
        {54, "Tarvo v8.2"},    {56, "Tarvo v9"},         {57, "Tarvo 9"},      {58, "Tarvo X R3"},
        {61, "Tarvo X R6"},    {62, "Tarvo X FIPS R1"},  {63, "Tarvo X"}};
    for (const auto& [row, name] : names) EXPECT_EQ(db[row - 1].name, name) << row;
    // The other rows carry a name but no values to compare, and must be marked as not matchable.
    const std::set<std::size_t> withValues = {1, 16, 17, 26, 57, 58, 62, 63};
    for (std::size_t row = 1; row <= db.size(); ++row) {
        EXPECT_EQ(db[row - 1].matchable, withValues.count(row) == 1) << row;
        // A mask drops the low digits of the chip type. Row 57 ignores the last one, so 0x1320 to
        // 0x132F are the same to it; rows from 58 on ignore the last two, so 0x4915 and 0x49AA are
        // the same.
        const uint16_t icMask = row == 57 ? 0xFFF0 : row >= 58 ? 0xFF00 : 0xFFFF;
        EXPECT_EQ(db[row - 1].icTypeMask, icMask) << row;
        EXPECT_EQ(db[row - 1].osIdMask, 0xFFFF) << row;
    }
}

TEST(CardAnalyser, ContactlessModelAndConfigurationBytes) {
    // The low digit of 8B announces 11 historical bytes, which run from the second 80 to the last
    // one; 2C is the check byte. The configuration bytes 69 78 follow E0 55 inside them.
    const Buffer atr = buffer("3B 8B 80 01 80 73 84 21 E0 55 69 78 54 00 80 2C");
    const auto model = CardAnalyser::getCardModel(atr, true);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->name, "Ferro+TrustDex Device");
    EXPECT_EQ(model->profileName, "Ferro+TrustDex on V10 Device");
    EXPECT_EQ(model->cardType, CardType::Ferro);
    EXPECT_TRUE(model->smRequired);
    EXPECT_EQ(model->aid, "A00000095E030C60000000FE00000500");
    // The same ATR has no row in the contact table, so the interface flag decides the result.
    EXPECT_FALSE(CardAnalyser::getCardModel(atr, false).has_value());
    EXPECT_EQ(CardAnalyser::getCardTypeName(atr, true), "Ferro+TrustDex Device");
    EXPECT_EQ(CardAnalyser::getCardTypeName(atr, false), "");

    const auto byConf = CardAnalyser::getCardModelbyVarnelConfigBytes(atr, true);
    ASSERT_TRUE(byConf.has_value());
    EXPECT_EQ(byConf->name, "Ferro+TrustDex Device");
    EXPECT_FALSE(CardAnalyser::getCardModelbyVarnelConfigBytes(atr, false).has_value());
    // The platform name does not depend on the interface, although the model for these
    // configuration bytes is found for contactless alone.
    EXPECT_EQ(CardAnalyser::getPlatformNamebyVarnelConfigBytes(atr, false), "Tarvo X");
    EXPECT_EQ(CardAnalyser::getPlatformNamebyVarnelConfigBytes(atr, true), "Tarvo X");

    // 49 78: the plain Ferro profile, which both tables have.
    const Buffer ferro = buffer("3B 8B 80 01 80 73 84 21 E0 55 49 78 00 00 80 58");
    EXPECT_EQ(CardAnalyser::getCardModelbyVarnelConfigBytes(ferro, false)->profileName,
              "Ferro on V10 Device");
    EXPECT_EQ(CardAnalyser::getCardModelbyVarnelConfigBytes(ferro, true)->cardType, CardType::Ferro);
    // Without the card line's marker the configuration bytes are the historical bytes.
    const Buffer other = buffer("3B 8B 80 01 80 73 84 21 E0 56 49 78 00 00 80 58");
    EXPECT_FALSE(CardAnalyser::getCardModelbyVarnelConfigBytes(other, true).has_value());
    EXPECT_EQ(CardAnalyser::getPlatformNamebyVarnelConfigBytes(other, true), "");
    // The second byte 00 announces neither interface bytes nor historical bytes, so there is
    // nothing to take a name from.
    EXPECT_EQ(CardAnalyser::getPlatformNamebyVarnelConfigBytes(buffer("3B 00"), true), "");
    EXPECT_FALSE(CardAnalyser::getCardModelbyVarnelConfigBytes(Buffer(), true).has_value());
}

TEST(CardAnalyser, ContactModelsInTableOrder) {
    struct Case {
        std::string atr;
        const char* name;  // "" for none
    };
    // Pattern and ATR must agree in length: the same bytes ending in 76 and in 76 00 reach
    // different rows, and the Estonian ATR fits nothing with one byte more or less. Digits masked
    // out may differ, as D0 and DA do in the second byte.
    const Case cases[] = {
        // Fits rows 5 and 7: the earlier row wins.
        {"3B D7 97 00 81 B1 FE 45 1F 87 80 31 C1 53 51 17 40 76", "Norix PIV on V8 Device (KWE-Orlan)"},
        {"3B D7 97 00 81 B1 FE 45 1F 87 80 31 C1 53 51 17 40 77", "Norix PIV/CIV on V8 Device (High Speed)"},
        {"3B D7 97 00 81 B1 FE 45 1F 87 80 31 C1 53 51 17 40 76 00", "Norix PIV/CIV/TWIC on V8 Device"},
        {"3B D0 00 00 80 B1 FE 45 1F 07 80 31 C1 50 00 00 00", "Norix PIV/CIV on V8 Device"},
        {"3B DA 11 02 8F B1 FE 45 1F 17 80 31 C1 5F 12 34 56",
         "Norix PIV/CIV on V8 Device"},  // masked nibbles
        {"3B D0 00 00 80 B1 FE 45 1F 07 80 31 C1 50 00 00 00 00", "Norix PIV/CIV on V8 Device (High Speed)"},
        {"3B DB 96 00 80 B1 FE 45 1F 83 00 12 23 3F 53 65 49 44 0F 90 00 12 00", ""},  // one byte longer
        {"3B DB 96 00 80 B1 FE 45 1F 83 00 12 23 3F 53 65 49 44 0F 90 00", ""},        // one byte shorter
        {"3B DB 96 00 80 B1 FE 45 1F 83 00 12 23 3F 53 65 49 44 0F 90 00 12", "Estonian eID Device"},
        {"3B 7F 00 00 81 31 FE 45 80 73 84 21 E0 55 09 11 00 00 50 83 0A 90 00 AA", "Ferro Device"},
        {"3B 7F 00 00 81 31 FE 45 80 73 84 21 E0 55 03 11 00 00 00 83 0A 90 00 AA", "ZuvaVOVA on V10 Device"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto model = CardAnalyser::getCardModel(buffer(c.atr), false);
        // No match is turned into an empty string, so hits and misses go through the same
        // comparison.
        EXPECT_EQ(model ? model->name : "", c.name) << c.atr;
    }
    // Uses the first case again for the fields beside the name, so that case has to stay at index
    // 0.
    const auto kwe = CardAnalyser::getCardModel(buffer(cases[0].atr), false);
    EXPECT_EQ(kwe->cardProfile, CardProfile::KweOrlan);
    EXPECT_EQ(kwe->cardType, CardType::Piv);
}

TEST(CardAnalyser, PlatformNames) {
    struct Case {
        Buffer data;
        const char* name;
    };
    // The cases come in near pairs. A release level of 0x0200 is found and 0x0201 is not, because
    // that row compares it in full. Chip type 0x132F fits the mask of row 57, while 0x1330 differs
    // in a digit that counts. Chip types 0x49xx with a release of their own get its name, and
    // other releases fall to the general last row.
    const Case cases[] = {
        {cplc(0x2050, 0x5032, 0x1442, 0x0004, 0x0101), "Zentora 2.1 V1"},
        {cplc(0x5048, 0x6017, 0x4A5A, 0x1078, 0x0100), "JCOP10/16 v1"},
        {cplc(0x5048, 0x5017, 0x4A5A, 0x1203, 0x0200), "JCOP10/16 v1"},
        {cplc(0x5048, 0x5017, 0x4A5A, 0x1203, 0x0201), ""},
        {cplc(0x4820, 0x502B, 0x8231, 0x8030, 0x0063), "Tarvo v7.0"},
        {cplc(0x4830, 0x132F, 0x8231, 0x83FF, 0x003F), "Tarvo 9"},  // the masks of row 57
        {cplc(0x4830, 0x1330, 0x8231, 0x8047, 0x0009), ""},
        {cplc(0x4830, 0x49AA, 0x8231, 0x1092, 0x32D0), "Tarvo X R3"},
        {cplc(0x4830, 0x4915, 0x8231, 0x3321, 0x3201), "Tarvo X FIPS R1"},
        {cplc(0x4830, 0x4900, 0x8231, 0x1234, 0x5678), "Tarvo X"},  // unlisted release
        {cplc(0x4831, 0x4915, 0x8231, 0x1092, 0x32D0), ""},         // fabricator compared exactly
        {cplc(0x4830, 0x4A15, 0x8231, 0x1092, 0x32D0), ""},
        // Rows known by name only match nothing, also CPLC data of zeros.
        {cplc(0, 0, 0, 0, 0), ""},
        {Buffer(std::vector<uint8_t>(41, 0x48)), ""},
        {Buffer(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CardAnalyser::getPlatformName(c.data), c.name) << hexbytes::hex(c.data);
}

TEST(CardAnalyser, DefaultAids) {
    // The default depends on card type and profile together. A pair without an entry gives an
    // empty string and does not fall back to the generic profile of that type.
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::Ias, CardProfile::Generic),
              "A00000095E010800070000FE00000100");
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::Piv, CardProfile::Generic), "A000000308000010000100");
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::Ferro, CardProfile::Generic),
              "A00000095E030C60000000FE00000500");
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::IasLds, CardProfile::Generic), "");
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::Ias, CardProfile::Morocco), "");
    EXPECT_EQ(CardAnalyser::getDefaultAid(CardType::Ferro, CardProfile::Peru), "");
}

// The ATR list of pcsc-tools: the structure walk and the analyser take every ATR, and every
// cut of it, without reading outside it.
TEST(CardAnalyser, AtrCorpusRobustness) {
    // The environment variable points to another copy of the list; without it the usual
    // installation path is used.
    const char* path = std::getenv("CORVEX_ATR_LIST");
    std::ifstream in(path ? path : "/usr/share/pcsc/smartcard_list.txt");
    // A missing list fails the test instead of letting it pass with nothing read.
    ASSERT_TRUE(in) << "pcsc-tools' smartcard_list.txt is missing";
    std::string line;
    std::size_t atrs = 0;
    std::size_t wellFormed = 0;
    while (std::getline(in, line)) {
        // ATRs start with 3B or 3F, so a first character of 3 picks out their lines and passes
        // over the descriptions and remarks.
        if (line.empty() || line[0] != '3') continue;
        // Wildcard bytes ("..") are tried as 00 and as FF; lines with character classes are left out.
        for (const char fill : {'0', 'F'}) {
            std::string text = line;
            for (char& c : text)
                if (c == '.') c = fill;
            // Filling dots cannot repair a character class, so the second fill character is not
            // tried either.
            if (!isSpacedHex(text)) break;
            const Buffer atr = buffer(text);
            ++atrs;
            // Runs from the empty prefix to the whole ATR, both included, so 20 bytes give 21
            // inputs.
            for (std::size_t n = 0; n <= atr.size(); ++n) {
                const Buffer cut(atr.ptr(), n);
                Atr parsed(cut);
                const Buffer historical = parsed.getHistoricalBytes();
                // A cut ATR can announce more than it holds: 3B 8B promises 11 historical bytes
                // and has none. What comes back must stay within the input.
                ASSERT_LE(historical.size(), cut.size());
                (void)parsed.getVarnelConfBytes();
                (void)Atr::checkIsoATR(cut.ptr(), static_cast<unsigned>(cut.size()));
                // The answers are dropped, since a cut ATR has no expected model; what counts is
                // that the calls cope with the input.
                for (bool contactless : {false, true}) {
                    (void)CardAnalyser::getCardModel(cut, contactless);
                    (void)CardAnalyser::getCardModelbyVarnelConfigBytes(cut, contactless);
                    (void)CardAnalyser::getPlatformNamebyVarnelConfigBytes(cut, contactless);
                }
            }
            // Counts whole ATRs once for each filling tried, the same unit as atrs, so the two can
            // be compared at the end.
            if (Atr::checkIsoATR(atr.ptr(), static_cast<unsigned>(atr.size()))) ++wellFormed;
            // Without wildcards the second filling would give the same text and count the ATR
            // twice.
            if (line.find('.') == std::string::npos) break;
        }
    }
    // Keeps a nearly empty or unreadable list from passing unnoticed.
    EXPECT_GT(atrs, 3500u);
    // Nearly every listed ATR is a complete answer to reset.
    EXPECT_GT(wellFormed * 100, atrs * 95) << wellFormed << " of " << atrs;
}
