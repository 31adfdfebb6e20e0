// O/R addresses, their standard and extension attributes and the value types
// of the extension attributes.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/oraddress.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// An ORAddress around standard attributes with the given content (hex, < 126 octets).
std::string orAddress(const std::string& standard) {
    // Both lengths are written as a single octet, and the outer one is the size plus 2. With 125
    // octets it reaches 127, the largest length the short form can hold. For example, the 6 octets
    // of 610413024445 get the header 30083006.
    const Bytes s = hex(standard);
    char head[16];
    std::snprintf(head, sizeof head, "30%02zX30%02zX", s.size() + 2, s.size());
    return head + toHex(s);
}

}  // namespace

TEST(ORAddresses, EmptyStandardAttributes) {
    // The outer sequence holds just an empty inner one. Absent optional parts stay null, while
    // standardAttributes is mandatory: with a SET in its place the decoder reports it as missing.
    a::ORAddress addr;
    decodeAll(addr, "30023000");
    EXPECT_EQ(addr.domainDefinedAttributes, nullptr);
    EXPECT_EQ(addr.extensionAttributes, nullptr);
    EXPECT_EQ(addr.standardAttributes.countryName, nullptr);
    EXPECT_EQ(toHex(encode(addr)), "30 02 30 00");
    EXPECT_EQ(decodeFailure<a::ORAddress>("30023100").what,
              "SEQUENCE is missing non-optional root elmt (standardAttributes)");
}

TEST(ORAddresses, StandardAttributeVectors) {
    struct Case {
        const char* what;
        std::string standard;
        std::size_t fails;  // constraint messages
    } cases[] = {
        {"country alpha-2", "610413024445", 0},
        {"country X.121", "6105120332363 2", 0},
        {"country of three letters", "61051303444555", 1},
        {"empty administration domain", "62021300", 0},
        {"empty network address", "8000", 1},
        {"every component in order",
         "61041302444562041302414280033132338103543031A20413025056830341434D84023432"
         "A50A8002534D810141820142A606130455 4E4954",
         0},
        {"indefinite private domain", "A2801302505600 00", 0},
    };
    // Bounds are not enforced while decoding. A three-letter country or an empty network address
    // decodes, and the breach shows up only as a message from checkConstraints.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a::ORAddress addr;
        decodeAll(addr, orAddress(c.standard));
        EXPECT_EQ(constraintFails(addr).size(), c.fails);
    }
    a::ORAddress de;
    decodeAll(de, orAddress("610413024445"));
    ASSERT_NE(de.standardAttributes.countryName, nullptr);
    // The tag 61 only wraps the country. The inner tag picks the alternative: 13 gives the alpha-2
    // code, 12 the X.121 code.
    EXPECT_EQ(de.standardAttributes.countryName->choiceId, a::CountryName::iso3166Alpha2CodeCid);
    EXPECT_EQ(*de.standardAttributes.countryName->iso3166Alpha2Code, "DE");
    a::ORAddress x121;
    decodeAll(x121, orAddress("6105120332363 2"));
    EXPECT_EQ(*x121.standardAttributes.countryName->x121DccCode, "262");

    // The components are tagged 61, 62 and then [0] to [6] in rising order, which is the order the
    // sequence demands, so the encoding must come back octet for octet.
    const std::string all =
        "61041302444562041302414280033132338103543031A20413025056830341434D84023432"
        "A50A8002534D810141820142A606130455 4E4954";
    EXPECT_EQ(reencode<a::ORAddress>(orAddress(all)), canon(orAddress(all)));
    // The indefinite A2 80 ... 0000 is written back as A2 04, which makes the content two octets
    // shorter. The expected text therefore also goes through orAddress, to get fitting outer
    // lengths.
    EXPECT_EQ(reencode<a::ORAddress>(orAddress("A2801302505600 00")), canon(orAddress("A20413025056")));
}

TEST(ORAddresses, StandardAttributeOrderAndWrappers) {
    // organizationName before networkAddress; privateDomainName without its [2] wrapper.
    for (const char* standard : {"830341434D8003313233", "13025056"}) {
        SCOPED_TRACE(standard);
        // Once [3] has been read, the decoder no longer looks for [0], so the late component is
        // left over. A bare string where a tagged component belongs is left over in the same way.
        EXPECT_EQ(decodeFailure<a::ORAddress>(orAddress(standard)).what, "Length discrepancy on sequence");
    }
    // 41 is the primitive form of the wrapper, and the country needs the constructed 61. In the
    // next check the wrapper is right, but an IA5String inside it is neither of the two code
    // types.
    EXPECT_TRUE(decodeFailure<a::CountryName>("4102 4445").invalidTag);
    EXPECT_TRUE(decodeFailure<a::CountryName>("6104 16024445").invalidTag);
}

TEST(ORAddresses, StandardAttributesPrintOneSeparator) {
    a::ORAddress addr;
    decodeAll(addr, orAddress("830341434D"
                              "A50A8002534D810141820142"));
    // Just [3] and [5] are present. The absent components before organizationName must print no
    // comma, and the absent [4] between the two must not add a second one.
    const std::string text = printed(addr.standardAttributes);
    const std::size_t org = text.find("organizationName"), person = text.find("personalName");
    ASSERT_NE(org, std::string::npos);
    ASSERT_NE(person, std::string::npos);
    EXPECT_EQ(text.substr(0, org).find(','), std::string::npos) << text;
    const std::string between = text.substr(org, person - org);
    EXPECT_EQ(std::count(between.begin(), between.end(), ','), 1) << text;
}

TEST(ORAddresses, PersonalName) {
    // A SET may arrive in any order, so [2], [0], [1] is accepted, and the encoder writes it back
    // in tag order.
    a::PersonalName reordered;
    decodeAll(reordered, "310A 820141 8002534D 810141");
    EXPECT_EQ(toHex(encode(reordered)), canon("310A 8002534D 810141 820141"));
    // The [0] element alone is not enough when decoding. A value built in memory behaves
    // differently: with just surname set, the encoder writes the other two as empty strings, 8100
    // and 8200.
    const Failure f = decodeFailure<a::PersonalName>("3104 8002534D");
    EXPECT_EQ(f.what, "non-optional SET element missing");
    EXPECT_EQ(f.code, 6005);
    // [4] is no component of this set. An unknown element in a SET is refused by its tag, where a
    // sequence reports a length discrepancy.
    EXPECT_TRUE(decodeFailure<a::PersonalName>("3106 8002534D 8400").invalidTag);
    a::PersonalName fresh;
    fresh.surname = "SM";
    EXPECT_EQ(toHex(encode(fresh)), canon("3108 8002534D 8100 8200"));
}

TEST(ORAddresses, DomainDefinedAndExtensionAttributes) {
    std::string five;
    for (int i = 0; i < 5; ++i) five += "30061301411301 42";
    a::DomainDefinedAttributes dda;
    decodeAll(dda, "3028" + five);
    // Five attributes of 8 octets each make the 40 octets of length 28 hex. The list takes all
    // five and reports no constraint failure.
    EXPECT_EQ(dda.size(), 5u);
    EXPECT_TRUE(constraintFails(dda).empty());
    // An element of the wrong type in a mandatory place is reported as that component missing. The
    // IA5String fails as type, the OCTET STRING in the next check as value.
    EXPECT_EQ(decodeFailure<a::DomainDefinedAttribute>("3005 1601411300").what,
              "SEQUENCE is missing non-optional root elmt (type)");
    EXPECT_EQ(decodeFailure<a::DomainDefinedAttribute>("3005 1301410400").what,
              "SEQUENCE is missing non-optional root elmt (value)");

    struct Case {
        const char* what;
        const char* in;
        const char* error;
    } cases[] = {
        {"type under constructed [0]", "3009 A003020101 A1021400",
         "SEQUENCE is missing non-optional root elmt (extensionAttributeType)"},
        {"value under primitive [1]", "3007 800101 81021400",
         "SEQUENCE is missing non-optional root elmt (extensionAttributeValue)"},
        {"surplus element", "3009 800102 A1021400 0500", "Length discrepancy on sequence"},
    };
    // The identifier must be a primitive [0] and the value a constructed [1], since the [1] wraps
    // a complete element with its own tag. Swapping either form makes the component count as
    // missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeFailure<a::ExtensionAttribute>(c.in).what, c.error);
    }
}

// The number under [0] decides which class the value under [1] is decoded into. The tag alone
// can't tell: identifiers 10 and 16 both carry a SET here but give different classes.
TEST(ORAddresses, ExtensionAttributeValuesByIdentifier) {
    struct Case {
        int id;
        const char* value;
        bool (*is)(const SNACC::AsnType*);
    } cases[] = {
        {1, "130141",
         [](const SNACC::AsnType* v) { return dynamic_cast<const SNACC::PrintableString*>(v) != nullptr; }},
        {2, "140141",
         [](const SNACC::AsnType* v) { return dynamic_cast<const SNACC::TeletexString*>(v) != nullptr; }},
        {4, "3103800141",
         [](const SNACC::AsnType* v) { return dynamic_cast<const a::TeletexPersonalName*>(v) != nullptr; }},
        {8, "13024445",
         [](const SNACC::AsnType* v) {
             return dynamic_cast<const a::PhysicalDeliveryCountryName*>(v) != nullptr;
         }},
        {10, "3103130141",
         [](const SNACC::AsnType* v) { return dynamic_cast<const a::PDSParameter*>(v) != nullptr; }},
        {16, "3100",
         [](const SNACC::AsnType* v) {
             return dynamic_cast<const a::UnformattedPostalAddress*>(v) != nullptr;
         }},
        {17, "3103140141",
         [](const SNACC::AsnType* v) { return dynamic_cast<const a::PDSParameter*>(v) != nullptr; }},
        {22, "3003800131",
         [](const SNACC::AsnType* v) {
             return dynamic_cast<const a::ExtendedNetworkAddress*>(v) != nullptr;
         }},
        {23, "020103",
         [](const SNACC::AsnType* v) { return dynamic_cast<const SNACC::AsnInt*>(v) != nullptr; }},
        {24, "0403010203", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Bytes value = hex(c.value);
        char head[32];
        // The outer length adds 5 to the value: 3 octets for 80 01 and the identifier, 2 for the
        // A1 header. Identifier 1 with 130141 becomes 30 08 80 01 01 A1 03 130141. Every length
        // has to stay below 128 to fit one octet.
        std::snprintf(head, sizeof head, "30%02zX8001%02XA1%02zX", value.size() + 5, c.id, value.size());
        const std::string in = head + toHex(value);
        a::ExtensionAttribute attr;
        decodeAll(attr, in);
        if (c.is) {
            EXPECT_TRUE(c.is(attr.extensionAttributeValue.value));
        } else {
            // Identifier 24 has no class to decode into. The typed value stays null, yet the
            // element still encodes unchanged below.
            EXPECT_EQ(attr.extensionAttributeValue.value, nullptr);
        }
        EXPECT_EQ(toHex(encode(attr)), canon(in));
    }
    a::ExtensionAttribute empty;
    // A fresh attribute has no value to write, so encoding fails instead of producing an
    // incomplete sequence.
    EXPECT_EQ(failure([&] { encode(empty); }).code, 6012);
}

TEST(ORAddresses, ConstrainedStringsThroughTheTableAreBaseStrings) {
    std::string name(65, 'A');
    a::CommonName common;
    common = name;
    // 65 characters break the limit that CommonName itself carries.
    EXPECT_EQ(constraintFails(common).size(), 1u);
    a::ExtensionAttribute attr;
    // The same 65 characters now arrive under identifier 1. Lengths from the inside out: 41 hex
    // for the text, 43 with the string header, 48 with the identifier and the [1] header. The
    // value made from the identifier doesn't carry the limit of CommonName, so it reports no
    // failure.
    decodeAll(attr, "3048 800101 A143 1341" + toHex(Bytes(name.begin(), name.end())));
    ASSERT_NE(attr.extensionAttributeValue.value, nullptr);
    EXPECT_TRUE(constraintFails(*attr.extensionAttributeValue.value).empty());
}

// The size depends on the alternative: two characters for the PrintableString, three for the
// NumericString. Three letters or two digits still decode but give one failure each.
TEST(ORAddresses, CountryNameSizes) {
    struct Case {
        const char* in;
        std::size_t fails;
    } cases[] = {{"13024445", 0}, {"1303444555", 1}, {"1203323632", 0}, {"12023236", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::PhysicalDeliveryCountryName country;
        decodeAll(country, c.in);
        EXPECT_EQ(constraintFails(country).size(), c.fails);
    }
}

TEST(ORAddresses, ExtensionValueTypes) {
    struct Case {
        const char* what;
        std::string in;
        const char* out;
    } cases[] = {
        {"teletex personal name in any order", "3109 830141 8001 42 810143", "3109 800142 810143 830141"},
        {"empty PDS parameter", "3100", "3100"},
        {"constructed number", "3006 A00412023132", "3004 80023132"},
        {"teletex unit names beyond the bound", "300F 140141140142140143140144140145",
         "300F 140141140142140143140144140145"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wording of each case selects the type under test, so changing a description can send
        // it to another branch. Text with none of the three words is tested as unit names.
        if (std::string(c.what).find("personal") != std::string::npos) {
            EXPECT_EQ(reencode<a::TeletexPersonalName>(c.in), canon(c.out));
        } else if (std::string(c.what).find("PDS") != std::string::npos) {
            EXPECT_EQ(reencode<a::PDSParameter>(c.in), canon(c.out));
            // Both types are sets that may be empty, so 3100 has to survive in each.
            EXPECT_EQ(reencode<a::UnformattedPostalAddress>(c.in), canon(c.out));
        } else if (std::string(c.what).find("number") != std::string::npos) {
            // The segment 12023132 inside the constructed A0 is unwrapped and written as the
            // primitive 80 02 3132, two octets shorter.
            EXPECT_EQ(reencode<a::ExtendedNetworkAddressSeq>(c.in), canon(c.out));
        } else {
            a::TeletexOrganizationUnitNames names;
            decodeAll(names, c.in);
            EXPECT_TRUE(constraintFails(names).empty());
            EXPECT_EQ(toHex(encode(names)), canon(c.out));
        }
    }
    // Here [0] is the mandatory element: [1] alone fails, while the value 3103800141 in the
    // identifier table above decodes with just [0]. PersonalName is stricter and refuses [0]
    // alone.
    EXPECT_EQ(decodeFailure<a::TeletexPersonalName>("3103 810141").what, "non-optional SET element missing");
    EXPECT_EQ(decodeFailure<a::ExtendedNetworkAddressSeq>("3003 810131").what,
              "SEQUENCE is missing non-optional root elmt (number)");
    EXPECT_EQ(decodeFailure<a::TeletexDomainDefinedAttribute>("3003 140141").what,
              "SEQUENCE is missing non-optional root elmt (value)");

    // Ten printable lines, one of 31 characters.
    std::string lines;
    for (int i = 0; i < 9; ++i) lines += "130141";
    lines += "131F" + toHex(Bytes(31, 'B'));
    const Bytes l = hex(lines);
    char head[16];
    // Nine lines of 3 octets and one of 33 make 60 octets, so the header becomes 313E303C. The
    // size is taken from the parsed octets because the text in lines also contains spaces.
    std::snprintf(head, sizeof head, "31%02zX30%02zX", l.size() + 2, l.size());
    a::UnformattedPostalAddress upa;
    decodeAll(upa, head + lines);
    ASSERT_NE(upa.printableAddress, nullptr);
    EXPECT_EQ(upa.printableAddress->size(), 10u);
    // All ten lines decode. The check reports a single failure for the whole address.
    EXPECT_EQ(constraintFails(upa).size(), 1u);

    // [0] primitive is no alternative; [0] constructed is a presentation address.
    EXPECT_TRUE(decodeFailure<a::ExtendedNetworkAddress>("8000").invalidTag);
    a::ExtendedNetworkAddress psap;
    // A0 selects the presentation address, here with one empty network address in its [3] set. A
    // plain sequence such as 3003800131 leads to the other alternative.
    decodeAll(psap, "A006 A3043102 0400");
    EXPECT_EQ(psap.choiceId, a::ExtendedNetworkAddress::psapAddressCid);
    EXPECT_EQ(toHex(encode(psap)), canon("A006A30431020400"));
}

TEST(ORAddresses, ModuleValues) {
    EXPECT_EQ(static_cast<long>(a::commonNameExtAttribute), 1);
    EXPECT_EQ(static_cast<long>(a::terminalTypeExtAttribute), 23);
    EXPECT_EQ(static_cast<long>(a::ub_integer_options), 256);
    EXPECT_EQ(static_cast<long>(a::ub_e163_4_sub_address_length), 40);
    int n = 0;
    const SNACC::SizeConstraint* c = a::PrivateDomainName::PrintableString_().SizeConstraints(n);
    // The count has to be confirmed before c is read. The lower bound of 0 means that an empty
    // private domain name is within its limits.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(c->lowerBound, 0u);
    EXPECT_EQ(c->upperBound, 16u);
}
