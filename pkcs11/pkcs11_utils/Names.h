// Names of PKCS#11 numbers, flag lists and printable attribute values for
// the call trace. Values that are secret or personal are never rendered:
// the text says that the value is hidden and gives its length.
#pragma once

#include <string>

#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

std::string toString(CK_RV rv);
std::string CKRString(CK_RV rv);
std::string CKAString(CK_ATTRIBUTE_TYPE type);
std::string CKMtString(CK_MECHANISM_TYPE type);
std::string CKMString(CK_MECHANISM_TYPE type);
std::string CKOString(CK_OBJECT_CLASS cls);
std::string CKKString(CK_KEY_TYPE type);
std::string CKCString(CK_CERTIFICATE_TYPE type);
std::string maskGenerationFunctionString(CK_RSA_PKCS_MGF_TYPE mgf);
// "[NAME NAME ...]" of the named flags that are set.
std::string slotInformationFlagsString(CK_FLAGS flags);
std::string tokenInformationFlagsString(CK_FLAGS flags);
std::string mechanismInformationFlagsString(CK_FLAGS flags);
// The printable value of one attribute; reads no byte past its length.
std::string CKAValue(CK_ATTRIBUTE attr);

}  // namespace corvex::pkcs11
