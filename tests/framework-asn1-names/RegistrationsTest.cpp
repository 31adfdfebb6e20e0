// Open fields decode into the types registered for their identifier, under the
// shared numbering of the registration tables, and everything else keeps its octets.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/oraddress.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// Decodes structures that hold an open field and checks which type the field's value got. Rows for
// algorithms and attribute values carry the input, the expected index and a pointer to an is<T>
// instantiation, since a type cannot be stored as run-time data. Their loops decode a row, test
// the value's dynamic type and index, then encode it again and compare the octets. An unregistered
// identifier has to leave the value pointer null and still encode unchanged.
template <class T>
bool is(const SNACC::AsnType* v) {
    return dynamic_cast<const T*>(v) != nullptr;
}

// Writes the length as one short-form octet, so the content has to stay below 128 octets. Tag 06
// with content 550403 has three octets and gives 06 03 55 04 03.
std::string tlv(const char* tag, const std::string& content) {
    const Bytes c = hex(content);
    char len[8];
    std::snprintf(len, sizeof len, "%02zX", c.size());
    return tag + std::string(len) + toHex(c);
}

}  // namespace

TEST(Registrations, AlgorithmParameters) {
    struct Case {
        const char* what;
        std::string in;
        int index;
        bool (*type)(const SNACC::AsnType*);
    } cases[] = {
        {"rsaEncryption", "300D06092A864886F70D0101010500", 6, is<SNACC::AsnNull>},
        {"dhKeyAgreement", "301306092A864886F70D010301 3006020117020105", 10, is<a::DHParameter>},
        {"id-dsa", "301406072A8648CE380401 3009020117 02010B 020105", 3, is<a::DSAParameters>},
        {"md5WithRSAEncryption", "300D06092A864886F70D0101040500", 9, is<SNACC::AsnNull>},
        {"KEA", "300E060960864801650201011604 0100", 5, is<SNACC::AsnOcts>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a::AlgorithmIdentifier alg;
        decodeAll(alg, c.in);
        // The checks below dereference parameters, so a missing field has to end the test here.
        ASSERT_NE(alg.parameters, nullptr);
        EXPECT_TRUE(c.type(alg.parameters->value));
        EXPECT_EQ(alg.parameters->GetId(), c.index);
        EXPECT_EQ(toHex(encode(alg)), canon(c.in));
    }
    // This is rsaEncryption with an OCTET STRING (04 02 00 00) where NULL is registered. A
    // registered identifier with a value of another type fails the whole decode; it does not fall
    // back to keeping the octets.
    const Failure f = decodeFailure<a::AlgorithmIdentifier>("300F06092A864886F70D010101 04020000");
    EXPECT_TRUE(f.invalidTag);
    EXPECT_NE(f.what.find("AsnNull"), std::string::npos);
    // sha256WithRSAEncryption is registered nowhere.
    a::AlgorithmIdentifier sha256;
    decodeAll(sha256, "300D06092A864886F70D01010B0500");
    // The null pointer marks the value as untyped. The NULL parameters 05 00 survive all the same,
    // as the encoding below shows.
    EXPECT_EQ(sha256.parameters->value, nullptr);
    EXPECT_EQ(toHex(encode(sha256)), canon("300D06092A864886F70D01010B0500"));
}

TEST(Registrations, AttributeValues) {
    const std::string cert = toHex(readFile(dataDir() / "v1-cert.der"));
    struct Case {
        const char* what;
        const char* oid;  // content octets
        std::string value;
        int index;  // -1: not registered
        bool (*type)(const SNACC::AsnType*);
    } cases[] = {
        {"knowledgeInformation", "550402", "0C0141", 65, is<a::DirectoryString>},
        {"commonName", "550403", "0C03616263", 67, is<a::DirectoryString>},
        {"countryName", "550406", "13024445", 75, is<SNACC::PrintableString>},
        {"uniqueIdentifier", "55042D", "030200FF", 72, is<SNACC::AsnBits>},
        {"searchGuide", "55040E", "310DA10BA309A007A0050603550403", 89, is<a::Guide>},
        {"collectiveTelexNumber", "55041501", "3006130013001300", 103, is<a::TelexNumber>},
        {"x121Address", "550418", "120131", 108, is<SNACC::NumericString>},
        {"uniqueMember", "550432", "300430023100", 119, is<a::NameAndOptionalUID>},
        {"domainComponent", "0992268993F22C640119", "160141", 125, is<SNACC::IA5String>},
        {"objectClass", "550400", "0603550606", 126, is<SNACC::AsnOid>},
        {"aliasedEntryName", "550401", "3000", 127, is<a::RDNSequence>},
        {"userPassword", "550423", "0403707764", 12, is<SNACC::AsnOcts>},
        {"userCertificate", "550424", cert, 13, is<a::Certificate>},
        {"unregistered", "2A0304", "0403010203", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes v = hex(c.value);
        const std::string oid = tlv("06", c.oid);
        std::string in;
        // Counts octets, not hex digits. For commonName the identifier takes 5 and the value 5, so
        // the header becomes 300A.
        const std::size_t len = hex(oid).size() + v.size();
        char head[32];
        if (len < 128) {
            std::snprintf(head, sizeof head, "30%02zX", len);
        } else {
            // From 128 octets on the short form is no longer possible. 82 announces two length
            // octets, enough for content up to 65535.
            std::snprintf(head, sizeof head, "3082%04zX", len);
        }
        in = head + oid + c.value;
        a::AttributeTypeAndValue atv;
        decodeAll(atv, in);
        EXPECT_EQ(atv.value.GetId(), c.index);
        if (c.type) {
            EXPECT_TRUE(c.type(atv.value.value));
        } else {
            EXPECT_EQ(atv.value.value, nullptr);
        }
        EXPECT_EQ(toHex(encode(atv)), canon(in));
    }
}

TEST(Registrations, AttributeValuesInNamesAreNotLookedUp) {
    a::Name name;
    decodeAll(name, "300F310D300B06035504030C0454657374");
    const a::AttributeTypeAndDistinguishedValue& cn = name.rdnSequence->front().front();
    // The same commonName identifier gives a DirectoryString in AttributeValues. Inside a Name the
    // value stays null and its octets are held in anyBuf, so code reading names must not count on
    // a typed value.
    EXPECT_EQ(cn.value.value, nullptr);
    EXPECT_NE(cn.value.anyBuf, nullptr);
}

TEST(Registrations, ExtensionAttributeIndexes) {
    struct Case {
        const char* in;
        int index;
    } cases[] = {{"3008 800101 A103130141", 42},
                 {"3008 800117 A103020103", 64},
                 {"3007 80010A A1023100", 51},
                 {"3007 800111 A1023100", 58}};
    // The key here is the number in the [0] member, not an object identifier. In these rows the
    // index is that number plus 41: 01 gives 42, 0A (10) gives 51, 11 (17) gives 58 and 17 (23)
    // gives 64.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        a::ExtensionAttribute attr;
        decodeAll(attr, c.in);
        EXPECT_EQ(attr.extensionAttributeValue.GetId(), c.index);
    }
}
