// Inputs that once crashed, mis-decoded, read past their element or leaked:
// empty BIT STRINGs claiming unused bits, open fields with nested indefinite
// lengths, wide strings and OCTET STRINGs in constructed form, text outside
// a string's alphabet, and the same in list elements.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/informationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/oraddress.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/selectedattributetypes.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

TEST(HostileInput, BitStringWithoutTheBitsItClaimsIsRefused) {
    // 03 01 02: two unused bits of no octet. 03 00: no unused-bits octet. 03 02 08 00: eight unused bits.
    for (const char* key : {"030102", "0300", "03020800"}) {
        SCOPED_TRACE(key);
        const Bytes keyBytes = hex(key);
        Bytes in = hex("3003 06012A");
        in.insert(in.end(), keyBytes.begin(), keyBytes.end());
        in.insert(in.begin(), static_cast<std::uint8_t>(in.size()));
        in.insert(in.begin(), 0x30);
        a::SubjectPublicKeyInfo v;
        EXPECT_TRUE(failure([&] { chipcore::asn1rt::safeBDec(v, in); }).thrown);
    }
    // Inside an indefinite length, where the guard's structure check passes it on.
    const Failure f = decodeFailure<a::FacsimileTelephoneNumber>("3080 1300 030102 0000");
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(f.code, DECODE_ERROR);
    // A BIT STRING type decoded on its own goes through the same check.
    EXPECT_TRUE(decodeFailure<a::G3FacsimileNonBasicParameters>("030102").thrown);
    EXPECT_TRUE(decodeFailure<SNACC::AsnBits>("030102").thrown);
    // Well-formed ones still decode, the empty one included.
    a::SubjectPublicKeyInfo ok;
    decodeAll(ok, "3009 3003 06012A 0302 0680");
    EXPECT_EQ(ok.subjectPublicKey.BitLen(), 2u);
    decodeAll(ok, "3008 3003 06012A 030100");
    EXPECT_EQ(ok.subjectPublicKey.BitLen(), 0u);
    EXPECT_EQ(toHex(encode(ok)), canon("3008 3003 06012A 030100"));
    a::FacsimileTelephoneNumber fax;
    decodeAll(fax, "3006 130131 030100");
    EXPECT_EQ(toHex(encode(fax)), canon("3006 130131 030100"));
}

TEST(HostileInput, OpenFieldKeepsTheWholeElementAtAnyDepth) {
    struct Case {
        const char* in;
        const char* parameters;
    } cases[] = {
        {"3080 06022A03 3080 0500 0000 0000", "3080 0500 0000"},
        {"3080 06022A03 3080 3080 0000 3180 0500 0000 0000 0000", "3080 3080 0000 3180 0500 0000 0000"},
        {"3080 06022A03 A080 A180 0401 01 0000 0000 0000", "A080 A180 0401 01 0000 0000"},
        {"300C 06022A03 3006 3004 3102 0500", "3006 3004 3102 0500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::AlgorithmIdentifier v;
        decodeAll(v, c.in);
        ASSERT_NE(v.parameters, nullptr);
        EXPECT_EQ(toHex(encode(*v.parameters)), canon(c.parameters));
    }
}

TEST(HostileInput, DecodeThatStopsShortOfTheElementFails) {
    // The guard compares what the decoder used with the element it checked.
    struct Short : a::AlgorithmIdentifier {
        void BDec(const SNACC::AsnBuf& b, SNACC::AsnLen& n) {
            a::AlgorithmIdentifier::BDec(b, n);
            n -= 1;
        }
    } v;
    const Failure f = failure([&] { chipcore::asn1rt::safeBDec(v, hex("3003 06012A")); });
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(f.code, DECODE_ERROR);
}

TEST(HostileInput, WideStringsInConstructedForm) {
    struct Case {
        const char* in;
        std::wstring text;
    } cases[] = {
        {"2C04 0402 4142", L"AB"},
        {"2C80 0C01 41 2C03 0401 42 0000", L"AB"},
        {"3E06 0404 00410042", L"AB"},
        {"3E80 1E02 0041 0402 0042 0000", L"AB"},
        {"3C0A 0408 0000004100000042", L"AB"},
        {"0C02 4142", L"AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::DirectoryString v;
        decodeAll(v, c.in);
        const SNACC::WideAsnString* s = v.uTF8String ? static_cast<SNACC::WideAsnString*>(v.uTF8String)
                                        : v.bmpString ? static_cast<SNACC::WideAsnString*>(v.bmpString)
                                                      : v.universalString;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(static_cast<const std::wstring&>(*s), c.text);
    }
    // Inside a SEQUENCE the next component stays its own.
    a::AttributeTypeAndValue atv;
    decodeAll(atv, "300C 0603550403 2C05 0403 414243");
    a::DirectoryString dn;
    decodeAll(dn, "2C80 0402 4142 0000");
    // A segment of a foreign type and a length past the element are refused.
    EXPECT_TRUE(decodeFailure<a::DirectoryString>("2C03 1301 41").thrown);
    EXPECT_TRUE(decodeFailure<a::DirectoryString>("3E03 0403 0041").thrown);
}

TEST(HostileInput, PrintableStringOutsideItsAlphabetEncodesAndIsReported) {
    a::DirectoryString v;
    decodeAll(v, "130D 2A2E6578616D706C652E6F7267");
    ASSERT_NE(v.printableString, nullptr);
    EXPECT_EQ(static_cast<const std::string&>(*v.printableString), "*.example.org");
    EXPECT_EQ(toHex(encode(v)), canon("130D 2A2E6578616D706C652E6F7267"));
    EXPECT_FALSE(constraintFails(v).empty());
    a::DirectoryString good;
    decodeAll(good, "1302 4652");
    EXPECT_TRUE(constraintFails(good).empty());
}

TEST(HostileInput, OctetStringWithNestedConstructedSegments) {
    struct Case {
        const char* in;
        const char* value;
    } cases[] = {
        {"300D 06022A03 2407 2405 0403 010203", "010203"},
        {"3080 06022A03 2480 0401 01 2480 0402 0203 0000 0000 0000", "010203"},
        {"300A 06022A03 0404 01020304", "01020304"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::Extension v;
        decodeAll(v, c.in);
        EXPECT_EQ(toHex(bytes(v.extnValue)), canon(c.value));
    }
}

TEST(HostileInput, ListElementsDecodeAndEncodeLikeComponents) {
    // An open-field element with nested indefinite lengths, kept whole.
    a::Attribute attr;
    decodeAll(attr, "3080 06022A03 3180 3080 3080 0000 0000 0000 0000");
    ASSERT_EQ(attr.values.size(), 1u);
    EXPECT_EQ(toHex(encode(attr.values.front())), canon("3080 3080 0000 0000"));
    // OCTET STRING elements with nested constructed segments.
    a::PresentationAddress address;
    decodeAll(address, "300C A30A 3108 2406 040101 040102");
    ASSERT_EQ(address.nAddresses.size(), 1u);
    EXPECT_EQ(toHex(bytes(address.nAddresses.front())), "01 02");
    // A string element outside its alphabet encodes again and is reported.
    a::OrganizationalUnitNames units;
    decodeAll(units, "3003 13012A");
    EXPECT_EQ(toHex(encode(units)), canon("3003 13012A"));
    EXPECT_FALSE(constraintFails(units).empty());
    // An element of another type is still refused by its tag.
    EXPECT_TRUE(decodeFailure<a::OrganizationalUnitNames>("3003 0C012A").invalidTag);
}
