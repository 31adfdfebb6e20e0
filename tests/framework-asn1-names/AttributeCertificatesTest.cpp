// Attribute certificates, their holders and validity, and attribute
// certification paths.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// Builds one hex TLV from a tag and hex content that may contain spaces. Only the short and the 81
// length forms are written, so content must stay below 256 octets. For example, tag A0 with
// content 0500 gets length 02, and 208 octets of content get 81D0.
std::string tlv(const char* tag, const std::string& content) {
    const Bytes c = hex(content);
    char len[24];
    if (c.size() < 128) {
        std::snprintf(len, sizeof len, "%02zX", c.size());
    } else {
        std::snprintf(len, sizeof len, "81%02zX", c.size());
    }
    return tag + std::string(len) + toHex(c);
}

const std::string kNames = "30048202 6162";  // GeneralNames: dNSName "ab"
const std::string kAlg = "300D06092A864886F70D01010B0500";
// Must stay below kNames, since objects in one source file are initialised in order of definition.
// The content is 6 + 3 octets, giving 3009 inside A00B with serial number 5.
const std::string kBase = tlv("A0", tlv("30", kNames + "020105"));
const std::string kValidity = "3022 180F32303236303130313030303030305A 180F32303237303130313030303030305A";

// The tail lands behind the empty attribute SEQUENCE, where the optional unique identifier and
// extensions belong. With kBase and no version or tail, the content is 75 octets, so the length
// still fits in one octet.
std::string info(const std::string& version, const std::string& subject, const std::string& tail) {
    return tlv("30", version + subject + kNames + kAlg + "020107" + kValidity + "3000" + tail);
}

}  // namespace

TEST(AttributeCertificates, VersionAndHolder) {
    a::AttributeCertificateInfo v1;
    decodeAll(v1, info("", kBase, ""));
    EXPECT_EQ(v1.version, nullptr);
    EXPECT_EQ(printed(v1).find("version"), std::string::npos);
    ASSERT_EQ(v1.subject.choiceId, a::AttributeCertificateInfoChoice::baseCertificateIDCid);
    EXPECT_EQ(static_cast<long>(v1.subject.baseCertificateID->serial), 5);
    EXPECT_TRUE(v1.attributes.empty());
    EXPECT_EQ(toHex(encode(v1)), canon(info("", kBase, "")));

    // A fresh value holds version 0, which is not written; version 1 is.
    a::AttributeCertificateInfo built(v1);
    built.version = new a::Version(0);
    // Fourteen characters cover five octets: the outer header, the next tag and length, and one
    // more tag. A written version would show up twice here, as a longer outer length and as tag 02
    // in third place.
    EXPECT_EQ(toHex(encode(built)).substr(0, 14), canon(info("", kBase, "")).substr(0, 14));
    *built.version = 1;
    const Bytes withVersion = encode(built);
    // Skipping two octets works because 78 octets of content need only a one-octet length.
    EXPECT_EQ(toHex(Bytes(withVersion.begin() + 2, withVersion.begin() + 5)), "02 01 01");

    const std::string subjectName = tlv("A1", kNames);
    EXPECT_EQ(reencode<a::AttributeCertificateInfo>(info("", subjectName, "")),
              canon(info("", subjectName, "")));
    const std::string withUid = tlv("A0", tlv("30", kNames + "020105" + "030200FF"));
    EXPECT_EQ(reencode<a::AttributeCertificateInfo>(info("", withUid, "")), canon(info("", withUid, "")));
}

TEST(AttributeCertificates, BodyRules) {
    const std::string exts = "300D300B0603551D0F0101FF040103";
    // The last two fields select the check. Neither set means a round trip, invalidTag alone means
    // a tag exception whose text is not compared, and error means that exact text. A component
    // with the wrong outer tag is reported as missing, while a right outer tag around a wrong
    // inner one, such as A0023100, is an invalid tag.
    struct Case {
        const char* what;
        std::string in;
        const char* error;  // nullptr: decodes and encodes back
        bool invalidTag;
    } cases[] = {
        {"unique id and extensions", info("", kBase, "030200AA" + exts), nullptr, false},
        {"extensions alone", info("", kBase, exts), nullptr, false},
        {"trailing OCTET STRING", info("", kBase, "0400"), "Length discrepancy on sequence", false},
        {"primitive subject", info("", "8000", ""), "SEQUENCE is missing non-optional root elmt (subject)",
         false},
        {"subject holding a SET", info("", "A0023100", ""), nullptr, true},
        {"validity in UTCTime",
         tlv("30", kBase + kNames + kAlg + "020107" +
                       "301E170D3236303130313030303030305A170D3237303130313030303030305A" + "3000"),
         "SEQUENCE is missing non-optional root elmt (notBeforeTime)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.error && !c.invalidTag) {
            EXPECT_EQ(reencode<a::AttributeCertificateInfo>(c.in), canon(c.in));
            continue;
        }
        const Failure f = decodeFailure<a::AttributeCertificateInfo>(c.in);
        EXPECT_EQ(f.invalidTag, c.invalidTag);
        if (c.error) {
            EXPECT_EQ(f.what, c.error);
        }
    }
    // The two times are not compared.
    const std::string reversed = "3022 180F32303237303130313030303030305A 180F32303236303130313030303030305A";
    EXPECT_EQ(reencode<a::AttCertValidityPeriod>(reversed), canon(reversed));
}

TEST(AttributeCertificates, SignedFormAndPaths) {
    const std::string body = info("020101", kBase, "");
    const std::string cert = tlv("30", body + kAlg + "030200FF");
    a::AttributeCertificate ac;
    decodeAll(ac, cert);
    EXPECT_EQ(toHex(encode(ac)), canon(cert));
    // The kept octets are the complete encoding with the outer tag and length, not just the
    // content.
    EXPECT_EQ(toHex(Bytes(ac.originalOctets)), canon(cert));

    a::ACPathData empty;
    decodeAll(empty, "3000");
    EXPECT_EQ(empty.certificate, nullptr);
    EXPECT_EQ(empty.attributeCertificate, nullptr);
    EXPECT_EQ(toHex(encode(empty)), "30 00");
    // Tag [1] is recognised, but it holds a NULL instead of a SEQUENCE.
    EXPECT_TRUE(decodeFailure<a::ACPathData>("3004 A1020500").invalidTag);

    const std::string onlyAc = tlv("30", tlv("A1", cert));
    a::ACPathData data;
    decodeAll(data, onlyAc);
    ASSERT_NE(data.attributeCertificate, nullptr);
    const std::string text = printed(data);
    // With the first component absent, no separator may precede the second one.
    EXPECT_EQ(text.substr(0, text.find("attributeCertificate")).find(','), std::string::npos) << text;

    a::AttributeCertificationPath path;
    decodeAll(path, tlv("30", cert));
    EXPECT_EQ(path.acPath, nullptr);
    EXPECT_EQ(toHex(encode(path)), canon(tlv("30", cert)));
    // The certificate takes 101 octets and the wrapped path data 107, so the outer length of 208
    // is written in the 81 form.
    EXPECT_EQ(reencode<a::AttributeCertificationPath>(tlv("30", cert + tlv("30", onlyAc))),
              canon(tlv("30", cert + tlv("30", onlyAc))));
}
