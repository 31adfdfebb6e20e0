// The one place that answers for the engine operations whose work is not built yet:
// CKR_FUNCTION_NOT_SUPPORTED, with nothing changed.
#include "pkcs11/cryptoki/Cryptoki.h"

namespace corvex::pkcs11 {

CK_RV Cryptoki::operationNotBuilt() { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV Cryptoki::createObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::copyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::destroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::getObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::getAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::setAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::findObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::findObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::findObjectsFinal(CK_SESSION_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::encryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::encryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::encryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::decryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::decryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::decryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::digestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::digestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::digestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::digestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::signInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::signUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::signFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::verifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return operationNotBuilt(); }
CK_RV Cryptoki::verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::generateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::generateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::wrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::unwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::deriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::verifyCredential(CK_SESSION_HANDLE, CK_ULONG, Secret, CK_ULONG_PTR) { return operationNotBuilt(); }
CK_RV Cryptoki::changeCredential(CK_SESSION_HANDLE, CK_ULONG, Secret, Secret) { return operationNotBuilt(); }
CK_RV Cryptoki::unblockCredential(CK_SESSION_HANDLE, CK_ULONG, Secret, CK_ULONG, Secret) { return operationNotBuilt(); }
CK_RV Cryptoki::enrollBioCredential(CK_SESSION_HANDLE, CK_ULONG, Secret, CK_ULONG, CK_ULONG, Secret) { return operationNotBuilt(); }
CK_RV Cryptoki::deleteBioCredential(CK_SESSION_HANDLE, CK_ULONG, Secret, CK_ULONG, CK_ULONG) { return operationNotBuilt(); }
CK_RV Cryptoki::getVersion(CK_SESSION_HANDLE, CK_VERSION_PTR, CK_BYTE_PTR, CK_ULONG_PTR, CK_BYTE_PTR, CK_ULONG_PTR) { return operationNotBuilt(); }

}  // namespace corvex::pkcs11
