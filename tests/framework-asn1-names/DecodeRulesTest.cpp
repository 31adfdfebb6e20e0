// Rules every generated decoder of these modules keeps, with or without the
// guard in front of it: lengths that elements overrun, reused objects.
#include <functional>

#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/oraddress.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

// Each input has an element that claims more octets than its container has left. In the SET case
// the container has 3 octets while its element needs 2 + 5. The surplus octets really are in the
// buffer, so a decoder that only watched for the end of input would accept them.
TEST(DecodeRules, ElementsOverrunningASetOrListAreRefused) {
    struct Case {
        const char* what;
        const char* in;
        std::function<void(const Bytes&)> decode;
        const char* text;
    } cases[] = {
        {"SET", "3103 8005 4142434445",
         [](const Bytes& b) {
             a::TeletexPersonalName v;
             decode(v, b);
         },
         "Length discrepancy on set"},
        {"SET OF", "3102 0403 010203",
         [](const Bytes& b) {
             a::ContextSetOf v;
             decode(v, b);
         },
         "Length discrepancy on list"},
        {"SEQUENCE OF", "3002 8203 616263",
         [](const Bytes& b) {
             a::GeneralNames v;
             decode(v, b);
         },
         "Length discrepancy on list"},
        {"list inside a SEQUENCE", "3009 06022A03 3103 0403 010203",
         [](const Bytes& b) {
             a::Attribute v;
             decode(v, b);
         },
         "Length discrepancy on list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes in = hex(c.in);
        // Calls the decoder without the guard, so the refusal has to come from the decoder's own
        // length check.
        const Failure direct = failure([&] { c.decode(in); });
        EXPECT_EQ(direct.what, c.text);
        EXPECT_EQ(direct.code, 6005);
    }
    // The guard refuses them before any decoder runs.
    a::TeletexPersonalName v;
    EXPECT_TRUE(failure([&] { chipcore::asn1rt::safeBDec(v, hex("3103 8005 4142434445")); }).thrown);
}

TEST(DecodeRules, DecodingAgainEmptiesByValueLists) {
    a::Attribute attr;
    decodeAll(attr, "300C 06022A03 3106 040101 040102");
    ASSERT_EQ(attr.values.size(), 2u);
    // Decodes into the same object on purpose. If the list were not emptied first, it would hold
    // three values and the encoding below would carry the old ones.
    decodeAll(attr, "3009 06022A03 3103 040103");
    ASSERT_EQ(attr.values.size(), 1u);
    EXPECT_EQ(toHex(encode(attr)), canon("3009 06022A03 3103 040103"));

    a::NameAndOptionalUID member;
    decodeAll(member, "3006 3004 3100 3100");
    ASSERT_EQ(member.dn.size(), 2u);
    decodeAll(member, "3004 30023100");
    EXPECT_EQ(member.dn.size(), 1u);
}

TEST(DecodeRules, CertificateOctetsComeFromTheLastDecode) {
    const Bytes v1 = readFile(dataDir() / "v1-cert.der");
    const Bytes v3 = readFile(dataDir() / "v3-cert.der");
    a::Certificate cert;
    chipcore::asn1rt::safeBDec(cert, v3);
    chipcore::asn1rt::safeBDec(cert, v1);
    // The second decode must replace the kept octets, not append to them.
    EXPECT_EQ(cert.originalOctets, v1);
    a::Certificate other;
    other = cert;
    EXPECT_EQ(other.originalOctets, v1);
    // A failed decode leaves no stale octets.
    Bytes broken = v3;
    // Only the tag of the third component changes, so all lengths still add up and the decoder
    // gets past the body and the algorithm before it fails.
    broken[children(v3, tlvAt(v3, 0))[2].offset] = 0x04;  // the signature is no BIT STRING
    EXPECT_TRUE(failure([&] { chipcore::asn1rt::safeBDec(cert, broken); }).thrown);
    // The object held the v1 octets before this failed attempt, so an empty result shows that they
    // were cleared.
    EXPECT_TRUE(cert.originalOctets.empty());
    // Decoded through an open field (userCertificate) it keeps them too.
    a::AttributeTypeAndValue atv;
    Bytes in = hex("3082020A 0603550424");
    in.insert(in.end(), v1.begin(), v1.end());
    decodeAll(atv, toHex(in));
    // The cast gives null unless the open value was decoded as a certificate because of its object
    // identifier.
    const auto* held = dynamic_cast<const a::Certificate*>(atv.value.value);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->originalOctets, v1);
}
