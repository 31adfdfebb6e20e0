/*
 * Checks how a PKCS#11 attribute holds a value and how tables of constraints answer for attribute
 * types. The attribute tests build a Pkcs11Attribute from typed values, raw bytes or a caller's
 * CK_ATTRIBUTE, then read it back as an integer, flag, date, string, byte vector or nested
 * template. Input that does not fit the requested form is expected to give an empty, zero or false
 * result. Expected bytes are written as hex text and turned into vectors by the shared helper.
 * Each test builds its own values, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ObjectTestUtil.h"
#include "pkcs11/attribute/AttributeConstraints.h"
#include "pkcs11/attribute/Pkcs11Attribute.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

using namespace corvex::pkcs11;
using objtest::hex;

TEST(Pkcs11Attribute, DefaultAndEmptyInputsHoldNoValue) {
    Pkcs11Attribute def;
    EXPECT_EQ(def.attributeType(), CKA_VENDOR_DEFINED);
    EXPECT_EQ(def.size(), 0u);
    EXPECT_EQ(def.asInteger(), 0u);
    EXPECT_FALSE(def.asBool());
    // A missing date reads as eight zero bytes, so the expected string needs an explicit length.
    EXPECT_EQ(objtest::dateText(def.asDate()), std::string(8, '\0'));
    auto record = def.asCkAttribute();
    EXPECT_EQ(record->type, CKA_VENDOR_DEFINED);
    EXPECT_EQ(record->pValue, nullptr);
    EXPECT_EQ(record->ulValueLen, 0u);

    const char label[] = "label";
    // A null pointer with a length and a real pointer with length 0 both count as no value.
    EXPECT_EQ(Pkcs11Attribute(CKA_LABEL, nullptr, 5).size(), 0u);
    EXPECT_EQ(Pkcs11Attribute(CKA_LABEL, label, 0).size(), 0u);
    // The cast selects the overload that takes a pointer to a record; a null record gives the same
    // type as the default constructor.
    EXPECT_EQ(Pkcs11Attribute(static_cast<const CK_ATTRIBUTE*>(nullptr)).attributeType(), CKA_VENDOR_DEFINED);
}

TEST(Pkcs11Attribute, LengthsThatNoValueCanHaveAreNotRead) {
    // A pointer to 4 bytes with lengths the value cannot have: nothing may be copied.
    char four[4] = {1, 2, 3, 4};
    // The second length is the first one above the limit. The third would become 0 if it were cut
    // to 32 bits, so it also catches a narrowing conversion before the range check.
    for (CK_ULONG length : {CK_UNAVAILABLE_INFORMATION, kMaxAttributeValueLength + 1, CK_ULONG(1) << 32}) {
        Pkcs11Attribute a(CK_ATTRIBUTE{CKA_LABEL, four, length});
        EXPECT_EQ(a.size(), 0u) << length;
        EXPECT_FALSE(Pkcs11Attribute::checkFormat(CK_ATTRIBUTE{CKA_LABEL, four, length})) << length;
        // The length is refused whether or not there is a pointer to read from.
        EXPECT_FALSE(Pkcs11Attribute::checkFormat(CK_ATTRIBUTE{CKA_LABEL, nullptr, length})) << length;
    }
}

TEST(Pkcs11Attribute, TypedReads) {
    // The integer is kept in the host's byte order, here eight bytes with the lowest first, so 08
    // leads the stored bytes.
    Pkcs11Attribute n(CKA_VALUE_LEN, CK_ULONG(0x0102030405060708));
    EXPECT_EQ(n.asVector(), hex("0807060504030201"));
    EXPECT_EQ(n.asInteger(), 0x0102030405060708u);
    EXPECT_EQ(Pkcs11Attribute(CKA_VALUE, hex("05")).asInteger(), 5u);
    // Fewer than eight bytes are filled up with high zeros: 01 02 03 reads as 0x030201. Nine bytes
    // do not fit and read as 0 instead of being cut.
    EXPECT_EQ(Pkcs11Attribute(CKA_VALUE, hex("010203")).asInteger(), 0x030201u);
    EXPECT_EQ(Pkcs11Attribute(CKA_VALUE, hex("010203040506070809")).asInteger(), 0u);

    // A flag is true only when its first byte is 01: other nonzero values such as 02 and FF are
    // false, and a byte after the first does not matter.
    EXPECT_FALSE(Pkcs11Attribute(CKA_TOKEN, hex("02")).asBool());
    EXPECT_FALSE(Pkcs11Attribute(CKA_TOKEN, hex("FF")).asBool());
    EXPECT_TRUE(Pkcs11Attribute(CKA_TOKEN, hex("0100")).asBool());
    EXPECT_EQ(Pkcs11Attribute(CKA_TOKEN, true).asVector(), hex("01"));
    EXPECT_TRUE(Pkcs11Attribute(CKA_VALUE, hex("01")).asBool());
    // A flag read after each replacement of its value reads the new one.
    Pkcs11Attribute flag(CKA_PRIVATE, true);
    EXPECT_TRUE(flag.asBool());
    flag.setBool(false);
    EXPECT_FALSE(flag.asBool());
    flag.setBuffer(hex("01"));
    EXPECT_TRUE(flag.asBool());
    // The first byte is now 00, so the 01 behind it does not make the flag true.
    flag.setBuffer(hex("0001"));
    EXPECT_FALSE(flag.asBool());
    flag.setBool(true);
    flag.setBuffer(nullptr, 0);
    EXPECT_FALSE(flag.asBool());
    EXPECT_EQ(flag.size(), 0u);

    // Seven characters are one short of a date, and the result is all zeros, not a partly filled
    // date.
    EXPECT_EQ(objtest::dateText(Pkcs11Attribute(CKA_START_DATE, std::string("2025013")).asDate()),
              std::string(8, '\0'));
    CK_DATE d;
    // CK_DATE is four year, two month and two day characters with no terminator, so exactly eight
    // bytes are copied.
    std::memcpy(&d, "20250131", 8);
    EXPECT_EQ(objtest::dateText(Pkcs11Attribute(CKA_START_DATE, d).asDate()), "20250131");

    // The length of 3 keeps the zero byte and the b after it; without it the expected string would
    // end at a.
    EXPECT_EQ(Pkcs11Attribute(CKA_LABEL, hex("610062")).asString(), std::string("a\0b", 3));
}

TEST(Pkcs11Attribute, IsEqualComparesValuesOnly) {
    Pkcs11Attribute a(CKA_LABEL, std::string("abc"));
    char same[] = "abc";
    // The type differs from that of the stored label on purpose: equal bytes are enough.
    CK_ATTRIBUTE other{CKA_ID, same, 3};
    EXPECT_TRUE(a.isEqual(&other));
    CK_ATTRIBUTE shorter{CKA_LABEL, same, 2};
    EXPECT_FALSE(a.isEqual(&shorter));
    // The length matches the stored value, so only the null pointer can make this comparison fail.
    CK_ATTRIBUTE nullValue{CKA_LABEL, nullptr, 3};
    EXPECT_FALSE(a.isEqual(&nullValue));
    EXPECT_FALSE(a.isEqual(nullptr));

    Pkcs11Attribute empty(CKA_LABEL, std::string());
    // With length 0 the non-null pointer is irrelevant, and two empty values are equal.
    CK_ATTRIBUTE zero{CKA_LABEL, same, 0};
    CK_ATTRIBUTE three{CKA_LABEL, same, 3};
    EXPECT_TRUE(empty.isEqual(&zero));
    EXPECT_FALSE(empty.isEqual(&three));
}

TEST(Pkcs11Attribute, CheckFormatExaminesObjectIdentifiersOnly) {
    // The first content byte packs two arcs as 40 * first + second: 2A is 42, which gives 1.2. The
    // bytes 0600 are refused as an object identifier but accepted for a label or subject, so the
    // type decides whether the value is parsed.
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        const char* value;
        bool accepted;
    } cases[] = {
        {CKA_OBJECT_ID, "06032A0304", true},  // 1.2.3.4
        {CKA_OBJECT_ID, "06012A", true},      // 1.2
        {CKA_OBJECT_ID, "0600", false},       // too short
        {CKA_OBJECT_ID, "300306012A", false}, // not an OBJECT IDENTIFIER
        {CKA_OBJECT_ID, "06052A", false},     // truncated
        {CKA_OBJECT_ID, "", true},            // no value
        {CKA_LABEL, "0600", true},
        {CKA_APPLICATION, "FF", true},
        {CKA_SUBJECT, "0600", true},
    };
    for (const auto& c : cases) {
        auto bytes = hex(c.value);
        CK_ATTRIBUTE a{c.type, bytes.empty() ? nullptr : bytes.data(), bytes.size()};
        EXPECT_EQ(Pkcs11Attribute::checkFormat(a), c.accepted) << c.value;
    }
}

TEST(Pkcs11Attribute, WrapTemplateKeepsItsOwnNestedValues) {
    CK_BBOOL yes = CK_TRUE;
    std::vector<uint8_t> label = {'k', 'e', 'y'};
    CK_ATTRIBUTE nested[2] = {{CKA_TOKEN, &yes, 1}, {CKA_LABEL, label.data(), label.size()}};
    // These bytes hold the records with their pointers, not the values pointed to. The label and
    // flag must therefore be alive when the attribute is built from them.
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(nested), reinterpret_cast<uint8_t*>(nested) + sizeof(nested));
    bytes.resize(50);  // two whole records and two stray bytes
    Pkcs11Attribute wrap(CKA_WRAP_TEMPLATE, bytes);
    // The caller's values change after the attribute took them.
    yes = CK_FALSE;
    // Assigning the same number of characters reuses the vector's storage, so the old pointer now
    // sees xxx. An attribute that had kept only the pointer would fail the comparison with key
    // below.
    label.assign(3, 'x');

    auto records = wrap.asCkAttributes();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].type, CKA_TOKEN);
    EXPECT_EQ(*static_cast<CK_BBOOL*>(records[0].pValue), CK_TRUE);
    EXPECT_EQ(std::string(static_cast<char*>(records[1].pValue), records[1].ulValueLen), "key");
    cleanTemplate(records);

    // Twenty bytes are less than one record, which takes 24 with eight-byte fields, so no record
    // comes out.
    bytes.resize(20);
    EXPECT_TRUE(Pkcs11Attribute(CKA_UNWRAP_TEMPLATE, bytes).asCkAttributes().empty());
    // The 48 zero bytes have the size of two records, but their null pointers and zero lengths
    // yield none.
    EXPECT_TRUE(Pkcs11Attribute(CKA_DERIVE_TEMPLATE, std::vector<uint8_t>(48, 0)).asCkAttributes().empty());
}

TEST(AttributeConstraints, SharedAndClassTables) {
    using C = Pkcs11Attribute;
    // Adding or removing an entry in the shared table means changing this count too.
    EXPECT_EQ(Pkcs11AttributeConstraints.size(), 51u);
    EXPECT_TRUE(Pkcs11Attribute::checkConstraint(CKA_CLASS, C::ReadOnly));
    EXPECT_TRUE(Pkcs11Attribute::checkConstraint(CKA_VALUE_LEN, C::AllowedOnRelaxedCreate));
    EXPECT_TRUE(Pkcs11Attribute::checkConstraint(CKA_DERIVE, C::ReadOnly));
    EXPECT_TRUE(Pkcs11Attribute::checkConstraint(CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID, C::ReadOnly));
    // These types answer false for every constraint number from 0 to 16 in the shared lookup.
    // CKA_VALUE still has a rule in the certificate table below, so a class rule does not show up
    // through checkConstraint.
    for (CK_ATTRIBUTE_TYPE t : {CKA_VALUE, CKA_ENCRYPT, CKA_SIGN, CKA_LABEL, CKA_OBJECT_ID, CKA_BIOMETRIC_TYPE})
        for (int c = 0; c <= 16; ++c)
            EXPECT_FALSE(Pkcs11Attribute::checkConstraint(t, static_cast<C::Constraint>(c))) << t << " " << c;
    for (const auto& [type, set] : Pkcs11AttributeConstraints)
        EXPECT_FALSE(set.count(static_cast<C::Constraint>(9))) << type;
    EXPECT_TRUE(hasConstraint(CertificateAttributeConstraints, CKA_VALUE, C::ReadOnlyOnceTrue));
    EXPECT_FALSE(hasConstraint(CertificateAttributeConstraints, CKA_VALUE, C::ReadOnly));
    // The rules for creating and generating are separate: a public exponent is required in the
    // first case and not in the second.
    EXPECT_TRUE(hasConstraint(RsaPublicAttributeConstraints, CKA_PUBLIC_EXPONENT, C::RequiredOnCreate));
    EXPECT_FALSE(hasConstraint(RsaPublicAttributeConstraints, CKA_PUBLIC_EXPONENT, C::RequiredOnGenerate));
    EXPECT_FALSE(hasConstraint(RsaPrivateAttributeConstraints, CKA_PRIME_1, C::RequiredOnCreate));
}

// A big integer is kept unsigned: a DER sign byte or other leading zeros go, one zero byte stays
// for the value 0; other byte strings keep their zeros.
TEST(Pkcs11Attribute, BigIntegersKeepNoSignByte) {
    // The type selects the trimming, not the bytes: the modulus loses its leading 00 while
    // CKA_VALUE keeps it. In 00 00 01 00 01 only the two leading zeros go, and the one inside the
    // number stays.
    const struct {
        CK_ATTRIBUTE_TYPE type;
        const char* given;
        const char* kept;
    } cases[] = {
        {CKA_MODULUS, "00 C1 02", "C1 02"},
        {CKA_PUBLIC_EXPONENT, "00 00 01 00 01", "01 00 01"},
        {CKA_PRIME_1, "00", "00"},
        {CKA_COEFFICIENT, "7F 00", "7F 00"},
        {CKA_VALUE, "00 C1", "00 C1"},
        {CKA_ID, "00 01", "00 01"},
    };
    for (const auto& c : cases) {
        const auto given = hex(c.given);
        EXPECT_EQ(Pkcs11Attribute(c.type, given).asVector(), hex(c.kept)) << c.given;
    }
}
