// Keys generated on the card for token objects. Generation needs the card service's key
// generation, which this card layer does not offer yet: after the checks nothing reaches the
// card and nothing is listed.
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

CK_RV Token::generateKey(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> key, CK_OBJECT_HANDLE* handle) {
    Transaction transaction(smStackMgr.get());
    if (!handle) return CKR_ARGUMENTS_BAD;
    if (!key || !dynamic_cast<StorageObject*>(key.get())) return CKR_GENERAL_ERROR;
    uint8_t pinId = 0, bioId = 0;
    // Secret keys are generated only in the application of the user-role credential.
    if (!getUserRoleCredentialID(pinId, bioId)) return CKR_GENERAL_ERROR;
    (void)mechanism;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV Token::generateKeyPair(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> publicKey,
                             std::unique_ptr<Pkcs11Object> privateKey, CK_OBJECT_HANDLE* publicHandle,
                             CK_OBJECT_HANDLE* privateHandle) {
    Transaction transaction(smStackMgr.get());
    if (!publicHandle || !privateHandle) return CKR_ARGUMENTS_BAD;
    for (Pkcs11Object* o : {publicKey.get(), privateKey.get()}) {
        if (!o) continue;
        o->addAttribute(CKA_LOCAL, true);
        o->addAttribute(CKA_KEY_GEN_MECHANISM, static_cast<CK_ULONG>(mechanism));
    }
    if (!dynamic_cast<StorageObject*>(publicKey.get()) || !dynamic_cast<StorageObject*>(privateKey.get()))
        return CKR_GENERAL_ERROR;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace corvex::pkcs11
