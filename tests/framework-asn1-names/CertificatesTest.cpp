// Certificates, certificate pairs and paths, and revocation lists: the system's
// root certificates and openssl-made certificates and lists decode, keep their
// own octets and encode back to them; the component rules of the body.
#include "NamesTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "framework-asn1/RootCertificates.h"

using namespace asn1test;
using namespace namestest;
namespace a = chipcore::asn1;

namespace {

// The body of a certificate around the given components (hex), with a fixed
// signature algorithm, names, validity and key.
const char* const kAlg = "300D06092A864886F70D01010B0500";
// A name with a single common name, "Test CA", which tbs uses for both issuer and subject.
const char* const kName = "3012311030 0E06035504030C0754657374204341";
const char* const kValidity = "301E170D3236303130313030303030305A170D3237303130313030303030305A";
// The BIT STRING holds a SEQUENCE of the INTEGERs 3 and 1. That is enough structure to decode, but
// not a usable key.
const char* const kSpki = "301A300D06092A864886F70D01010105000309003006020103020101";

// Wraps hex content in a SEQUENCE with the shortest length form for up to 65535 octets. The
// two-octet form is needed because whole certificate fixtures are passed in: 517 octets plus a
// trailing 0500 make 519, written as 30820207.
std::string seq(const std::string& content) {
    const Bytes c = hex(content);
    std::string len;
    char buf[24];
    if (c.size() < 128) {
        std::snprintf(buf, sizeof buf, "%02zX", c.size());
        len = buf;
    } else if (c.size() < 256) {
        std::snprintf(buf, sizeof buf, "81%02zX", c.size());
        len = buf;
    } else {
        std::snprintf(buf, sizeof buf, "82%04zX", c.size());
        len = buf;
    }
    return "30" + len + toHex(c);
}

// The first argument goes in front of the serial number, where the version belongs, and the second
// goes behind the key, for unique identifiers and extensions. Two empty strings give a body with
// only the required components.
std::string tbs(const std::string& before, const std::string& after) {
    return seq(before + "020101" + kAlg + kName + kValidity + kName + kSpki + after);
}

}  // namespace

TEST(Certificates, SystemRootsRoundTripAndKeepTheirOctets) {
    const std::vector<Bytes> certs = rootCertificates();
    if (certs.empty()) GTEST_SKIP() << "no system certificate bundle";
    for (std::size_t i = 0; i < certs.size(); ++i) {
        SCOPED_TRACE("root certificate " + std::to_string(i));
        a::Certificate cert;
        // The decoder returns the number of octets it consumed, so equality also rules out unread
        // octets at the end of a certificate.
        ASSERT_EQ(chipcore::asn1rt::safeBDec(cert, certs[i]), certs[i].size());
        EXPECT_EQ(toHex(encode(cert)), toHex(certs[i]));
        // Compared separately from the encoding, because encode works from the decoded members and
        // would not reveal wrong kept octets.
        EXPECT_EQ(cert.originalOctets, certs[i]);
        EXPECT_NE(cert.toBeSigned.version, nullptr);  // every bundled root is v3
    }
}

TEST(Certificates, OpensslCertificatesRoundTrip) {
    for (const char* file : {"v1-cert.der", "v3-cert.der", "ca-cert.der"}) {
        SCOPED_TRACE(file);
        const Bytes der = readFile(dataDir() / file);
        // An empty read stops the test here instead of surfacing later as a confusing decode
        // error.
        ASSERT_FALSE(der.empty());
        a::Certificate cert;
        ASSERT_EQ(chipcore::asn1rt::safeBDec(cert, der), der.size());
        EXPECT_EQ(toHex(encode(cert)), toHex(der));
        EXPECT_EQ(cert.originalOctets, der);
        // A copy is the same certificate, own octets included.
        a::Certificate copy(cert);
        EXPECT_EQ(toHex(encode(copy)), toHex(der));
        EXPECT_EQ(copy.originalOctets, der);
    }
}

TEST(Certificates, V1HasNoVersionAndPrintsNone) {
    a::Certificate cert;
    const Bytes der = readFile(dataDir() / "v1-cert.der");
    chipcore::asn1rt::safeBDec(cert, der);
    EXPECT_EQ(cert.toBeSigned.version, nullptr);
    EXPECT_EQ(printed(cert).find("version"), std::string::npos);
}

TEST(Certificates, V3CarriesEveryAlternativeName) {
    a::Certificate cert;
    const Bytes der = readFile(dataDir() / "v3-cert.der");
    chipcore::asn1rt::safeBDec(cert, der);
    ASSERT_NE(cert.toBeSigned.version, nullptr);
    // Version numbers count from zero, so 2 stands for v3.
    EXPECT_EQ(static_cast<long>(*cert.toBeSigned.version), 2);
    ASSERT_NE(cert.toBeSigned.extensions, nullptr);
    bool san = false;
    for (const a::Extension& ext : *cert.toBeSigned.extensions) {
        if (ext.extnId != SNACC::AsnOid("2.5.29.17")) continue;
        san = true;
        a::GeneralNames names;
        // The extension value is an OCTET STRING whose content is itself an encoding, so it needs
        // a second decode that must use up all of its octets.
        ASSERT_EQ(chipcore::asn1rt::safeBDec(names, ext.extnValue.c_str(), ext.extnValue.Len()),
                  ext.extnValue.Len());
        std::vector<int> kinds;
        for (const a::GeneralName& n : names) kinds.push_back(n.choiceId);
        EXPECT_EQ(kinds, (std::vector<int>{a::GeneralName::rfc822NameCid, a::GeneralName::dNSNameCid,
                                           a::GeneralName::uniformResourceIdentifierCid,
                                           a::GeneralName::iPAddressCid, a::GeneralName::iPAddressCid,
                                           a::GeneralName::registeredIDCid, a::GeneralName::directoryNameCid,
                                           a::GeneralName::otherNameCid}));
        EXPECT_EQ(names.front().rfc822Name->c_str(), std::string("user@example.org"));
        // Index 4 is the second of the two IP addresses in the list above, and its 16 octets make
        // it an IPv6 address.
        EXPECT_EQ(bytes(*std::next(names.begin(), 4)->iPAddress).size(), 16u);
        SNACC::AsnBuf buf;
        names.BEnc(buf);
        EXPECT_EQ(bufBytes(buf), Bytes(ext.extnValue.c_str(), ext.extnValue.c_str() + ext.extnValue.Len()));
    }
    // Without this flag the test would pass with no name checked if the extension were absent.
    EXPECT_TRUE(san);
}

TEST(Certificates, BuiltValueEncodesFreshNotTheKeptOctets) {
    a::Certificate cert;
    const Bytes der = readFile(dataDir() / "v1-cert.der");
    chipcore::asn1rt::safeBDec(cert, der);
    cert.toBeSigned.serialNumber = 7;
    const Bytes out = encode(cert);
    // Had encode replayed originalOctets, the changed serial number would be lost and both
    // encodings would be equal.
    EXPECT_NE(out, der);
    a::Certificate again;
    chipcore::asn1rt::safeBDec(again, out);
    EXPECT_EQ(static_cast<long>(again.toBeSigned.serialNumber), 7);
}

TEST(Certificates, ExplicitVersionZeroIsDroppedOnEncoding) {
    // A003020100 is an explicit [0] around INTEGER 0, the default written out. DER omits default
    // values, so the result is expected to be five octets of content shorter than the input.
    const std::string in = tbs("A003020100", "");
    a::CertificateToBeSigned body;
    decodeAll(body, in);
    ASSERT_NE(body.version, nullptr);
    EXPECT_EQ(static_cast<long>(*body.version), 0);
    EXPECT_EQ(toHex(encode(body)), canon(tbs("", "")));
}

TEST(Certificates, FreshBodyHasVersionZeroPrintedButNotEncoded) {
    a::CertificateToBeSigned body;
    ASSERT_NE(body.version, nullptr);
    EXPECT_EQ(static_cast<long>(*body.version), 0);
    // The DEFAULT version prints with nothing after it: no "," line before serialNumber.
    const std::string text = printed(body);
    const std::size_t v = text.find("version ");
    ASSERT_NE(v, std::string::npos);
    const std::size_t s = text.find("serialNumber", v);
    ASSERT_NE(s, std::string::npos);
    // Only the text between the two labels is searched, since commas after later components are
    // expected.
    EXPECT_EQ(text.substr(v, s - v).find(','), std::string::npos) << text;
    // Encoded, the default version is left out.
    a::CertificateToBeSigned decoded;
    decodeAll(decoded, tbs("", ""));
    // The body comes from a decode, so its other required components are filled in. The version
    // was null after that decode, and setting it to 0 must not change the output.
    decoded.version = new a::Version(0);
    EXPECT_EQ(toHex(encode(decoded)), canon(tbs("", "")));
}

TEST(Certificates, UniqueIdentifiersAndExtensionsInOrder) {
    // Both unique identifiers (the subject's in constructed form) and one extension.
    const std::string ext = "A30F300D300B0603551D0F0101FF040103";
    // A204 030200BB is the constructed form of [2], with one BIT STRING segment inside. It is
    // written back in primitive form as 820200BB, two octets shorter, while the issuer's 810200AA
    // is unchanged.
    const std::string in = tbs("A003020102",
                               "810200AA"
                               "A204030200BB" +
                                   ext);
    a::CertificateToBeSigned body;
    decodeAll(body, in);
    ASSERT_NE(body.issuerUniqueIdentifier, nullptr);
    ASSERT_NE(body.subjectUniqueIdentifier, nullptr);
    ASSERT_NE(body.extensions, nullptr);
    EXPECT_EQ(toHex(encode(body)), canon(tbs("A003020102",
                                             "810200AA"
                                             "820200BB" +
                                                 ext)));
}

TEST(Certificates, BodyErrors) {
    struct Case {
        const char* what;
        std::string in;
        bool invalidTag;
        const char* text;
    };
    const std::string ext = "A30F300D300B0603551D0F0101FF040103";
    // The decoder takes components in order and never goes back. An optional component with the
    // wrong outer tag counts as absent, so 800100 leads to a missing serialNumber. One that
    // arrives too late stays unread and gives a length discrepancy. Only a matching context tag
    // with wrong content raises the invalid tag error.
    const Case cases[] = {
        {"primitive [0] version",
         seq("800100"
             "020101" +
             std::string(kAlg)),
         false, "SEQUENCE is missing non-optional root elmt (serialNumber)"},
        {"[0] holding no INTEGER", tbs("A003040100", ""), true, nullptr},
        {"[3] holding no SEQUENCE", tbs("", "A303040100"), true, nullptr},
        {"subject id before issuer id", tbs("", "820200BB810200AA"), false, "Length discrepancy on sequence"},
        {"extensions before a unique id", tbs("", ext + "810200AA"), false, "Length discrepancy on sequence"},
        {"anything after extensions", tbs("", ext + "0500"), false, "Length discrepancy on sequence"},
        {"no issuer", seq("020101" + std::string(kAlg) + "0500"), false,
         "SEQUENCE is missing non-optional root elmt (issuer)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Failure f = decodeFailure<a::CertificateToBeSigned>(c.in);
        // If nothing was thrown, the remaining fields describe no error, so the test stops.
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.invalidTag, c.invalidTag);
        if (c.text) {
            EXPECT_EQ(f.what, c.text);
        }
        if (c.invalidTag) {
            EXPECT_NE(f.what.find("CertificateToBeSigned"), std::string::npos);
        }
        // The path is matched without an extension, so either a header or a source file with that
        // base name satisfies it.
        EXPECT_NE(f.file.find("framework-asn1/framework-asn1-common/src/authenticationframework"),
                  std::string::npos);
    }
}

TEST(Certificates, CertificateErrorsNameTheMissingComponent) {
    const Bytes v1 = readFile(dataDir() / "v1-cert.der");
    // Real components are cut from the fixture, so that each case fails at exactly the component
    // it replaces. The first child is the signed body, the second the algorithm.
    const auto top = children(v1, tlvAt(v1, 0));
    const std::string body = toHex(slice(v1, top[0])), alg = toHex(slice(v1, top[1]));
    struct Case {
        std::string in;
        const char* text;
    } cases[] = {
        {seq("0500"), "SEQUENCE is missing non-optional root elmt (toBeSigned)"},
        {seq(body + "0500"), "SEQUENCE is missing non-optional root elmt (algorithm)"},
        {seq(body + alg + "0400"), "SEQUENCE is missing non-optional root elmt (signature)"},
        {seq(body + alg + "030100" + "0500"), "Length discrepancy on sequence"},
    };
    for (const Case& c : cases) {
        const Failure f = decodeFailure<a::Certificate>(c.in);
        EXPECT_EQ(f.what, c.text);
        // Missing components and trailing octets share this code, so only the text tells them
        // apart.
        EXPECT_EQ(f.code, 6005);
    }
    // The signature also comes in constructed form.
    a::Certificate cert;
    // 2304 030200FF is a BIT STRING made of one segment. Encoding joins the segments into the
    // primitive 030200FF.
    decodeAll(cert, seq(body + alg + "2304030200FF"));
    EXPECT_EQ(toHex(encode(cert)), canon(seq(body + alg + "030200FF")));
}

TEST(Certificates, PairsAndPaths) {
    const std::string cert = toHex(readFile(dataDir() / "v1-cert.der"));
    a::CertificatePair empty;
    decodeAll(empty, "3000");
    EXPECT_EQ(empty.forward, nullptr);
    EXPECT_EQ(empty.reverse, nullptr);
    EXPECT_EQ(toHex(encode(empty)), "30 00");

    // Only reverse: printed without a separating comma.
    const Bytes c = hex(cert);
    // Builds an explicit [1] header by hand with a two-octet length whose high octet is fixed at
    // 02. The fixture must therefore have 512 to 767 octets; its 517 octets give A1820205.
    std::string wrapped = "A18202" + toHex(Bytes{static_cast<std::uint8_t>(c.size() - 0x200)}) + cert;
    a::CertificatePair pair;
    decodeAll(pair, seq(wrapped));
    ASSERT_NE(pair.reverse, nullptr);
    const std::string text = printed(pair);
    EXPECT_EQ(text.substr(0, text.find("reverse")).find(','), std::string::npos) << text;
    EXPECT_EQ(toHex(encode(pair)), canon(seq(wrapped)));
    EXPECT_TRUE(decodeFailure<a::CertificatePair>(seq("A0020500")).invalidTag);

    // The second component is optional, so a NULL, or the empty SET in the next check, is not
    // taken as a wrong list but left over as unread octets.
    EXPECT_EQ(decodeFailure<a::Certificates>(seq(cert + "0500")).what, "Length discrepancy on sequence");
    EXPECT_EQ(decodeFailure<a::CertificationPath>(seq(cert + "3100")).what, "Length discrepancy on sequence");
    a::CertificationPath path;
    // An empty list that is present must stay distinguishable from an absent one, which leaves the
    // pointer null.
    decodeAll(path, seq(cert + "3000"));
    ASSERT_NE(path.theCACertificates, nullptr);
    EXPECT_TRUE(path.theCACertificates->empty());
}

TEST(Certificates, CrossCertificatesInSetOfOrder) {
    a::Certificate one, two;
    chipcore::asn1rt::safeBDec(one, readFile(dataDir() / "v3-cert.der"));
    chipcore::asn1rt::safeBDec(two, readFile(dataDir() / "v1-cert.der"));
    a::CrossCertificates a1, a2;
    // The same two certificates are added in opposite orders. DER sorts the elements of a SET OF
    // by their encodings, so insertion order must not show in the output.
    a1.push_back(one);
    a1.push_back(two);
    a2.push_back(two);
    a2.push_back(one);
    EXPECT_EQ(encode(a1), encode(a2));
    // The shorter v1 encoding (30 82 02 05 ...) sorts before the v3 one (30 82 04 ...).
    const Bytes out = encode(a1);
    // The first 4 octets are the set's own header: tag, 82 and two length octets. The next 517 are
    // the complete v1 fixture, so this number has to follow the fixture's size.
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 4 + 517), readFile(dataDir() / "v1-cert.der"));
}

TEST(RevocationLists, OpensslListsRoundTrip) {
    for (const char* file : {"crl-v1.der", "crl-v2.der"}) {
        SCOPED_TRACE(file);
        const Bytes der = readFile(dataDir() / file);
        a::CertificateList crl;
        ASSERT_EQ(chipcore::asn1rt::safeBDec(crl, der), der.size());
        EXPECT_EQ(toHex(encode(crl)), toHex(der));
        EXPECT_EQ(crl.originalOctets, der);
    }
    a::CertificateList v1, v2;
    chipcore::asn1rt::safeBDec(v1, readFile(dataDir() / "crl-v1.der"));
    chipcore::asn1rt::safeBDec(v2, readFile(dataDir() / "crl-v2.der"));
    // A v1 list carries no version at all, while a v2 list carries the value 1.
    EXPECT_EQ(v1.toBeSigned.version, nullptr);
    EXPECT_EQ(v1.toBeSigned.crlExtensions, nullptr);
    EXPECT_EQ(printed(v1).find("version"), std::string::npos);
    ASSERT_NE(v2.toBeSigned.version, nullptr);
    EXPECT_EQ(static_cast<long>(*v2.toBeSigned.version), 1);
    ASSERT_NE(v2.toBeSigned.nextUpdate, nullptr);
    ASSERT_NE(v2.toBeSigned.crlExtensions, nullptr);
    ASSERT_NE(v2.toBeSigned.revokedCertificates, nullptr);
    ASSERT_EQ(v2.toBeSigned.revokedCertificates->size(), 2u);
    for (const auto& entry : *v2.toBeSigned.revokedCertificates) EXPECT_NE(entry.crlEntryExtensions, nullptr);
    EXPECT_EQ(v2.toBeSigned.revokedCertificates->back().crlEntryExtensions->size(), 2u);
}

TEST(RevocationLists, BodyComponentRules) {
    const std::string t = "170D3236303130313030303030305A";
    const std::string g = "180F32303236303130313030303030305A";
    const std::string entry = seq("020105" + t +
                                  seq(seq("0603551D15"
                                          "0403 0A0101")));
    const std::string exts = "A00E300C300A0603551D140403020101";
    // Unlike in a certificate body, the version here has no default, so an explicit 0 is written
    // back. After thisUpdate, the next tag decides what follows: a time is nextUpdate, a SEQUENCE
    // the entries, and [0] the extensions. Each may be absent, but none may come after a later
    // one.
    struct Case {
        const char* what;
        std::string in;
        const char* error;  // nullptr: decodes and encodes back
    } cases[] = {
        {"version 0 kept", seq("020100" + std::string(kAlg) + kName + t), nullptr},
        {"generalized time, no nextUpdate, entries", seq(std::string(kAlg) + kName + g + seq(entry)),
         nullptr},
        {"extensions without entries", seq(std::string(kAlg) + kName + t + t + exts), nullptr},
        {"empty entry list", seq(std::string(kAlg) + kName + t + "3000"), nullptr},
        {"first component neither INTEGER nor SEQUENCE", seq("0500" + std::string(kAlg)),
         "SEQUENCE is missing non-optional root elmt (signature)"},
        {"thisUpdate not a time", seq(std::string(kAlg) + kName + "0400"),
         "SEQUENCE is missing non-optional root elmt (thisUpdate)"},
        {"nextUpdate after the entries", seq(std::string(kAlg) + kName + t + seq(entry) + t),
         "Length discrepancy on sequence"},
        {"entries after the extensions", seq(std::string(kAlg) + kName + t + exts + seq(entry)),
         "Length discrepancy on sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.error) {
            EXPECT_EQ(reencode<a::CertificateListToBeSigned>(c.in), canon(c.in));
        } else {
            EXPECT_EQ(decodeFailure<a::CertificateListToBeSigned>(c.in).what, c.error);
        }
    }
    a::CertificateListToBeSigned body;
    // The empty SEQUENCE must produce a list with no entries, not a null pointer. That is what
    // lets the same input encode back unchanged in the table above.
    decodeAll(body, seq(std::string(kAlg) + kName + t + "3000"));
    ASSERT_NE(body.revokedCertificates, nullptr);
    EXPECT_TRUE(body.revokedCertificates->empty());

    // Tag [0] is accepted as the extensions, but a NULL is found inside.
    const Failure f =
        decodeFailure<a::CertificateListToBeSigned>(seq(std::string(kAlg) + kName + t + "A0020500"));
    EXPECT_TRUE(f.invalidTag);
    EXPECT_NE(f.what.find("CertificateListToBeSigned"), std::string::npos);
    // Entry extensions under a context tag are not the entry's.
    EXPECT_EQ(decodeFailure<a::CertificateListToBeSignedSeqOfSeq>(seq("020105" + t + "A0023000")).what,
              "Length discrepancy on sequence");
}
