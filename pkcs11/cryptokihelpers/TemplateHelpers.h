// Reading single values out of an application's attribute template, deciding whether a
// mechanism may serve an operation, and resolving an object handle under the rule that private
// objects are invisible before login. In a template the first entry of a type counts; an entry
// without a value pointer, or with length 0 or all ones, is present without a value.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace corvex::pkcs11 {

class Session;

using Bytes = chipcore::core::IntBuffer<uint8_t>;
using MechanismTable = std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>;

bool isToken(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool byDefault);
bool isPrivate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool byDefault);
bool isClass(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
bool isCkoMechanism(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
bool isAttributePresent(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE_TYPE type);
// CKO_VENDOR_DEFINED / CKK_VENDOR_DEFINED when absent.
CK_OBJECT_CLASS getObjectClass(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_KEY_TYPE getKeyType(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_ULONG getValueLen(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_ULONG getModulusBits(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// The byte values come in erasing buffers: CKA_VALUE and the credential values may be secrets.
Bytes getValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getObjectId(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getPublicExponent(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getEcParams(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getId(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getCurrentValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getUnblockValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
Bytes getEnrollValue(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_ULONG getCredBiometricSubType(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_ULONG getAuthenticatingCredentialID(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
CK_ULONG getEnrollingCredentialID(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
// Whether the attribute is known without the object's value from the card.
bool countsAsKnown(CK_ATTRIBUTE_TYPE type);
// Whether the template asks for a value that may still be on the card.
bool hasReadySensibleAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

// The mechanism is the token's, offers the operation (operation: one CKF_ operation bit), runs
// on the card for a token key, and is in the key's allowed list when that list is not empty,
// for every operation and key. The configuration can switch the checks off.
bool isMechanismAllowed(const MechanismTable& mechanisms, const std::vector<CK_MECHANISM_TYPE>& allowed,
                        const CK_MECHANISM* mechanism, CK_FLAGS operation, bool tokenKey);
// Minimum and maximum key size of the mechanism, both inclusive.
bool isMechanismSizeAllowed(const MechanismTable& mechanisms, const CK_MECHANISM* mechanism, CK_ULONG keySize);

// The object of the handle, or none; a private storage object is none while the user is not
// logged in. The session is not consulted.
std::shared_ptr<TokenObject> getObject(CK_OBJECT_HANDLE handle, Session* session, SlotToken* token);

}  // namespace corvex::pkcs11
