// Directory entries, EF.OD, EF.TokenInfo, EF.DIR and the maker's records:
// DER encodings come back octet for octet, BER variants come back as DER,
// and malformed entries fail with the decoder's messages.
#include <gtest/gtest.h>

#include "framework-asn1-iso7816-15/P15TestUtil.h"

namespace {

using namespace p15test;

// An RSA private key: label "Key", private, authId 01, key 45 with
// reference 1, path 4B01, 2048 bits.
constexpr const char* kPrkdRsa =
    "30 28 30 0C 0C 03 4B 65 79 03 02 07 80 04 01 01 30 0A 04 01 45 03 02 06 40 02 01 01"
    " A1 0C 30 0A 30 04 04 02 4B 01 02 02 08 00";
// An EC private key with key-usage constraints and a named curve.
constexpr const char* kPrkdEc =
    "A0 30 30 05 0C 03 45 43 43 30 07 04 01 46 03 02 06 40 A0 08 30 06 A2 04 03 02 07 80"
    " A1 14 30 12 30 04 04 02 4B 02 30 0A 06 08 2A 86 48 CE 3D 03 01 07";
// An RSA public key held directly, and an EC public key by path with an
// extension addition in its type attributes.
constexpr const char* kPukdRsa =
    "30 24 30 05 0C 03 50 75 62 30 07 04 01 47 03 02 01 02 A1 12 30 10 A0 0B 30 09 02 02 00 C3"
    " 02 03 01 00 01 02 01 08";
// The addition is 85 01 00. It follows the path inside the type attributes, whose length 09 covers
// 6 octets of path and 3 of addition.
constexpr const char* kPukdEc =
    "A0 18 30 00 30 07 04 01 48 03 02 06 40 A1 0B 30 09 30 04 04 02 4B 03 85 01 00";
// Secret keys: a generic AES key with its length, an algorithm-independent
// key held directly.
constexpr const char* kSkdGeneric =
    "AF 24 30 00 30 07 04 01 49 03 02 07 80 A0 06 30 04 02 02 00 80"
    " A1 0F 30 0D 06 09 60 86 48 01 65 03 04 01 2A 05 00";
// A0 06 marks the direct value and wraps an OCTET STRING of four octets, where the generic key
// above has a path.
constexpr const char* kSkdDirect =
    "30 17 30 00 30 07 04 01 4A 03 02 07 80 A1 0A 30 08 A0 06 04 04 01 02 03 04";
// Certificates: a trusted X.509 certificate by path, one held directly.
constexpr const char* kCdPath =
    "30 1A 30 06 0C 04 43 65 72 74 30 06 04 01 45 01 01 FF A1 08 30 06 30 04 04 02 4C 01";
// [0] holds an arbitrary value, so a short SEQUENCE can stand where a certificate would. The
// authority flag is FALSE by default and is therefore not written.
constexpr const char* kCdDirect = "30 12 30 00 30 03 04 01 46 A1 09 30 07 A0 05 30 03 02 01 01";
// A data container of the key-container application.
constexpr const char* kDcod = "30 13 30 00 30 05 0C 03 43 53 50 05 00 A1 06 30 04 04 02 50 01";
// A PIN with padding, an authentication key, a biometric group.
constexpr const char* kAodPin =
    "30 26 30 05 0C 03 50 49 4E 30 03 04 01 01 A1 18 30 16 03 02 02 0C 0A 01 01 02 01 04 02 01 08"
    " 02 01 08 80 01 01 04 01 FF";
// 01 01 00 has to come back here: the standard's default for this flag is TRUE, so FALSE is a
// value that DER writes out.
constexpr const char* kAodKey = "A1 11 30 00 30 03 04 01 02 A1 08 30 06 01 01 00 04 01 10";
// The group's length 08 covers the count 02 01 01 and one template, 7F 60 02 A1 00, with a
// two-octet tag.
constexpr const char* kAodBio = "A0 14 30 00 30 03 04 01 03 A1 0B 5F 61 08 02 01 01 7F 60 02 A1 00";
// Token information with an algorithm, a last-update time and an element of
// a later version of the standard.
constexpr const char* kTokenInfo =
    "30 2C 02 01 01 03 01 00 A2 0E 30 0C 02 01 01 02 01 01 05 00 03 02 06 40"
    " A5 11 18 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A 87 01 05";
// Identifier, label "A", path and an empty 73 template: 6 + 3 + 6 + 2 = 17 octets, the 11 after
// the tag. The empty template has to survive although it has no content.
constexpr const char* kDirRecord = "61 11 4F 04 A0 00 00 00 50 01 41 51 04 3F 00 50 15 73 00";
// A list of files, then a list of directories. The file f1 is listed at the top and again inside
// the directory d1, so the nested list is covered too. Its size 02 02 01 00 is 256, the smallest
// kind of number whose high octet is not zero.
constexpr const char* kFileSystem =
    "30 3B 30 14 30 12 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 02 01 00"
    " 30 23 30 21 0C 02 64 31 04 02 50 00 0A 01 02 30 14 30 12 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 "
    "02 01 00";

// Gives each record type a function of the same signature, so that tables can mix types and pick
// the decoder per row.
template <class T>
std::string re(std::string_view hexText) {
    return reencode<T>(hexText);
}

// A row names the record, the function that decodes and encodes it again, and the input. No
// separate result is given, since the input itself is expected back. The tag A1 shows that
// alternatives differ by record: for private keys it is a DH key with its fields, for public keys
// it is kept as an unknown entry.
const Case kDer[] = {
    {"PrKD RSA", re<p15::PrivateKeyChoice>, kPrkdRsa},
    {"PrKD EC", re<p15::PrivateKeyChoice>, kPrkdEc},
    {"PrKD DH, open key information", re<p15::PrivateKeyChoice>,
     "A1 19 30 00 30 07 04 01 4B 03 02 03 08 A1 0C 30 0A 30 04 04 02 4B 04 A7 02 05 00"},
    {"PuKD RSA direct", re<p15::PublicKeyChoice>, kPukdRsa},
    {"PuKD EC with extension", re<p15::PublicKeyChoice>, kPukdEc},
    {"PuKD DH entry kept whole", re<p15::PublicKeyChoice>, "A1 05 30 03 02 01 01"},
    {"SKD generic", re<p15::SecretKeyChoice>, kSkdGeneric},
    {"SKD direct", re<p15::SecretKeyChoice>, kSkdDirect},
    {"CD by path", re<p15::CertificateChoice>, kCdPath},
    {"CD direct", re<p15::CertificateChoice>, kCdDirect},
    {"CD attribute certificate", re<p15::CertificateChoice>,
     "A0 0E 30 00 30 03 04 01 47 A1 05 30 03 13 01 61"},
    {"DCOD", re<p15::DataContainerObjectChoice>, kDcod},
    {"AOD PIN", re<p15::AuthenticationObjectChoice>, kAodPin},
    {"AOD authentication key", re<p15::AuthenticationObjectChoice>, kAodKey},
    {"AOD biometric group", re<p15::AuthenticationObjectChoice>, kAodBio},
    {"AOD external, certificate based", re<p15::AuthenticationObjectChoice>,
     "A2 0F 30 00 30 03 04 01 04 A1 06 A0 04 04 02 01 02"},
    {"AOD internal", re<p15::AuthenticationObjectChoice>,
     "A3 10 30 00 30 03 04 01 05 A1 07 30 05 30 03 04 01 11"},
    {"EF.OD authentication objects", re<p15::CIOChoice>, "A8 06 30 04 04 02 44 00"},
    {"EF.OD certificates, empty list", re<p15::CIOChoice>, "A4 02 A0 00"},
    {"EF.OD private keys inline", re<p15::CIOChoice>,
     "A0 2C A0 2A 30 28 30 0C 0C 03 4B 65 79 03 02 07 80 04 01 01 30 0A 04 01 45 03 02 06 40 02 01 01"
     " A1 0C 30 0A 30 04 04 02 4B 01 02 02 08 00"},
    {"EF.OD whole", re<p15::ODContent>, "30 10 A0 06 30 04 04 02 44 00 A8 06 30 04 04 02 44 01"},
    {"TokenInfo minimal", re<p15::CIAInfo>, "30 06 02 01 00 03 01 00"},
    {"TokenInfo serial and label", re<p15::CIAInfo>, "30 0D 02 01 01 04 02 12 34 80 01 4C 03 01 00"},
    {"TokenInfo full", re<p15::CIAInfo>, kTokenInfo},
    {"TokenInfo extension before a known field", re<p15::CIAInfo>,
     "30 0E 02 01 01 03 01 00 87 01 05 A2 03 02 01 01"},
    {"DIR minimal", re<p15::DIRRecord>, "61 06 4F 04 A0 00 00 00"},
    {"DIR full", re<p15::DIRRecord>, kDirRecord},
    {"file system empty", re<p15::FileSystem>, "30 04 30 00 30 00"},
    {"file system", re<p15::FileSystem>, kFileSystem},
    {"key containers", re<p15::CSPKeyContainerIdsExtended>,
     "30 0E 30 09 30 07 04 02 41 42 02 01 01 80 01 00"},
    {"key containers, flags only", re<p15::CSPKeyContainerIdsExtended>, "30 05 30 00 81 01 05"},
    {"key-storage data", re<p15::KSPDataValue>, "30 04 04 02 01 02"},
};

// DER has one encoding for each value, so comparing octets finds a lost, moved or needlessly
// written element that a comparison of fields could miss.
TEST(DirectoryFiles, DerEntriesComeBackUnchanged) {
    for (const Case& c : kDer) checkCase(c);
}

// The last column is the DER form where it differs from the input. The rows cover indefinite
// lengths, strings sent in segments, defaults written out and surplus zero bits. For the last, 03
// 03 00 40 00 has 16 bits with only bit 1 set; cut after that bit it is 03 02 06 40, with 6 unused
// bits. Text segments may carry the OCTET STRING tag 04 or the string's own tag 0C.
const Case kBer[] = {
    {"PrKD RSA indefinite, wrappers too", re<p15::PrivateKeyChoice>,
     "30 80 30 80 0C 03 4B 65 79 03 02 07 80 04 01 01 00 00 30 0A 04 01 45 03 02 06 40 02 01 01"
     " A1 80 30 0A 30 04 04 02 4B 01 02 02 08 00 00 00 00 00",
     kPrkdRsa},
    {"PuKD RSA, indefinite direct value", re<p15::PublicKeyChoice>,
     "30 26 30 05 0C 03 50 75 62 30 07 04 01 47 03 02 01 02 A1 14 30 12 A0 80 30 09 02 02 00 C3"
     " 02 03 01 00 01 00 00 02 01 08",
     kPukdRsa},
    {"SKD direct, constructed key octets", re<p15::SecretKeyChoice>,
     "30 19 30 00 30 07 04 01 4A 03 02 07 80 A1 0C 30 0A A0 08 24 06 04 04 01 02 03 04", kSkdDirect},
    {"CD, constructed label and identifier", re<p15::CertificateChoice>,
     "30 20 30 0A 2C 08 04 02 43 65 04 02 72 74 30 08 24 03 04 01 45 01 01 FF A1 08 30 06 30 04 04 02 4C 01",
     kCdPath},
    {"CD, authority FALSE written out", re<p15::CertificateChoice>,
     "30 15 30 00 30 06 04 01 46 01 01 00 A1 09 30 07 A0 05 30 03 02 01 01", kCdDirect},
    {"DCOD, constructed application name", re<p15::DataContainerObjectChoice>,
     "30 15 30 00 30 07 2C 05 0C 03 43 53 50 05 00 A1 06 30 04 04 02 50 01", kDcod},
    {"AOD PIN, constructed flags", re<p15::AuthenticationObjectChoice>,
     "30 28 30 05 0C 03 50 49 4E 30 03 04 01 01 A1 1A 30 18 23 04 03 02 02 0C 0A 01 01 02 01 04 02 01 08"
     " 02 01 08 80 01 01 04 01 FF",
     kAodPin},
    {"AOD PIN, reference 0 written out", re<p15::AuthenticationObjectChoice>,
     "30 1A 30 00 30 00 A1 14 30 12 03 01 00 0A 01 00 02 01 04 02 01 08 02 01 08 80 01 00",
     "30 17 30 00 30 00 A1 11 30 0F 03 01 00 0A 01 00 02 01 04 02 01 08 02 01 08"},
    {"EF.OD indefinite wrapper", re<p15::CIOChoice>, "A1 80 30 04 04 02 44 01 00 00",
     "A1 06 30 04 04 02 44 01"},
    {"TokenInfo indefinite", re<p15::CIAInfo>, "30 80 02 01 00 03 01 00 00 00", "30 06 02 01 00 03 01 00"},
    {"TokenInfo, trailing zero bits of operations", re<p15::CIAInfo>,
     "30 1A 02 01 01 03 01 00 A2 12 30 10 02 01 01 02 01 01 30 03 02 01 05 03 03 00 40 00",
     "30 19 02 01 01 03 01 00 A2 11 30 0F 02 01 01 02 01 01 30 03 02 01 05 03 02 06 40"},
    {"DIR, constructed identifier", re<p15::DIRRecord>, "61 08 6F 06 04 04 A0 00 00 00",
     "61 06 4F 04 A0 00 00 00"},
    {"DIR indefinite", re<p15::DIRRecord>, "61 80 4F 04 A0 00 00 00 00 00", "61 06 4F 04 A0 00 00 00"},
    {"file system, constructed name", re<p15::FileSystem>,
     "30 19 30 15 30 13 2C 04 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 01 10 30 00",
     "30 17 30 13 30 11 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 01 10 30 00"},
    {"key containers, constructed key identifier", re<p15::CSPKeyContainerIdsExtended>,
     "30 0D 30 0B 30 09 24 04 04 02 41 42 02 01 02", "30 0B 30 09 30 07 04 02 41 42 02 01 02"},
    {"key-storage data, constructed value", re<p15::KSPDataValue>, "30 06 24 04 04 02 01 02",
     "30 04 04 02 01 02"},
};

// Enclosing lengths have to be worked out anew, not copied. In the DIR row 6F 06 04 04 becomes 4F
// 04, two octets shorter, so the outer 08 turns into 06.
TEST(DirectoryFiles, BerVariantsComeBackAsDer) {
    for (const Case& c : kBer) checkCase(c);
}

// The counterpart of re for input that has to be refused: it returns the failure, not an encoding.
template <class T>
asn1test::Failure fail(std::string_view hexText) {
    return decodeFailure<T>(hexText);
}

// The last column is the expected message, empty where there is none. A mandatory element that is
// absent, or hidden by another tag, is reported by its name. An element left over at the end is a
// length discrepancy: with 81 before 80 in the key containers, 81 is taken and 80 then has no
// place. Constructed ENUMERATED values are refused because BER allows segments for strings only.
const FailCase kFailures[] = {
    {"PrKD of another tag", fail<p15::PrivateKeyChoice>, "A2 00", ""},
    {"PrKD, key attributes without usage", fail<p15::PrivateKeyChoice>, "30 09 30 00 30 03 04 01 45 81 00",
     "SEQUENCE is missing non-optional root elmt (usage)"},
    {"PrKD, type attributes missing", fail<p15::PrivateKeyChoice>,
     "30 0D 30 00 30 07 04 01 45 03 02 06 40 81 00",
     "SEQUENCE is missing non-optional root elmt (typeAttributes)"},
    {"PrKD, element after the type attributes", fail<p15::PrivateKeyChoice>,
     "30 2B 30 0C 0C 03 4B 65 79 03 02 07 80 04 01 01 30 0A 04 01 45 03 02 06 40 02 01 01"
     " A1 0C 30 0A 30 04 04 02 4B 01 02 02 08 00 05 01 00",
     "Length discrepancy on sequence"},
    {"PuKD, [1] around an INTEGER", fail<p15::PublicKeyChoice>,
     "30 10 30 00 30 07 04 01 48 03 02 06 40 A1 03 02 01 01", ""},
    {"SKD of another tag", fail<p15::SecretKeyChoice>, "A2 00", ""},
    {"SKD, direct value not an OCTET STRING", fail<p15::SecretKeyChoice>,
     "30 15 30 00 30 07 04 01 4A 03 02 07 80 A1 08 30 06 A0 04 02 02 01 02", ""},
    {"CD of another tag", fail<p15::CertificateChoice>, "A2 00", ""},
    {"CD, IA5String URL", fail<p15::CertificateChoice>, "30 0F 30 00 30 03 04 01 46 A1 06 30 04 16 02 61 62",
     "SEQUENCE is missing non-optional root elmt (value)"},
    {"DCOD of another tag", fail<p15::DataContainerObjectChoice>, "A0 00", ""},
    {"DCOD, [0] sub-class", fail<p15::DataContainerObjectChoice>,
     "30 12 30 00 30 00 A0 02 05 00 A1 08 30 06 30 04 04 02 50 01",
     "SEQUENCE is missing non-optional root elmt (typeAttributes)"},
    {"AOD of another tag", fail<p15::AuthenticationObjectChoice>, "A4 00", ""},
    {"AOD, primitive entry tag", fail<p15::AuthenticationObjectChoice>, "80 00", ""},
    {"AOD, constructed password type", fail<p15::AuthenticationObjectChoice>,
     "30 16 30 00 30 00 A1 10 30 0E 03 01 00 2A 03 02 01 00 02 01 04 02 01 08",
     "SEQUENCE is missing non-optional root elmt (pwdType)"},
    {"EF.OD, [9]", fail<p15::CIOChoice>, "A9 02 30 00", ""},
    {"EF.OD, primitive", fail<p15::CIOChoice>, "80 00", ""},
    {"EF.OD, protected path form", fail<p15::CIOChoice>, "A0 02 A1 00", ""},
    {"TokenInfo without flags", fail<p15::CIAInfo>, "30 05 02 01 01 30 00",
     "SEQUENCE is missing non-optional root elmt (cardflags)"},
    {"TokenInfo without version", fail<p15::CIAInfo>, "30 03 03 01 00",
     "SEQUENCE is missing non-optional root elmt (version)"},
    {"DIR, label first", fail<p15::DIRRecord>, "61 09 50 01 41 4F 04 A0 00 00 00",
     "SEQUENCE is missing non-optional root elmt (aid)"},
    {"DIR, URL object", fail<p15::DIRRecord>, "61 0B 4F 04 A0 00 00 00 5F 50 02 61 62",
     "Length discrepancy on sequence"},
    {"DIR, SEQUENCE tag", fail<p15::DIRRecord>, "30 06 4F 04 A0 00 00 00", ""},
    {"file system without directories", fail<p15::FileSystem>, "30 02 30 00",
     "SEQUENCE is missing non-optional root elmt (directories)"},
    {"file, constructed access condition", fail<p15::FileSystem>,
     "30 19 30 15 30 13 0C 02 66 31 04 02 50 01 2A 03 02 01 01 03 01 00 02 01 10 30 00",
     "SEQUENCE is missing non-optional root elmt (efAccessCondition)"},
    {"file, name not UTF-8", fail<p15::FileSystem>,
     "30 17 30 13 30 11 0C 02 66 E9 04 02 50 01 0A 01 01 03 01 00 02 01 10 30 00", "Invalid UTF-8 string"},
    {"directory files tagged 31", fail<p15::FileSystem>,
     "30 11 30 00 30 0D 30 0B 0C 00 04 00 0A 01 00 30 02 31 00", ""},
    {"key containers, integers out of order", fail<p15::CSPKeyContainerIdsExtended>,
     "30 08 30 00 81 01 05 80 01 00", "Length discrepancy on sequence"},
};

TEST(DirectoryFiles, MalformedEntriesFail) {
    for (const FailCase& c : kFailures) checkFailure(c);
}

// Round trips alone would also pass if octets were stored in the wrong field, so this test looks
// at the fields themselves.
TEST(DirectoryFiles, DecodedFieldsHoldTheEntry) {
    p15::PrivateKeyChoice prk;
    decodeAll(prk, kPrkdRsa);
    // The choice id tells which pointer is set, so it is asserted before that pointer is
    // dereferenced.
    ASSERT_EQ(prk.choiceId, p15::PrivateKeyChoice::privateRSAKeyCid);
    const p15::PrivateKeyObjectRSA& rsa = *prk.privateRSAKey;
    ASSERT_NE(rsa.commonObjectAttributes.label, nullptr);
    EXPECT_EQ(static_cast<const std::wstring&>(*rsa.commonObjectAttributes.label), L"Key");
    // 03 02 07 80 has 7 unused bits, leaving bit 0, which is set.
    EXPECT_TRUE(rsa.commonObjectAttributes.flags->GetBit(p15::CommonObjectFlags::private1));
    // The optional BOOLEAN is not in the entry. Absent optional fields are null, so code has to
    // test them before reading.
    EXPECT_EQ(rsa.classAttributes.native, nullptr);
    // The reference is kept as the content octets of the INTEGER, not as a native number.
    EXPECT_EQ(asn1test::bytes(*rsa.classAttributes.keyReference), Bytes{1});
    // 02 02 08 00 is 8 * 256 = 2048.
    EXPECT_EQ(rsa.typeAttributes.modulusLength, 2048);
    EXPECT_EQ(asn1test::bytes(rsa.typeAttributes.value.efidOrTagChoice.efidOrPath[0]), (Bytes{0x4B, 0x01}));

    p15::AuthenticationObjectChoice aod;
    decodeAll(aod, kAodPin);
    ASSERT_EQ(aod.choiceId, p15::AuthenticationObjectChoice::pwdCid);
    const p15::PasswordAttributes& pwd = aod.pwd->typeAttributesPwd;
    // 03 02 02 0C has 2 unused bits, and 0C sets bits 4 and 5, counted from the high end: the two
    // flags tested here.
    EXPECT_TRUE(pwd.pwdFlags.GetBit(p15::PasswordFlags::initialized));
    EXPECT_TRUE(pwd.pwdFlags.GetBit(p15::PasswordFlags::needs_padding));
    EXPECT_EQ(pwd.minLength, 4);
    ASSERT_NE(pwd.pinReference, nullptr);
    // Comes from 80 01 01. A reference of 0 would be the default, which the encoder leaves out.
    EXPECT_EQ(*pwd.pinReference, 1);

    p15::CIAInfo info;
    decodeAll(info, kTokenInfo);
    ASSERT_NE(info.supportedAlgorithms, nullptr);
    ASSERT_EQ(info.supportedAlgorithms->size(), 1u);
    // The operations 03 02 06 40 have bit 1 set and bit 0 clear.
    EXPECT_TRUE(
        info.supportedAlgorithms->front().supportedOperations.GetBit(p15::Operations::compute_signature));
    ASSERT_NE(info.lastUpdate, nullptr);
    // Tag 18 inside [5] selects the generalized time alternative.
    EXPECT_EQ(info.lastUpdate->choiceId, p15::LastUpdate::generalizedTimeCid);
    // The 87 01 05 at the end belongs to no known field and is held here.
    ASSERT_EQ(info.extension.extList.size(), 1u);

    p15::PublicKeyChoice dh;
    decodeAll(dh, "A1 05 30 03 02 01 01");
    // A public key under A1 is kept as an unknown alternative, although the same tag on a private
    // key is decoded.
    EXPECT_EQ(dh.choiceId, p15::PublicKeyChoice::extensionCid);
}

// Unknown elements of extensible records stay where they stood, also when the
// record sits inside an entry whose length covers them.
TEST(DirectoryFiles, UnknownElementsAreKeptInPlace) {
    // The lengths of the entries count the unknown elements, so losing one would also upset the
    // outer record. In the last row the element 9F 20 01 00 ends in a zero right before the end
    // mark 00 00. The decoder has to go by the element's own length there, not look for zeros. Its
    // contents are 3 + 4 = 7 octets, hence the 30 07 in the result.
    const Case cases[] = {
        {"object attributes, after authId", re<p15::PrivateKeyChoice>,
         "30 2E 30 12 0C 03 4B 65 79 03 02 07 80 04 01 01 85 01 00 02 01 01 30 0A 04 01 45 03 02 06 40 02 01 "
         "01"
         " A1 0C 30 0A 30 04 04 02 4B 01 02 02 08 00"},
        {"key attributes, after usage", re<p15::PrivateKeyChoice>,
         "30 2A 30 0C 0C 03 4B 65 79 03 02 07 80 04 01 01 30 0C 04 01 45 03 02 06 40 85 00 02 01 07"
         " A1 0C 30 0A 30 04 04 02 4B 01 02 02 08 00"},
        {"password attributes, A0 for the reference", re<p15::AuthenticationObjectChoice>,
         "30 19 30 00 30 00 A1 13 30 11 03 01 00 0A 01 00 02 01 04 02 01 08 A0 03 02 01 03"},
        {"certificate attributes, after validity's place", re<p15::CertificateChoice>,
         "30 15 30 00 30 06 04 01 46 9F 20 00 A1 09 30 07 A0 05 30 03 02 01 01"},
        {"data container attributes", re<p15::DataContainerObjectChoice>,
         "30 16 30 00 30 08 0C 03 43 53 50 86 01 01 05 00 A1 06 30 04 04 02 50 01"},
        {"object attributes, indefinite", re<p15::CertificateChoice>,
         "30 1B 30 80 0A 01 03 9F 20 01 00 00 00 30 03 04 01 46 A1 09 30 07 A0 05 30 03 02 01 01",
         "30 19 30 07 0A 01 03 9F 20 01 00 30 03 04 01 46 A1 09 30 07 A0 05 30 03 02 01 01"},
    };
    for (const Case& c : cases) checkCase(c);

    p15::CommonObjectAttributes coa;
    decodeAll(coa, "30 09 04 01 01 85 01 00 02 01 01");
    // 02 01 01 would be the user consent if it came earlier. After the unknown 85 element it
    // counts as unknown as well, so the list has two elements and the field stays null.
    EXPECT_EQ(coa.userConsent, nullptr);
    ASSERT_EQ(coa.extension.extList.size(), 2u);
    // The copy is what gets encoded, so this fails if the copy constructor forgets the extension
    // list.
    p15::CommonObjectAttributes copy(coa);
    EXPECT_EQ(asn1test::toHex(asn1test::encode(copy)), canon("30 09 04 01 01 85 01 00 02 01 01"));
    // Unknown elements also show up in the printed form.
    EXPECT_NE(asn1test::printed(copy).find("UNKNOWN ANY"), std::string::npos);
}

// What the card services change and write back: a token label replaced in a
// decoded EF.TokenInfo keeps the parts they do not read.
TEST(DirectoryFiles, TokenInfoRewriteKeepsWhatItDoesNotRead) {
    p15::CIAInfo info;
    decodeAll(info, kTokenInfo);
    // kTokenInfo has no label, so this pointer was null and no earlier string is lost.
    info.label = new SNACC::UTF8String("Token");
    // The label goes between version and flags, not to the end. It adds 80 05 and five letters, 7
    // octets, so the length grows from 2C to 33. The algorithm, the time and the unknown 87
    // element stay unchanged.
    EXPECT_EQ(
        asn1test::toHex(asn1test::encode(info)),
        canon("30 33 02 01 01 80 05 54 6F 6B 65 6E 03 01 00 A2 0E 30 0C 02 01 01 02 01 01 05 00 03 02 06 40"
              " A5 11 18 0F 32 30 32 34 30 31 30 31 31 32 30 30 30 30 5A 87 01 05"));
}

// Entries built by the write-back path.
TEST(DirectoryFiles, BuiltEntriesEncodeAsDer) {
    p15::CertificateObjectX509 cert;
    cert.classAttributes.iD.Set("\x45", 1);
    // The id and the matching pointer are set by hand, and both are needed: the encoder goes by
    // the id and then uses that pointer.
    cert.typeAttributes.value.choiceId = p15::CertificateObjectValue::directCid;
    cert.typeAttributes.value.direct = new SNACC::AsnAny;
    const Bytes der = asn1test::hex("30 03 02 01 01");
    SNACC::AsnBuf anyBuf(reinterpret_cast<const char*>(der.data()), der.size());
    // SNACC decoders add the octets they read to this count, so it has to start at 0.
    SNACC::AsnLen n = 0;
    // Fills the open value by decoding, which keeps the octets as one element that the encoder can
    // write back.
    cert.typeAttributes.value.direct->BDec(anyBuf, n);
    const std::string asObject = asn1test::toHex(asn1test::encode(cert));
    EXPECT_EQ(asObject, canon("30 12 30 00 30 03 04 01 45 A1 09 30 07 A0 05 30 03 02 01 01"));
    p15::CertificateChoice choice;
    choice.choiceId = p15::CertificateChoice::x509CertificateCid;
    // The choice gets an object of its own, made by copying, while cert stays on the stack.
    choice.x509Certificate = new p15::CertificateObjectX509(cert);
    // This alternative has no tag of its own, so wrapping the object in the choice must not add an
    // octet.
    EXPECT_EQ(asn1test::toHex(asn1test::encode(choice)), asObject);

    p15::CSPKeyContainerId id;
    // The length is passed along, so the octets are taken as binary data and need no terminator.
    // 20 octets give 04 14, and the whole is 22 + 3 = 25, written 19.
    id.keyId.Set(std::string(20, '\x11').data(), 20);
    id.keySpec = 2;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(id)),
              canon("30 19 04 14 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 02 01 02"));

    // A file built from the data model holds an empty attribute string.
    p15::EF ef;
    ef.name = "f1";
    ef.efid.Set("\x50\x01", 2);
    ef.efAccessCondition = 1;
    // 256 needs two content octets, 01 00.
    ef.fileSize = 256;
    EXPECT_EQ(asn1test::toHex(asn1test::encode(ef)),
              canon("30 12 0C 02 66 31 04 02 50 01 0A 01 01 03 01 00 02 02 01 00"));

    // A new choice has no alternative selected. Encoding it has to fail with a message, because an
    // empty result would be taken for a valid entry.
    p15::DataContainerObjectChoice empty;
    EXPECT_EQ(encodeFailure(empty).what, "Choice is empty");
    p15::CIOChoice od;
    EXPECT_EQ(encodeFailure(od).what, "Choice is empty");
}

}  // namespace

// An unknown public-key alternative is kept whole, with its own nested
// indefinite lengths, in bounded memory.
TEST(DirectoryFiles, UnknownKeyAlternativeOfIndefiniteLength) {
    // In the first row three pairs of zeros close 38, A0 and A2 from the inside out. Only the
    // first pair belongs to the unknown element, so 38 80 00 00 is kept. In the second row the
    // nested 30 80 needs a pair of its own, and four zeros are kept.
    struct {
        const char* in;
        const char* kept;
    } cases[] = {
        {"A2 80 A0 80 38 80 00 00 00 00 00 00", "38 80 00 00"},
        {"A2 80 A0 80 38 80 30 80 04 01 01 00 00 00 00 00 00 00 00", "38 80 30 80 04 01 01 00 00 00 00"},
        {"A2 08 A0 06 38 04 30 02 05 00", "38 04 30 02 05 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        p15::CIOChoice cio;
        decodeAll(cio, c.in);
        ASSERT_NE(cio.publicKeys, nullptr);
        ASSERT_EQ(cio.publicKeys->choiceId, p15::PublicKeyPathOrObjects::objectPbKeyCid);
        // One element exactly: an end mark taken for a further entry would make the list longer.
        ASSERT_EQ(cio.publicKeys->objectPbKey->size(), 1u);
        const p15::PublicKeyChoice& key = cio.publicKeys->objectPbKey->front();
        ASSERT_EQ(key.choiceId, p15::PublicKeyChoice::extensionCid);
        ASSERT_EQ(key.extension->extList.size(), 1u);
        // The element comes back as it was sent, indefinite lengths included. Known records are
        // rewritten as DER, but for an unknown one the received octets are kept.
        EXPECT_EQ(asn1test::toHex(asn1test::encode(key.extension->extList.front())), canon(c.kept));
    }
}
