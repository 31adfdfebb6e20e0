#include "pkcs11/p11function/P11Frame.h"

#include <cstdio>

#include "chipcore/core/Conversions.h"
#include "chipcore/core/Pkcs11Helper.h"

namespace corvex::pkcs11::p11 {

namespace {

using chipcore::core::Logger;

constexpr CK_ATTRIBUTE_TYPE kCurrentValue = 0xD1580012UL;
constexpr CK_ATTRIBUTE_TYPE kUnblockValue = 0xD1580013UL;
constexpr CK_ATTRIBUTE_TYPE kFirstPersonalData = 0xD15807D1UL;
constexpr CK_ATTRIBUTE_TYPE kLastPersonalData = 0xD15807F4UL;
// Values longer than this are cut in a dump.
constexpr CK_ULONG kShownBytes = 64;

std::string hex(CK_ULONG value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%.8lX", value);
    return text;
}

const char* mgfName(CK_RSA_PKCS_MGF_TYPE mgf) {
    switch (mgf) {
    case CKG_MGF1_SHA1: return "CKG_MGF1_SHA1";
    case CKG_MGF1_SHA224: return "CKG_MGF1_SHA224";
    case CKG_MGF1_SHA256: return "CKG_MGF1_SHA256";
    case CKG_MGF1_SHA384: return "CKG_MGF1_SHA384";
    case CKG_MGF1_SHA512: return "CKG_MGF1_SHA512";
    case CKG_MGF1_SHA3_224: return "CKG_MGF1_SHA3_224";
    case CKG_MGF1_SHA3_256: return "CKG_MGF1_SHA3_256";
    case CKG_MGF1_SHA3_384: return "CKG_MGF1_SHA3_384";
    case CKG_MGF1_SHA3_512: return "CKG_MGF1_SHA3_512";
    default: return "Unknown mask Generation";
    }
}

bool isPss(CK_MECHANISM_TYPE type) {
    switch (type) {
    case CKM_RSA_PKCS_PSS: case CKM_SHA1_RSA_PKCS_PSS: case CKM_SHA256_RSA_PKCS_PSS: case CKM_SHA384_RSA_PKCS_PSS:
    case CKM_SHA512_RSA_PKCS_PSS: case CKM_SHA224_RSA_PKCS_PSS: case CKM_SHA3_256_RSA_PKCS_PSS:
    case CKM_SHA3_384_RSA_PKCS_PSS: case CKM_SHA3_512_RSA_PKCS_PSS: case CKM_SHA3_224_RSA_PKCS_PSS:
        return true;
    default:
        return false;
    }
}

void hashAndMgfLines(CK_MECHANISM_TYPE hashAlg, CK_RSA_PKCS_MGF_TYPE mgf) {
    Logger::parameterInfo(plog(), "\t\thashAlg = %s", mechanismName(hashAlg).c_str());
    Logger::parameterInfo(plog(), "\t\tmgf = %s", mgfName(mgf));
}

}  // namespace

std::string returnValueName(CK_RV rv) {
    if (rv == CKR_PIN_ALREADY_EXIST) return "CKR_PIN_ALREADY_EXIST";
    const std::wstring wide = chipcore::pkcs11::convertPkcs11Err(rv);
    std::string name(wide.begin(), wide.end());
    if (name.rfind("CKR_", 0) != 0 || (name == "CKR_VENDOR_DEFINED" && rv != CKR_VENDOR_DEFINED)) {
        char text[40];
        std::snprintf(text, sizeof(text), "Unknown Error (0x%08X)", static_cast<unsigned>(rv));
        return text;
    }
    return name;
}

std::string mechanismName(CK_MECHANISM_TYPE type) { return "CKM " + hex(type); }

std::string attributeName(CK_ATTRIBUTE_TYPE type) { return "CKA " + hex(type); }

bool isValueShown(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
    case CKA_VALUE: case CKA_PRIVATE_EXPONENT: case CKA_PRIME_1: case CKA_PRIME_2: case CKA_EXPONENT_1:
    case CKA_EXPONENT_2: case CKA_COEFFICIENT: case kCurrentValue: case kUnblockValue:
        return false;
    default:
        return type < kFirstPersonalData || type > kLastPersonalData;
    }
}

std::string attributeValueText(const CK_ATTRIBUTE& attribute) {
    if (!isValueShown(attribute.type)) return "<not shown>";
    if (attribute.pValue == nullptr) return "null";
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return "<unavailable>";
    const CK_ULONG shown = attribute.ulValueLen < kShownBytes ? attribute.ulValueLen : kShownBytes;
    std::string text = chipcore::core::hexToString(static_cast<const uint8_t*>(attribute.pValue), shown);
    if (shown < attribute.ulValueLen) text += "...";
    return text;
}

void endLine(const char* function, CK_RV rv) {
    const std::string first = std::string("END ") + function + " ";
    Logger::info(plog(), "%s\tReturn value = %s\r\n", first.c_str(), returnValueName(rv).c_str());
}

void templateDump(const char* header, const CK_ATTRIBUTE* attributes, CK_ULONG count, bool findFormat) {
    if (attributes == nullptr || !Logger::writes(plog(), Logger::Info)) return;
    // A count beyond any template is refused by the engine: no entry is read for the log.
    if (count > kMaxTemplateAttributes) return;
    Logger::parameterInfo(plog(), "%s", header);
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = attributes[i];
        Logger::parameterInfo(plog(), findFormat ? "\t%s\tlength = %lu, value = %s" : "\t\t%s\tlength = %lu, value = %s",
                              attributeName(a.type).c_str(), a.ulValueLen, attributeValueText(a).c_str());
    }
}

void mechanismLine(const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr) return;
    Logger::parameterInfo(plog(), "\tMechanism used = %s", mechanismName(mechanism->mechanism).c_str());
}

void pssLines(const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr || !isPss(mechanism->mechanism)) return;
    if (mechanism->pParameter == nullptr || mechanism->ulParameterLen < sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
        Logger::parameterInfo(plog(), "\t\tParameters empty");
        return;
    }
    const auto* params = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(mechanism->pParameter);
    hashAndMgfLines(params->hashAlg, params->mgf);
    Logger::parameterInfo(plog(), "\t\tsLen = %lu", params->sLen);
}

void oaepLines(const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr || mechanism->mechanism != CKM_RSA_PKCS_OAEP) return;
    if (mechanism->pParameter == nullptr || mechanism->ulParameterLen < sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
        Logger::parameterInfo(plog(), "\t\tParameters empty");
        return;
    }
    const auto* params = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism->pParameter);
    hashAndMgfLines(params->hashAlg, params->mgf);
    Logger::parameterInfo(plog(), "\t\tsourceDataLen = %lu", params->ulSourceDataLen);
}

Secret secretOf(const void* p, CK_ULONG length) {
    if (p == nullptr || length == 0) return std::make_unique<chipcore::crypto::SecureBuffer>();
    return std::make_unique<chipcore::crypto::SecureBuffer>(static_cast<const uint8_t*>(p), length);
}

}  // namespace corvex::pkcs11::p11
