// Algorithm identifiers, keys, parameters, signature values, time, validity
// and extensions of the authentication-framework and digital-signature modules.
#include <functional>

#include "Asn1TestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/authenticationframework.h"
#include "chipcore/framework-asn1/framework-asn1-common/src/digitalsignature.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"

using namespace asn1test;
using namespace chipcore::asn1;

namespace {

// Runs algorithm, key, parameter, signature, time and extension types through decoding, encoding,
// printing and copying, and compares the results with fixed octets or text. Tables can mix types
// because the typed step is wrapped in a std::function: roundTrip gives back the re-encoded octets
// of good input, and decoder lets checkError see the exception from bad input. The two constants
// here are the source prefixes checkError expects in that exception. Input with indefinite lengths
// or constructed strings is expected back in definite, primitive form, so such rows carry a
// separate expected output.
const char* const kAuthSource = "framework-asn1/framework-asn1-common/src/authenticationframework";
const char* const kSigSource = "framework-asn1/framework-asn1-common/src/digitalsignature";

// Decodes through the guard into a new value and returns its encoding. A wrong count of consumed
// octets is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value;
// the encoding is still returned.
template <class T>
Bytes roundTrip(const Bytes& in) {
    T value;
    const auto n = chipcore::asn1rt::safeBDec(value, in);
    EXPECT_EQ(n, in.size());
    return encode(value);
}

// Real encodings made by openssl decode and encode back to the same octets.
TEST(AuthenticationFramework, OpensslEncodingsRoundTrip) {
    const struct {
        const char* file;
        std::function<Bytes(const Bytes&)> roundTrip;
    } cases[] = {
        {"rsa-spki.der", roundTrip<SubjectPublicKeyInfo>}, {"ec-spki.der", roundTrip<SubjectPublicKeyInfo>},
        {"rsa-pkcs1.der", roundTrip<RSAPublicKey>},        {"dsa-params.der", roundTrip<DSAParameters>},
        {"dh-pkcs3.der", roundTrip<DHParameter>},          {"dh-ffdhe2048.der", roundTrip<DHParameter>},
        {"dsa-sig.der", roundTrip<DSASigValue>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes in = readFile(dataDir() / c.file);
        // readFile gives an empty vector for a missing file, so this separates an absent fixture
        // from a decoding error.
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(toHex(c.roundTrip(in)), toHex(in));
    }
}

TEST(AuthenticationFramework, SubjectPublicKeyInfoFields) {
    const Bytes in = readFile(dataDir() / "ec-spki.der");
    SubjectPublicKeyInfo spki;
    chipcore::asn1rt::safeBDec(spki, in);
    // The identifier converts to its dotted text, and STREQ compares the characters of that text.
    EXPECT_STREQ(static_cast<const char*>(spki.algorithm.algorithm), "1.2.840.10045.2.1");
    ASSERT_NE(spki.algorithm.parameters, nullptr);
    // Not registered: the curve identifier stays as its undecoded element.
    EXPECT_EQ(toHex(encode(*spki.algorithm.parameters)), "06 08 2A 86 48 CE 3D 03 01 07");
    // An uncompressed point on a 256-bit curve is the marker 04 and two coordinates of 32 octets,
    // 65 octets or 520 bits in all.
    EXPECT_EQ(spki.subjectPublicKey.BitLen(), 65u * 8);
    EXPECT_EQ(spki.subjectPublicKey.data()[0], 0x04);
}

TEST(AuthenticationFramework, IntegersHeldAsOctetsKeepTheirEncoding) {
    // The modulus of a 2048-bit key carries its sign octet; the exponent is 65537.
    const Bytes in = readFile(dataDir() / "rsa-pkcs1.der");
    RSAPublicKey key;
    decode(key, in);
    // The two INTEGERs are located with the Tlv walker, so the expected modulus is cut from the
    // file itself and does not rest on the decoder being tested.
    const auto parts = children(in, tlvAt(in, 0));
    ASSERT_EQ(parts.size(), 2u);
    const Bytes modulus(in.begin() + static_cast<long>(parts[0].offset + parts[0].header),
                        in.begin() + static_cast<long>(parts[0].end()));
    EXPECT_EQ(bytes(key.modulus), modulus);
    // 256 octets of modulus and the 00 sign octet, needed because the top bit of a 2048-bit number
    // is set.
    EXPECT_EQ(key.modulus.Len(), 257u);
    // 01 00 01 is 65536 + 1. Its top bit is clear, so there is no sign octet.
    EXPECT_EQ(toHex(bytes(key.publicExponent)), "01 00 01");

    // A constructed INTEGER is accepted and written back primitive; a
    // redundant leading octet is kept as it came.
    RSAPublicKey cons;
    // 22 is INTEGER with the constructed bit, and its one segment is an OCTET STRING holding 00
    // 80. Writing it primitive drops the two octets of the segment's header, so the outer length
    // goes from 13 to 11. The exponent keeps both of its leading zeros.
    decode(cons, hex("30 0D 22 04 04 02 00 80 02 05 00 00 01 00 01"));
    EXPECT_EQ(toHex(bytes(cons.modulus)), "00 80");
    EXPECT_EQ(toHex(encode(cons)), "30 0B 02 02 00 80 02 05 00 00 01 00 01");
}

TEST(AuthenticationFramework, PublicKeyIntegersAreRuntimeOctets) {
    DsaPublicKey key;
    decode(key, hex("22 04 04 02 01 02"));
    EXPECT_EQ(toHex(bytes(key)), "01 02");
    EXPECT_EQ(toHex(encode(key)), "02 02 01 02");
    // The key reports the runtime's octet type as its name, although it reads and writes the
    // INTEGER tag 02.
    EXPECT_STREQ(key.typeName(), "AsnOcts");
    DHPublicKey dh;
    decode(dh, hex("02 01 7F"));
    EXPECT_EQ(toHex(encode(dh)), "02 01 7F");
    const Failure f = failure([] {
        DHPublicKey k;
        // A well-formed OCTET STRING is refused despite the type name AsnOcts, because the INTEGER
        // tag is what the key expects.
        decode(k, hex("04 01 00"));
    });
    EXPECT_TRUE(f.invalidTag);
    EXPECT_EQ(f.code, 6003);
    EXPECT_NE(f.what.find("is invalid for type AsnOcts"), std::string::npos) << f.what;
}

TEST(AuthenticationFramework, AlgorithmIdentifierParameters) {
    // The out column is separate because indefinite input comes back definite: 30 80 with five
    // octets of identifier, three of parameters and 00 00 becomes 30 08 and the same eight octets.
    const struct {
        const char* in;
        bool hasParameters;
        const char* out;
    } cases[] = {
        // Ends after the identifier: no parameters, written back without.
        {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B", false, "30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B"},
        // NULL parameters, not registered here: kept as octets.
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00", true,
         "30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"},
        // Any element after the identifier is the parameters, whatever its tag.
        {"30 0A 06 03 2A 03 04 A5 03 02 01 07", true, "30 0A 06 03 2A 03 04 A5 03 02 01 07"},
        // Indefinite length, end-of-contents right after the identifier.
        {"30 80 06 03 2A 03 04 00 00", false, "30 05 06 03 2A 03 04"},
        // Indefinite length with parameters.
        {"30 80 06 03 2A 03 04 04 01 AA 00 00", true, "30 08 06 03 2A 03 04 04 01 AA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        AlgorithmIdentifier id;
        const Bytes in = hex(c.in);
        // Equality with the input size shows that the end-of-contents octets are consumed too.
        // Otherwise they would be left for whatever follows the identifier in an outer sequence.
        EXPECT_EQ(decode(id, in), in.size());
        EXPECT_EQ(id.parameters != nullptr, c.hasParameters);
        EXPECT_EQ(toHex(encode(id)), c.out);
    }
}

// One failing input and the exception it must cause. The text pointers are not owned, so a caller
// that builds a message at run time must keep its string alive until checkError returns.
struct ErrorCase {
    const char* type;
    const char* in;
    bool invalidTag;
    long code;
    const char* what;  // exact text, or for invalid tags the type name it names
};

// Decodes the input and compares the exception with the case. c.what must point to text by the
// time it is called; the null used in the table of DecodeErrors is replaced there first.
void checkError(const ErrorCase& c, const std::function<void(const Bytes&)>& dec, const char* source) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.in);
    const Failure f = failure([&] { dec(hex(c.in)); });
    // Without an exception the record holds only defaults, so the comparisons below would say
    // little. ASSERT leaves just this function, and a loop in the caller goes on to its next case.
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(f.invalidTag, c.invalidTag);
    EXPECT_EQ(f.code, c.code);
    if (c.invalidTag) {
        // For a wrong tag only the part of the message that names the type is searched for; other
        // errors are compared as whole text.
        EXPECT_NE(f.what.find(std::string("is invalid for type ") + c.what), std::string::npos) << f.what;
    } else {
        EXPECT_EQ(f.what, c.what);
    }
    EXPECT_EQ(f.file.rfind(source, 0), 0u) << f.file;
}

// Wraps the direct BDec path for one type. A new value is made per call, so nothing from an
// earlier case can fill in a component that the input lacks.
template <class T>
std::function<void(const Bytes&)> decoder() {
    return [](const Bytes& b) {
        T v;
        decode(v, b);
    };
}

TEST(AuthenticationFramework, DecodeErrors) {
    const char* missing = "SEQUENCE is missing non-optional root elmt ";
    const std::string m = missing;
    // The last field of a row is shorthand: a component name stands for the missing-component
    // message, null for a length discrepancy, and a type name for an invalid tag. In 30 09 02 01
    // 01 02 01 02 02 01 03 the first two INTEGERs fill a DSASigValue and the third is left over,
    // hence null. For Kea_Dss_Parms, the tag A2 selects no alternative, while A1 selects one whose
    // content then has the wrong tag 31; both name the choice type.
    const struct {
        ErrorCase c;
        std::function<void(const Bytes&)> dec;
    } cases[] = {
        {{"AlgorithmIdentifier", "30 03 04 01 00", false, 6005, "(algorithm)"},
         decoder<AlgorithmIdentifier>()},
        {{"AlgorithmIdentifier", "30 08 06 01 2A 05 00 05 00", false, 6005, nullptr},
         decoder<AlgorithmIdentifier>()},
        {{"SubjectPublicKeyInfo", "30 03 02 01 00", false, 6005, "(algorithm)"},
         decoder<SubjectPublicKeyInfo>()},
        {{"SubjectPublicKeyInfo", "30 05 30 03 06 01 2A", false, 6005, "(subjectPublicKey)"},
         decoder<SubjectPublicKeyInfo>()},
        {{"SubjectPublicKeyInfo", "30 08 30 03 06 01 2A 04 01 00", false, 6005, "(subjectPublicKey)"},
         decoder<SubjectPublicKeyInfo>()},
        {{"RSAPublicKey", "30 03 02 01 01", false, 6005, "(publicExponent)"}, decoder<RSAPublicKey>()},
        {{"RSAPublicKey", "30 03 04 01 01", false, 6005, "(modulus)"}, decoder<RSAPublicKey>()},
        {{"DSAParameters", "30 06 02 01 01 02 01 02", false, 6005, "(base)"}, decoder<DSAParameters>()},
        {{"Dss_Parms", "30 06 04 01 01 04 01 02", false, 6005, "(g)"}, decoder<Dss_Parms>()},
        {{"Kea_Parms", "30 03 02 01 01", false, 6005, "(p)"}, decoder<Kea_Parms>()},
        {{"Common_Parms", "30 06 04 01 01 02 01 02", false, 6005, "(q)"}, decoder<Common_Parms>()},
        {{"Different_Parms", "30 0B 30 09 04 01 01 04 01 02 04 01 03", false, 6005, "((null))"},
         decoder<Different_Parms>()},
        {{"Different_Parms", "30 02 04 00", false, 6005, "((null))"}, decoder<Different_Parms>()},
        {{"DHParameter", "30 03 04 01 01", false, 6005, "(prime)"}, decoder<DHParameter>()},
        {{"DHParameter", "30 03 02 01 17", false, 6005, "(base)"}, decoder<DHParameter>()},
        {{"DHParameter", "30 09 02 01 17 02 01 02 04 01 00", false, 6005, nullptr}, decoder<DHParameter>()},
        {{"DSASigValue", "30 03 02 01 01", false, 6005, "(s)"}, decoder<DSASigValue>()},
        {{"DSASigValue", "30 09 02 01 01 02 01 02 02 01 03", false, 6005, nullptr}, decoder<DSASigValue>()},
        {{"DSASigValue", "31 06 02 01 01 02 01 02", true, 6003, "DSASigValue"}, decoder<DSASigValue>()},
        {{"Kea_Dss_Parms", "A2 02 30 00", true, 6003, "Kea_Dss_Parms"}, decoder<Kea_Dss_Parms>()},
        {{"Kea_Dss_Parms", "A1 02 31 00", true, 6003, "Kea_Dss_Parms"}, decoder<Kea_Dss_Parms>()},
    };
    for (const auto& [c, dec] : cases) {
        // The row is const, so a copy is made to receive the completed message.
        ErrorCase e = c;
        // Expands the shorthand: "(base)" becomes "SEQUENCE is missing non-optional root elmt
        // (base)". The string is local to the loop body, so the pointer set from it below stays
        // valid through checkError.
        const std::string text = e.what ? (e.invalidTag ? std::string(e.what) : m + e.what)
                                        : std::string("Length discrepancy on sequence");
        e.what = text.c_str();
        checkError(e, dec, kAuthSource);
    }
    // Handled outside the table because its exception names the other source file.
    ErrorCase sig{"DigitalSignature", "30 05 30 03 06 01 2A", false, 6005, nullptr};
    const std::string sigText = m + "(signatureValue)";
    sig.what = sigText.c_str();
    checkError(sig, decoder<DigitalSignature>(), kSigSource);
}

TEST(AuthenticationFramework, ExceptionsNameTheOperation) {
    Failure f = failure([] {
        DSASigValue v;
        decode(v, hex("30 03 02 01 01"));
    });
    // The text for a sequence begins with a space and has no parameter list, while the choice type
    // below reports its name with parentheses. These are exact comparisons, so both forms matter.
    EXPECT_EQ(f.function, " DSASigValue::BDecContent");
    f = failure([] {
        Time t;
        // A new Time holds no value, which is enough to make encoding throw.
        encode(t);
    });
    EXPECT_EQ(f.function, "Time::BEncContent (AsnBuf &_b)");
    f = failure([] {
        Time t;
        decode(t, hex("04 00"));
    });
    EXPECT_EQ(f.function, "Time::BDecContent()");
}

TEST(AuthenticationFramework, DHParameterPrivateValueLength) {
    DHParameter without;
    decode(without, hex("30 06 02 01 17 02 01 02"));
    EXPECT_EQ(without.privateValueLength, nullptr);
    DHParameter with;
    // The last INTEGER is 00 A0: A0 has its top bit set, so the 00 keeps 160 positive. The outer
    // length 10 is made of 3, 3 and 4 octets.
    const Bytes in = hex("30 0A 02 01 17 02 01 02 02 02 00 A0");
    decode(with, in);
    // The optional length is held by pointer and is null when the input ends after the base, as in
    // the value decoded above.
    ASSERT_NE(with.privateValueLength, nullptr);
    EXPECT_EQ(static_cast<long>(*with.privateValueLength), 160);
    EXPECT_EQ(encode(with), in);
    // A trailing optional component is printed after a line holding only ",".
    EXPECT_NE(printed(with).find(",\n,\n"), std::string::npos) << printed(with);
    EXPECT_EQ(printed(without).find(",\n,\n"), std::string::npos);
}

TEST(AuthenticationFramework, KeaDssParmsAlternatives) {
    // The tag A1 wraps a complete SEQUENCE, and it alone selects the alternative; A0 below selects
    // the other one. The length 0B covers the inner header of 2 octets and its 9 octets of
    // content.
    const Bytes common = hex("A1 0B 30 09 04 01 01 04 01 02 04 01 03");
    Kea_Dss_Parms c;
    decode(c, common);
    EXPECT_EQ(c.choiceId, Kea_Dss_Parms::common_ParmsCid);
    ASSERT_NE(c.common_Parms, nullptr);
    // The three OCTET STRINGs hold 01, 02 and 03, and q is the second of them.
    EXPECT_EQ(toHex(bytes(c.common_Parms->q)), "02");
    EXPECT_EQ(encode(c), common);
    // Unnamed alternative: the value alone in text, an element named by its class in XML.
    EXPECT_EQ(printed(c).rfind("{ -- SEQUENCE --", 0), 0u) << printed(c);
    const std::string x = xml(c);
    EXPECT_EQ(x.rfind("<Kea_Dss_Parms><Common_Parms>", 0), 0u) << x;
    // The two closing tags are 15 and 16 characters long, so the last 31 must be exactly these.
    EXPECT_EQ(x.substr(x.size() - 31), "</Common_Parms></Kea_Dss_Parms>") << x;

    const Bytes different =
        hex("A0 18 30 16 30 09 04 01 01 04 01 02 04 01 03 30 09 04 01 04 04 01 05 04 01 06");
    Kea_Dss_Parms d;
    decode(d, different);
    EXPECT_EQ(d.choiceId, Kea_Dss_Parms::different_ParmsCid);
    ASSERT_NE(d.different_Parms, nullptr);
    // The second inner SEQUENCE becomes dss_Parms, and its third value, 06, is g. Distinct values
    // from 01 to 06 make a swap of components visible.
    EXPECT_EQ(toHex(bytes(d.different_Parms->dss_Parms.g)), "06");
    EXPECT_EQ(encode(d), different);
    EXPECT_EQ(d.checkConstraints(nullptr), 0);
}

TEST(AuthenticationFramework, EmptyChoicesDoNotEncode) {
    Kea_Dss_Parms noValue;
    Time badId;
    badId.choiceId = static_cast<Time::ChoiceIdEnum>(5);
    // Three ways to have nothing to encode: a new choice, an identifier that matches no
    // alternative, and a new Time. They share one exception text and code.
    for (const std::function<void()>& enc : std::vector<std::function<void()>>{
             [&] { encode(noValue); }, [&] { encode(badId); }, [] { encode(Time()); }}) {
        const Failure f = failure(enc);
        EXPECT_EQ(f.code, 6012);
        EXPECT_EQ(f.what, "Choice is empty");
        EXPECT_EQ(f.file.rfind(kAuthSource, 0), 0u) << f.file;
    }
    // A choice identifier without value prints the alternative's name and the marker.
    Time t;
    t.choiceId = Time::generalizedTimeCid;
    // Printing a choice without a value does not throw, unlike encoding it, so an incomplete
    // object can still be shown.
    EXPECT_EQ(printed(t), "generalizedTime <CHOICE value is missing>\n");
}

TEST(AuthenticationFramework, TimeAlternatives) {
    const struct {
        const char* in;
        int choice;
    } cases[] = {
        {"17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A", Time::utcTimeCid},
        {"18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A", Time::generalizedTimeCid},
        // The text is not checked.
        {"17 03 61 62 63", Time::utcTimeCid},
    };
    for (const auto& c : cases) {
        // Names the input in the failure message, since the checks below look alike for the rows
        // of the table.
        SCOPED_TRACE(c.in);
        Time t;
        decode(t, hex(c.in));
        EXPECT_EQ(t.choiceId, c.choice);
        EXPECT_EQ(toHex(encode(t)), c.in);
    }
    // Constructed forms, definite and indefinite, are joined and written back primitive.
    const struct {
        const char* in;
        int choice;
        const char* out;
    } constructed[] = {
        {"37 0F 04 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A", Time::utcTimeCid,
         "17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A"},
        {"38 80 04 08 32 30 35 30 30 31 30 31 04 07 30 30 30 30 30 30 5A 00 00", Time::generalizedTimeCid,
         "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A"},
    };
    for (const auto& c : constructed) {
        SCOPED_TRACE(c.in);
        Time t;
        const Bytes in = hex(c.in);
        // The indefinite row ends in 00 00, and those two octets must be part of the count. Its
        // segments of 8 and 7 octets join to 15, the 0F in the expected output.
        EXPECT_EQ(decode(t, in), in.size());
        EXPECT_EQ(t.choiceId, c.choice);
        EXPECT_EQ(toHex(encode(t)), c.out);
    }
    Validity v;
    // A constructed first time is followed directly by a primitive one. Its 17 octets and the 15
    // of the second make up the length 20 hex, so an error in counting the first would put the
    // second out of place.
    decode(v, hex("30 20 37 0F 04 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A 17 0D 32 35 30 31 30 31 30 30 30 "
                  "30 30 30 5A"));
    EXPECT_EQ(std::string(*v.notBefore.utcTime), "250101000000Z");

    const Failure f = failure([] {
        Time t;
        decode(t, hex("02 01 00"));
    });
    EXPECT_TRUE(f.invalidTag);
    EXPECT_NE(f.what.find("is invalid for type Time"), std::string::npos);

    Time utc;
    // A title passed to PrintXML takes the place of the class name in the outer tag, while the
    // chosen alternative appears as an element inside it.
    decode(utc, hex(cases[0].in));
    EXPECT_EQ(xml(utc, "notBefore").rfind("<notBefore><utcTime", 0), 0u) << xml(utc, "notBefore");
}

TEST(AuthenticationFramework, Validity) {
    // The two times use different alternatives, which shows that they are chosen independently of
    // each other. Both lengths, 15 and 17 octets with headers, add up to 32, or 20 hex.
    const Bytes mixed =
        hex("30 20 17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A 18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 "
            "30 5A");
    Validity v;
    decode(v, mixed);
    EXPECT_EQ(v.notBefore.choiceId, Time::utcTimeCid);
    EXPECT_EQ(v.notAfter.choiceId, Time::generalizedTimeCid);
    EXPECT_EQ(encode(v), mixed);

    v.Clear();
    EXPECT_EQ(v.notBefore.utcTime, nullptr);
    EXPECT_EQ(v.notAfter.generalizedTime, nullptr);
    // Clear removes the value but leaves the identifier. Code that uses a Time must therefore test
    // the pointer as well, since the identifier does not prove that a value is held.
    EXPECT_EQ(v.notAfter.choiceId, Time::generalizedTimeCid);

    const std::string m = "SEQUENCE is missing non-optional root elmt ";
    // The message is filled in afterwards because it is put together at run time; its string must
    // outlive the call to checkError.
    ErrorCase first{"Validity", "30 03 02 01 00", false, 6005, nullptr};
    const std::string t1 = m + "(notBefore)";
    first.what = t1.c_str();
    checkError(first, decoder<Validity>(), kAuthSource);
    // The length 0F covers just the first time, so notBefore is read and the sequence ends where
    // notAfter is due.
    ErrorCase second{"Validity", "30 0F 17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A", false, 6005, nullptr};
    const std::string t2 = m + "(notAfter)";
    second.what = t2.c_str();
    checkError(second, decoder<Validity>(), kAuthSource);
}

TEST(AuthenticationFramework, ExtensionCriticalFlag) {
    // The middle row does not come back as it was: FALSE is the default, so an explicit 01 01 00
    // is held after decoding but left out on writing, and the length falls from 0B to 08.
    const struct {
        const char* in;
        bool present;
        bool value;
        const char* out;
    } cases[] = {
        {"30 08 06 03 55 1D 0F 04 01 00", false, false, "30 08 06 03 55 1D 0F 04 01 00"},
        {"30 0B 06 03 55 1D 0F 01 01 00 04 01 00", true, false, "30 08 06 03 55 1D 0F 04 01 00"},
        {"30 0B 06 03 55 1D 0F 01 01 FF 04 01 00", true, true, "30 0B 06 03 55 1D 0F 01 01 FF 04 01 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Extension e;
        decode(e, hex(c.in));
        // Presence and value are checked apart, because an omitted flag decodes to a null pointer
        // and an explicit FALSE to an object.
        EXPECT_EQ(e.critical != nullptr, c.present);
        if (e.critical) {
            EXPECT_EQ(static_cast<bool>(*e.critical), c.value);
        }
        EXPECT_EQ(toHex(encode(e)), c.out);
    }
    Extension fresh;
    // A new Extension starts with a flag object set to FALSE, whereas decoding input without the
    // flag leaves null. Code that reads the flag must treat both as not critical.
    ASSERT_NE(fresh.critical, nullptr);
    EXPECT_FALSE(static_cast<bool>(*fresh.critical));
    EXPECT_EQ(toHex(encode(fresh)).substr(0, 2), "30");

    Extension crit;
    // Uses the row with TRUE, so the flag is held and printed.
    decode(crit, hex(cases[2].in));
    const std::string p = printed(crit);
    // critical (DEFAULT) followed by the required extnValue: no separators between them.
    EXPECT_NE(p.find("critical "), std::string::npos);
    EXPECT_EQ(p.find(",\n,"), std::string::npos) << p;
    EXPECT_LT(p.find("critical "), p.find("extnValue "));

    // An INTEGER stands where the OCTET STRING is due, and the sequence has no flag before it, so
    // the required extnValue is the component reported.
    ErrorCase missing{"Extension", "30 08 06 03 55 1D 0F 02 01 00", false, 6005,
                      "SEQUENCE is missing non-optional root elmt (extnValue)"};
    checkError(missing, decoder<Extension>(), kAuthSource);
    ErrorCase noId{"Extension", "30 03 04 01 00", false, 6005,
                   "SEQUENCE is missing non-optional root elmt (extnId)"};
    checkError(noId, decoder<Extension>(), kAuthSource);
}

TEST(AuthenticationFramework, ExtensionsList) {
    Extensions empty;
    decode(empty, hex("30 00"));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(toHex(encode(empty)), "30 00");
    EXPECT_STREQ(empty.typeName(), "Extensions");

    // The extensions of a certificate made by openssl: [3] { SEQUENCE OF Extension }.
    const Bytes cert = readFile(dataDir() / "rsa-cert.der");
    // The first child of the certificate is the part that gets signed, and the extensions are its
    // last child. The ASSERT on A3, the tag [3], stops the test if the fixture ends in something
    // else.
    const auto tbs = children(cert, tlvAt(cert, 0))[0];
    const auto last = children(cert, tbs).back();
    ASSERT_EQ(last.tag, 0xA3);
    // The [3] tag only wraps the list, so its single child is cut out with its own header and
    // decoded as Extensions.
    const Bytes ext = slice(cert, children(cert, last)[0]);
    Extensions list;
    chipcore::asn1rt::safeBDec(list, ext);
    ASSERT_GE(list.size(), 2u);
    bool sawCritical = false;
    for (const Extension& e : list) {
        if (e.extnId == "2.5.29.15") sawCritical = e.critical && static_cast<bool>(*e.critical);
    }
    EXPECT_TRUE(sawCritical);
    EXPECT_EQ(encode(list), ext);
    std::unique_ptr<SNACC::AsnType> copy(list.Clone());
    // The clone comes back as the base type, so it is cast to the type it was made from before
    // encoding. The unique_ptr owns it.
    EXPECT_EQ(encode(*static_cast<Extensions*>(copy.get())), ext);
}

TEST(AuthenticationFramework, IndefiniteLengthsDecodeLikeDefiniteOnes) {
    // An indefinite level is closed by its own 00 00, so two nested ones end in four zero octets.
    // In the last row the segments 00 AA and 04 B0 become 04 AA B0: 12 bits, with the count of
    // unused bits taken from the final segment.
    const struct {
        const char* indefinite;
        const char* definite;
        std::function<Bytes(const Bytes&)> roundTrip;
    } cases[] = {
        {"30 80 02 01 01 02 01 02 00 00", "30 06 02 01 01 02 01 02", roundTrip<DSASigValue>},
        {"30 80 02 01 17 02 01 02 00 00", "30 06 02 01 17 02 01 02", roundTrip<DHParameter>},
        {"A1 80 30 80 04 01 01 04 01 02 04 01 03 00 00 00 00", "A1 0B 30 09 04 01 01 04 01 02 04 01 03",
         roundTrip<Kea_Dss_Parms>},
        {"30 80 30 80 06 01 2A 00 00 23 80 03 02 00 AA 00 00 00 00", "30 09 30 03 06 01 2A 03 02 00 AA",
         roundTrip<SubjectPublicKeyInfo>},
        // Constructed BIT STRING segments are joined; only the last has unused bits.
        {"30 0F 30 03 06 01 2A 23 08 03 02 00 AA 03 02 04 B0", "30 0A 30 03 06 01 2A 03 03 04 AA B0",
         roundTrip<SubjectPublicKeyInfo>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.indefinite);
        // Compared as hex text, so a mismatch shows the octets in the same form as the table.
        EXPECT_EQ(toHex(c.roundTrip(hex(c.indefinite))), c.definite);
    }
}

TEST(AuthenticationFramework, ShortXml) {
    AlgorithmIdentifier id;
    decode(id, hex("30 05 06 03 2A 03 04"));
    const std::string titled = xml(id, "signature");
    // The title replaces the class name in the opening and the closing tag; without one, as below,
    // the class name is used in both.
    EXPECT_EQ(titled.rfind("<signature><algorithm", 0), 0u) << titled;
    // The closing tag is 12 characters long; the one for AlgorithmIdentifier below is 22.
    EXPECT_EQ(titled.substr(titled.size() - 12), "</signature>");
    EXPECT_EQ(titled.find("typeName"), std::string::npos);
    const std::string plain = xml(id);
    EXPECT_EQ(plain.rfind("<AlgorithmIdentifier>", 0), 0u) << plain;
    EXPECT_EQ(plain.substr(plain.size() - 22), "</AlgorithmIdentifier>");

    DigitalSignature sig;
    // The last element, 03 01 00, is a BIT STRING with no bits, just its count octet.
    decode(sig, hex("30 0A 30 05 06 03 2A 03 04 03 01 00"));
    EXPECT_EQ(xml(sig).rfind("<DigitalSignature><signatureAlgorithm><algorithm", 0), 0u) << xml(sig);
}

TEST(AuthenticationFramework, CopiesAreDeepAndIndependent) {
    DHParameter src;
    decode(src, hex("30 09 02 01 17 02 01 02 02 01 40"));
    DHParameter copy(src);
    // Changing the source after the copy shows whether the two share the optional object. The copy
    // must keep 64, the 40 hex from the input.
    src.privateValueLength->Set(7);
    EXPECT_EQ(static_cast<long>(*copy.privateValueLength), 64);
    // Assignment to itself must not release the optional object before reading it, so the value is
    // checked once more.
    copy = copy;
    EXPECT_EQ(static_cast<long>(*copy.privateValueLength), 64);

    DHParameter none;
    decode(none, hex("30 06 02 01 17 02 01 02"));
    std::unique_ptr<SNACC::AsnType> clone(none.Clone());
    EXPECT_EQ(static_cast<DHParameter*>(clone.get())->privateValueLength, nullptr);
    // The target holds a length and the source does not. Assignment must clear it and not merely
    // copy what is present.
    copy = none;
    EXPECT_EQ(copy.privateValueLength, nullptr);

    Kea_Dss_Parms choice;
    decode(choice, hex("A1 0B 30 09 04 01 01 04 01 02 04 01 03"));
    Kea_Dss_Parms other(choice);
    // Clearing the original must leave the copied choice with its own value, which is then encoded
    // in full.
    choice.Clear();
    ASSERT_NE(other.common_Parms, nullptr);
    EXPECT_EQ(toHex(encode(other)), "A1 0B 30 09 04 01 01 04 01 02 04 01 03");

    // Decoding into a used object drops its optional components first.
    DHParameter reused;
    decode(reused, hex("30 09 02 01 17 02 01 02 02 01 40"));
    // The second input has no length, so an optional component left over from the first decoding
    // would still show 64 here.
    decode(reused, hex("30 06 02 01 17 02 01 05"));
    EXPECT_EQ(reused.privateValueLength, nullptr);
}

}  // namespace
