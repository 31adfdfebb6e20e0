// File references, the eID security object, password infos and
// pseudonymous-signature infos.
#include <string>

#include "Tr031xxTestUtil.h"
#include "chipcore/framework-asn1/framework-asn1-runtime/Asn1Runtime.h"
#include "chipcore/framework-asn1/framework-asn1-tr031xx/src/tr03111.h"
#include "framework-asn1/Asn1TestUtil.h"

using namespace asn1test;
using namespace tr031xxtest;
using namespace chipcore::tr031xx;

namespace {

TEST(EidSecurityObject, DecodeTable) {
    const struct {
        std::string (*run)(const char*);
        const char* in;
        const char* expect;
    } cases[] = {
        {outcome<FileID>, "30 04 04 02 01 1C", ""},
        {outcome<FileID>, "30 07 04 02 01 1C 04 01 1C", ""},
        {outcome<FileID>, "30 07 04 02 01 1C 02 01 01", "Length discrepancy on sequence"},
        {outcome<FileID>, "30 0A 04 02 01 1C 04 01 1C 04 01 1D", "Length discrepancy on sequence"},
        {outcome<FileID>, "30 05 04 03 01 02 03", ""},
        {outcome<FileID>, "30 03 02 01 01", "SEQUENCE is missing non-optional root elmt (fid)"},
        {outcome<DataGroupHash>, "30 09 02 01 01 04 04 11 22 33 44", ""},
        {outcome<DataGroupHash>, "30 09 04 04 11 22 33 44 02 01 01",
         "SEQUENCE is missing non-optional root elmt (dataGroupNumber)"},
        {outcome<EIDSecurityObject>, "30 0F 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 00", ""},
        {outcome<EIDSecurityObject>,
         "30 22 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 13 30 08 02 01 01 04 03 AA BB CC 30 07 02 01 02 04 "
         "02 DD"
         " EE",
         ""},
        {outcome<EIDSecurityObject>, "30 0D 30 0B 06 09 60 86 48 01 65 03 04 02 01",
         "SEQUENCE is missing non-optional root elmt (dataGroupHashValues)"},
        {outcome<EIDSecurityObject>, "30 02 31 00",
         "SEQUENCE is missing non-optional root elmt (hashAlgorithm)"},
        {outcome<EIDVersionInfo>, "30 0A 13 03 32 2E 30 13 03 35 2E 32", ""},
        {outcome<EIDVersionInfo>, "30 0A 13 03 32 2E 30 0C 03 35 2E 32",
         "SEQUENCE is missing non-optional root elmt (unicodeVersion)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.run(c.in), c.expect);
    }

    EIDSecurityObject so;
    decodeAll(
        so, hex("30 22 30 0B 06 09 60 86 48 01 65 03 04 02 01 30 13 30 08 02 01 01 04 03 AA BB CC 30 07 02 01"
                " 02 04 02 DD EE"));
    ASSERT_EQ(so.dataGroupHashValues.size(), 2u);
    EXPECT_EQ(static_cast<long>(so.dataGroupHashValues.back().dataGroupNumber), 2);
    EXPECT_EQ(toHex(bytes(so.dataGroupHashValues.front().dataGroupHashValue)), "AA BB CC");

    EIDVersionInfo empty;
    EXPECT_TRUE(empty.eIDVersion.empty() && empty.unicodeVersion.empty());
}

TEST(PasswordInfo, CanExample) {
    const Bytes in = hex("30 10 06 09 04 00 7F 00 07 02 02 0C 02 30 03 02 01 02");
    PasswordInfo v;
    decodeAll(v, in);
    EXPECT_EQ(std::string(static_cast<const char*>(v.protocol)), id_CAN);
    EXPECT_EQ(static_cast<long>(v.requiredPwdData.pwdIdPwdId), 2);
    EXPECT_EQ(v.optionalPwdData, nullptr);
    EXPECT_EQ(encode(v), in);
}

TEST(PasswordInfo, OptionalPwdData) {
    OptionalPwdData v;
    decodeAll(v, hex("30 0A 03 02 07 80 84 01 04 86 01 0C"));
    EXPECT_TRUE(v.pwdFlags.GetBit(0));
    EXPECT_FALSE(v.pwdFlags.GetBit(1));
    EXPECT_EQ(static_cast<long>(*v.minLength), 4);
    EXPECT_EQ(static_cast<long>(*v.maxLength), 12);
    EXPECT_TRUE(!v.resuming_Pwds && !v.resetting_Pwds && !v.changing_PwdsUT && !v.pwdType &&
                !v.storedLength && !v.padChar);
    EXPECT_TRUE(v.extension.extList.empty());

    const struct {
        const char* in;
        const char* expect;
    } cases[] = {
        {"30 0A 03 02 07 80 84 01 04 86 01 0C", ""},
        // Every member, then an unknown element after padChar.
        {"30 23 03 03 04 81 10 A0 03 02 01 01 A1 03 02 01 02 A2 00 83 01 04 84 01 06 85 01 08 86 01 0C 87 01 "
         "FF"
         " 88 01 00",
         ""},
        // Unknown elements right after the flags and after a middle member.
        {"30 07 03 01 00 88 02 00 01", ""},
        {"30 09 03 01 00 84 01 04 9F 20 00", ""},
        {"30 03 03 01 00", ""},
        // Flags in constructed form are joined and written back in DER.
        {"30 09 23 07 03 02 00 80 03 01 00", "re-encoded 30 04 03 02 07 80"},
        // Flags that claim more bits than they hold.
        {"30 03 03 01 07", "bad unused-bits octet"},
        {"30 04 03 02 09 FF", "bad unused-bits octet"},
        {"30 02 03 00", "BIT STRING without unused-bits octet"},
        {"30 03 02 01 00", "SEQUENCE is missing non-optional root elmt (pwdFlags)"},
        {"30 00", "SEQUENCE is missing non-optional root elmt (pwdFlags)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(outcome<OptionalPwdData>(c.in), c.expect);
    }

    OptionalPwdData ext;
    decodeAll(
        ext,
        hex("30 23 03 03 04 81 10 A0 03 02 01 01 A1 03 02 01 02 A2 00 83 01 04 84 01 06 85 01 08 86 01 0C"
            " 87 01 FF 88 01 00"));
    ASSERT_EQ(ext.extension.extList.size(), 1u);
    EXPECT_EQ(static_cast<long>(*ext.pwdType), 4);
    ASSERT_NE(ext.resuming_Pwds, nullptr);
    EXPECT_EQ(static_cast<long>(ext.resuming_Pwds->front()), 1);
    EXPECT_TRUE(ext.changing_PwdsUT->empty());
    // Bit 11 in the last octet.
    EXPECT_TRUE(ext.pwdFlags.GetBit(0) && ext.pwdFlags.GetBit(7) && ext.pwdFlags.GetBit(11));

    // All-zero flags are written without octets; Clear drops kept extensions.
    OptionalPwdData zero;
    decodeAll(zero, hex("30 07 03 02 00 00 88 01 00"));
    zero.Clear();
    EXPECT_EQ(toHex(encode(zero)), "30 03 03 01 00");

    // A second INTEGER in requiredPwdData, and missing flags.
    EXPECT_EQ(outcome<PasswordInfo>("30 13 06 09 04 00 7F 00 07 02 02 0C 02 30 06 02 01 02 02 01 03"),
              "Length discrepancy on sequence");
    EXPECT_EQ(outcome<PasswordInfo>("30 15 06 09 04 00 7F 00 07 02 02 0C 02 30 03 02 01 02 30 03 84 01 04"),
              "SEQUENCE is missing non-optional root elmt (pwdFlags)");
    EXPECT_EQ(outcome<PasswordInfo>("30 0B 06 09 04 00 7F 00 07 02 02 0C 02"),
              "SEQUENCE is missing non-optional root elmt (requiredPwdData)");
}

TEST(PasswordInfo, PasswordTypePer) {
    PasswordType four;
    four.Set(4);
    SNACC::AsnBufBits bits;
    EXPECT_EQ(four.PEnc(bits), 3u);  // 0..4 takes three bits

    SNACC::AsnBufBits again;
    four.PEnc(again);
    PasswordType back;
    SNACC::AsnLen n = 0;
    back.PDec(again, n);
    EXPECT_EQ(static_cast<long>(back), 4);
}

TEST(PseudonymousSignature, Infos) {
    const struct {
        std::string (*run)(const char*);
        const char* in;
        const char* expect;
    } cases[] = {
        {outcome<PSARequiredData>, "30 09 02 01 01 02 01 00 02 01 02", ""},
        {outcome<PSARequiredData>, "30 06 02 01 01 02 01 00",
         "SEQUENCE is missing non-optional root elmt (ps2-authInfo)"},
        {outcome<PSCRequiredData>, "30 03 02 01 01",
         "SEQUENCE is missing non-optional root elmt (ps1-authInfo)"},
        {outcome<PSMInfo>, "30 17 06 0A 04 00 7F 00 07 02 02 0B 02 02 30 09 02 01 01 02 01 01 02 01 01", ""},
        {outcome<PSMInfo>,
         "30 1A 06 0A 04 00 7F 00 07 02 02 0B 02 02 30 09 02 01 01 02 01 01 02 01 01 02 01 05", ""},
        {outcome<PSMInfo>,
         "30 1D 06 0A 04 00 7F 00 07 02 02 0B 02 02 30 09 02 01 01 02 01 01 02 01 01 02 01 05 01 01 FF",
         "Length discrepancy on sequence"},
        {outcome<PSAInfo>, "30 0C 06 0A 04 00 7F 00 07 02 02 0B 01 02",
         "SEQUENCE is missing non-optional root elmt (requiredData)"},
        {outcome<PSPKOptionalData>, "30 00", ""},
        {outcome<PSPKOptionalData>, "30 06 81 01 0D 82 01 01", ""},
        {outcome<PSPKOptionalData>, "30 06 82 01 01 81 01 0D", "Length discrepancy on sequence"},
        {outcome<PSPKRequiredData>, "30 00", "SEQUENCE is missing non-optional root elmt (pSPublicKey)"},
        {outcome<PSPublicKeyInfo>,
         "30 25 06 0A 04 00 7F 00 07 02 02 01 03 02 30 15 30 13 30 0C 06 07 04 00 7F 00 07 01 02 02 01 0D 03 "
         "03 00"
         " 04 01 30 00",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.run(c.in), c.expect);
    }

    PSPublicKeyInfo pk;
    decodeAll(
        pk, hex("30 25 06 0A 04 00 7F 00 07 02 02 01 03 02 30 15 30 13 30 0C 06 07 04 00 7F 00 07 01 02 02 01"
                " 0D 03 03 00 04 01 30 00"));
    ASSERT_NE(pk.optionalData, nullptr);
    EXPECT_TRUE(!pk.optionalData->pSParameterID && !pk.optionalData->keyId);

    // The authInfo range is checked by checkConstraints only.
    for (int value : {0, 1, 2, 3}) {
        SCOPED_TRACE(value);
        PSARequiredData d;
        const Bytes in = hex("30 09 02 01 01 02 01 00 02 01 01");
        Bytes mod = in;
        mod[7] = static_cast<std::uint8_t>(value);
        decodeAll(d, mod);
        EXPECT_EQ(encode(d), mod);
        SNACC::ConstraintFailList fails;
        d.checkConstraints(&fails);
        EXPECT_EQ(fails.size(), value == 3 ? 1u : 0u);
    }

    // Assignment copies the value; assigning one to itself keeps it.
    PSARequiredData::Ps1_authInfo a, b;
    a.Set(2);
    b = a;
    EXPECT_EQ(static_cast<long>(b), 2);
    auto& self = b;
    b = self;
    EXPECT_EQ(static_cast<long>(b), 2);
}

}  // namespace
