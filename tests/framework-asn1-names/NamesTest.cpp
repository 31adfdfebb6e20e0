// General names, distinguished names and attributes, directory strings.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/certificateextensionsdef.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/informationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/selectedattributetypes.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// True just when no typed value was made but the raw octets were kept in anyBuf. An any holding
// neither one gives false, so a lost value can't pass for an undecoded one.
bool undecoded(const SNACC::AsnAny& any) {
    return any.value == nullptr && any.anyBuf != nullptr;
}

// C=DE, CN=Test, and an attribute of an unregistered type, each in its own RDN.
const char* const kName =
    "3029"
    "310B300906035504061302 4445"
    "310D300B06035504030C04 54657374"
    "310B30090603 2A0304 0C02 4142";

}  // namespace

// Each row decodes an encoding, checks which alternative was picked by its tag, and compares what
// the encoder writes back. Input and output differ where the input uses a form the encoder doesn't
// write: A1 04 04026162 is a constructed [1] with one segment and comes back as the primitive 81
// 02 6162, and the indefinite A4 80 3000 0000 comes back as A4 02 3000.
TEST(GeneralNames, AlternativeVectors) {
    struct Case {
        const char* in;
        int choice;
        const char* out;  // the encoding written back
    } cases[] = {
        {"81026162", a::GeneralName::rfc822NameCid, "81026162"},
        {"A10404026162", a::GeneralName::rfc822NameCid, "81026162"},
        {"82036C6F63", a::GeneralName::dNSNameCid, "82036C6F63"},
        {"8603687474", a::GeneralName::uniformResourceIdentifierCid, "8603687474"},
        {"8704C0000207", a::GeneralName::iPAddressCid, "8704C0000207"},
        {"8801 00", a::GeneralName::iPAddressCid + 1, "880100"},
        {"88022A03", a::GeneralName::registeredIDCid, "88022A03"},
        {"A4803000 0000", a::GeneralName::directoryNameCid, "A4023000"},
        {"A506A104130246 52", a::GeneralName::ediPartyNameCid, "A506A10413024652"},
        {"A3023000", a::GeneralName::x400AddressCid, "A3023000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::GeneralName name;
        decodeAll(name, c.in);
        EXPECT_EQ(name.choiceId, c.choice);
        EXPECT_EQ(toHex(encode(name)), canon(c.out));
    }
    // The table compares only octets, so this shows that the segment header 04 02 is not part of
    // the decoded string.
    a::GeneralName name;
    decodeAll(name, "A10404026162");
    EXPECT_EQ(*name.rfc822Name, "ab");
}

TEST(GeneralNames, Errors) {
    // A8 is tag [8] with the constructed bit set, while a registered identifier has to come as the
    // primitive 88. The refusal comes from the choice itself, so the message and the function name
    // both point at GeneralName.
    const Failure constructedOid = decodeFailure<a::GeneralName>("A804 06022A03");
    EXPECT_TRUE(constructedOid.invalidTag);
    EXPECT_NE(constructedOid.what.find("GeneralName"), std::string::npos);
    EXPECT_EQ(constructedOid.function, "GeneralName::BDecContent()");
    // Tag [9] lies one past [8], the highest tag in the vectors above.
    EXPECT_TRUE(decodeFailure<a::GeneralName>("8902 0000").invalidTag);
    // The string 13024652 stands here without its A1 wrapper. The decoder finds no element with
    // the expected tag and reports the component as missing, not as a wrong tag.
    EXPECT_EQ(decodeFailure<a::GeneralName>("A504 13024652").what,
              "SEQUENCE is missing non-optional root elmt (partyName)");
    // An other name whose content ends after its identifier takes the next element as its value.
    EXPECT_EQ(decodeFailure<a::GeneralNames>("300A A00406022A03 81026162").what,
              "Length discrepancy on sequence");
    // The same other name on its own has no following element to take as its value, so it fails as
    // well. Just the fact of the failure is checked here, not its text.
    EXPECT_TRUE(decodeFailure<a::GeneralName>("A00406022A03").thrown);
}

TEST(GeneralNames, OtherNameInThePublishedForm) {
    // 1.3.6.1.4.1.311.20.2.3 is registered nowhere: the [0] element is kept undecoded.
    const char* upn = "A014060A2B060104018237140203A0060C0475706E21";
    a::GeneralName name;
    decodeAll(name, upn);
    ASSERT_EQ(name.choiceId, a::GeneralName::otherNameCid);
    // The encoding compared below must therefore come from the kept octets, the A0 06 header
    // included.
    EXPECT_TRUE(undecoded(name.otherName->type));
    EXPECT_EQ(toHex(encode(name)), canon(upn));
    // A registered identifier (commonName: DirectoryString) is asked to decode the [0] element.
    EXPECT_TRUE(decodeFailure<a::GeneralName>("A00C06035504 03A0050C03 616263").invalidTag);
}

TEST(GeneralNames, ChoiceOutOfRangeAndEmptyList) {
    a::GeneralName name;
    // 9 stands for no alternative. Printing such a value gives an empty text, while encoding it
    // throws.
    name.choiceId = static_cast<a::GeneralName::ChoiceIdEnum>(9);
    EXPECT_EQ(printed(name), "");
    // Clear leaves choiceId as it was, so the encode below still meets the value 9.
    name.Clear();
    EXPECT_EQ(name.choiceId, 9);
    const Failure f = failure([&] { encode(name); });
    EXPECT_EQ(f.what, "Choice is empty");
    EXPECT_EQ(f.code, 6012);

    a::GeneralNames names;
    decodeAll(names, "3000");
    EXPECT_TRUE(names.empty());
    // toHex puts a space between octets, so a literal must be spaced the same way. canon brings
    // hex text of any spacing into this form.
    EXPECT_EQ(toHex(encode(names)), "30 00");
    // The lower bound of 1 can be read through SizeConstraints, yet checkConstraints reports
    // nothing for the empty list.
    EXPECT_TRUE(constraintFails(names).empty());
    const SNACC::SizeConstraint* size = names.SizeConstraints();
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->lowerBound, 1u);
}

TEST(DistinguishedNames, KeepEveryAttributeAsOctets) {
    a::Name name;
    decodeAll(name, kName);
    ASSERT_EQ(name.choiceId, a::Name::rdnSequenceCid);
    // The outer length 29 hex is 41 octets: RDNs of 13, 15 and 13 octets with their headers.
    ASSERT_EQ(name.rdnSequence->size(), 3u);
    for (const a::RelativeDistinguishedName& rdn : *name.rdnSequence) {
        ASSERT_EQ(rdn.size(), 1u);
        // This holds for the country and common name too, not just for the unregistered type.
        // AttributeTypeAndValue behaves differently and decodes a commonName into a
        // DirectoryString, as AttributeValuesAndContexts shows.
        EXPECT_TRUE(undecoded(rdn.front().value));
        EXPECT_EQ(rdn.front().primaryDistinguished, nullptr);
    }
    EXPECT_EQ(toHex(encode(name)), canon(kName));

    // A multi-valued RDN keeps both values, in DER order.
    const char* multi = "301F311D300B06035504030C0454657374300E060355040A0C07436F7276657820";
    // DER orders the members of a SET OF by comparing their octets. 30 0B sorts before 30 0E, so
    // this input is already in order and must come back unchanged.
    EXPECT_EQ(reencode<a::Name>(multi), canon(multi));
    a::Name two;
    decodeAll(two, multi);
    EXPECT_EQ(two.rdnSequence->front().size(), 2u);

    // An empty RDN is accepted and checks clean.
    a::Name empty;
    decodeAll(empty, "30023100");
    EXPECT_TRUE(constraintFails(empty).empty());
}

// TRUE is the default of primaryDistinguished and is left out on encoding: the second row loses
// its 0101FF and its length drops from 0B to 08. FALSE is written. After decoding, an absent
// component stays a null pointer and is not filled with the default, which is why the table tells
// -1 from 1.
TEST(DistinguishedNames, PrimaryDistinguishedAndIndefiniteLengths) {
    struct Case {
        const char* in;
        int primary;  // -1 absent
        const char* out;
    } cases[] = {
        {"300B 06035504030C0141 010100", 0, "300B06035504030C0141010100"},
        {"300B 06035504030C0141 0101FF", 1, "300806035504030C0141"},
        {"3008 06035504030C0141", -1, "300806035504030C0141"},
        {"3080 06035504030C0141 0000", -1, "300806035504030C0141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::AttributeTypeAndDistinguishedValue v;
        decodeAll(v, c.in);
        if (c.primary < 0) {
            EXPECT_EQ(v.primaryDistinguished, nullptr);
        } else {
            ASSERT_NE(v.primaryDistinguished, nullptr);
            EXPECT_EQ(bool(*v.primaryDistinguished), c.primary == 1);
        }
        EXPECT_EQ(toHex(encode(v)), canon(c.out));
    }
}

// The three tags are a SET, a constructed [0] and a primitive [0]. A Name has no alternative for
// them, so the failure must be an invalid tag and its text must mention Name.
TEST(DistinguishedNames, NameTakesOnlyASequence) {
    for (const char* in : {"3100", "A000", "8000"}) {
        SCOPED_TRACE(in);
        const Failure f = decodeFailure<a::Name>(in);
        EXPECT_TRUE(f.invalidTag);
        EXPECT_NE(f.what.find("Name"), std::string::npos);
    }
}

TEST(DistinguishedNames, AttributeValuesAndContexts) {
    // An unregistered type keeps its value octets; commonName decodes as a DirectoryString.
    a::AttributeTypeAndValue unknown, cn;
    decodeAll(unknown, "3009 06022A03 0403010203");
    EXPECT_TRUE(undecoded(unknown.value));
    EXPECT_EQ(toHex(encode(unknown)), canon("300906022A030403010203"));
    decodeAll(cn, "300A 0603550403 0C03616263");
    ASSERT_NE(dynamic_cast<a::DirectoryString*>(cn.value.value), nullptr);

    a::Context ctx;
    decodeAll(ctx, "3009 06022A03 3103020100");
    EXPECT_EQ(ctx.fallback, nullptr);
    ctx.fallback = new SNACC::AsnBool(true);
    // The default works the other way round from primaryDistinguished: TRUE is written as 0101FF
    // and takes the length from 09 to 0C, and FALSE is left out.
    EXPECT_EQ(toHex(encode(ctx)), canon("300C 06022A03 3103020100 0101FF"));
    *ctx.fallback = false;
    EXPECT_EQ(toHex(encode(ctx)), canon("3009 06022A03 3103020100"));
    EXPECT_EQ(decodeFailure<a::Context>("3004 06022A03").what,
              "SEQUENCE is missing non-optional root elmt (contextValues)");
}

// In the third row 33 is the PrintableString tag 13 with the constructed bit set. Its two
// segments, one tagged 13 and one tagged 04, are joined into a single primitive string of four
// characters, 1304 46524652. An empty string, 1400, is accepted and gives no constraint failure.
TEST(DirectoryStrings, Alternatives) {
    struct Case {
        const char* in;
        int choice;
        const char* out;
    } cases[] = {
        {"0C075AC3BC72696368", a::DirectoryString::uTF8StringCid, "0C075AC3BC72696368"},
        {"13024652", a::DirectoryString::printableStringCid, "13024652"},
        {"330813024652 04024652", a::DirectoryString::printableStringCid, "130446524652"},
        {"1400", a::DirectoryString::teletexStringCid, "1400"},
        {"1E0400410042", a::DirectoryString::bmpStringCid, "1E0400410042"},
        {"1C0400000041", a::DirectoryString::universalStringCid, "1C0400000041"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::DirectoryString s;
        decodeAll(s, c.in);
        EXPECT_EQ(s.choiceId, c.choice);
        EXPECT_EQ(toHex(encode(s)), canon(c.out));
        EXPECT_TRUE(constraintFails(s).empty());
    }
    a::DirectoryString fr;
    decodeAll(fr, "13024652");
    EXPECT_EQ(*fr.printableString, "FR");
    // 16 is the tag of an IA5String, which is not an alternative of this choice.
    EXPECT_TRUE(decodeFailure<a::DirectoryString>("16024652").invalidTag);

    a::DirectoryString longer;
    longer.choiceId = a::DirectoryString::printableStringCid;
    longer.printableString = new a::DirectoryString::PrintableString_;
    longer.printableString->assign(300, 'A');
    // Length is not limited here: 300 characters pass. The one failure reported for the next value
    // comes from the asterisk, which is outside the PrintableString alphabet.
    EXPECT_TRUE(constraintFails(longer).empty());
    *longer.printableString = "FR*";
    EXPECT_EQ(constraintFails(longer).size(), 1u);
    // Starting at -1 proves that the call itself sets the count to 0.
    int count = -1;
    EXPECT_EQ(a::DirectoryString::PrintableString_().SizeConstraints(count), nullptr);
    EXPECT_EQ(count, 0);
    a::DirectoryString copy(longer);
    // The copy must keep the derived string class, not fall back to the base string.
    EXPECT_NE(dynamic_cast<a::DirectoryString::PrintableString_*>(copy.printableString), nullptr);
}

TEST(DirectoryStrings, PostalAddressAndUniqueMember) {
    a::PostalAddress lines;
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += "130141";
    decodeAll(lines, "3015" + seven);
    // Seven lines of 3 octets make the 21 octets of length 15 hex. That is one line more than the
    // upper bound of 6 read below, yet the list decodes and reports no failure.
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_TRUE(constraintFails(lines).empty());
    EXPECT_EQ(lines.SizeConstraints()->lowerBound, 1u);
    EXPECT_EQ(lines.SizeConstraints()->upperBound, 6u);

    a::NameAndOptionalUID member;
    decodeAll(member, "3004 30023100");
    EXPECT_EQ(member.uid, nullptr);
    EXPECT_EQ(toHex(encode(member)), canon("3004 30023100"));
    member.uid = new SNACC::AsnBits(1);
    member.uid->SetBit(0);
    // One bit leaves seven unused, hence 03 02 07 80: bit 0 is the highest bit of the first octet.
    // The sequence grows from 4 to 8 octets.
    EXPECT_EQ(toHex(encode(member)), canon("3008 30023100 03020780"));
    EXPECT_EQ(decodeFailure<a::NameAndOptionalUID>("3002 0500").what,
              "SEQUENCE is missing non-optional root elmt (dn)");
    // An OCTET STRING in the place of the optional uid is not taken as one. It is left over, and
    // the sequence fails on its length.
    EXPECT_EQ(decodeFailure<a::NameAndOptionalUID>("3006 30023100 0400").what,
              "Length discrepancy on sequence");
}

TEST(GeneralNames, RegisteredIdMustBeAWholeIdentifier) {
    for (const char* in : {"8800", "88022A83", "A0 0A 8802 2A83 A00405020000"}) {
        SCOPED_TRACE(in);
        const Failure f = decodeFailure<a::GeneralName>(in);
        EXPECT_TRUE(f.thrown);
    }
    // In 2A 83 the last octet has its high bit set, which announces a further octet of the same
    // number, but the content ends there.
    const Failure f = decodeFailure<a::GeneralName>("88022A83");
    EXPECT_EQ(f.what, "malformed object identifier");
    EXPECT_EQ(f.code, 6005);
}
