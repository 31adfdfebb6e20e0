// Paths, key flags, algorithm references, times, integers, life cycles,
// password flags and key-container records.
#include "asn1/Asn1HelperTestUtil.h"
#include "chipcore/asn1/P15Helper.h"

namespace {

using namespace p15maptest;
using chipcore::asn1::P15Helper;
namespace p15 = chipcore::iso7816_15;
namespace dm = chipcore::datamodel;

// Renders a path as text so that one string comparison covers both parts: each adfList entry as
// spaced hex followed by " / ", then the identifier padded to four hex digits. {3F 00}, {50 15}
// with identifier 0x4401 becomes "3F 00 / 50 15 / 4401", and a path with no entries and identifier
// 0 becomes "0000".
std::string pathText(const dm::CardPath& p) {
    std::string s;
    for (const auto& c : p.adfList) s += hexOf(c) + " / ";
    char id[8];
    std::snprintf(id, sizeof id, "%04X", p.id);
    return s + id;
}

// The last two octets of the encoded path become the identifier and the pairs before them become
// adfList entries. A later 3F 00 starts the list again, so 3F 00 50 15 3F 00 50 31 ends as "3F 00
// / 5031". An application identifier becomes the leading entry when the path beside it is
// relative, but it is dropped when that path already starts at 3F 00.
TEST(P15Helper, PathsToCardPaths) {
    const struct {
        const char* name;
        const char* path;  // encoded Path
        bool ok;
        const char* expected;
    } cases[] = {
        {"absolute", "30 08 04 06 3F 00 50 15 44 01", true, "3F 00 / 50 15 / 4401"},
        {"relative", "30 04 04 02 50 31", true, "5031"},
        {"master file again", "30 0A 04 08 3F 00 50 15 3F 00 50 31", true, "3F 00 / 5031"},
        {"short identifier", "30 03 04 01 1F", true, "001F"},
        {"empty identifier", "30 02 04 00", false, "0000"},
        {"application file", "30 14 A1 12 4F 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 04 02 50 32", true,
         "A0 00 00 00 63 50 4B 43 53 2D 31 35 / 5032"},
        {"application file from the master file",
         "30 18 A1 16 4F 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 04 06 3F 00 50 15 50 32", true,
         "3F 00 / 50 15 / 5032"},
        {"tag reference", "30 05 A0 03 04 01 01", false, "0000"},
    };
    for (const auto& c : cases) {
        const p15::Path path = decoded<p15::Path>(c.path);
        dm::CardPath out;
        // Starts as true because the helper reports failure by clearing it. The two failing rows
        // also expect "0000", which shows that a refused path leaves the output without entries or
        // identifier.
        bool ok = true;
        P15Helper::P15PathToCardPath(&path, out, ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(pathText(out), c.expected) << c.name;
    }
    // A null path takes the same route as an undecodable one: the flag is cleared and nothing is
    // thrown.
    bool ok = true;
    dm::CardPath out;
    P15Helper::P15PathToCardPath(nullptr, out, ok);
    EXPECT_FALSE(ok);
}

// Given an application DF, the writer strips the leading entries it shares with the path, so 3F 00
// / 50 15 / 4401 shrinks to the relative path 44 01. Without one it writes the path in full.
TEST(P15Helper, CardPathsToPaths) {
    const dm::CardPath full{{{0x3F, 0x00}, {0x50, 0x15}}, 0x4401};
    const dm::CardPath appDf{{{0x3F, 0x00}, {0x50, 0x15}}, 0};
    // Identifier 0 stands for "no file", so no 00 00 is written for it. The five-octet first entry
    // is left out as well, and just 50 15 remains.
    const dm::CardPath byAid{{{0xA0, 0x00, 0x00, 0x00, 0x63}, {0x50, 0x15}}, 0};
    p15::Path out;
    P15Helper::CardPathToP15Path(full, appDf, out);
    EXPECT_EQ(encodedHex(out), "30 04 04 02 44 01");
    P15Helper::CardPathToP15Path(full, out);
    EXPECT_EQ(encodedHex(out), "30 08 04 06 3F 00 50 15 44 01");
    P15Helper::CardPathToP15Path(byAid, out);
    EXPECT_EQ(encodedHex(out), "30 04 04 02 50 15");
}

// ASN.1 numbers bits from the most significant end of the first octet, while a bitset literal puts
// its highest position first. In 03 03 06 20 40 the 06 counts unused bits, 20 sets bit 2 and 40 in
// the second octet sets bit 9. The literal "001000000100" has ones at the same positions, 9 and 2.
TEST(P15Helper, KeyUsageAndAccessFlags) {
    p15::KeyUsageFlags usage = decoded<p15::KeyUsageFlags>("03 03 06 20 40");  // bits 2 and 9
    std::bitset<12> ops;
    P15Helper::keyUsageFlagsToKeyOperations(usage, ops);
    EXPECT_EQ(ops, std::bitset<12>("001000000100"));
    // Operations 10 and 11 have no usage flag, so the result is the empty bit string 03 01 00. The
    // variable still held bits 2 and 9 from above, so this also shows that the writer clears old
    // flags before setting new ones.
    std::bitset<12> only10and11("110000000000");
    P15Helper::KeyOperationsTokeyUsageFlags(only10and11, usage);
    EXPECT_EQ(encodedHex(usage), "03 01 00");
    P15Helper::KeyOperationsTokeyUsageFlags(ops, usage);
    EXPECT_EQ(encodedHex(usage), "03 03 06 20 40");

    // Access flags and key properties number two of their bits the other way round. Access bit 1
    // (octet 40) is read as property 2, and property 1 is written as access bit 2 (octet 20). A
    // plain copy of the bits would swap the two meanings.
    p15::KeyAccessFlags access = decoded<p15::KeyAccessFlags>("03 02 06 40");  // extractable
    std::bitset<5> props;
    P15Helper::keyAccessFlagsToKeyProperty(&access, props);
    EXPECT_EQ(props, std::bitset<5>("00100"));
    std::bitset<5> alwaysSensitive("00010");
    P15Helper::keyPropertyToKeyAccessFlags(alwaysSensitive, &access);
    EXPECT_EQ(encodedHex(access), "03 02 05 20");
}

// A supported mechanism number comes back unchanged and any other listed one gives 0xFFFFFFFF.
// Several rows sit on the edge of a supported range, such as 0x67 beside 0x68 and 0x104A beside
// 0x104B.
TEST(P15Helper, SupportedMechanismsMapToThemselves) {
    const struct {
        unsigned in, out;
    } cases[] = {
        {0x00, 0x00},         {0x01, 0x01},     {0x02, 0xFFFFFFFF}, {0x09, 0x09},     {0x0D, 0x0D},
        {0x0F, 0xFFFFFFFF},   {0x47, 0x47},     {0x63, 0x63},       {0x67, 0x67},     {0x68, 0xFFFFFFFF},
        {0x1040, 0x1040},     {0x104A, 0x104A}, {0x104B, 0xFFFFFFFF}, {0x1050, 0x1050}, {0x1081, 0xFFFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(P15Helper::fromP11Algorithm(c.in), c.out) << std::hex << c.in;
}

// Reading 2, 7, 1 drops 7, which the map lacks, and keeps order and duplicates, so Ecdsa appears
// twice. Writing inverts the map: of the references 1 and 2 for Ecdsa the higher is used,
// EcdsaSha1 has none and is skipped, and 200 is encoded as 00 C8 because a lone C8 would be a
// negative INTEGER.
TEST(P15Helper, AlgorithmReferencesBothWays) {
    const std::map<unsigned, dm::CryptoMechanism> refs = {
        {1, dm::CryptoMechanism::Ecdsa}, {2, dm::CryptoMechanism::Ecdsa}, {200, dm::CryptoMechanism::Sha256RsaPkcs}};
    const p15::CommonKeyAttributesSeqOf list = decoded<p15::CommonKeyAttributesSeqOf>("30 09 02 01 02 02 01 07 02 01 01");
    std::vector<dm::CryptoMechanism> mechanisms;
    P15Helper::p15KeyAlgoReferencesToAllowedMechanisms(list, refs, mechanisms);
    EXPECT_EQ(mechanisms, (std::vector<dm::CryptoMechanism>{dm::CryptoMechanism::Ecdsa, dm::CryptoMechanism::Ecdsa}));
    p15::CommonKeyAttributesSeqOf written;
    P15Helper::allowedMechanismsTop15KeyAlgoReferences(
        {dm::CryptoMechanism::Ecdsa, dm::CryptoMechanism::EcdsaSha1, dm::CryptoMechanism::Sha256RsaPkcs}, refs,
        written);
    EXPECT_EQ(encodedHex(written), "30 07 02 01 02 02 02 00 C8");
}

// The value 07 put in first is a marker that the first conversion must replace. IntToAsnOcts omits
// leading zero octets, whereas Int16ToAsnOcts writes two octets whatever the value. A zero integer
// or an empty byte vector leaves the target as it was, which is why the expected text repeats
// after those calls.
TEST(P15Helper, OctetsAndIntegers) {
    SNACC::AsnOcts o("\x07", 1);
    P15Helper::IntToAsnOcts(0x012345, &o);
    EXPECT_EQ(hexOf(chipcore::asn1::detail::octets(o)), "01 23 45");
    P15Helper::IntToAsnOcts(0, &o);
    EXPECT_EQ(hexOf(chipcore::asn1::detail::octets(o)), "01 23 45");
    P15Helper::Int16ToAsnOcts(5, &o);
    EXPECT_EQ(hexOf(chipcore::asn1::detail::octets(o)), "00 05");
    P15Helper::BytesToAsnOcts(Bytes{}, o);
    EXPECT_EQ(hexOf(chipcore::asn1::detail::octets(o)), "00 05");
    unsigned v = 0;
    // The length is passed explicitly because the literal begins with a zero octet. That leading
    // zero does not count towards the four octets an unsigned can hold.
    SNACC::AsnOcts four("\x00\x01\x02\x03\x04", 5);
    P15Helper::AsnOctsToInt(four, v);
    EXPECT_EQ(v, 0x01020304u);
    // A fifth significant octet is refused, not cut off.
    SNACC::AsnOcts five("\x01\x02\x03\x04\x05", 5);
    EXPECT_NE(thrownText([&] { P15Helper::AsnOctsToInt(five, v); }), "");
}

// A time travels as its ASCII characters, so 32 30 32 34 is the year 2024. Empty input or a null
// target returns false, and a null source gives an empty vector.
TEST(P15Helper, TimesAndLifeCycles) {
    SNACC::GeneralizedTime t;
    EXPECT_TRUE(P15Helper::toAns1GeneralizedTime(hex("32 30 32 34 30 31 33 31 31 32 30 30 30 30 5A"), &t));
    EXPECT_EQ(std::string(t), "20240131120000Z");
    EXPECT_EQ(hexOf(P15Helper::toVector(&t)), "32 30 32 34 30 31 33 31 31 32 30 30 30 30 5A");
    EXPECT_FALSE(P15Helper::toAns1GeneralizedTime(Bytes{}, &t));
    EXPECT_FALSE(P15Helper::toAns1GeneralizedTime(hex("31"), nullptr));
    EXPECT_TRUE(P15Helper::toVector(nullptr).empty());

    const struct {
        const char* in;
        dm::LifeCycleState out;
    } cases[] = {{"0A 01 05", dm::LifeCycleState::State5}, {"0A 01 0C", dm::LifeCycleState::None},
                 {"0A 01 00", dm::LifeCycleState::State0}};
    for (const auto& c : cases) {
        p15::LifeCycleStatus s = decoded<p15::LifeCycleStatus>(c.in);
        EXPECT_EQ(P15Helper::toLifeCycleState(&s), c.out) << c.in;
    }
    // None is a result for reading alone: a null status or an unmapped value such as 12 yields it,
    // but writing it back is refused with false.
    EXPECT_EQ(P15Helper::toLifeCycleState(nullptr), dm::LifeCycleState::None);
    p15::LifeCycleStatus s;
    EXPECT_TRUE(P15Helper::toP15LifeCycleStatus(dm::LifeCycleState::State3, &s));
    EXPECT_EQ(encodedHex(s), "0A 01 03");
    EXPECT_FALSE(P15Helper::toP15LifeCycleStatus(dm::LifeCycleState::None, &s));
}

// Case sensitivity sets bit 0, local bit 1, initialized bit 4 and padded bit 5. The purpose adds
// bit 6 for the two PUK kinds and bit 7 for the administrator. Trailing zero bits are trimmed, so
// bits 1 and 4 encode as 48 with three unused bits.
TEST(P15Helper, PasswordTypeAndFlagsCarryTheCredentialsRoles) {
    using Purpose = dm::Credential::SecretPurpose;
    const struct {
        Purpose purpose;
        bool local, caseSensitive, padded, initialized;
        const char* flags;
    } cases[] = {
        {Purpose::SignaturePuk, true, true, false, false, "03 02 01 C2"},   // 0, 1, 6
        {Purpose::Puk, false, false, true, true, "03 02 01 0E"},            // 4, 5, 6
        {Purpose::Administrator, false, false, false, false, "03 02 00 01"}, // 7
        {Purpose::SignaturePin, false, false, false, false, "03 01 00"},    // not local: bit 1 stays clear
        {Purpose::UserPin, true, false, false, true, "03 02 03 48"},        // 1, 4
    };
    for (const auto& c : cases) {
        dm::PinAttribute a;
        a.caseSensitive = c.caseSensitive;
        a.padded = c.padded;
        a.initialized = c.initialized;
        const dm::PasswordCredential pin(c.purpose, 1, 1, "PIN", c.local, a);
        p15::PasswordFlags flags;
        P15Helper::setPasswordFlags(pin, flags);
        EXPECT_EQ(encodedHex(flags), c.flags) << static_cast<int>(c.purpose);
    }
    p15::PasswordType type;
    P15Helper::setPasswordType(dm::PinFormat::HalfNibbleBcd, type);
    EXPECT_EQ(encodedHex(type), "0A 01 03");
    // The number 9 is written as type 1, replacing the 3 left by the call before.
    P15Helper::setPasswordType(static_cast<dm::PinFormat>(9), type);
    EXPECT_EQ(encodedHex(type), "0A 01 01");
}

// The curve identifier goes in as a complete element, tag and length included, so the result is
// those ten octets inside a SEQUENCE. An OCTET STRING in its place raises an exception.
TEST(P15Helper, EcKeyInformationFromACurveIdentifier) {
    p15::KeyInfoECPublicKey info;
    P15Helper::keyInfoECPublicKeyfromOid(hex("06 08 2A 86 48 CE 3D 03 01 07"), &info);
    EXPECT_EQ(encodedHex(info), "30 0A 06 08 2A 86 48 CE 3D 03 01 07");
    EXPECT_NE(thrownText([&] { P15Helper::keyInfoECPublicKeyfromOid(hex("04 01 00"), &info); }), "");
}

// In the expected record the key identifier and the spec 5 sit in the nested sequences, tag 80
// carries the index 2 and tag 81 the flags. The lengths add up as 11 + 3 + 3 = 17, which is the
// outer 11 hex.
TEST(P15Helper, KeyContainerRecords) {
    Bytes record;
    ASSERT_TRUE(P15Helper::CSPKeyContainerToBytes(2, 1, 0, 5, hex("41 42"), record));
    EXPECT_EQ(hexOf(record), "30 11 30 09 30 07 04 02 41 42 02 01 05 80 01 02 81 01 01");
    ASSERT_TRUE(P15Helper::CSPKeyContainerToBytes(2, 3, 1, 5, hex("41 42"), record));
    uint8_t index = 0;
    Bytes keyId;
    unsigned spec = 0;
    bool flags3 = false;
    ASSERT_TRUE(P15Helper::toCSPKeyContainer(record, index, keyId, spec, flags3));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(hexOf(keyId), "41 42");
    EXPECT_EQ(spec, 5u);
    EXPECT_TRUE(flags3);
    // The sequence announces three octets but two follow, and this is reported by the return value
    // instead of an exception.
    EXPECT_FALSE(P15Helper::toCSPKeyContainer(hex("30 03 02 01"), index, keyId, spec, flags3));
    // An index beyond one octet is refused, not cut to its low octet.
    EXPECT_FALSE(P15Helper::toCSPKeyContainer(hex("30 06 30 00 80 02 01 02"), index, keyId, spec, flags3));
}

}  // namespace
