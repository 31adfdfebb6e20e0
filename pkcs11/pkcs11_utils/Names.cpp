#include "pkcs11/pkcs11_utils/Names.h"

#include <cstring>
#include <set>

#include "chipcore/core/Conversions.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/pkcs11_utils/NameTables.h"
#include "pkcs11/pkcs11_utils/TemplateHelpers.h"

namespace corvex::pkcs11 {

namespace {

std::string lookup(const NameTable& table, CK_ULONG value, const std::string& fallback) {
    auto it = table.find(value);
    return it == table.end() ? fallback : it->second;
}

unsigned low32(CK_ULONG value) {
    return static_cast<unsigned>(value & 0xFFFFFFFFUL);
}

std::string flagList(const NameTable& table, CK_FLAGS flags) {
    std::string out = "[";
    bool first = true;
    for (const auto& [bit, name] : table) {
        if ((flags & bit) != bit) continue;
        if (!first) out += ' ';
        out += name;
        first = false;
    }
    return out + "]";
}

enum class Kind {
    Class,
    CertificateType,
    KeyType,
    CertificateCategory,
    SecurityDomain,
    Profile,
    CredentialType,
    PinFormat,
    LifeCycle,
    Boolean,
    Counter,
    ModulusBits,
    PaddingChar,
    Date,
    Text,
    CountedBytes,
    LeadingBytes,
    Hidden,
};

const std::map<CK_ATTRIBUTE_TYPE, Kind>& kinds() {
    static const std::map<CK_ATTRIBUTE_TYPE, Kind> table = [] {
        std::map<CK_ATTRIBUTE_TYPE, Kind> t{
            {CKA_CLASS, Kind::Class},
            {CKA_CERTIFICATE_TYPE, Kind::CertificateType},
            {CKA_KEY_TYPE, Kind::KeyType},
            {CKA_CERTIFICATE_CATEGORY, Kind::CertificateCategory},
            {CKA_JAVA_MIDP_SECURITY_DOMAIN, Kind::SecurityDomain},
            {CKA_PROFILE_ID, Kind::Profile},
            {CKA_CREDENTIAL_TYPE, Kind::CredentialType},
            {CKA_CREDENTIAL_PINFORMAT, Kind::PinFormat},
            {CKA_CREDENTIAL_LIFE_CYCLE_STATE, Kind::LifeCycle},
            {CKA_MODULUS_BITS, Kind::ModulusBits},
            {CKA_CREDENTIAL_PIN_PADDED_CHAR, Kind::PaddingChar},
            {CKA_START_DATE, Kind::Date},
            {CKA_END_DATE, Kind::Date},
            {CKA_LABEL, Kind::Text},
            {CKA_APPLICATION, Kind::Text},
        };
        for (CK_ATTRIBUTE_TYPE b :
             {CKA_TOKEN, CKA_PRIVATE, CKA_TRUSTED, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP,
              CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_EXTRACTABLE, CKA_LOCAL,
              CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE,
              CKA_ALWAYS_AUTHENTICATE, CKA_CREDENTIAL_VALIDATED, CKA_EXPIRED})
            t[b] = Kind::Boolean;
        for (CK_ATTRIBUTE_TYPE c :
             {CKA_VALUE_LEN, CKA_TRY_COUNTER_LEFT, CKA_MAX_TRY_COUNTER, CKA_MAX_USAGE_COUNTER,
              CKA_REMAINING_USAGE_COUNTER, CKA_CREDENTIAL_MIN_LENGTH, CKA_CREDENTIAL_MAX_LENGT,
              CKA_CREDENTIAL_PIN_BLOCK_SIZE, CKA_CREDENTIAL_FLAGS, CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID})
            t[c] = Kind::Counter;
        for (CK_ATTRIBUTE_TYPE c :
             {CKA_UNIQUE_ID, CKA_OBJECT_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_AC_ISSUER, CKA_OWNER, CKA_ATTR_TYPES,
              CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY, CKA_CHECK_VALUE, CKA_SUBJECT, CKA_ID,
              CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PUBLIC_KEY_INFO})
            t[c] = Kind::CountedBytes;
        for (CK_ATTRIBUTE_TYPE l : {CKA_ECDSA_PARAMS, CKA_EC_POINT}) t[l] = Kind::LeadingBytes;
        // Every other type, the personal data of identity documents among
        // them, is hidden.
        return t;
    }();
    return table;
}

const NameTable credentialTypes{
    {CKC_CREDENTIAL_PIN, "CKC_CREDENTIAL_PIN"},
    {CKC_CREDENTIAL_BIOMETRIC_FINGER, "CKC_CREDENTIAL_BIOMETRIC_FINGER"},
    {CKC_CREDENTIAL_PUK, "CKC_CREDENTIAL_PUK"},
    {CKC_CREDENTIAL_SIGNATURE_PIN, "CKC_CREDENTIAL_SIGNATURE_PIN"},
    {CKC_CREDENTIAL_SIGNATURE_PUK, "CKC_CREDENTIAL_SIGNATURE_PUK"},
    {CKC_CREDENTIAL_BIOMETRIC_IRIS, "CKC_CREDENTIAL_BIOMETRIC_IRIS"},
    {CKC_CREDENTIAL_BIOMETRIC_FACE, "CKC_CREDENTIAL_BIOMETRIC_FACE"},
    {CKC_CREDENTIAL_ADMIN_KEY, "CKC_CREDENTIAL_ADMIN_KEY"},
    {CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN, "CKC_CREDENTIAL_DIGITAL_SIGNATURE_PIN"},
    {CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK, "CKC_CREDENTIAL_DIGITAL_SIGNATURE_PUK"},
    {CKC_CREDENTIAL_UNKNOWN, "CKC_CREDENTIAL_UNKNOWN"},
};
const NameTable pinFormats{
    {CK_PINFORMAT_BCD, "CK_PINFORMAT_BCD"},
    {CK_PINFORMAT_ASCII_NUMERIC, "CK_PINFORMAT_ASCII_NUMERIC"},
    {CK_PINFORMAT_UTF8, "CK_PINFORMAT_UTF8"},
    {CK_PINFORMAT_HALF_BCD, "CK_PINFORMAT_HALF_BCD"},
    {CK_PINFORMAT_HALF_ISO9564_1, "CK_PINFORMAT_HALF_ISO9564_1"},
    {CK_PINFORMAT_HEX, "CK_PINFORMAT_HEX"},
};
const NameTable lifeCycles{
    {CK_LCS_CREATED, "CK_LCS_CREATED"},         {CK_LCS_INITIALIZED, "CK_LCS_INITIALIZED"},
    {CKC_LCS_ACTIVATED, "CKC_LCS_ACTIVATED"},   {CKC_LCS_DEACTIVATED, "CKC_LCS_DEACTIVATED"},
    {CKC_LCS_TERMINATED, "CKC_LCS_TERMINATED"},
};
const NameTable categories{
    {0, "No category specified"},
    {1, "Certificate belongs to owner of the token"},
    {2, "Certificate belongs to a certificate authority"},
    {3, "Certificate belongs to an end entity (i.e.: not a CA)"},
};
const NameTable domains{
    {0, "No domain specified"},
    {1, "Manufacturer protection domain"},
    {2, "Operator protection domain"},
    {3, "Third party protection domain"},
};
const NameTable profiles{
    {0, "CKP_INVALID_ID"},
    {1, "CKP_BASELINE_PROVIDER"},
    {2, "CKP_EXTENDED_PROVIDER"},
    {3, "CKP_AUTHENTICATION_TOKEN"},
    {4, "CKP_PUBLIC_CERTIFICATES_TOKEN"},
    {0x80000000UL, "CKP_VENDOR_DEFINED"},
};

bool namedClass(CK_ULONG v) {
    return v <= 9 || v == CKO_VENDOR_DEFINED || v == CKO_CREDENTIAL ||
           (v >= CKO_PIN_HISTORY_CHECK && v <= CKO_PERSONAL_INFORMATION_DATA);
}

bool namedKeyType(CK_ULONG v) {
    return v <= 3 || v == 5 || (v >= 0x10 && v <= 0x1F) || v == 0x33 || (v >= 0x40 && v <= 0x42) ||
           v == CKK_VENDOR_DEFINED;
}

std::string hexBytes(const unsigned char* p, size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) out += chipcore::core::format("%02X ", p[i]);
    return out;
}

}  // namespace

std::string toString(CK_RV rv) {
    return lookup(errorMap, rv, chipcore::core::format("Unknown Error (0x%08X)", low32(rv)));
}
std::string CKRString(CK_RV rv) { return toString(rv); }
std::string CKAString(CK_ATTRIBUTE_TYPE type) {
    return lookup(attributeMap, type, chipcore::core::format("Unknown attribute (0x%08X)", low32(type)));
}
std::string CKMtString(CK_MECHANISM_TYPE type) { return lookup(mechanismNameMap, type, "Unknown mechanism"); }
std::string CKMString(CK_MECHANISM_TYPE type) { return CKMtString(type); }
std::string CKOString(CK_OBJECT_CLASS cls) { return lookup(objectClassMap, cls, "Unknown class"); }
std::string CKKString(CK_KEY_TYPE type) { return lookup(keyTypeMap, type, "Unknown key type"); }
std::string CKCString(CK_CERTIFICATE_TYPE type) { return lookup(certificateTypeMap, type, "Unknown certificate type"); }
std::string maskGenerationFunctionString(CK_RSA_PKCS_MGF_TYPE mgf) {
    return lookup(maskGenerationFunctionsMap, mgf, "Unknown mask Generation");
}
std::string slotInformationFlagsString(CK_FLAGS flags) { return flagList(slotInformationFlagsMap, flags); }
std::string tokenInformationFlagsString(CK_FLAGS flags) { return flagList(tokenInformationFlagsMap, flags); }
std::string mechanismInformationFlagsString(CK_FLAGS flags) {
    return flagList(mechanismInformationFlagsMap, flags);
}

std::string CKAValue(CK_ATTRIBUTE attr) {
    if (!attr.pValue) return "null";
    auto it = kinds().find(attr.type);
    const Kind kind = it == kinds().end() ? Kind::Hidden : it->second;
    const CK_ULONG length = attr.ulValueLen;
    const auto* bytes = static_cast<const unsigned char*>(attr.pValue);
    if (length == CK_UNAVAILABLE_INFORMATION) return "<unavailable>";
    if (kind == Kind::Hidden) return chipcore::core::format("<hidden, %lu bytes>", length);
    if (length == 0) return kind == Kind::Text ? "<empty>" : "null";
    if (length > kMaxAttributeValueLength) return chipcore::core::format("<%lu bytes>", length);

    auto ulong = [&](CK_ULONG& v) {
        if (length < sizeof(CK_ULONG)) return false;
        std::memcpy(&v, bytes, sizeof(CK_ULONG));
        return true;
    };
    const std::string tooShort = chipcore::core::format("<invalid length %lu>", length);
    CK_ULONG v = 0;
    switch (kind) {
        case Kind::Class:
            if (!ulong(v)) return tooShort;
            return namedClass(v) ? lookup(objectClassMap, v, "")
                                 : chipcore::core::format("unknown CKA_CLASS(0x%08X)", low32(v));
        case Kind::CertificateType:
            if (!ulong(v)) return tooShort;
            return lookup(certificateTypeMap, v, chipcore::core::format("unknown CKA_CERTIFICATE_TYPE(0x%08X)", low32(v)));
        case Kind::KeyType:
            if (!ulong(v)) return tooShort;
            return namedKeyType(v) ? lookup(keyTypeMap, v, "")
                                   : chipcore::core::format("unknown CKA_KEY_TYPE(0x%08X)", low32(v));
        case Kind::CertificateCategory:
            return ulong(v) ? lookup(categories, v, "") : tooShort;
        case Kind::SecurityDomain:
            return ulong(v) ? lookup(domains, v, "") : tooShort;
        case Kind::Profile:
            return ulong(v) ? lookup(profiles, v, "") : tooShort;
        case Kind::CredentialType:
            if (!ulong(v)) return tooShort;
            return lookup(credentialTypes, v, chipcore::core::format("unknown CKA_CREDENTIAL_TYPE(0x%08X)", low32(v)));
        case Kind::PinFormat:
            return ulong(v) ? lookup(pinFormats, v, "") : tooShort;
        case Kind::LifeCycle:
            return ulong(v) ? lookup(lifeCycles, v, "") : tooShort;
        case Kind::Boolean:
            return bytes[0] == CK_TRUE ? "true" : "false";
        case Kind::Counter:
        case Kind::ModulusBits:
            return ulong(v) ? chipcore::core::format("%lu", v) : tooShort;
        case Kind::PaddingChar:
            return chipcore::core::format("%02X", bytes[0]);
        case Kind::Date: {
            if (length < sizeof(CK_DATE)) return tooShort;
            CK_DATE d;
            std::memcpy(&d, bytes, sizeof(d));
            return chipcore::core::format("%c%c/%c%c/%c%c%c%c\r\n", d.day[0], d.day[1], d.month[0], d.month[1],
                                          d.year[0], d.year[1], d.year[2], d.year[3]);
        }
        case Kind::Text:
            return chipcore::core::toString(
                chipcore::core::utf8_to_wstring(std::string(reinterpret_cast<const char*>(bytes), length)));
        case Kind::CountedBytes:
            return chipcore::core::format("%lu bytes\t", length) + hexBytes(bytes, length);
        case Kind::LeadingBytes:
            return hexBytes(bytes, std::min<CK_ULONG>(length, 64));
        case Kind::Hidden:
            break;
    }
    return {};
}

}  // namespace corvex::pkcs11
