// The record frame of the module: paths and references, defaults, value
// ranges, extension additions across Clear and a second decoding, CHOICE
// rules, the tolerant UTF8String, named-bit strings, printing, and the
// handling of secret key octets and deeply nested conditions.
#include <gtest/gtest.h>

#include <sstream>

#include "framework-asn1-iso7816-15/P15TestUtil.h"

namespace {

using namespace p15test;

// Fixes the type, so that rows for different record types can share one array of plain function
// pointers; checkCase calls it through Case::reencode.
template <class T>
std::string re(std::string_view hexText) {
    return reencode<T>(hexText);
}
// The counterpart for FailCase::decode. It hands back the caught failure as a value, which lets
// checkFailure look at the thrown flag, the invalid-tag flag and the message separately.
template <class T>
asn1test::Failure fail(std::string_view hexText) {
    return decodeFailure<T>(hexText);
}

// A row without a fourth string must come back octet for octet. A row with one shows what the
// encoder normalises: constructed strings become primitive, indefinite lengths become definite,
// members equal to their default are left out, and trailing zero bits of a named-bit string are
// counted as unused.
TEST(RecordFrame, SmallRecordsRoundTrip) {
    // Two rows traced: the constructed identifier 24 06 04 01 3F 04 01 00 joins its segments into
    // 04 02 3F 00, so the outer length falls from 08 to 04. Dropping the default 01 01 FF takes
    // three octets away, so 0A becomes 07, while the FALSE of the following row differs from the
    // default and stays.
    const Case cases[] = {
        {"path, file identifier", re<p15::Path>, "30 04 04 02 3F 00"},
        {"path, index and length", re<p15::Path>, "30 0A 04 02 50 31 02 01 00 80 01 10"},
        {"path, length alone", re<p15::Path>, "30 07 04 02 50 31 80 01 10"},
        {"path, constructed identifier", re<p15::Path>, "30 08 24 06 04 01 3F 04 01 00", "30 04 04 02 3F 00"},
        {"path, file of another application", re<p15::Path>, "30 0A A1 08 4F 02 A0 01 04 02 50 31"},
        {"path, tag in another application", re<p15::Path>, "30 09 A2 07 4F 02 A0 01 04 01 5F"},
        {"object attributes, empty", re<p15::CommonObjectAttributes>, "30 00"},
        {"object attributes, empty indefinite", re<p15::CommonObjectAttributes>, "30 80 00 00", "30 00"},
        {"object attributes, life cycle only", re<p15::CommonObjectAttributes>, "30 03 0A 01 03"},
        {"object attributes, constructed authId", re<p15::CommonObjectAttributes>, "30 06 24 04 04 02 01 02",
         "30 04 04 02 01 02"},
        {"rule, always", re<p15::AccessControlRule>, "30 06 03 02 07 80 05 00"},
        {"rule, not of or", re<p15::AccessControlRule>, "30 0D 03 02 07 80 A0 07 A2 05 04 01 01 05 00"},
        {"rule, and of one", re<p15::AccessControlRule>, "30 09 03 02 07 80 A1 03 04 01 01"},
        {"rule, or of none", re<p15::AccessControlRule>, "30 06 03 02 07 80 A2 00"},
        {"authentication reference", re<p15::AuthReference>, "30 07 03 02 05 20 02 01 01"},
        {"key attributes", re<p15::CommonKeyAttributes>, "30 07 04 01 45 03 02 06 40"},
        {"key attributes, native TRUE dropped", re<p15::CommonKeyAttributes>,
         "30 0A 04 01 45 03 02 06 40 01 01 FF", "30 07 04 01 45 03 02 06 40"},
        {"key attributes, native FALSE kept", re<p15::CommonKeyAttributes>,
         "30 0A 04 01 45 03 02 06 40 01 01 00"},
        {"key attributes, constructed end date", re<p15::CommonKeyAttributes>,
         "30 1C 04 01 45 03 02 06 40 A0 13 04 08 32 30 32 34 30 31 30 31 04 07 31 32 30 30 30 30 5A",
         "30 18 04 01 45 03 02 06 40 80 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A"},
        {"key attributes, algorithm references", re<p15::CommonKeyAttributes>,
         "30 0F 04 01 45 03 02 06 40 A1 06 02 01 01 02 01 03"},
        {"public key attributes, empty trusted usage", re<p15::CommonPublicKeyAttributes>, "30 02 A0 00"},
        {"secret key attributes", re<p15::CommonSecretKeyAttributes>, "30 04 02 02 00 80"},
        {"usage, extended", re<p15::Usage>, "30 0C 30 0A 06 08 2B 06 01 05 05 07 03 02"},
        {"key information, parameters and operations", re<p15::KeyInfoForNullAndPublicKeyOperation>,
         "30 06 05 00 03 02 07 80"},
        {"EC parameters and operations, DER bits", re<p15::PublicECParamAndOps>,
         "30 09 06 03 2B 06 01 03 02 00 80", "30 09 06 03 2B 06 01 03 02 07 80"},
        {"DH algorithm, open parameters", re<p15::DHAlgorithmIdentifier>,
         "30 0D 06 07 2A 86 48 CE 3E 02 01 30 02 02 00"},
        {"EC parameters", re<p15::ECParameters>,
         "30 19 02 01 01 30 06 06 01 2A 02 01 17 30 06 04 01 01 04 01 02 04 01 04 02 01 13"},
        {"digest with default", re<p15::DigestInfoWithDefault>, "30 02 04 00"},
        {"last update, by path", re<p15::LastUpdate>, "30 04 04 02 50 33"},
        {"last update, by URL", re<p15::LastUpdate>, "13 02 61 62"},
        {"credential identifier, any value", re<p15::CredentialIdentifier>, "30 08 02 01 01 30 03 04 01 AA"},
        {"date range, end only", re<p15::RangeOfDate>,
         "30 11 80 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A"},
        {"record lengths", re<p15::RecordInfo>, "30 03 83 01 10"},
        {"security environment, extension after se", re<p15::SecurityEnvironmentInfo>,
         "30 09 02 01 01 01 01 FF 04 01 AA"},
        {"discretionary data, constructed aid", re<p15::DDO>, "30 06 6F 04 04 02 A0 01", "30 04 4F 02 A0 01"},
        {"profile, constructed name", re<p15::ProfileIndication>, "2C 04 0C 02 70 31", "0C 02 70 31"},
        {"biometric template", re<p15::BiometricTemplateAttributes>,
         "30 0E 03 01 00 06 01 2A A0 03 0A 01 01 02 01 03"},
        {"biometric template, reference 0 dropped", re<p15::BiometricTemplateAttributes>,
         "30 11 03 01 00 04 01 01 30 06 0A 01 00 0A 01 07 02 01 00",
         "30 0E 03 01 00 04 01 01 30 06 0A 01 00 0A 01 07"},
        {"signature", re<p15::Signature>, "30 06 02 01 01 02 01 02"},
        {"curve with empty seed", re<p15::Curve>, "30 09 04 01 0A 04 01 0B 03 01 00"},
    };
    // checkCase uses a non-fatal expectation and turns a decoding exception into a failure with
    // the row's name, so the remaining rows still run.
    for (const Case& c : cases) checkCase(c);
}

// The messages are matched as substrings, and an empty one asks for the invalid-tag error instead.
// That error is expected where the outermost tag is already wrong, as with 10 00 for a SEQUENCE.
TEST(RecordFrame, DecodingErrors) {
    // A member that does not match is reported in two ways. A required one is named as missing: in
    // 04 01 45 04 01 46 the second OCTET STRING stands where the usage BIT STRING belongs. When an
    // optional member is passed over, its octets are left over at the end and give a length
    // discrepancy, as with A0 in place of the primitive 80 for the path length.
    const FailCase cases[] = {
        {"path starting with an INTEGER", fail<p15::Path>, "30 03 02 01 00",
         "SEQUENCE is missing non-optional root elmt (efidOrTagChoice)"},
        {"path with constructed length", fail<p15::Path>, "30 09 04 02 50 31 A0 03 02 01 10",
         "Length discrepancy"},
        {"path of another application without path", fail<p15::PathChoiceSeq1>, "30 04 04 02 50 31",
         "SEQUENCE is missing non-optional root elmt (aid)"},
        {"primitive SEQUENCE tag", fail<p15::CommonObjectAttributes>, "10 00", ""},
        {"rule with an INTEGER condition", fail<p15::AccessControlRule>, "30 07 03 02 07 80 02 01 01",
         "SEQUENCE is missing non-optional root elmt (securityCondition)"},
        {"rule with a primitive [0] condition", fail<p15::AccessControlRule>, "30 06 03 02 07 80 80 00",
         "SEQUENCE is missing non-optional root elmt (securityCondition)"},
        {"authentication reference with extra element", fail<p15::AuthReference>,
         "30 09 03 02 05 20 02 01 01 05 00", "Length discrepancy on sequence"},
        {"key attributes without identifier", fail<p15::CommonKeyAttributes>, "30 04 03 02 06 40",
         "SEQUENCE is missing non-optional root elmt (iD)"},
        {"key attributes without usage", fail<p15::CommonKeyAttributes>, "30 06 04 01 45 04 01 46",
         "SEQUENCE is missing non-optional root elmt (usage)"},
        {"usage in the wrong order", fail<p15::Usage>, "30 07 30 00 03 03 07 80 00", "Length discrepancy"},
        {"bare NULL as key information", fail<p15::KeyInfoForNullAndPublicKeyOperation>, "05 00", ""},
        {"RSA key as a SubjectPublicKeyInfo", fail<p15::RSAPublicKeyChoice>, "30 05 30 03 06 01 2A",
         "SEQUENCE is missing non-optional root elmt (modulus)"},
        {"EC parameters and operations, empty", fail<p15::PublicECParamAndOps>, "30 00",
         "Read past end of data"},
        {"digest without digest", fail<p15::DigestInfoWithDefault>, "30 05 30 03 06 01 00",
         "SEQUENCE is missing non-optional root elmt (digest)"},
        {"last update from an INTEGER", fail<p15::LastUpdate>, "02 01 00", ""},
        {"record lengths out of order", fail<p15::RecordInfo>, "30 06 82 01 01 80 01 01",
         "Length discrepancy"},
        {"algorithm without parameters", fail<p15::AlgorithmInfo>, "30 0A 02 01 01 02 01 01 03 02 06 40",
         "SEQUENCE is missing non-optional root elmt (supportedOperations)"},
        {"biometric group of templates in constructed form", fail<p15::BiometricAttributes>,
         "7F 61 05 02 01 01 05 00", "wrong segment tag in a constructed string"},
        {"UTF8String2, indefinite length", fail<p15::CommonObjectAttributes>,
         "30 80 2C 80 04 01 41 00 00 00 00", "elmtLen requests for too much data"},
    };
    // The fatal assertion in checkFailure returns from that helper alone, so a row that does not
    // throw leaves the later rows running.
    for (const FailCase& c : cases) checkFailure(c);
}

// The label of the object attributes carries the string under test. Content that is not valid
// UTF-8 is taken as Latin-1, and the encoder then writes proper UTF-8, so the output can be longer
// than the input.
TEST(RecordFrame, Utf8String2ReadsLatin1WhereUtf8Fails) {
    // E9 alone opens a UTF-8 sequence that never continues, so it is read as U+00E9 and written as
    // C3 A9. A zero octet ends the text: 41 00 42 gives "A". In the last row the segments 41 and
    // E9 form one string before it is written in primitive form.
    struct {
        const char* content;
        std::wstring text;
        const char* reencoded;
    } cases[] = {
        {"0C 02 C3 A9", L"\u00e9", "0C 02 C3 A9"},
        {"0C 01 E9", L"\u00e9", "0C 02 C3 A9"},
        {"0C 03 41 E9 42", L"A\u00e9B", "0C 04 41 C3 A9 42"},
        {"0C 03 41 00 42", L"A", "0C 01 41"},
        {"2C 06 04 01 41 04 01 E9", L"A\u00e9", "0C 03 41 C3 A9"},
    };
    for (const auto& c : cases) {
        p15::CommonObjectAttributes coa;
        const Bytes content = asn1test::hex(c.content);
        // One length octet is enough because the contents here are at most 8 octets; from 128 on
        // this header would need the long form.
        Bytes in{0x30, static_cast<std::uint8_t>(content.size())};
        in.insert(in.end(), content.begin(), content.end());
        // This assertion stands in the test body itself, so a failure ends the whole test and the
        // later contents are not tried.
        ASSERT_EQ(chipcore::asn1rt::safeBDec(coa, in), in.size()) << c.content;
        ASSERT_NE(coa.label, nullptr);
        EXPECT_EQ(static_cast<const std::wstring&>(*coa.label), c.text) << c.content;
        EXPECT_EQ(coa.label->typeName(), std::string("UTF8String2"));
        const Bytes out = asn1test::encode(coa);
        // The first two octets are the header of the enclosing SEQUENCE; what follows is the
        // label's own encoding, tag included.
        EXPECT_EQ(asn1test::toHex(Bytes(out.begin() + 2, out.end())), canon(c.reencoded)) << c.content;
    }
    // The strict constructor refuses what the tolerant setter takes.
    EXPECT_TRUE(asn1test::failure([] { p15::UTF8String2 s("\xE9"); }).thrown);
    // The same octet that the constructor has just refused goes in through set2, which uses the
    // Latin-1 reading.
    p15::UTF8String2 s;
    s.set2("\xE9");
    EXPECT_EQ(static_cast<const std::wstring&>(s), L"\u00e9");
}

// A new object already holds its defaults in allocated members, and the encoder compares against
// them. A null pointer and a default value therefore both leave the member out of the encoding,
// but they are different states in memory.
TEST(RecordFrame, DefaultsAreWrittenOnlyWhenTheyDiffer) {
    p15::CommonKeyAttributes key;
    ASSERT_NE(key.native, nullptr);
    EXPECT_TRUE(*key.native);
    key.iD.Set("\x45", 1);
    // Ten bits are reserved and bit 1 is set, giving 40 hex. Bits 2 to 9 are zero and are cut off,
    // so two bits remain in one octet with 6 unused: 03 02 06 40.
    key.usage.SetSize(10);
    key.usage.SetBit(1);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(key)), canon("30 07 04 01 45 03 02 06 40"));
    // Clear does not bring back the constructor's state: the default is gone and the pointer is
    // null, so code that reads native after Clear has to test it first.
    key.Clear();
    EXPECT_EQ(key.native, nullptr);

    p15::PasswordAttributes pwd;
    ASSERT_NE(pwd.pinReference, nullptr);
    // The four required members take 3 octets each, 12 in all, hence 0C; the reference still has
    // its default and is absent. Changing it to 3 adds 80 01 03 and the length becomes 0F.
    EXPECT_EQ(asn1test::toHex(asn1test::encode(pwd)), canon("30 0C 03 01 00 0A 01 00 02 01 00 02 01 00"));
    *pwd.pinReference = 3;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(pwd)),
              canon("30 0F 03 01 00 0A 01 00 02 01 00 02 01 00 80 01 03"));

    p15::CommonCertificateAttributes cert;
    ASSERT_NE(cert.authority, nullptr);
    EXPECT_FALSE(*cert.authority);
    // The authority flag is FALSE by default and omitted, while the identifier is required and is
    // written even when empty, as 04 00.
    EXPECT_EQ(asn1test::toHex(asn1test::encode(cert)), canon("30 02 04 00"));

    // Here the new object's algorithm is written out, with the single octet 00 as its identifier.
    // The input 30 02 04 00 has no algorithm, and decoding it into the same object must remove the
    // one held before and leave a null pointer.
    p15::DigestInfoWithDefault digest;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(digest)), canon("30 07 30 03 06 01 00 04 00"));
    decodeAll(digest, "30 02 04 00");
    EXPECT_EQ(digest.digestAlg, nullptr);
}

// Decoding accepts values outside their range. A caller that needs the limits has to call
// checkConstraints, which returns the number of violations and adds them to the list it is given.
TEST(RecordFrame, ValueRangesAreCheckedOnlyOnRequest) {
    // Both ends of the range with their nearest neighbours: 0 and 255 pass, -1 and 256 each count
    // as one violation.
    struct {
        long value;
        int failed;
    } refs[] = {{-1, 1}, {0, 0}, {255, 0}, {256, 1}};
    for (const auto& r : refs) {
        p15::Reference ref(r.value);
        SNACC::ConstraintFailList fails;
        EXPECT_EQ(ref.checkConstraints(&fails), r.failed) << r.value;
    }
    p15::PasswordAttributes pwd;
    decodeAll(pwd, "30 0C 03 01 00 0A 01 00 02 01 03 02 01 41");
    SNACC::ConstraintFailList fails;
    pwd.checkConstraints(&fails);
    EXPECT_EQ(fails.size(), 2u);  // minLength 3 and storedLength 65

    // 4E 20 is 20000. The decoder takes it without complaint, and the range check then reports
    // this one member.
    p15::RecordInfo lengths;
    decodeAll(lengths, "30 04 80 02 4E 20");
    SNACC::ConstraintFailList lengthFails;
    lengths.checkConstraints(&lengthFails);
    EXPECT_EQ(lengthFails.size(), 1u);
    // The list is optional: with a null pointer the violation is still counted in the return
    // value.
    p15::Path::Index index(65536);
    EXPECT_EQ(index.checkConstraints(nullptr), 1);
}

// Decoding again, or Clear, drops what an earlier decoding kept: extension
// additions and list elements alike.
TEST(RecordFrame, SecondDecodingReplacesEverything) {
    // In the first input 04 01 01 is the authId, while 85 01 00 and 02 01 01 match no member and
    // are kept as two additions. The second input has one, 86 01 00; a count of three would mean
    // that the old ones had survived.
    p15::CommonObjectAttributes coa;
    decodeAll(coa, "30 09 04 01 01 85 01 00 02 01 01");
    ASSERT_EQ(coa.extension.extList.size(), 2u);
    decodeAll(coa, "30 06 04 01 02 86 01 00");
    ASSERT_EQ(coa.extension.extList.size(), 1u);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(coa)), canon("30 06 04 01 02 86 01 00"));
    coa.Clear();
    EXPECT_TRUE(coa.extension.extList.empty());
    EXPECT_EQ(asn1test::toHex(asn1test::encode(coa)), canon("30 00"));

    // The first input fills the list with one file entry. The second has two empty lists, so an
    // entry still present afterwards could come from the earlier decoding alone.
    p15::FileSystem fs;
    decodeAll(fs, "30 18 30 14 30 12 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 02 01 00 30 00");
    decodeAll(fs, "30 04 30 00 30 00");
    EXPECT_TRUE(fs.files.empty());

    // The addition 87 01 05 occurs in the first input and not in the second, so the list has to
    // end up empty.
    p15::CIAInfo info;
    decodeAll(info, "30 09 02 01 01 03 01 00 87 01 05");
    decodeAll(info, "30 06 02 01 00 03 01 00");
    EXPECT_TRUE(info.extension.extList.empty());
}

TEST(RecordFrame, ChoicesAndCopies) {
    // A new condition is already a complete value, the NULL alternative, and encodes as 05 00.
    p15::SecurityCondition cond;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(cond)), canon("05 00"));
    // Setting choiceId by hand selects an alternative without creating its value. The encoder
    // refuses that state with an exception, so whoever changes the selector must supply the
    // matching member as well.
    cond.choiceId = p15::SecurityCondition::authIdCid;
    EXPECT_EQ(encodeFailure(cond).what, "Choice is empty");
    EXPECT_EQ(encodeFailure(p15::PrivateKeyChoice()).what, "Choice is empty");
    EXPECT_EQ(encodeFailure(p15::KeyInfoForNullAndPublicKeyOperation()).what, "Choice is empty");
    // Printing is more lenient than encoding: a choice without a value gives a marker in the text
    // and no exception.
    EXPECT_EQ(asn1test::printed(p15::PublicKeyChoice()), "publicRSAKey <CHOICE value is missing>\n");

    p15::PathChoice choice;
    decodeAll(choice, "A2 07 4F 02 A0 01 04 01 5F");
    EXPECT_EQ(choice.choiceId, p15::PathChoice::appTagRefCid);
    // The input holds the application identifier A0 01 and the tag 5F and nothing after them, so
    // the optional last member stays null.
    EXPECT_EQ(choice.appTagRef->efidOrPath, nullptr);
    EXPECT_TRUE(decodeFailure<p15::PathChoice>("A3 00").invalidTag);

    p15::CIOChoice od;
    decodeAll(od, "A8 06 30 04 04 02 44 00");
    // The copy must own its content: clearing it may not disturb the original. The self-assignment
    // that follows would lose the value if the old content were released before being copied.
    p15::CIOChoice copy(od);
    copy.Clear();
    od = od;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(od)), canon("A8 06 30 04 04 02 44 00"));

    p15::PrivateRSAKeyAttributes attrs;
    // The parts are a path 4B 01, the length 08 00 (2048), the INTEGER 5 and the unknown element
    // 85 00. The INTEGER form makes keyInfo a reference; 85 00 is kept as an addition and has to
    // reach the copy too.
    decodeAll(attrs, "30 0F 30 04 04 02 4B 01 02 02 08 00 02 01 05 85 00");
    ASSERT_NE(attrs.keyInfo, nullptr);
    EXPECT_EQ(attrs.keyInfo->choiceId, p15::KeyInfoForNullAndPublicKeyOperation::referenceCid);
    p15::PrivateRSAKeyAttributes attrsCopy(attrs);
    // This time the source is cleared, which shows that the copy shares neither the choice nor the
    // additions with it.
    attrs.Clear();
    EXPECT_EQ(asn1test::toHex(asn1test::encode(attrsCopy)),
              canon("30 0F 30 04 04 02 4B 01 02 02 08 00 02 01 05 85 00"));
}

TEST(RecordFrame, PrintingLayout) {
    p15::PathChoiceSeq seq;
    seq.tag.Set("\x5F", 1);
    // With a single member present no separator may appear; the line break after a comma belongs
    // between two members.
    EXPECT_EQ(asn1test::printed(seq).find(",\n"), std::string::npos);
    seq.efidOrPath = new SNACC::AsnOcts("\x50", 1);
    const std::string text = asn1test::printed(seq);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("{ -- SEQUENCE --\n", 0), 0u) << text;
    EXPECT_NE(text.find(",\n"), std::string::npos);
    // The first and the last match being the same position means exactly one separator for the two
    // members.
    EXPECT_EQ(text.find(",\n"), text.rfind(",\n"));
    // Given a name, the element takes it and the type moves into the typeName attribute; without
    // one, the type name itself becomes the element name.
    EXPECT_EQ(
        asn1test::xml(seq, "tagRef").rfind("<tagRef typeName=\"PathChoiceSeq\" type=\"SEQUENCE\">\n", 0), 0u);
    EXPECT_EQ(asn1test::xml(seq).rfind("<PathChoiceSeq type=\"SEQUENCE\">\n", 0), 0u);
    const std::string xml = asn1test::xml(seq, "tagRef");
    // The closing tag with its line break is 10 characters long, so the substring is exactly the
    // end of the output.
    EXPECT_EQ(xml.substr(xml.size() - 10), "</tagRef>\n");
}

// An empty named-bit string decoded from 03 01 00 is written back as it came,
// and a copy keeps the named-bit rule.
TEST(RecordFrame, NamedBitStrings) {
    EXPECT_EQ(reencode<p15::PasswordAttributes>("30 0C 03 01 00 0A 01 00 02 01 04 02 01 08"),
              canon("30 0C 03 01 00 0A 01 00 02 01 04 02 01 08"));
    // All 16 bits are zero and therefore all are cut off, leaving the unused-bits octet alone: 03
    // 01 00.
    p15::Operations ops(16);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(ops)), canon("03 01 00"));
    ops.SetBit(1);
    // A copy that treated the value as a plain BIT STRING would write all 16 bits, 03 03 00 40 00,
    // instead of the two up to the last one set.
    p15::Operations copy(ops);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(copy)), canon("03 02 06 40"));
    chipcore::asn1::KeyUsage usage(9);
    usage.SetBit(chipcore::asn1::KeyUsage::digitalSignature);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(usage)), canon("03 02 07 80"));
}

// Key octets of a directly held secret key are neither printed nor left in
// memory by Clear.
TEST(RecordFrame, SecretKeyOctetsStayOutOfDumps) {
    p15::SecretKeyChoice key;
    // The secret is the innermost string 04 04 C0 FF EE 42. Before it come empty object attributes
    // and the key attributes with identifier 4A.
    decodeAll(key, "30 17 30 00 30 07 04 01 4A 03 02 07 80 A1 0A 30 08 A0 06 04 04 C0 FF EE 42");
    std::ostringstream text;
    key.Print(text, 0);
    // Both printers write to the same stream, so the searches below cover the text and the XML
    // output together.
    key.PrintXML(text, nullptr);
    // The octets are looked for with and without spaces, since either form of hex dump would
    // reveal them; the output gives their number instead.
    EXPECT_EQ(text.str().find("C0FFEE"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("C0 FF EE"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("secret, 4 octets"), std::string::npos) << text.str();
    // The encoding still carries the value.
    EXPECT_EQ(asn1test::toHex(asn1test::encode(key)),
              canon("30 17 30 00 30 07 04 01 4A 03 02 07 80 A1 0A 30 08 A0 06 04 04 C0 FF EE 42"));
}

// Conditions nest as deep as the input goes; the guard refuses nesting that
// would take the recursive decoder, copy and printer too deep.
TEST(RecordFrame, DeepConditionsStopAtTheGuard) {
    // The innermost condition is the NULL alternative, and each pass wraps the whole of it in one
    // more [0], the "not" alternative.
    Bytes cond = asn1test::hex("05 00");
    for (int i = 0; i < 2000; ++i) {
        Bytes outer{0xA0};
        const std::size_t n = cond.size();
        // The length takes its shortest form: one octet below 128, 81 and one octet below 256,
        // then 82 and two octets, so 300 becomes 82 01 2C. After 2000 passes the input is under
        // 8000 octets, so two length octets are enough.
        if (n < 128) {
            outer.push_back(static_cast<std::uint8_t>(n));
        } else if (n < 256) {
            outer.insert(outer.end(), {0x81, static_cast<std::uint8_t>(n)});
        } else {
            outer.insert(outer.end(),
                         {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        }
        outer.insert(outer.end(), cond.begin(), cond.end());
        cond = std::move(outer);
    }
    p15::SecurityCondition deep;
    // What is required is an exception from the guard; recursing through all 2000 levels could
    // exhaust the stack and end the test program instead of failing one test.
    EXPECT_TRUE(asn1test::failure([&] { chipcore::asn1rt::safeBDec(deep, cond); }).thrown);
}

}  // namespace

// A constrained INTEGER assigned to itself keeps its value (run under the address checker).
TEST(RecordFrame, ConstrainedIntegerSelfAssignment) {
    p15::Reference ref;
    // The value is 255; the leading 00 keeps the INTEGER positive, since FF alone would mean -1.
    decodeAll(ref, "02 02 00 FF");
    const p15::Reference& same = ref;
    // Source and target are one object here, so an assignment that freed its storage before
    // reading the source would read released memory.
    ref = same;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(ref)), "02 02 00 FF");
}
