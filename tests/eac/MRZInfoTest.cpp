/*
 * Checks the parsing of machine readable zones and the text later used as a PACE password. Each
 * zone goes through init, which picks a layout, verifies the check digits and fills the fields
 * that the getters then read. Accepted specimens have their fields compared one by one, while
 * damaged copies have to be refused and leave the object empty. The last test covers the choice of
 * layout and the helpers, some of them on an object that was not initialized.
 */
#include "chipcore/eac/MRZInfo.h"

#include <gtest/gtest.h>

using chipcore::icao::MRZInfo;

namespace {

// Specimens of ICAO Doc 9303 Parts 4 to 6.
const std::string kTd3 =
    "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
    "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
// Three lines of 30. The number stands at index 5 to 13, its check digit 7 at 14 and the composite
// digit at 59.
const std::string kTd1 =
    "I<UTOD231458907<<<<<<<<<<<<<<<"
    "7408122F1204159UTO<<<<<<<<<<<6"
    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
// Two lines of 36, with the composite digit at index 71, the last character.
const std::string kTd2 =
    "I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"
    "D231458907UTO7408122F1204159<<<<<<<6";
// TD1 whose document number runs into the optional data.
const std::string kTd1Long =
    "I<UTOD23145890<7349<<<<<<<<<<<"
    "7408122F1204159UTO<<<<<<<<<<<6"
    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";

// Takes the string by value, so the specimens stay as they are. pos has to lie inside the string,
// since operator[] does not check it.
std::string withChar(std::string s, std::size_t pos, char c) {
    s[pos] = c;
    return s;
}

}  // namespace

TEST(MRZInfo, Specimens) {
    struct Case {
        const char* name;
        std::string zone;
        int type;
        const char* number;
        // Number, birth date and expiry date, each followed by its check digit: L898902C3 6,
        // 740812 2, 120415 9.
        const char* info;
        const char* primary;
        const char* secondary;
        const char* optional;
    };
    // In the long TD1 number a filler takes the check digit's place at index 14. The optional data
    // then goes on with 734 and the digit 9, giving D23145890734. TD1 gives the given names with a
    // blank between them, TD2 and TD3 keep the filler.
    const Case cases[] = {
        {"TD3", kTd3, 3, "L898902C3", "L898902C3674081221204159", "ERIKSSON", "ANNA<MARIA", ""},
        {"TD3 in two lines", kTd3.substr(0, 44) + "\n" + kTd3.substr(44), 3, "L898902C3", "L898902C3674081221204159",
         "ERIKSSON", "ANNA<MARIA", ""},
        {"TD1", kTd1, 1, "D23145890", "D23145890774081221204159", "ERIKSSON", "ANNA MARIA", ""},
        {"TD1 long number", kTd1Long, 1, "D23145890734", "D23145890734974081221204159", "ERIKSSON", "ANNA MARIA", ""},
        {"TD2", kTd2, 2, "D23145890", "D23145890774081221204159", "ERIKSSON", "ANNA<MARIA", ""},
        {"lower case", "p<utoeriksson<<anna<maria<<<<<<<<<<<<<<<<<<<l898902c36uto7408122f1204159ze184226b<<<<<10", 3,
         "L898902C3", "L898902C3674081221204159", "ERIKSSON", "ANNA<MARIA", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MRZInfo mrz;
        // A failed assert leaves the whole test, so later rows do not run.
        ASSERT_TRUE(mrz.init(c.zone));
        EXPECT_EQ(c.type, mrz.mrzType);
        EXPECT_EQ(c.number, mrz.documentNumber);
        EXPECT_EQ(c.info, mrz.getMrzInformation());
        EXPECT_EQ(c.primary, mrz.primaryIdentifier);
        EXPECT_EQ(c.secondary, mrz.secondaryIdentifier);
        EXPECT_EQ(c.optional, mrz.optionalData);
        EXPECT_EQ("UTO", mrz.issuingState);
        EXPECT_EQ("UTO", mrz.nationality);
        EXPECT_EQ("740812", mrz.getDateOfBirth());
        EXPECT_EQ("120415", mrz.getExpirationDate());
        EXPECT_EQ("female", mrz.getGender());
    }
    MRZInfo td3;
    ASSERT_TRUE(td3.init(kTd3));
    EXPECT_EQ("Passport", td3.getDocumentType());
    // 120415 is year, month, day; the output turns the order round and adds the century.
    EXPECT_EQ("15/04/2012", td3.getFormattedExpirationDate());
    MRZInfo td2;
    ASSERT_TRUE(td2.init(kTd2));
    // With weights 7, 3, 1 over number, birth date, expiry date with their digits, and the
    // optional data, the sum is 376, hence 6.
    EXPECT_EQ('6', td2.compositeCheckDigit);
    EXPECT_EQ("Identity card", td2.getDocumentType());
}

// A zone is only taken with its check digits right, so a misread MRZ never becomes a
// PACE password.
TEST(MRZInfo, RefusedZones) {
    // In kTd3 the second line starts at 44, so 53, 63 and 71 are the digits of number, birth date
    // and expiry date, and 87 is the composite. Unlike a single line feed, CR LF between the lines
    // is refused.
    const std::pair<const char*, std::string> cases[] = {
        {"document number digit", withChar(kTd3, 53, '7')},
        {"document number", withChar(kTd3, 44, 'M')},
        {"birth date digit", withChar(kTd3, 63, '3')},
        {"expiry digit", withChar(kTd3, 71, '0')},
        {"composite", withChar(kTd3, 87, '1')},
        {"TD1 composite", withChar(kTd1, 59, '5')},
        {"TD1 long number digit", withChar(kTd1Long, 18, '8')},
        {"TD2 composite", withChar(kTd2, 71, '0')},
        {"TD3 with CR LF", kTd3.substr(0, 44) + "\r\n" + kTd3.substr(44)},
        {"short P code", kTd3.substr(0, 60)},
        {"unknown layout", std::string(50, 'X')},
        {"bad character in number", withChar(kTd3, 45, '#')},
        {"empty", ""},
    };
    for (const auto& [name, zone] : cases) {
        SCOPED_TRACE(name);
        MRZInfo mrz;
        EXPECT_FALSE(mrz.init(zone));
        EXPECT_EQ("", mrz.documentNumber);
        // With no fields kept, three blanks are left, one for each check digit.
        EXPECT_EQ("   ", mrz.getMrzInformation());
    }
}

TEST(MRZInfo, LayoutByCodeAndHelpers) {
    // 100 characters with an I code: TD1 on its first 90.
    MRZInfo longer;
    EXPECT_TRUE(longer.init(kTd1 + std::string(10, '<')));
    EXPECT_EQ(1, longer.mrzType);
    // A 90-character zone is TD1 whatever its code says.
    MRZInfo byLength;
    byLength.init(withChar(kTd1, 0, 'P'));
    EXPECT_EQ(1, byLength.mrzType);
    EXPECT_EQ(1, MRZInfo::getMrzTypeFromDocumentCode("AC"));
    EXPECT_EQ(3, MRZInfo::getMrzTypeFromDocumentCode("P"));
    EXPECT_EQ(0, MRZInfo::getMrzTypeFromDocumentCode("X"));
    EXPECT_EQ(0, MRZInfo::getMrzTypeFromDocumentCode("PPP"));
    // T counts 29, so 29*7 + 2*3 + 2*1 + 1*7 + 2*3 + 9*1 = 233, and 233 mod 10 is 3.
    EXPECT_EQ('3', MRZInfo::checkDigit("T22000129"));
    // The separator is a slash, and none follows the last group, even when that group is one
    // character short.
    EXPECT_EQ("74/08/12", MRZInfo::insertBackslashEveryTwoChars("740812"));
    EXPECT_EQ("74/08/1", MRZInfo::insertBackslashEveryTwoChars("74081"));
    MRZInfo empty;
    EXPECT_EQ("   ", empty.getMrzInformation());
    EXPECT_EQ("", empty.getDocumentType());
    // An empty date has no parts to cut out, so this getter needs a zone that init accepted.
    EXPECT_THROW(empty.getFormattedExpirationDate(), std::out_of_range);
    empty.setGender('<');
    EXPECT_EQ("unknown", empty.getGender());
    empty.setGender('M');
    EXPECT_EQ("male", empty.getGender());
}
