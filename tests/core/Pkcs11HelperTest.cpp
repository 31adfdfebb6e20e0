#include "chipcore/core/Pkcs11Helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace chipcore::pkcs11;
using Bytes = std::vector<uint8_t>;

TEST(Pkcs11HelperTest, StandardValuesOfTheHeader) {
    // Spot checks against the values of the standard.
    static_assert(sizeof(CK_ULONG) == sizeof(unsigned long));
    EXPECT_EQ(CKR_PIN_INCORRECT, 0xA0UL);
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, 0x190UL);
    EXPECT_EQ(CKR_PIN_TOO_WEAK, 0x1B8UL);
    EXPECT_EQ(CKA_EC_POINT, 0x181UL);
    EXPECT_EQ(CKA_ALWAYS_AUTHENTICATE, 0x202UL);
    EXPECT_EQ(CKA_WRAP_TEMPLATE, 0x40000211UL);
    EXPECT_EQ(CKA_ALLOWED_MECHANISMS, 0x40000600UL);
    EXPECT_EQ(CKM_ECDH1_DERIVE, 0x1050UL);
    EXPECT_EQ(CKM_AES_GCM, 0x1087UL);
    EXPECT_EQ(CKM_SHA256_HMAC, 0x251UL);
    EXPECT_EQ(CKK_EC, 3UL);
    EXPECT_EQ(CKK_AES, 0x1FUL);
    EXPECT_EQ(CKF_USER_PIN_LOCKED, 0x40000UL);
    EXPECT_EQ(CKF_PROTECTED_AUTHENTICATION_PATH, 0x100UL);
    EXPECT_EQ(CKU_CONTEXT_SPECIFIC, 2UL);
    EXPECT_EQ(sizeof(CK_TOKEN_INFO), 208u);  // LP64 layout without packing
}

TEST(Pkcs11HelperTest, CharacterFields) {
    unsigned char field[5];
    copyToCharBuffer("abc", field, sizeof field);
    EXPECT_EQ(Bytes(field, field + 5), (Bytes{'a', 'b', 'c', ' ', ' '}));
    copyToCharBuffer("abcdef", field, sizeof field);
    EXPECT_EQ(Bytes(field, field + 5), (Bytes{'a', 'b', 'c', 'd', 'e'}));
    copyToCharBuffer("abc", static_cast<unsigned char*>(nullptr), 5);

    unsigned char label[32];
    copyToCharBuffer("Corvex", label, sizeof label);
    EXPECT_EQ(charBufferToString(label, sizeof label), "Corvex" + std::string(26, ' '));
    const unsigned char withZero[] = {'a', 0, ' '};
    EXPECT_EQ(charBufferToString(withZero, 3), std::string("a\0 ", 3));
    EXPECT_EQ(charBufferToString(nullptr, 3), "");
    EXPECT_EQ(charVectorToString({}), "");
    EXPECT_EQ(charVectorToString({'h', 'i'}), "hi");

    EXPECT_EQ(charArrayToString("abc", 5), "abc  ");
    EXPECT_EQ(charArrayToString("abcdef", 3), "abc");
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(charArrayToString(unterminated, 3), "xyz");  // reads no further than n

    const char* s = "text";
    EXPECT_EQ(stringToCharBuffer(s), s);
    const wchar_t* w = L"text";
    EXPECT_EQ(wstringToCharBuffer(w), w);
}

TEST(Pkcs11HelperTest, WideCharacterFields) {
    const std::wstring wide = L"Hi\u00E9";
    unsigned char raw[13];
    std::memcpy(raw, wide.data(), 12);
    raw[12] = 'Z';
    EXPECT_EQ(wcharBufferToString(raw, 13), "Hi?");
    EXPECT_EQ(wcharBufferToString(raw, 9), "Hi");  // the ninth byte is dropped
    EXPECT_EQ(wcharBufferToString(raw, 3), "");
    EXPECT_EQ(wcharBufferToString(nullptr, 8), "");
    // 41 42 20 20 is one wide character with no one-byte form.
    EXPECT_EQ(charArrayToWString("AB", 4), "?");
}

TEST(Pkcs11HelperTest, ReturnValueNames) {
    EXPECT_EQ(convertPkcs11Err(CKR_OK), L"CKR_OK");
    EXPECT_EQ(convertPkcs11Err(0xA0), L"CKR_PIN_INCORRECT");
    EXPECT_EQ(convertPkcs11Err(0x42), L"CKR_AEAD_DECRYPT_FAILED");
    EXPECT_EQ(convertPkcs11Err(0x1A1), L"CKR_MUTEX_NOT_LOCKED");
    EXPECT_EQ(convertPkcs11Err(0x80000000UL), L"CKR_VENDOR_DEFINED");
    for (CK_RV rv :
         {0x4UL, 0x80000001UL, CKR_ACTION_PROHIBITED, CKR_CURVE_NOT_SUPPORTED, CKR_PIN_TOO_WEAK, 0x1A2UL})
        EXPECT_EQ(convertPkcs11Err(rv), L"Unknown") << rv;
    // Exactly the 85 listed standard values from CKR_OK to CKR_MUTEX_NOT_LOCKED
    // (86 names with CKR_VENDOR_DEFINED).
    int named = 0;
    for (CK_RV rv = 0; rv <= 0x300; ++rv) {
        const std::wstring name = convertPkcs11Err(rv);
        if (name == L"Unknown") continue;
        ++named;
        EXPECT_EQ(name.rfind(L"CKR_", 0), 0u);
    }
    EXPECT_EQ(named, 85);
}

TEST(Pkcs11HelperTest, ObjectClassNames) {
    EXPECT_EQ(convertPkcs11ObjectName(0), "CKO_DATA");
    EXPECT_EQ(convertPkcs11ObjectName(3), "CKO_PRIVATE_KEY");
    EXPECT_EQ(convertPkcs11ObjectName(8), "CKO_OTP_KEY");
    EXPECT_EQ(convertPkcs11ObjectName(0x80000000UL), "CKO_VENDOR_DEFINED");
    EXPECT_EQ(convertPkcs11ObjectName(9), "CKO UNDEFINED");
    EXPECT_EQ(convertPkcs11ObjectName(0x80000001UL), "CKO UNDEFINED");
}

TEST(Pkcs11HelperTest, WebCryptoMechanismsAndKeyTypes) {
    struct Case {
        const char* algorithm;
        const char* hash;
        CK_MECHANISM_TYPE mechanism;
        const char* keyType;
    };
    const Case cases[] = {
        {"RSASSA-PKCS1-v1_5", "", 0x1, "RSA"},
        {"RSASSA-PKCS1-v1_5", "SHA-1", 0x6, "RSA"},
        {"RSASSA-PKCS1-v1_5", "SHA-256", 0x40, "RSA"},
        {"RSASSA-PKCS1-v1_5", "SHA-384", 0x41, "RSA"},
        {"RSASSA-PKCS1-v1_5", "SHA-512", 0x42, "RSA"},
        {"RSA-PSS", "", 0xD, "RSA"},
        {"RSA-PSS", "SHA-1", 0xE, "RSA"},
        {"RSA-PSS", "SHA-256", 0x43, "RSA"},
        {"RSA-PSS", "SHA-384", 0x44, "RSA"},
        {"RSA-PSS", "SHA-512", 0x45, "RSA"},
        {"RSA-OAEP", "", 0x9, "RSA"},
        {"RSA-OAEP", "SHA-512", 0x9, "RSA"},
        {"RSA-OAEP", "whatever", 0x9, "RSA"},
        {"ECDSA", "", 0x1041, "ECC"},
        {"ECDSA", "SHA-1", 0x1042, "ECC"},
        {"ECDSA", "SHA-256", 0x1044, "ECC"},
        {"ECDSA", "SHA-384", 0x1045, "ECC"},
        {"ECDSA", "SHA-512", 0x1046, "ECC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webCryptoAlgoToPkcs11Mechanism(c.algorithm, c.hash), c.mechanism)
            << c.algorithm << " " << c.hash;
        EXPECT_EQ(getKeyTypeFromPkcs11Mechanism(c.mechanism), c.keyType) << c.mechanism;
    }
    const CK_MECHANISM_TYPE none = ~0UL;
    EXPECT_EQ(webCryptoAlgoToPkcs11Mechanism("ECDSA", "SHA-224"), none);
    EXPECT_EQ(webCryptoAlgoToPkcs11Mechanism("RSA-PSS", "sha-256"), none);
    EXPECT_EQ(webCryptoAlgoToPkcs11Mechanism("ecdsa", ""), none);
    EXPECT_EQ(webCryptoAlgoToPkcs11Mechanism("AES-GCM", ""), none);
    EXPECT_EQ(getKeyTypeFromPkcs11Mechanism(CKM_ECDSA_SHA224), "");
    EXPECT_EQ(getKeyTypeFromPkcs11Mechanism(CKM_RSA_X_509), "");
    EXPECT_EQ(getKeyTypeFromPkcs11Mechanism(CKM_EC_KEY_PAIR_GEN), "");
}
