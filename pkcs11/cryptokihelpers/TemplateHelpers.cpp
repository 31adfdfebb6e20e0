#include "pkcs11/cryptokihelpers/TemplateHelpers.h"

#include <algorithm>
#include <cstring>

#include "pkcs11/settings/LibraryGlobals.h"

namespace corvex::pkcs11 {

namespace {

constexpr CK_ATTRIBUTE_TYPE kBiometricSubtype = 0xD1580003UL;
constexpr CK_ATTRIBUTE_TYPE kUnblockCredentialId = 0xD1580011UL;
constexpr CK_ATTRIBUTE_TYPE kCurrentValue = 0xD1580012UL;
constexpr CK_ATTRIBUTE_TYPE kUnblockValue = 0xD1580013UL;
constexpr CK_ATTRIBUTE_TYPE kEnrollingCredentialId = 0xD1580014UL;
constexpr CK_ATTRIBUTE_TYPE kEnrollValue = 0xD1580015UL;

// The first entry of the type, or none.
const CK_ATTRIBUTE* find(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    if (pTemplate == nullptr) return nullptr;
    for (CK_ULONG i = 0; i < count; ++i)
        if (pTemplate[i].type == type) return &pTemplate[i];
    return nullptr;
}

bool hasValue(const CK_ATTRIBUTE& a) {
    return a.pValue != nullptr && a.ulValueLen != 0 && a.ulValueLen != CK_UNAVAILABLE_INFORMATION;
}

bool boolOf(const CK_ATTRIBUTE* a, bool absent) {
    if (a == nullptr) return absent;
    return hasValue(*a) && *static_cast<const CK_BYTE*>(a->pValue) == 0x01;
}

CK_ULONG ulongOf(const CK_ATTRIBUTE* a, CK_ULONG absent) {
    if (a == nullptr) return absent;
    if (!hasValue(*a) || a->ulValueLen > sizeof(CK_ULONG)) return 0;
    CK_ULONG value = 0;
    std::memcpy(&value, a->pValue, a->ulValueLen);  // host order, zero-extended on this little-endian host
    return value;
}

Bytes bytesOf(const CK_ATTRIBUTE* a) {
    if (a == nullptr || !hasValue(*a)) return {};
    return Bytes(static_cast<const uint8_t*>(a->pValue), a->ulValueLen);
}


bool alwaysVisible(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
    case CKO_MECHANISM: case CKO_PROFILE: case 0xD1580000UL: case 0xD1580015UL: case 0xD1580016UL:
    case 0xD1580017UL: case 0xD1580018UL:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool isToken(const CK_ATTRIBUTE* t, CK_ULONG n, bool byDefault) { return boolOf(find(t, n, CKA_TOKEN), byDefault); }
bool isPrivate(const CK_ATTRIBUTE* t, CK_ULONG n, bool byDefault) { return boolOf(find(t, n, CKA_PRIVATE), byDefault); }
bool isClass(const CK_ATTRIBUTE* t, CK_ULONG n) { return find(t, n, CKA_CLASS) != nullptr; }
bool isCkoMechanism(const CK_ATTRIBUTE* t, CK_ULONG n) {
    const CK_ATTRIBUTE* a = find(t, n, CKA_CLASS);
    return a != nullptr && ulongOf(a, 0) == CKO_MECHANISM;
}
bool isAttributePresent(const CK_ATTRIBUTE* t, CK_ULONG n, CK_ATTRIBUTE_TYPE type) { return find(t, n, type) != nullptr; }
CK_OBJECT_CLASS getObjectClass(const CK_ATTRIBUTE* t, CK_ULONG n) { return ulongOf(find(t, n, CKA_CLASS), CKO_VENDOR_DEFINED); }
CK_KEY_TYPE getKeyType(const CK_ATTRIBUTE* t, CK_ULONG n) { return ulongOf(find(t, n, CKA_KEY_TYPE), CKK_VENDOR_DEFINED); }
CK_ULONG getValueLen(const CK_ATTRIBUTE* t, CK_ULONG n) { return ulongOf(find(t, n, CKA_VALUE_LEN), 0); }
CK_ULONG getModulusBits(const CK_ATTRIBUTE* t, CK_ULONG n) { return ulongOf(find(t, n, CKA_MODULUS_BITS), 0); }
Bytes getValue(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, CKA_VALUE)); }
Bytes getObjectId(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, CKA_OBJECT_ID)); }
Bytes getPublicExponent(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, CKA_PUBLIC_EXPONENT)); }
Bytes getEcParams(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, CKA_EC_PARAMS)); }
Bytes getId(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, CKA_ID)); }
Bytes getCurrentValue(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, kCurrentValue)); }
Bytes getUnblockValue(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, kUnblockValue)); }
Bytes getEnrollValue(const CK_ATTRIBUTE* t, CK_ULONG n) { return bytesOf(find(t, n, kEnrollValue)); }
CK_ULONG getCredBiometricSubType(const CK_ATTRIBUTE* t, CK_ULONG n) { return ulongOf(find(t, n, kBiometricSubtype), 0); }
CK_ULONG getAuthenticatingCredentialID(const CK_ATTRIBUTE* t, CK_ULONG n) {
    return ulongOf(find(t, n, kUnblockCredentialId), 0);
}
CK_ULONG getEnrollingCredentialID(const CK_ATTRIBUTE* t, CK_ULONG n) {
    return ulongOf(find(t, n, kEnrollingCredentialId), 0);
}

bool countsAsKnown(CK_ATTRIBUTE_TYPE type) {
    return type <= CKA_UNIQUE_ID || type == CKA_APPLICATION || type == CKA_OBJECT_ID ||
           (type >= CKA_ID && type <= CKA_DERIVE) || type == CKA_EXTRACTABLE || type == CKA_NEVER_EXTRACTABLE ||
           type == CKA_ALWAYS_SENSITIVE || (type >= CKA_MODIFIABLE && type <= CKA_DESTROYABLE);
}

bool hasReadySensibleAttributes(const CK_ATTRIBUTE* t, CK_ULONG n) {
    if (t == nullptr) return false;
    for (CK_ULONG i = 0; i < n; ++i)
        if (!countsAsKnown(t[i].type)) return true;
    return false;
}

bool isMechanismAllowed(const MechanismTable& mechanisms, const std::vector<CK_MECHANISM_TYPE>& allowed,
                        const CK_MECHANISM* mechanism, CK_FLAGS operation, bool tokenKey) {
    if (gSettings && gSettings->isMechanismCheckDisabled()) return true;
    const bool cardCheck = !(gSettings && gSettings->isCardMechanismCheckDisabled());
    const bool operationCheck = !(gSettings && gSettings->isMechanismOperationCheckDisabled());
    const bool keyCheck = !(gSettings && gSettings->isMechanismKeyCheckDisabled());
    if (mechanism == nullptr) return false;
    const auto it = mechanisms.find(mechanism->mechanism);
    if (it == mechanisms.end()) return false;
    if (operationCheck && (operation & ~it->second.flags) != 0) return false;
    if (cardCheck && tokenKey && !(it->second.flags & CKF_HW)) return false;
    // The key's allowed mechanisms bind every use of it, raw RSA included.
    if (keyCheck && !allowed.empty())
        return std::find(allowed.begin(), allowed.end(), mechanism->mechanism) != allowed.end();
    return true;
}

bool isMechanismSizeAllowed(const MechanismTable& mechanisms, const CK_MECHANISM* mechanism, CK_ULONG keySize) {
    if (mechanism == nullptr) return false;
    const auto it = mechanisms.find(mechanism->mechanism);
    return it != mechanisms.end() && it->second.ulMinKeySize <= keySize && it->second.ulMaxKeySize >= keySize;
}

std::shared_ptr<TokenObject> getObject(CK_OBJECT_HANDLE handle, Session* /*session*/, SlotToken* token) {
    if (token == nullptr) return nullptr;
    const TokenObjectMap objects = token->getObjects();
    const auto it = objects.find(handle);
    if (it == objects.end() || !it->second) return nullptr;
    const std::shared_ptr<TokenObject>& object = it->second;
    if (alwaysVisible(object->getClass())) return object;
    if (object->isPrivate() && !token->isUserLoggedIn()) return nullptr;
    return object;
}

}  // namespace corvex::pkcs11
