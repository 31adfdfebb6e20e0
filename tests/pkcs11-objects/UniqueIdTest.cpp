/*
 * Checks the text form of a card path in both directions and the conversion of ASN.1 times to
 * PKCS#11 dates. toUniqueID writes class number, application identifiers and file id with colons
 * between them; toPath reads such a text back into a path. Input that cannot be converted to a
 * date gives the zero date.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "ObjectTestUtil.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"

using namespace corvex::pkcs11;
using objtest::hex;
using chipcore::datamodel::CardPath;

TEST(UniqueId, TextAndItsParser) {
    CardPath path;
    path.id = 0x0102;
    EXPECT_EQ(toUniqueID(3, path), "3:0102");
    path.adfList = {hex("F0010203"), hex("0A0B")};
    EXPECT_EQ(toUniqueID(3, path), "3:F0010203:0A0B:0102");
    path.adfList.clear();
    path.id = 0xA;
    // The file id is padded to four digits.
    EXPECT_EQ(toUniqueID(1, path), "1:000A");

    struct Case {
        const char* text;
        std::list<std::vector<uint8_t>> aids;
        uint16_t id;
    } cases[] = {
        {":3::0102:", {}, 0x0102},
        {"3:0A0B:F0010203:0102", {hex("0A0B"), hex("F0010203")}, 0x0102},
        {"1:C001", {}, 0xC001},
        {"1:F0010203:C001", {hex("F0010203")}, 0xC001},
    };
    for (const auto& c : cases) {
        CardPath p;
        // The old entry must be gone afterwards: toPath replaces the list. It skips empty parts,
        // ignores the leading class number, and takes the last part as file id.
        p.adfList = {hex("99")};
        toPath(c.text, p);
        EXPECT_EQ(p.adfList, c.aids) << c.text;
        EXPECT_EQ(p.id, c.id) << c.text;
    }
    CardPath kept;
    kept.adfList = {hex("99")};
    kept.id = 7;
    // A text of one part names no file, so the path stays as it was.
    toPath("3", kept);
    EXPECT_EQ(kept.adfList.size(), 1u);
    EXPECT_EQ(kept.id, 7);
}

TEST(UniqueId, AsnTimesAsDates) {
    struct Case {
        const char* time;
        const char* date;  // "" for the zero date
    } cases[] = {
        {"250131120000Z", "20250131"},   {"700101000000Z", "19700101"},  {"691231235959Z", "20691231"},
        {"20391231235959Z", "20391231"}, {"2039123123595Z", ""},         {"", ""},
        {"2X0131120000Z", ""},
    };
    for (const auto& c : cases) {
        std::string t = c.time;
        // The zero date is eight NUL characters, not blanks or digits.
        const std::string expected = *c.date ? c.date : std::string(8, '\0');
        // Two-digit years from 70 on belong to the 1900s and those below to the 2000s: 70 gives
        // 1970, 69 gives 2069.
        EXPECT_EQ(objtest::dateText(toDate(std::vector<uint8_t>(t.begin(), t.end()))), expected) << t;
    }
    ASN1_TIME* utc = ASN1_TIME_new();
    ASSERT_TRUE(ASN1_UTCTIME_set_string(utc, "991231235959Z"));
    EXPECT_EQ(objtest::dateText(toDate(utc)), "19991231");
    ASSERT_TRUE(ASN1_GENERALIZEDTIME_set_string(utc, "20510101000000Z"));
    EXPECT_EQ(objtest::dateText(toDate(utc)), "20510101");
    ASN1_TIME_free(utc);
    EXPECT_EQ(objtest::dateText(toDate(static_cast<const ASN1_TIME*>(nullptr))), std::string(8, '\0'));
}
