// Text in and out of the blank-padded character fields of PKCS#11
// structures, and names of PKCS#11 constants.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pkcs11/include/pkcs11.h"

namespace chipcore::pkcs11 {

// Fills all n bytes with blanks, then copies the text over them, cut to n.
// No terminating zero; a null destination is left alone.
void copyToCharBuffer(const std::string& text, unsigned char* dest, std::size_t n);
void copyToCharBuffer(const std::string& text, char* dest, std::size_t n);
// Exactly n bytes, nothing trimmed; "" for a null pointer.
std::string charBufferToString(const unsigned char* data, std::size_t n);
std::string charVectorToString(std::vector<unsigned char> data);
// The string up to its terminator, cut to n and blank-filled to n. Reads at
// most n characters.
std::string charArrayToString(const char* text, std::size_t n);
// n / 4 wide characters in host byte order, narrowed ('?' outside ASCII).
std::string wcharBufferToString(const unsigned char* data, std::size_t n);
// The field of charArrayToString read as wcharBufferToString does.
std::string charArrayToWString(const char* text, std::size_t n);
const char* stringToCharBuffer(const char* text);
const wchar_t* wstringToCharBuffer(const wchar_t* text);

// Standard name of a return value, "CKR_VENDOR_DEFINED", or "Unknown".
std::wstring convertPkcs11Err(CK_RV rv);
// Standard name of an object class, or "CKO UNDEFINED".
std::string convertPkcs11ObjectName(CK_OBJECT_CLASS objectClass);
// Signature or encryption mechanism for a WebCrypto algorithm and hash name
// (empty: no hash); all bits set when the pair has none.
CK_MECHANISM_TYPE webCryptoAlgoToPkcs11Mechanism(const std::string& algorithm, const std::string& hash);
// "RSA", "ECC" or "" for the mechanisms webCryptoAlgoToPkcs11Mechanism gives.
std::string getKeyTypeFromPkcs11Mechanism(CK_MECHANISM_TYPE mechanism);

}  // namespace chipcore::pkcs11
