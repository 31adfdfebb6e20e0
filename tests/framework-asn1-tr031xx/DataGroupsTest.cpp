// Data groups of the national eID card's personal-data application.
#include <string>

#include "Tr031xxTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-romania-eid/src/romania-eid.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "framework-asn1/Asn1TestUtil.h"

using namespace asn1test;
using namespace tr031xxtest;
using namespace chipcore::romaniaeid;

namespace {

// Decodes data groups from fixture files and from octets written out in the tests, then checks
// member text, re-encoded octets, error reports, constraint violations and printed output. The
// tests share no objects; each decodes what it needs, and some decode repeatedly into one object
// to show that old content is replaced. Errors are compared by exact text, code and origin, so
// renaming a member or moving a decoder changes expectations here. This path is the start that the
// origin of a reported error must have.
const char* const kSource = "framework-asn1/framework-asn1-romania-eid/src/romania-eid";

// UTF8String hands out its text through an output parameter; this wrapper lets it stand directly
// in a comparison. The narrow strings convert to std::string without it.
std::string utf8(const SNACC::UTF8String& s) {
    std::string out;
    s.getAsUTF8(out);
    return out;
}

// Fixtures made with openssl asn1parse -genconf (the .cnf files beside them).
TEST(DataGroups, Fixtures) {
    const Bytes dg01File = readFile(dataDir() / "dg01.der");
    DG01 dg01;
    decodeAll(dg01, dg01File);
    EXPECT_EQ(utf8(dg01.lastName), "Popescu-Ionescu");
    // C8 98 is the UTF-8 form of U+0218. The hex escape ends before the t because that is no hex
    // digit; a following letter from a to f would be swallowed by it.
    EXPECT_EQ(utf8(dg01.firstName), "\xC8\x98tefan");
    EXPECT_EQ(std::string(dg01.gender), "M");
    EXPECT_EQ(std::string(dg01.dateOfBirth), "19800229");
    EXPECT_EQ(std::string(dg01.cardHolderPID), "1800229123456");
    EXPECT_EQ(utf8(dg01.citizenship), "ROU");
    // Equality with the file holds only while the fixture is in the same form the encoder writes,
    // so a replacement fixture must use definite, minimal lengths.
    EXPECT_EQ(encode(dg01), dg01File);

    const Bytes dg07File = readFile(dataDir() / "dg07.der");
    DG07 dg07;
    decodeAll(dg07, dg07File);
    ASSERT_NE(dg07.temporaryResidences, nullptr);
    // Two records are needed because front and back stand for the two states of the optional
    // endDate: present in the first, absent in the second.
    ASSERT_EQ(dg07.temporaryResidences->size(), 2u);
    const ResidenceRecord& first = dg07.temporaryResidences->front();
    EXPECT_EQ(utf8(first.address), "Str. Lalelelor 7, Bra\xC8\x99ov");
    EXPECT_EQ(std::string(first.startDate), "20190301");
    ASSERT_NE(first.endDate, nullptr);
    EXPECT_EQ(dg07.temporaryResidences->back().endDate, nullptr);
    EXPECT_EQ(encode(dg07), dg07File);

    const Bytes dg17File = readFile(dataDir() / "dg17.der");
    DG17 dg17;
    decodeAll(dg17, dg17File);
    ASSERT_NE(dg17.contactPersons, nullptr);
    ASSERT_EQ(dg17.contactPersons->size(), 1u);
    EXPECT_EQ(std::string(dg17.contactPersons->front().phone), "0040722333444");
    EXPECT_EQ(utf8(dg17.organDonorStatus), "DA");
    EXPECT_EQ(encode(dg17), dg17File);
}

TEST(DataGroups, DecodeTable) {
    // Tags decide whether a member is recognised. The list in DG07 is constructed, so A0 00 is an
    // empty list, while 80 00 matches no member and is left over as a length discrepancy. In DG10
    // the count is expected as 82 01 02; the explicit form A2 03 02 01 02 is not recognised, so
    // childrenCount is reported missing.
    const struct {
        std::string (*run)(const char*);
        const char* in;
        // Error text the decoder must report, empty for input it accepts.
        const char* expect;
    } cases[] = {
        {outcome<DG05>, "30 00", ""},
        {outcome<DG07>, "30 00", ""},
        {outcome<DG08>, "30 00", ""},
        {outcome<DG06>, "30 00", "SEQUENCE is missing non-optional root elmt (permanentResidence)"},
        {outcome<DG07>, "30 02 A0 00", ""},
        {outcome<DG07>, "30 02 80 00", "Length discrepancy on sequence"},
        {outcome<DG05>, "30 05 80 03 FF D8 FF", ""},
        {outcome<DG01>, "30 0F 80 01 41 81 01 42 83 01 31 84 01 32 85 01 43",
         "SEQUENCE is missing non-optional root elmt (gender)"},
        {outcome<DG01>, "30 15 80 01 41 81 01 42 82 01 46 83 01 31 84 01 32 85 01 43 86 01 00",
         "Length discrepancy on sequence"},
        {outcome<DG14>, "30 03 80 01 41", "SEQUENCE is missing non-optional root elmt (bloodType)"},
        {outcome<DG14>, "30 06 81 02 41 42 82 00", ""},
        {outcome<DG14>, "30 03 81 01 30", ""},
        {outcome<ResidenceRecord>, "30 06 80 01 41 81 01 31", ""},
        {outcome<ResidenceRecord>, "30 09 80 01 41 81 01 31 83 01 32", "Length discrepancy on sequence"},
        {outcome<DG10>, "30 09 80 01 41 81 01 4D 82 01 02", ""},
        {outcome<DG10>, "30 0B 80 01 41 81 01 4D A2 03 02 01 02",
         "SEQUENCE is missing non-optional root elmt (childrenCount)"},
        {outcome<DG17>, "30 17 80 01 41 81 01 42 82 01 43 83 0A 30 37 32 31 30 30 30 31 31 31 85 00", ""},
        {outcome<DG17>, "30 15 80 01 41 81 01 42 82 01 43 83 0A 30 37 32 31 30 30 30 31 31 31",
         "SEQUENCE is missing non-optional root elmt (organDonorStatus)"},
        {outcome<DG16>, "30 0B 80 02 41 42 81 01 31 82 02 33 34", ""},
        {outcome<DG09>, "30 0E 80 06 31 38 30 31 30 31 81 01 41 82 01 53", ""},
        {outcome<DG15>, "30 16 80 14 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30", ""},
        {outcome<DG02>, "30 0D 80 08 31 39 38 30 30 32 32 39 81 01 58", ""},
        {outcome<DG03>, "30 06 80 01 41 81 01 42", ""},
        {outcome<DG04>, "30 1A 80 02 41 42 81 08 32 30 32 31 30 31 30 31 82 08 32 30 33 31 30 31 30 31 83 00",
         ""},
        {outcome<DG07>, "30 07 A0 05 30 03 80 01 41",
         "SEQUENCE is missing non-optional root elmt (startDate)"},
        {outcome<DG07>, "30 04 A0 02 04 00", "ResidenceRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string got = c.run(c.in);
        // This expectation is a marker, not a full message: the row puts an element with tag 04
        // into the list, and the text only has to name the element type.
        if (std::string(c.expect) == "ResidenceRecord") {
            EXPECT_NE(got.find("ResidenceRecord"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expect);
        }
    }
}

TEST(DataGroups, BerForms) {
    // Indefinite lengths, with and without the optional last member.
    ResidenceRecord indef;
    decodeAll(indef, hex("30 80 80 01 41 81 01 31 00 00"));
    // The 00 00 after the second member has to be read as the end of the record, not as the start
    // of endDate.
    EXPECT_EQ(indef.endDate, nullptr);
    decodeAll(indef, hex("30 80 80 01 41 81 01 31 82 01 32 00 00"));
    ASSERT_NE(indef.endDate, nullptr);
    // The encoder writes a definite length whatever form was read: 30 80 with its end marker comes
    // back as 30 09.
    EXPECT_EQ(toHex(encode(indef)), "30 09 80 01 41 81 01 31 82 01 32");
    // Decoding again frees the optional member of before.
    decodeAll(indef, hex("30 06 80 01 41 81 01 31"));
    EXPECT_EQ(indef.endDate, nullptr);

    DG07 list;
    // The outer sequence and the list inside it both have indefinite length, so two end markers
    // follow the record: the first closes the list, the second the data group.
    decodeAll(list, hex("30 80 A0 80 30 06 80 01 41 81 01 31 00 00 00 00"));
    ASSERT_NE(list.temporaryResidences, nullptr);
    EXPECT_EQ(list.temporaryResidences->size(), 1u);

    // Constructed narrow strings are joined.
    DG02 dg02;
    // A0 0C holds two OCTET STRING segments, 1980 and 0229. They are joined to eight digits and
    // written back as the primitive 80 08.
    decodeAll(dg02, hex("30 11 A0 0C 04 04 31 39 38 30 04 04 30 32 32 39 81 01 58"));
    EXPECT_EQ(std::string(dg02.dateOfBirth), "19800229");
    EXPECT_EQ(toHex(encode(dg02)), "30 0D 80 08 31 39 38 30 30 32 32 39 81 01 58");

    // So are UTF8Strings, a character split across segments included.
    DG06 dg06;
    // The first segment ends in C8 and the second begins with 99, which together are one
    // character. Conversion must therefore come after joining; each segment alone is not valid
    // UTF-8.
    decodeAll(dg06, hex("30 0D A0 0B 04 04 42 72 61 C8 04 03 99 6F 76"));
    EXPECT_EQ(utf8(dg06.permanentResidence), "Bra\xC8\x99ov");
    EXPECT_EQ(toHex(encode(dg06)), "30 09 80 07 42 72 61 C8 99 6F 76");
    // A constructed string without segments is an empty string, and it replaces the text left by
    // the decode before.
    decodeAll(dg06, hex("30 02 A0 00"));
    EXPECT_EQ(utf8(dg06.permanentResidence), "");

    // Text that is not UTF-8 fails the data group instead of being changed.
    const Failure notUtf8 = failure([] {
        DG06 v;
        // The octet FF occurs nowhere in valid UTF-8.
        chipcore::asn1rt::safeBDec(v, hex("30 03 80 01 FF"));
    });
    EXPECT_TRUE(notUtf8.thrown);
}

TEST(DataGroups, Errors) {
    const Failure tag = failure([] {
        DG01 v;
        // Tag 61 stands where the SEQUENCE tag 30 is expected, so the decode stops before any
        // member is read.
        chipcore::asn1rt::safeBDec(v, hex("61 03 80 01 41"));
    });
    ASSERT_TRUE(tag.invalidTag);
    EXPECT_EQ(tag.code, 6003);
    EXPECT_NE(tag.what.find("DG01"), std::string::npos) << tag.what;
    // The reported name begins with a space, and the comparison is exact.
    EXPECT_EQ(tag.function, " DG01::BDec");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the file name open.
    EXPECT_EQ(tag.file.rfind(kSource, 0), 0u) << tag.file;

    const Failure missing = failure([] {
        DG14 v;
        chipcore::asn1rt::safeBDec(v, hex("30 03 80 01 41"));
    });
    ASSERT_TRUE(missing.thrown);
    EXPECT_EQ(missing.code, 6005);
    // The outer tag was accepted here, so the error comes from BDecContent, which reads the
    // members, and not from BDec as in the tag error above.
    EXPECT_EQ(missing.function, " DG14::BDecContent");
    EXPECT_EQ(missing.file.rfind(kSource, 0), 0u) << missing.file;
}

TEST(DataGroups, Constraints) {
    // Decoding checks no size; checkConstraints lists each violation.
    DG01 dg01;
    decodeAll(dg01, hex("30 18 80 01 41 81 01 42 82 01 4D 83 07 31 39 38 30 30 32 32 84 01 31 85 01 43"));
    SNACC::ConstraintFailList fails;
    // The return value is 0 even though violations were recorded, so a caller has to look at the
    // list to learn of them.
    EXPECT_EQ(dg01.checkConstraints(&fails), 0);
    EXPECT_EQ(fails.size(), 2u);  // dateOfBirth (7 digits) and cardHolderPID (1 digit)

    DG10 dg10;
    // 11 is hexadecimal for 17 and is one violation; 10, which is 16, passes below. The two inputs
    // pin the upper limit from both sides.
    decodeAll(dg10, hex("30 09 80 01 41 81 01 4D 82 01 11"));
    // Emptied so that the size counted next belongs to this check alone.
    fails.clear();
    EXPECT_EQ(dg10.checkConstraints(&fails), 0);
    EXPECT_EQ(fails.size(), 1u);
    decodeAll(dg10, hex("30 09 80 01 41 81 01 4D 82 01 10"));
    fails.clear();
    dg10.checkConstraints(&fails);
    EXPECT_TRUE(fails.empty());

    // The copy of childrenCount takes the other's value; self-assignment keeps it.
    DG10::ChildrenCount a, b;
    a.Set(7);
    b = a;
    EXPECT_EQ(static_cast<long>(b), 7);
    // The reference reaches the same object under another name, since compilers can warn about a
    // plain b = b.
    auto& self = b;
    b = self;
    EXPECT_EQ(static_cast<long>(b), 7);

    DG01::Gender gender;
    // Starting at -1 shows that the call really writes the count: null together with 0 means that
    // gender has no size constraint.
    int count = -1;
    EXPECT_EQ(gender.SizeConstraints(count), nullptr);
    EXPECT_EQ(count, 0);
}

// Print and PrintXML show the structure of a data group, never its values.
TEST(DataGroups, PrintMasksPersonalData) {
    const Bytes dg01File = readFile(dataDir() / "dg01.der");
    DG01 dg01;
    decodeAll(dg01, dg01File);
    const Bytes dg17File = readFile(dataDir() / "dg17.der");
    DG17 dg17;
    decodeAll(dg17, dg17File);
    const Bytes dg07File = readFile(dataDir() / "dg07.der");
    DG07 dg07;
    decodeAll(dg07, dg07File);

    const std::string outputs[] = {printed(dg01), xml(dg01), xml(dg01, "holder"), printed(dg17), xml(dg17),
                                   printed(dg07), xml(dg07)};
    for (const std::string& out : outputs) {
        SCOPED_TRACE(out);
        // These are pieces of the values as well as whole ones, so a partly masked value is caught
        // too: 1980 would be found even if only the year of birth leaked.
        for (const char* secret : {"Popescu", "tefan", "1980", "1800229123456", "ROU", "Marinescu", "CMR",
                                   "0721000111", "Elena", "0040722333444", "Lalelelor", "Unirii", "2019"}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        }
        // Empty output would pass the search above, so the mask itself has to be present.
        EXPECT_NE(out.find("-- masked --"), std::string::npos);
    }

    EXPECT_EQ(xml(dg01),
              "<DG01><lastName>-- masked --</lastName><firstName>-- masked --</firstName>"
              "<gender>-- masked --</gender><dateOfBirth>-- masked --</dateOfBirth>"
              "<cardHolderPID>-- masked --</cardHolderPID><citizenship>-- masked --</citizenship></DG01>");
    const std::string p = printed(dg01);
    EXPECT_EQ(p.rfind("{ -- SEQUENCE --\n", 0), 0u) << p;
    EXPECT_NE(p.find("lastName -- masked --,\n"), std::string::npos) << p;
    EXPECT_NE(p.find("citizenship -- masked --\n}"), std::string::npos) << p;
    // Six members need five separators, and the last member has none.
    EXPECT_EQ(std::count(p.begin(), p.end(), ','), 5) << p;

    // The list elements are records of their own and mask themselves.
    const std::string x7 = xml(dg07, "residences");
    // The second argument of xml takes the place of the type name as the root element; without it
    // the root above is DG01.
    EXPECT_EQ(x7.rfind("<residences><temporaryResidences", 0), 0u) << x7;
    EXPECT_NE(x7.find("<address>-- masked --</address>"), std::string::npos) << x7;
}

}  // namespace
