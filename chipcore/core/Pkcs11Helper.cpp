#include "chipcore/core/Pkcs11Helper.h"

#include <algorithm>
#include <cstring>

#include "chipcore/core/Conversions.h"

namespace chipcore::pkcs11 {

void copyToCharBuffer(const std::string& text, unsigned char* dest, std::size_t n) {
    if (!dest) return;
    std::memset(dest, ' ', n);
    std::memcpy(dest, text.data(), std::min(text.size(), n));
}

void copyToCharBuffer(const std::string& text, char* dest, std::size_t n) {
    copyToCharBuffer(text, reinterpret_cast<unsigned char*>(dest), n);
}

std::string charBufferToString(const unsigned char* data, std::size_t n) {
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data), n);
}

std::string charVectorToString(std::vector<unsigned char> data) {
    return std::string(data.begin(), data.end());
}

std::string charArrayToString(const char* text, std::size_t n) {
    std::string out = text ? std::string(text, strnlen(text, n)) : std::string();
    out.resize(n, ' ');
    return out;
}

std::string wcharBufferToString(const unsigned char* data, std::size_t n) {
    if (!data) return {};
    std::wstring wide(n / sizeof(wchar_t), L'\0');
    if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    return core::toString(wide);
}

std::string charArrayToWString(const char* text, std::size_t n) {
    const std::string field = charArrayToString(text, n);
    return wcharBufferToString(reinterpret_cast<const unsigned char*>(field.data()), n);
}

const char* stringToCharBuffer(const char* text) {
    return text;
}

const wchar_t* wstringToCharBuffer(const wchar_t* text) {
    return text;
}

#define CORVEX_NAME(x) \
    case x:            \
        return L## #x;

std::wstring convertPkcs11Err(CK_RV rv) {
    switch (rv) {
        CORVEX_NAME(CKR_OK)
        CORVEX_NAME(CKR_CANCEL)
        CORVEX_NAME(CKR_HOST_MEMORY)
        CORVEX_NAME(CKR_SLOT_ID_INVALID)
        CORVEX_NAME(CKR_GENERAL_ERROR)
        CORVEX_NAME(CKR_FUNCTION_FAILED)
        CORVEX_NAME(CKR_ARGUMENTS_BAD)
        CORVEX_NAME(CKR_NO_EVENT)
        CORVEX_NAME(CKR_NEED_TO_CREATE_THREADS)
        CORVEX_NAME(CKR_CANT_LOCK)
        CORVEX_NAME(CKR_ATTRIBUTE_READ_ONLY)
        CORVEX_NAME(CKR_ATTRIBUTE_SENSITIVE)
        CORVEX_NAME(CKR_ATTRIBUTE_TYPE_INVALID)
        CORVEX_NAME(CKR_ATTRIBUTE_VALUE_INVALID)
        CORVEX_NAME(CKR_DATA_INVALID)
        CORVEX_NAME(CKR_DATA_LEN_RANGE)
        CORVEX_NAME(CKR_DEVICE_ERROR)
        CORVEX_NAME(CKR_DEVICE_MEMORY)
        CORVEX_NAME(CKR_DEVICE_REMOVED)
        CORVEX_NAME(CKR_ENCRYPTED_DATA_INVALID)
        CORVEX_NAME(CKR_ENCRYPTED_DATA_LEN_RANGE)
        CORVEX_NAME(CKR_AEAD_DECRYPT_FAILED)
        CORVEX_NAME(CKR_FUNCTION_CANCELED)
        CORVEX_NAME(CKR_FUNCTION_NOT_PARALLEL)
        CORVEX_NAME(CKR_FUNCTION_NOT_SUPPORTED)
        CORVEX_NAME(CKR_KEY_HANDLE_INVALID)
        CORVEX_NAME(CKR_KEY_SIZE_RANGE)
        CORVEX_NAME(CKR_KEY_TYPE_INCONSISTENT)
        CORVEX_NAME(CKR_KEY_NOT_NEEDED)
        CORVEX_NAME(CKR_KEY_CHANGED)
        CORVEX_NAME(CKR_KEY_NEEDED)
        CORVEX_NAME(CKR_KEY_INDIGESTIBLE)
        CORVEX_NAME(CKR_KEY_FUNCTION_NOT_PERMITTED)
        CORVEX_NAME(CKR_KEY_NOT_WRAPPABLE)
        CORVEX_NAME(CKR_KEY_UNEXTRACTABLE)
        CORVEX_NAME(CKR_MECHANISM_INVALID)
        CORVEX_NAME(CKR_MECHANISM_PARAM_INVALID)
        CORVEX_NAME(CKR_OBJECT_HANDLE_INVALID)
        CORVEX_NAME(CKR_OPERATION_ACTIVE)
        CORVEX_NAME(CKR_OPERATION_NOT_INITIALIZED)
        CORVEX_NAME(CKR_PIN_INCORRECT)
        CORVEX_NAME(CKR_PIN_INVALID)
        CORVEX_NAME(CKR_PIN_LEN_RANGE)
        CORVEX_NAME(CKR_PIN_EXPIRED)
        CORVEX_NAME(CKR_PIN_LOCKED)
        CORVEX_NAME(CKR_SESSION_CLOSED)
        CORVEX_NAME(CKR_SESSION_COUNT)
        CORVEX_NAME(CKR_SESSION_HANDLE_INVALID)
        CORVEX_NAME(CKR_SESSION_PARALLEL_NOT_SUPPORTED)
        CORVEX_NAME(CKR_SESSION_READ_ONLY)
        CORVEX_NAME(CKR_SESSION_EXISTS)
        CORVEX_NAME(CKR_SESSION_READ_ONLY_EXISTS)
        CORVEX_NAME(CKR_SESSION_READ_WRITE_SO_EXISTS)
        CORVEX_NAME(CKR_SIGNATURE_INVALID)
        CORVEX_NAME(CKR_SIGNATURE_LEN_RANGE)
        CORVEX_NAME(CKR_TEMPLATE_INCOMPLETE)
        CORVEX_NAME(CKR_TEMPLATE_INCONSISTENT)
        CORVEX_NAME(CKR_TOKEN_NOT_PRESENT)
        CORVEX_NAME(CKR_TOKEN_NOT_RECOGNIZED)
        CORVEX_NAME(CKR_TOKEN_WRITE_PROTECTED)
        CORVEX_NAME(CKR_UNWRAPPING_KEY_HANDLE_INVALID)
        CORVEX_NAME(CKR_UNWRAPPING_KEY_SIZE_RANGE)
        CORVEX_NAME(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT)
        CORVEX_NAME(CKR_USER_ALREADY_LOGGED_IN)
        CORVEX_NAME(CKR_USER_NOT_LOGGED_IN)
        CORVEX_NAME(CKR_USER_PIN_NOT_INITIALIZED)
        CORVEX_NAME(CKR_USER_TYPE_INVALID)
        CORVEX_NAME(CKR_USER_ANOTHER_ALREADY_LOGGED_IN)
        CORVEX_NAME(CKR_USER_TOO_MANY_TYPES)
        CORVEX_NAME(CKR_WRAPPED_KEY_INVALID)
        CORVEX_NAME(CKR_WRAPPED_KEY_LEN_RANGE)
        CORVEX_NAME(CKR_WRAPPING_KEY_HANDLE_INVALID)
        CORVEX_NAME(CKR_WRAPPING_KEY_SIZE_RANGE)
        CORVEX_NAME(CKR_WRAPPING_KEY_TYPE_INCONSISTENT)
        CORVEX_NAME(CKR_RANDOM_SEED_NOT_SUPPORTED)
        CORVEX_NAME(CKR_RANDOM_NO_RNG)
        CORVEX_NAME(CKR_DOMAIN_PARAMS_INVALID)
        CORVEX_NAME(CKR_BUFFER_TOO_SMALL)
        CORVEX_NAME(CKR_SAVED_STATE_INVALID)
        CORVEX_NAME(CKR_INFORMATION_SENSITIVE)
        CORVEX_NAME(CKR_STATE_UNSAVEABLE)
        CORVEX_NAME(CKR_CRYPTOKI_NOT_INITIALIZED)
        CORVEX_NAME(CKR_CRYPTOKI_ALREADY_INITIALIZED)
        CORVEX_NAME(CKR_MUTEX_BAD)
        CORVEX_NAME(CKR_MUTEX_NOT_LOCKED)
        CORVEX_NAME(CKR_VENDOR_DEFINED)
        default:
            return L"Unknown";
    }
}

#undef CORVEX_NAME
#define CORVEX_NAME(x) \
    case x:            \
        return #x;

std::string convertPkcs11ObjectName(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
        CORVEX_NAME(CKO_DATA)
        CORVEX_NAME(CKO_CERTIFICATE)
        CORVEX_NAME(CKO_PUBLIC_KEY)
        CORVEX_NAME(CKO_PRIVATE_KEY)
        CORVEX_NAME(CKO_SECRET_KEY)
        CORVEX_NAME(CKO_HW_FEATURE)
        CORVEX_NAME(CKO_DOMAIN_PARAMETERS)
        CORVEX_NAME(CKO_MECHANISM)
        CORVEX_NAME(CKO_OTP_KEY)
        CORVEX_NAME(CKO_VENDOR_DEFINED)
        default:
            return "CKO UNDEFINED";
    }
}

#undef CORVEX_NAME

CK_MECHANISM_TYPE webCryptoAlgoToPkcs11Mechanism(const std::string& algorithm, const std::string& hash) {
    struct Row {
        const char* hash;
        CK_MECHANISM_TYPE mechanism;
    };
    static const Row pkcs1[] = {{"", CKM_RSA_PKCS},
                                {"SHA-1", CKM_SHA1_RSA_PKCS},
                                {"SHA-256", CKM_SHA256_RSA_PKCS},
                                {"SHA-384", CKM_SHA384_RSA_PKCS},
                                {"SHA-512", CKM_SHA512_RSA_PKCS}};
    static const Row pss[] = {{"", CKM_RSA_PKCS_PSS},
                              {"SHA-1", CKM_SHA1_RSA_PKCS_PSS},
                              {"SHA-256", CKM_SHA256_RSA_PKCS_PSS},
                              {"SHA-384", CKM_SHA384_RSA_PKCS_PSS},
                              {"SHA-512", CKM_SHA512_RSA_PKCS_PSS}};
    static const Row ecdsa[] = {{"", CKM_ECDSA},
                                {"SHA-1", CKM_ECDSA_SHA1},
                                {"SHA-256", CKM_ECDSA_SHA256},
                                {"SHA-384", CKM_ECDSA_SHA384},
                                {"SHA-512", CKM_ECDSA_SHA512}};
    const CK_MECHANISM_TYPE none = ~CK_MECHANISM_TYPE(0);
    if (algorithm == "RSA-OAEP") return CKM_RSA_PKCS_OAEP;
    const Row* rows = nullptr;
    if (algorithm == "RSASSA-PKCS1-v1_5")
        rows = pkcs1;
    else if (algorithm == "RSA-PSS")
        rows = pss;
    else if (algorithm == "ECDSA")
        rows = ecdsa;
    else
        return none;
    for (int i = 0; i < 5; ++i)
        if (hash == rows[i].hash) return rows[i].mechanism;
    return none;
}

std::string getKeyTypeFromPkcs11Mechanism(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_RSA_PKCS:
        case CKM_SHA1_RSA_PKCS:
        case CKM_RSA_PKCS_OAEP:
        case CKM_RSA_PKCS_PSS:
        case CKM_SHA1_RSA_PKCS_PSS:
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA384_RSA_PKCS:
        case CKM_SHA512_RSA_PKCS:
        case CKM_SHA256_RSA_PKCS_PSS:
        case CKM_SHA384_RSA_PKCS_PSS:
        case CKM_SHA512_RSA_PKCS_PSS:
            return "RSA";
        case CKM_ECDSA:
        case CKM_ECDSA_SHA1:
        case CKM_ECDSA_SHA256:
        case CKM_ECDSA_SHA384:
        case CKM_ECDSA_SHA512:
            return "ECC";
        default:
            return {};
    }
}

}  // namespace chipcore::pkcs11
