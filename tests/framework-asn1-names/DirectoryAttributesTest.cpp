// Presentation addresses, telecommunication syntaxes and search guides.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/selectedattributetypes.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// criteria: not (type equality 2.5.4.3)
a::Criteria notCommonName() {
    // The result encodes as A309 A007 A005 0603550403: [3] for not, [0] for type, [0] for
    // equality, then the object identifier.
    a::Criteria item;
    item.choiceId = a::Criteria::typeCid;
    item.type = new a::CriteriaItem;
    item.type->choiceId = a::CriteriaItem::equalityCid;
    item.type->equality = new SNACC::AsnOid("2.5.4.3");
    a::Criteria c;
    c.choiceId = a::Criteria::not_Cid;
    // The nested criteria must be a separate heap copy, because item is destroyed when the
    // function returns.
    c.not_ = new a::Criteria(item);
    return c;
}

}  // namespace

TEST(PresentationAddresses, Encodings) {
    // Selectors sit in explicit tags [0] to [2] and the address set in [3]. Whatever form the
    // input uses, output has definite lengths and unsegmented strings: 2403 040101 inside [0]
    // becomes a plain 040101.
    struct Case {
        const char* what;
        const char* in;
        const char* out;  // nullptr: the input
    } cases[] = {
        {"only network addresses", "3008 A306 3104 0402 0A0B", nullptr},
        {"all selectors", "3016 A003040101 A103040102 A203040103 A3053103040104", nullptr},
        {"empty address set", "3004 A3023100", nullptr},
        {"indefinite everywhere", "3080 A080 0401 01 0000 A380 3180 0401 04 0000 0000 0000",
         "300C A003040101 A305 3103 040104"},
        {"segmented selector", "300D A005 2403 040101 A304 3102 0400", "300B A003040101 A3043102 0400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reencode<a::PresentationAddress>(c.in), canon(c.out ? c.out : c.in));
    }
    a::PresentationAddress only;
    decodeAll(only, "3008 A306 3104 0402 0A0B");
    EXPECT_EQ(only.pSelector, nullptr);
    EXPECT_EQ(only.sSelector, nullptr);
    EXPECT_EQ(only.tSelector, nullptr);
    // Only the last component is present, so there is nothing to separate.
    EXPECT_EQ(printed(only).find(','), std::string::npos);
    a::PresentationAddress empty;
    decodeAll(empty, "3004 A3023100");
    // The constraint check sets no minimum on the number of addresses.
    EXPECT_TRUE(constraintFails(empty).empty());
}

TEST(PresentationAddresses, Errors) {
    // A selector that is primitive or out of order is not recognised where it stands, so the
    // decoder looks for the addresses there and reports them as missing. A recognised tag with the
    // wrong type inside gives the invalid tag error instead.
    struct Case {
        const char* what;
        const char* in;
        const char* text;  // nullptr: InvalidTagException
    } cases[] = {
        {"implicit selector", "3007 800101 A3023100",
         "SEQUENCE is missing non-optional root elmt (nAddresses)"},
        {"selectors out of order", "300E A203040103 A003040101 A3023100",
         "SEQUENCE is missing non-optional root elmt (nAddresses)"},
        {"component after the addresses", "3006 A3023100 0500", "Length discrepancy on sequence"},
        {"no OCTET STRING in a selector", "3009 A0030C0101 A3023100", nullptr},
        {"no SET in the addresses", "3004 A3023000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Failure f = decodeFailure<a::PresentationAddress>(c.in);
        ASSERT_TRUE(f.thrown);
        if (c.text) {
            EXPECT_EQ(f.what, c.text);
        } else {
            EXPECT_TRUE(f.invalidTag);
            EXPECT_NE(f.what.find("PresentationAddress"), std::string::npos);
        }
        EXPECT_NE(f.file.find("framework-asn1/framework-asn1-common/src/selectedattributetypes"),
                  std::string::npos);
    }
    EXPECT_EQ(reencode<a::ProtocolInformation>("3005 0401AA 3100"), canon("3005 0401AA 3100"));
    // The profiles form a SET OF, so 06012B and 06012A come back in ascending order.
    EXPECT_EQ(reencode<a::ProtocolInformation>("300B 0401AA 3106 06012B 06012A"),
              canon("300B 0401AA 3106 06012A 06012B"));
    EXPECT_EQ(decodeFailure<a::ProtocolInformation>("3004 0C00 3100").what,
              "SEQUENCE is missing non-optional root elmt (nAddress)");
    EXPECT_EQ(decodeFailure<a::ProtocolInformation>("3005 0401AA 3000").what,
              "SEQUENCE is missing non-optional root elmt (profiles)");
}

TEST(Telecommunication, TelexNumbers) {
    a::TelexNumber empty;
    // All three strings are required, so empty ones are still written, each as 1300.
    EXPECT_EQ(toHex(encode(empty)), "30 06 13 00 13 00 13 00");
    a::TelexNumber longer;
    // 200 characters push both the string and the surrounding SEQUENCE past 127 octets, so their
    // lengths need the 81 form: 81C8 and 81D3. The constraint check below also shows that this
    // size is not limited.
    longer.telexNumber.assign(200, '1');
    longer.countryCode = "DE";
    longer.answerback = "AB";
    a::TelexNumber back;
    const Bytes der = encode(longer);
    ASSERT_EQ(chipcore::asn1rt::safeBDec(back, der), der.size());
    EXPECT_EQ(back.telexNumber, longer.telexNumber);
    EXPECT_TRUE(constraintFails(back).empty());
    // A character outside the alphabet decodes, encodes again and is reported once by the
    // constraint check.
    a::TelexNumber star;
    decodeAll(star, "3009 13033132 2A 1300 1300");
    EXPECT_EQ(star.telexNumber, "12*");
    EXPECT_EQ(constraintFails(star).size(), 1u);
    EXPECT_EQ(toHex(encode(star)), canon("3009 13033132 2A 1300 1300"));
    const Failure f = decodeFailure<a::TelexNumber>("3004 1300 1300");
    EXPECT_EQ(f.what, "SEQUENCE is missing non-optional root elmt (answerback)");
    // The leading space is part of the reported function name.
    EXPECT_EQ(f.function, " TelexNumber::BDecContent");
}

TEST(Telecommunication, TeletexParameters) {
    EXPECT_EQ(reencode<a::TeletexTerminalIdentifier>("3003 130141"), canon("3003 130141"));
    a::TeletexTerminalIdentifier withEmpty;
    decodeAll(withEmpty, "3005 130141 3100");
    ASSERT_NE(withEmpty.parameters, nullptr);
    EXPECT_EQ(withEmpty.parameters->graphic_character_sets, nullptr);
    EXPECT_EQ(withEmpty.parameters->private_use, nullptr);
    // An empty parameter set that is present is kept as 3100 and not dropped, although none of its
    // members is set.
    EXPECT_EQ(toHex(encode(withEmpty)), canon("3005 130141 3100"));
    EXPECT_EQ(decodeFailure<a::TeletexTerminalIdentifier>("3005 130141 3000").what,
              "Length discrepancy on sequence");

    // [4] before [0] decodes and is written in DER order; a repeated component keeps the second value.
    EXPECT_EQ(reencode<a::TeletexNonBasicParameters>("3110 A403 0401AA A004 14026162 A0 03 140163"),
              canon("310A A003140163 A4030401AA"));
    // In this SET an unknown tag such as [5] is an invalid tag, not leftover octets as in a
    // SEQUENCE. The next check has a known tag, [2], holding a TeletexString instead of an OCTET
    // STRING.
    EXPECT_TRUE(decodeFailure<a::TeletexNonBasicParameters>("3104 A5020400").invalidTag);
    EXPECT_TRUE(decodeFailure<a::TeletexNonBasicParameters>("3104 A2021400").invalidTag);

    a::TeletexNonBasicParameters graphic;
    graphic.graphic_character_sets = new SNACC::T61String("ab");
    EXPECT_EQ(toHex(encode(graphic)), canon("3106 A004 14026162"));

    a::TeletexNonBasicParameters two;
    two.page_formats = new SNACC::AsnOcts("x", 1);
    two.private_use = new SNACC::AsnOcts("y", 1);
    const std::string text = printed(two);
    const std::size_t page = text.find("page-formats"), priv = text.find("private-use");
    ASSERT_NE(page, std::string::npos);
    ASSERT_NE(priv, std::string::npos);
    // No comma may come before the first component printed, even though others declared ahead of
    // it are absent. The next check requires one between the two that are present.
    EXPECT_EQ(text.substr(0, page).find(','), std::string::npos) << text;
    EXPECT_NE(text.substr(page, priv - page).find(",\n"), std::string::npos) << text;
}

TEST(Telecommunication, FacsimileNumbers) {
    a::FacsimileTelephoneNumber fax;
    fax.telephoneNumber = "1";
    fax.parameters = new a::G3FacsimileNonBasicParameters(6);
    fax.parameters->SetBit(0);
    fax.parameters->SetBit(2);
    // Bits count from the most significant end, so bits 0 and 2 give A0. Trailing zero bits are
    // dropped from the six allocated, leaving three used and five unused: 030205A0.
    EXPECT_EQ(toHex(encode(fax)), canon("3007 130131 030205A0"));
    fax.parameters->ClrBit(0);
    fax.parameters->ClrBit(2);
    // With every bit cleared nothing remains but the unused-bits octet, so the value shrinks to
    // 030100. The parameters are still written because the pointer is set.
    EXPECT_EQ(toHex(encode(fax)), canon("3006 130131 030100"));
    // 3305 is a constructed PrintableString whose single segment has the OCTET STRING tag. It is
    // written back as one primitive string.
    EXPECT_EQ(reencode<a::FacsimileTelephoneNumber>("3007 3305 0403 313233"), canon("3005 1303313233"));
    EXPECT_EQ(decodeFailure<a::FacsimileTelephoneNumber>("3005 130131 0400").what,
              "Length discrepancy on sequence");
    EXPECT_EQ(decodeFailure<a::FacsimileTelephoneNumber>("3002 0400").what,
              "SEQUENCE is missing non-optional root elmt (telephoneNumber)");
}

TEST(SearchGuides, GuideVectors) {
    const char* guide = "310D A10B A309 A007 A005 0603550403";
    a::Guide built;
    built.criteria = notCommonName();
    EXPECT_EQ(toHex(encode(built)), canon(guide));
    a::Guide back;
    decodeAll(back, guide);
    EXPECT_EQ(back.objectClass, nullptr);
    EXPECT_EQ(encode(back), encode(built));

    // [1] before [0] decodes and is written with [0] first.
    EXPECT_EQ(reencode<a::Guide>("3114 A10B A309 A007 A005 0603550403 A005 0603550606"),
              canon("3114 A005 0603550606 A10B A309 A007 A005 0603550403"));
    // The criteria are required. Components of a SET may come in any order, so their absence is
    // only known at the end, and the message names no component.
    for (const char* in : {"3100", "3107 A005 0603550606"}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decodeFailure<a::Guide>(in).what, "non-optional SET element missing");
    }
    // The [1] alternative accepts a set with no criteria in it.
    EXPECT_EQ(reencode<a::Criteria>("A1023100"), canon("A1023100"));
}

TEST(SearchGuides, EnhancedGuideVectors) {
    const std::string base = "A005 0603550606 A109 A007 A005 0603550403";
    a::EnhancedGuide g;
    ASSERT_NE(g.subset, nullptr);
    // A newly constructed guide holds the default subset 1, which the encoder leaves out.
    EXPECT_EQ(static_cast<long>(*g.subset), 1);
    g.objectClass = "2.5.6.6";
    g.criteria.choiceId = a::Criteria::typeCid;
    g.criteria.type = new a::CriteriaItem;
    g.criteria.type->choiceId = a::CriteriaItem::equalityCid;
    g.criteria.type->equality = new SNACC::AsnOid("2.5.4.3");
    // The two components take 7 + 11 octets, which is length 12 in hex. The explicit subset below
    // adds five more, giving 17.
    EXPECT_EQ(toHex(encode(g)), canon("3012" + base));
    *g.subset = 2;
    EXPECT_EQ(toHex(encode(g)), canon("3017" + base + "A203020102"));

    // 0201FF is -1, so the decoder accepts values beyond the named ones and does not check a
    // range.
    for (const char* subset : {"A203020100", "A2030201FF", "A203020102"}) {
        SCOPED_TRACE(subset);
        EXPECT_EQ(reencode<a::EnhancedGuide>("3017" + base + subset), canon("3017" + base + subset));
    }
    a::EnhancedGuide decoded;
    decodeAll(decoded, "3012" + base);
    // A missing subset decodes to null and is not filled in with the default, so readers have to
    // treat null as 1. The copy below must also keep the null and not fall back to the
    // constructor's value.
    EXPECT_EQ(decoded.subset, nullptr);
    EXPECT_EQ(printed(decoded).find("subset"), std::string::npos);
    a::EnhancedGuide copy(decoded);
    EXPECT_EQ(copy.subset, nullptr);

    EXPECT_EQ(decodeFailure<a::EnhancedGuide>("3007 A005 0603550606").what,
              "SEQUENCE is missing non-optional root elmt (criteria)");
    EXPECT_EQ(decodeFailure<a::EnhancedGuide>("3002 0500").what,
              "SEQUENCE is missing non-optional root elmt (objectClass)");
    EXPECT_EQ(decodeFailure<a::EnhancedGuide>("3014" + base + "0400").what, "Length discrepancy on sequence");
    EXPECT_TRUE(decodeFailure<a::EnhancedGuide>("3017" + base + "A203040102").invalidTag);
}

TEST(SearchGuides, InvalidTags) {
    // The type name in the message shows which level refused the input. An unknown outer tag or a
    // wrong type under [1] is reported by Criteria, while a fault inside the [0] alternative is
    // reported by CriteriaItem.
    struct Case {
        const char* in;
        const char* type;
    } cases[] = {
        {"A4023100", "Criteria"},
        {"A007 A505 0603550403", "CriteriaItem"},
        {"A1023000", "Criteria"},
        {"A007 A005 0403550403", "CriteriaItem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const Failure f = decodeFailure<a::Criteria>(c.in);
        EXPECT_TRUE(f.invalidTag);
        EXPECT_NE(f.what.find(c.type), std::string::npos) << f.what;
    }
    a::Criteria empty;
    // The alternative is selected but its pointer stays null, which the encoder must report and
    // not dereference.
    empty.choiceId = a::Criteria::not_Cid;
    const Failure f = failure([&] { encode(empty); });
    EXPECT_EQ(f.what, "Choice is empty");
    EXPECT_EQ(f.function, "Criteria::BEncContent (AsnBuf &_b)");
}

TEST(SearchGuides, DeepNestingIsRefusedByTheGuard) {
    // A million nested "not": four octets of header per level, the lengths in long form.
    const std::size_t levels = 1000000;
    Bytes in;
    in.reserve(levels * 6 + 8);
    const Bytes leaf = hex("A007 A005 0603550403");
    std::vector<std::size_t> sizes(levels + 1);
    sizes[levels] = leaf.size();
    // Sizes are worked out from the inside, since each header needs the length of everything below
    // it. The leaf has 9 octets and each level adds a tag, the octet 83 and three length octets,
    // so the innermost level takes 14 and the whole input 5000009. The decrement inside the
    // condition lets the unsigned index reach 0 without wrapping in the body.
    for (std::size_t i = levels; i-- > 0;) sizes[i] = sizes[i + 1] + 5;
    for (std::size_t i = 0; i < levels; ++i) {
        const std::size_t len = sizes[i + 1];
        // The largest length written is 5000004, or 4C4B44 in hex, which fits in three octets.
        // Using the same form for short lengths keeps every header the same size, as the sums
        // above assume.
        in.insert(in.end(), {0xA3, 0x83, static_cast<std::uint8_t>(len >> 16),
                             static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
    }
    in.insert(in.end(), leaf.begin(), leaf.end());
    a::Criteria deep;
    // The guard has to refuse this before decoding starts, because a decoder that recurses once
    // per level would need a million nested calls.
    const Failure f = failure([&] { chipcore::asn1rt::safeBDec(deep, in); });
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(f.code, 6005);

    // Within the limit it decodes.
    Bytes shallow = leaf;
    // Thirty wraps of two octets each grow the leaf from 9 to 69 octets, so a single short-form
    // length octet is enough at every level.
    for (int i = 0; i < 30; ++i) {
        Bytes next = {0xA3, static_cast<std::uint8_t>(shallow.size())};
        next.insert(next.end(), shallow.begin(), shallow.end());
        shallow = next;
        if (shallow.size() > 120) break;
    }
    a::Criteria ok;
    EXPECT_EQ(chipcore::asn1rt::safeBDec(ok, shallow), shallow.size());
}

TEST(DirectoryAttributes, LongFormXml) {
    a::Guide guide;
    guide.criteria = notCommonName();
    const std::string titled = xml(guide, "searchGuide"), plain = xml(guide);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test. A
    // title replaces the type name as the element name and moves it into the typeName attribute.
    // The absent objectClass is printed as a void2 placeholder.
    EXPECT_EQ(titled.rfind("<searchGuide typeName=\"Guide\" type=\"SET\">\n<objectClass -- void2 -- />\n", 0),
              0u)
        << titled;
    EXPECT_EQ(plain.rfind("<Guide type=\"SET\">\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("</Guide>\n"), std::string::npos);

    a::PresentationAddress addr;
    decodeAll(addr, "3004 A3023100");
    EXPECT_EQ(xml(addr, "psap").rfind("<psap typeName=\"PresentationAddress\" type=\"SEQUENCE\">\n", 0), 0u);
    EXPECT_EQ(xml(addr).rfind("<PresentationAddress type=\"SEQUENCE\">\n", 0), 0u);

    a::DirectoryString missing;
    // The alternative is chosen but its pointer is null. Printing shows a void3 placeholder here,
    // whereas encoding an empty choice throws.
    missing.choiceId = a::DirectoryString::bmpStringCid;
    EXPECT_EQ(xml(missing),
              "<DirectoryString type=\"CHOICE\"><bmpString -- void3 -- /bmpString>\n</DirectoryString>");
}
