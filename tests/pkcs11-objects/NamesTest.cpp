/*
 * Checks the tables that give names to PKCS#11 constants and the functions that turn values into
 * text. The tables are tested by size and prefix, by sample names taken from the header macros,
 * and by the exact set of values they hold. The lookups are then tried on known and unknown
 * values, and CKAValue on whole attributes, where secrets and personal data may show only their
 * length. A new error, attribute, mechanism, key type or class name needs both its size and its
 * range list updated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/pkcs11_utils/NameTables.h"
#include "pkcs11/pkcs11_utils/Names.h"

using namespace corvex::pkcs11;

// The # operator takes the argument as written, before macro expansion, so NAMED(CKR_OK) pairs the
// number with the text "CKR_OK". Using it through another macro would expand the name first and
// spoil the text.
#define NAMED(x) {x, #x}

TEST(Names, TablesHoldTheStandardAndVendorNames) {
    EXPECT_EQ(errorMap.size(), 98u);
    EXPECT_EQ(attributeMap.size(), 211u);
    EXPECT_EQ(mechanismNameMap.size(), 354u);
    EXPECT_EQ(objectClassMap.size(), 24u);
    EXPECT_EQ(keyTypeMap.size(), 66u);
    EXPECT_EQ(certificateTypeMap.size(), 4u);
    EXPECT_EQ(tokenInformationFlagsMap.size(), 18u);
    EXPECT_EQ(mechanismInformationFlagsMap.size(), 26u);
    struct Table {
        const NameTable& table;
        const char* prefix;
    } tables[] = {{errorMap, "CKR_"},   {attributeMap, "CKA_"},   {mechanismNameMap, "CKM_"},
                  {objectClassMap, "CKO_"}, {keyTypeMap, "CKK_"}, {certificateTypeMap, "CKC_"},
                  {slotInformationFlagsMap, "CKF_"}, {tokenInformationFlagsMap, "CKF_"},
                  {mechanismInformationFlagsMap, "CKF_"}, {maskGenerationFunctionsMap, "CKG_"}};
    for (const auto& t : tables)
        for (const auto& [value, name] : t.table) {
            // With start position 0, rfind can only match at the front, so 0 means the name starts
            // with the prefix.
            EXPECT_EQ(name.rfind(t.prefix, 0), 0u) << name;
            // The flag functions join names with spaces, so a space inside a name would blur where
            // one ends.
            EXPECT_EQ(name.find(' '), std::string::npos) << name;
        }

    // Names against the values of the header, by the macro's own spelling.
    const std::pair<CK_ULONG, const char*> rv[] = {
        NAMED(CKR_OK), NAMED(CKR_PIN_INCORRECT), NAMED(CKR_ATTRIBUTE_TYPE_INVALID), NAMED(CKR_TEMPLATE_INCONSISTENT),
        NAMED(CKR_CURVE_NOT_SUPPORTED), NAMED(CKR_OPERATION_CANCEL_FAILED), NAMED(CKR_PIN_ALREADY_EXIST),
        NAMED(CKR_VENDOR_DEFINED)};
    for (const auto& [v, n] : rv) EXPECT_EQ(toString(v), n);
    // The text must follow the header's spelling to the letter, so CKA_CREDENTIAL_MAX_LENGT and
    // CKA_ISSUING_AUTORITY are expected exactly like that.
    const std::pair<CK_ULONG, const char*> attrs[] = {
        NAMED(CKA_CLASS), NAMED(CKA_UNIQUE_ID), NAMED(CKA_OBJECT_ID), NAMED(CKA_NAME_HASH_ALGORITHM),
        NAMED(CKA_EC_POINT), NAMED(CKA_PROFILE_ID), NAMED(CKA_WRAP_TEMPLATE), NAMED(CKA_DERIVE_TEMPLATE),
        NAMED(CKA_ALLOWED_MECHANISMS), NAMED(CKA_CREDENTIAL_MAX_LENGT), NAMED(CKA_CARDHOLDER_ID),
        NAMED(CKA_ISSUING_AUTORITY), NAMED(CKA_EXT_RESIDENCE_ADDRESS), NAMED(CKA_EXPIRED)};
    for (const auto& [v, n] : attrs) EXPECT_EQ(CKAString(v), n);
    const std::pair<CK_ULONG, const char*> mechs[] = {
        NAMED(CKM_RSA_PKCS), NAMED(CKM_SHA3_512_RSA_PKCS_PSS), NAMED(CKM_AES_XCBC_MAC), NAMED(CKM_AES_KEY_WRAP_PAD),
        NAMED(CKM_SP800_108_DOUBLE_PIPELINE_KDF), NAMED(CKM_EDDSA), NAMED(CKM_RSA_PKCS_OAEP_TPM_1_1)};
    for (const auto& [v, n] : mechs) EXPECT_EQ(CKMtString(v), n);
    const std::pair<CK_ULONG, const char*> classes[] = {NAMED(CKO_PROFILE), NAMED(CKO_CREDENTIAL),
                                                        NAMED(CKO_PERSONAL_INFORMATION_DATA)};
    for (const auto& [v, n] : classes) EXPECT_EQ(CKOString(v), n);
}

namespace {

// The values a table names, as a list of ranges.
std::set<CK_ULONG> ranges(std::initializer_list<std::pair<CK_ULONG, CK_ULONG>> list) {
    std::set<CK_ULONG> out;
    // Both ends are included: {0x5, 0x8} adds 5, 6, 7 and 8, and a single value is written as
    // {0xA, 0xA}. The last value must stay below the largest CK_ULONG, or ++v would wrap to 0 and
    // the loop would never end.
    for (const auto& [first, last] : list)
        for (CK_ULONG v = first; v <= last; ++v) out.insert(v);
    return out;
}

std::set<CK_ULONG> keys(const NameTable& table) {
    std::set<CK_ULONG> out;
    for (const auto& entry : table) out.insert(entry.first);
    return out;
}

}  // namespace

// Comparing whole sets finds a missing entry as well as one too many. The gaps count too: 0x9 is
// absent from the error list, and the fallback checked for toString(0x9) relies on that.
TEST(Names, EveryTableNamesExactlyItsValues) {
    EXPECT_EQ(keys(errorMap),
              ranges({{0x0, 0x3}, {0x5, 0x8}, {0xA, 0xA}, {0x10, 0x13}, {0x1B, 0x1B}, {0x20, 0x21}, {0x30, 0x32},
                      {0x40, 0x41}, {0x50, 0x51}, {0x54, 0x54}, {0x60, 0x60}, {0x62, 0x6A}, {0x70, 0x71},
                      {0x82, 0x82}, {0x90, 0x91}, {0xA0, 0xA4}, {0xB0, 0xB1}, {0xB3, 0xB8}, {0xC0, 0xC1},
                      {0xD0, 0xD1}, {0xE0, 0xE2}, {0xF0, 0xF2}, {0x100, 0x105}, {0x110, 0x110}, {0x112, 0x115},
                      {0x120, 0x121}, {0x130, 0x130}, {0x140, 0x140}, {0x150, 0x150}, {0x160, 0x160},
                      {0x170, 0x170}, {0x180, 0x180}, {0x190, 0x191}, {0x1A0, 0x1A1}, {0x1B0, 0x1B1},
                      {0x1B5, 0x1B9}, {0x200, 0x203}, {0x80000000, 0x80000000}, {0xD1580064, 0xD1580064}}));
    // The vendor block at 0xD1580000 is shared with the object classes. Attributes leave out
    // offsets 0x14 and 0x15, which the class list below holds, while 0x00 and 0x16 occur in both.
    EXPECT_EQ(keys(attributeMap),
              ranges({{0x0, 0x4}, {0x10, 0x12}, {0x80, 0x8C}, {0x90, 0x90}, {0x100, 0x10C}, {0x110, 0x111},
                      {0x120, 0x129}, {0x130, 0x134}, {0x160, 0x166}, {0x170, 0x172}, {0x180, 0x181},
                      {0x200, 0x202}, {0x210, 0x210}, {0x220, 0x227}, {0x22A, 0x22F}, {0x250, 0x252},
                      {0x300, 0x302}, {0x400, 0x406}, {0x480, 0x482}, {0x500, 0x503}, {0x601, 0x612},
                      {0x617, 0x61C}, {0x40000211, 0x40000213}, {0x40000600, 0x40000600}, {0x80000000, 0x80000000},
                      {0xCE534350, 0xCE534358}, {0xCE534364, 0xCE534371}, {0xD1580000, 0xD1580013},
                      {0xD1580016, 0xD1580016}, {0xD15807D1, 0xD15807F4}}));
    EXPECT_EQ(keys(mechanismNameMap),
              ranges({{0x0, 0xE},       {0x10, 0x16},     {0x18, 0x1B},     {0x20, 0x21},     {0x30, 0x33},
                      {0x40, 0x53},     {0x60, 0x67},     {0x100, 0x105},   {0x110, 0x111},   {0x120, 0x125},
                      {0x130, 0x138},   {0x140, 0x145},   {0x150, 0x153},   {0x200, 0x202},   {0x210, 0x212},
                      {0x220, 0x222},   {0x230, 0x232},   {0x240, 0x242},   {0x250, 0x252},   {0x255, 0x257},
                      {0x260, 0x262},   {0x270, 0x272},   {0x280, 0x280},   {0x282, 0x282},   {0x290, 0x291},
                      {0x2A0, 0x2A1},   {0x2B0, 0x2B3},   {0x2B5, 0x2B8},   {0x2C0, 0x2C3},   {0x2D0, 0x2D3},
                      {0x300, 0x305},   {0x310, 0x315},   {0x320, 0x325},   {0x330, 0x335},   {0x340, 0x345},
                      {0x350, 0x350},   {0x360, 0x360},   {0x362, 0x365},   {0x370, 0x372},   {0x380, 0x381},
                      {0x390, 0x395},   {0x397, 0x39C},   {0x3A0, 0x3AE},   {0x3C0, 0x3C0},   {0x400, 0x401},
                      {0x1000, 0x100A}, {0x1010, 0x1011}, {0x1020, 0x1020}, {0x1030, 0x1036}, {0x1040, 0x104A},
                      {0x1050, 0x1052}, {0x1055, 0x1057}, {0x1060, 0x1065}, {0x1070, 0x1070}, {0x1080, 0x1085},
                      {0x108A, 0x108A}, {0x108C, 0x108E}, {0x1090, 0x1091}, {0x1094, 0x1095}, {0x1100, 0x1105},
                      {0x1200, 0x1204}, {0x1210, 0x1211}, {0x1220, 0x1228}, {0x140B, 0x140B}, {0x2000, 0x2005},
                      {0x2104, 0x210A}, {0x210C, 0x210C}, {0x4001, 0x4002}, {0x402D, 0x4033},
                      {0x80000000, 0x80000000}, {0x80000002, 0x8000000B}, {0x80000373, 0x80000373},
                      {0xCE534350, 0xCE53435E}, {0xCE534360, 0xCE534368}}));
    // The ranges add up to the size checked earlier: 6 + 55 + 1 + 4 = 66.
    EXPECT_EQ(keys(keyTypeMap), ranges({{0x0, 0x5}, {0x10, 0x46}, {0x80000000, 0x80000000}, {0xCE534350, 0xCE534353}}));
    EXPECT_EQ(keys(objectClassMap), ranges({{0x0, 0x9}, {0x80000000, 0x80000000}, {0xCE534350, 0xCE534356},
                                            {0xD1580000, 0xD1580000}, {0xD1580014, 0xD1580018}}));
}

TEST(Names, LookupsAndFallbacks) {
    // Unknown errors and attributes show their number, padded to eight hex digits; unknown
    // mechanisms give a fixed text without it.
    EXPECT_EQ(toString(0xA0020009), "Unknown Error (0xA0020009)");
    EXPECT_EQ(toString(0x9), "Unknown Error (0x00000009)");
    // Where the standard has two names for one value, the table holds one of them: 0x180 is also
    // CKA_EC_PARAMS, and 0x1040 further down also CKM_EC_KEY_PAIR_GEN. A NAMED check with the
    // other name would fail.
    EXPECT_EQ(CKAString(0x180), "CKA_ECDSA_PARAMS");
    EXPECT_EQ(CKAString(0x134), "CKA_SUBPRIME_BITS");
    EXPECT_EQ(CKAString(0xD1580000), "CKA_VARNEL");
    EXPECT_EQ(CKAString(0xD1580014), "Unknown attribute (0xD1580014)");
    EXPECT_EQ(CKAString(0xCE534371), "CKA_NSS_JPAKE_X2S");
    EXPECT_EQ(CKMtString(0x1040), "CKM_ECDSA_KEY_PAIR_GEN");
    EXPECT_EQ(CKMtString(0x320), "CKM_CAST5_KEY_GEN");
    EXPECT_EQ(CKMtString(0x397), "CKM_SHA3_256_KEY_DERIVATION");
    EXPECT_EQ(CKMtString(0x1086), "Unknown mechanism");
    EXPECT_EQ(CKMtString(0xCE53435F), "Unknown mechanism");
    EXPECT_EQ(CKMString(0x80000373), "CKM_TLS_PRF_GENERAL");
    EXPECT_EQ(CKKString(0x3), "CKK_ECDSA");
    EXPECT_EQ(CKKString(0x18), "CKK_CAST5");
    EXPECT_EQ(CKOString(0xD1580015), "CKO_PIN_EXPIRED");
    EXPECT_EQ(CKCString(3), "Unknown certificate type");
    EXPECT_EQ(maskGenerationFunctionString(5), "CKG_MGF1_SHA224");
    EXPECT_EQ(maskGenerationFunctionString(6), "Unknown mask Generation");
    // 7 is 1 + 2 + 4, listed from the lowest bit up.
    EXPECT_EQ(slotInformationFlagsString(7), "[CKF_TOKEN_PRESENT CKF_REMOVABLE_DEVICE CKF_HW_SLOT]");
    EXPECT_EQ(slotInformationFlagsString(0), "[]");
    // A bit without a name is dropped silently, so the output can look as if no flag were set.
    EXPECT_EQ(slotInformationFlagsString(0x10), "[]");
    EXPECT_EQ(mechanismInformationFlagsString(0x6000), "[CKF_VERIFY CKF_VERIFY_RECOVER]");
    EXPECT_EQ(tokenInformationFlagsString(0x1000000), "[]");
}

TEST(Names, AttributeValues) {
    // Copies the value in native size and byte order, the way a caller's CK_ULONG lies in memory.
    // The size matters, as a CKA_VALUE_LEN of two bytes is reported as an invalid length.
    auto ulong = [](CK_ULONG v) {
        std::vector<uint8_t> b(sizeof(v));
        std::memcpy(b.data(), &v, sizeof(v));
        return b;
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // Values follow rules narrower than the name tables: class 0xCE534350 and key type 4 have
    // table entries but show as unknown here. A date is reordered, 20240131 to 31/01/2024, with a
    // line break after it. An unmatched certificate category gives an empty text, an unmatched
    // credential type a message with its number.
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        std::vector<uint8_t> value;
        std::string shown;
    } cases[] = {
        {CKA_ID, {0x01, 0x02, 0xAB}, "3 bytes\t01 02 AB "},
        {CKA_LABEL, text("Signing key"), "Signing key"},
        {CKA_START_DATE, text("20240131"), "31/01/2024\r\n"},
        {CKA_CLASS, ulong(0xCE534350), "unknown CKA_CLASS(0xCE534350)"},
        {CKA_CLASS, ulong(8), "CKO_OTP_KEY"},
        {CKA_KEY_TYPE, ulong(4), "unknown CKA_KEY_TYPE(0x00000004)"},
        {CKA_KEY_TYPE, ulong(0x80000000), "CKK_VENDOR_DEFINED"},
        {CKA_CERTIFICATE_CATEGORY, ulong(2), "Certificate belongs to a certificate authority"},
        {CKA_CERTIFICATE_CATEGORY, ulong(7), ""},
        {CKA_JAVA_MIDP_SECURITY_DOMAIN, ulong(1), "Manufacturer protection domain"},
        {CKA_PROFILE_ID, ulong(3), "CKP_AUTHENTICATION_TOKEN"},
        {CKA_CREDENTIAL_TYPE, ulong(7), "unknown CKA_CREDENTIAL_TYPE(0x00000007)"},
        {CKA_CREDENTIAL_TYPE, ulong(255), "CKC_CREDENTIAL_UNKNOWN"},
        {CKA_CREDENTIAL_PINFORMAT, ulong(3), "CK_PINFORMAT_HALF_BCD"},
        {CKA_CREDENTIAL_LIFE_CYCLE_STATE, ulong(2), "CKC_LCS_ACTIVATED"},
        {CKA_CREDENTIAL_PIN_PADDED_CHAR, ulong(0xFF), "FF"},
        {CKA_VALUE_LEN, ulong(32), "32"},
        {CKA_MODULUS_BITS, ulong(2048), "2048"},
        {CKA_TOKEN, {0x01}, "true"},
        {CKA_TOKEN, {0x02}, "false"},  // only 0x01 reads as true
        {CKA_TOKEN, {0x00}, "false"},
        {CKA_VALUE_LEN, {0x01, 0x02}, "<invalid length 2>"},
        // Key values, PINs and personal data are never shown.
        {CKA_VALUE, {0x11, 0x22, 0x33}, "<hidden, 3 bytes>"},
        {CKA_PRIVATE_EXPONENT, std::vector<uint8_t>(256, 0x5A), "<hidden, 256 bytes>"},
        {CKA_CURRENT_VALUE, text("1234"), "<hidden, 4 bytes>"},
        {CKA_MRZ, text("P<UTOERIKSSON<<ANNA"), "<hidden, 19 bytes>"},
        {CKA_CARDHOLDER_NAME, text("Anna"), "<hidden, 4 bytes>"},
        {CKA_DATE_BIRTH, text("740812"), "<hidden, 6 bytes>"},
        {CKA_DOCUMENT_NUMBER, text("L898902C3"), "<hidden, 9 bytes>"},
        {CKA_FACE_IMAGE, std::vector<uint8_t>(100, 0xFF), "<hidden, 100 bytes>"},
    };
    for (auto& c : cases) {
        CK_ATTRIBUTE a{c.type, c.value.data(), c.value.size()};
        EXPECT_EQ(CKAValue(a), c.shown) << CKAString(c.type);
    }
    std::vector<uint8_t> point(65, 0xAB);
    const auto leading = CKAValue({CKA_EC_POINT, point.data(), point.size()});
    // Each byte takes three characters, two digits and a space, so 192 of them are 64 bytes: one
    // of the 65 is left out. The byte count that leads a CKA_ID is absent here as well.
    EXPECT_EQ(leading.size(), 192u);
    EXPECT_EQ(leading.substr(0, 6), "AB AB ");
    uint8_t one = 1;
    // A null pointer counts as no value even with a length of 1.
    EXPECT_EQ(CKAValue({CKA_TOKEN, nullptr, 1}), "null");
    // With a valid pointer, length 0 reads as null for the identifier but as empty for the label.
    EXPECT_EQ(CKAValue({CKA_ID, &one, 0}), "null");
    EXPECT_EQ(CKAValue({CKA_LABEL, &one, 0}), "<empty>");
    // This length is the largest CK_ULONG, the PKCS#11 mark for a value that cannot be given, so
    // it must be caught before anything uses it as a size. It also takes precedence over hiding,
    // as the CKA_VALUE case shows.
    EXPECT_EQ(CKAValue({CKA_LABEL, &one, CK_UNAVAILABLE_INFORMATION}), "<unavailable>");
    EXPECT_EQ(CKAValue({CKA_VALUE, &one, CK_UNAVAILABLE_INFORMATION}), "<unavailable>");
}
