// The engine behind every exported function: the library state, the library lock and the
// managers of readers, slots, sessions and per-reader contexts. Each operation carries the name
// of its function in lower camel case (C_GetSlotList: getSlotList).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/cryptoki/CCryptokiMutex.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace chipcore::eventlog {
class LogEvent;
}
namespace chipcore::datamodel {
class Credential;
}

namespace corvex::pkcs11 {

class ScReaderManager;
class SlotManager;
class SessionManager;
class CtxManager;
class UIManager;
class FrontEndSettings;
class Session;
class Slot;
class SlotToken;
class EngineToken;
class Pkcs11Object;
class KeyObject;

// Whether a fingerprint capture device was seen; cleared when the engine is built.
extern std::atomic<bool> gIsFingerPrintBiometricCaptureAvailable;

using Secret = std::unique_ptr<chipcore::crypto::SecureBuffer>;

// The most attributes a template may have: far more than any object has, and checked before any
// entry is read.
constexpr CK_ULONG kMaxTemplateAttributes = 1024;

// A secret entered in a dialog or given in a template, in an erasing buffer; none when empty.
Secret secretOf(const chipcore::core::IntBuffer<uint8_t>& value);

class Cryptoki {
public:
    // The one engine, created on the first call.
    static Cryptoki& getInstance();
    // Stops the engine's threads and releases it; the unload steps call it first.
    static void destroyInstance();
    // After the unload steps (at process exit, before the exit handlers an application registered
    // earlier): every call answers CKR_CRYPTOKI_NOT_INITIALIZED.
    static bool released();

    virtual ~Cryptoki();
    Cryptoki(const Cryptoki&) = delete;
    Cryptoki& operator=(const Cryptoki&) = delete;

    bool isInitialized() const { return m_initialized; }
    // Whether the application forbade the library threads of its own (C_Initialize with
    // CKF_LIBRARY_CANT_CREATE_OS_THREADS): then each call starts with catchUp(), which makes the
    // time-out calls that fell due and delivers the reader and card changes since the last call.
    static bool threadless();
    void catchUp();

    // Life cycle.
    CK_RV initialize(void* pInitArgs);
    CK_RV finalize(void* pReserved);
    CK_RV getInfo(CK_INFO* pInfo, bool version240);

    // Slots, tokens and mechanisms.
    CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
    CK_RV getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    CK_RV getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
    CK_RV getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);

    // Token administration and log-in; the engine owns the secrets it is given.
    CK_RV initToken(CK_SLOT_ID slotID, Secret pin, CK_UTF8CHAR_PTR pLabel);
    CK_RV initPIN(CK_SESSION_HANDLE hSession, Secret pin);
    CK_RV setPIN(CK_SESSION_HANDLE hSession, Secret oldPin, Secret newPin);
    CK_RV login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, Secret pin);
    CK_RV loginUser(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, chipcore::crypto::SecureBuffer pin,
                    CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen);
    CK_RV logout(CK_SESSION_HANDLE hSession);

    // Sessions.
    CK_RV openSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                      CK_SESSION_HANDLE_PTR phSession);
    CK_RV closeSession(CK_SESSION_HANDLE hSession);
    CK_RV closeAllSessions(CK_SLOT_ID slotID);
    CK_RV getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
    CK_RV getOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG_PTR pulOperationStateLen);
    CK_RV setOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,
                            CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey);
    CK_RV sessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags);
    CK_RV getFunctionStatus(CK_SESSION_HANDLE hSession);
    CK_RV cancelFunction(CK_SESSION_HANDLE hSession);

    // Objects.
    CK_RV createObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                       CK_OBJECT_HANDLE_PTR phObject);
    CK_RV copyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject);
    CK_RV destroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject);
    CK_RV getObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize);
    CK_RV getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV setAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);
    CK_RV findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
    CK_RV findObjectsFinal(CK_SESSION_HANDLE hSession);

    // Cryptographic operations.
    CK_RV encryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                  CK_ULONG_PTR pulOutLen);
    CK_RV encryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen);
    CK_RV encryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV decryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                  CK_ULONG_PTR pulOutLen);
    CK_RV decryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen);
    CK_RV decryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV digestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
    CK_RV digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                 CK_ULONG_PTR pulOutLen);
    CK_RV digestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV digestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey);
    CK_RV digestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
               CK_ULONG_PTR pulOutLen);
    CK_RV signUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV signFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV signRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV signRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                      CK_ULONG_PTR pulOutLen);
    CK_RV verifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                 CK_ULONG ulSignatureLen);
    CK_RV verifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    CK_RV verifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    CK_RV verifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV verifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,
                        CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV digestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);
    CK_RV decryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);
    CK_RV signEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                            CK_ULONG_PTR pulOutLen);
    CK_RV decryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen);
    CK_RV generateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV generateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                          CK_ULONG ulPublicKeyAttributeCount, CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                          CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                          CK_OBJECT_HANDLE_PTR phPrivateKey);
    CK_RV wrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen);
    CK_RV unwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                    CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV deriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey);
    CK_RV seedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
    CK_RV generateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen);
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);

    // The message-based functions: not offered.
    CK_RV messageEncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV encryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                         CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                         CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV encryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen);
    CK_RV encryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                             CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, CK_FLAGS flags);
    CK_RV messageEncryptFinal(CK_SESSION_HANDLE hSession);
    CK_RV messageDecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV decryptMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                         CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                         CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen);
    CK_RV decryptMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                              CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen);
    CK_RV decryptMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                             CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, CK_FLAGS flags);
    CK_RV messageDecryptFinal(CK_SESSION_HANDLE hSession);
    CK_RV messageSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV signMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                      CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
    CK_RV signMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen);
    CK_RV signMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                          CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
    CK_RV messageSignFinal(CK_SESSION_HANDLE hSession);
    CK_RV messageVerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV verifyMessage(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pData,
                        CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    CK_RV verifyMessageBegin(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen);
    CK_RV verifyMessageNext(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,
                            CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    CK_RV messageVerifyFinal(CK_SESSION_HANDLE hSession);

    // Vendor functions.
    CK_RV setPKCS11Parameter(CK_ULONG ulType, CK_VOID_PTR pValue, CK_ULONG ulValueLen);
    CK_RV setPaceCredential(CK_SLOT_ID slotID, CK_ULONG ulType, Secret value, CK_BBOOL bDefault);
    CK_RV changeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_ULONG ulOldType, Secret oldSecret,
                              CK_ULONG ulNewType, Secret newSecret);
    CK_RV credentialList(CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount, bool full);
    CK_RV credentialStatus(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_CREDENTIAL_STATUS_INFO_PTR pStatus);
    CK_RV credentialInfo(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_CREDENTIAL_INFO_PTR pInfo);
    CK_RV verifyCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret secret, CK_ULONG_PTR pulTriesLeft);
    CK_RV changeCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret oldSecret, Secret newSecret);
    CK_RV unblockCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret secret, CK_ULONG ulTargetId,
                            Secret newSecret);
    CK_RV enrollBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret auth,
                              CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference, Secret data);
    CK_RV deleteBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, Secret auth,
                              CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference);
    CK_RV transmitApdu(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen, CK_BYTE_PTR pResponse,
                       CK_ULONG_PTR pulResponseLen, CK_BBOOL bDirect);
    CK_RV getVersion(CK_SESSION_HANDLE hSession, CK_VERSION_PTR pAppletVersion, CK_BYTE_PTR pCommercialVersion,
                     CK_ULONG_PTR pulCommercialVersionLen, CK_BYTE_PTR pInternalVersion,
                     CK_ULONG_PTR pulInternalVersionLen);
    CK_RV getAuthenticationChallenge(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pChallenge,
                                     CK_ULONG_PTR pulChallengeLen);
    CK_RV getPlatformInfo(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pInfo1, CK_ULONG_PTR pulInfo1Len,
                          CK_BYTE_PTR pInfo2, CK_ULONG_PTR pulInfo2Len, CK_BYTE_PTR pInfo3, CK_ULONG_PTR pulInfo3Len);

    // The token of a slot, held by shared ownership, with the result of the slot checks; taken
    // under the slot manager's mutex, without the library lock.
    std::shared_ptr<SlotToken> getToken(CK_SLOT_ID slotID, CK_RV& rv);

    // The warning event of a failed (CKR_PIN_INCORRECT) or blocking (CKR_PIN_LOCKED) log-in, with
    // the credential's name and the token's label and serial number; other results write nothing.
    void authenticationFailureEvent(CK_RV rv, const char* credentialName, const CK_TOKEN_INFO& info);

    // The answer of the operations whose token does not offer the engine's side of them
    // (EngineToken): CKR_FUNCTION_NOT_SUPPORTED.
    static CK_RV operationNotBuilt();

    // The factory that the next C_Initialize gives the slot manager to make the token of a card.
    static void setTokenFactory(TokenFactory factory);

    // The dialogs' manager: true only while the UI host program is there, looked up when a caller
    // asks before a dialog, not at every call.
    struct Dialogs {
        std::shared_ptr<UIManager> manager;
        explicit operator bool() const;
        UIManager* operator->() const { return manager.get(); }
    };
    // What an engine call works on, pinned for the whole call.
    struct Managers {
        std::shared_ptr<SlotManager> slots;
        std::shared_ptr<SessionManager> sessions;
        std::shared_ptr<CtxManager> context;
        Dialogs ui;
    };
    struct InUse {
        std::shared_ptr<Session> session;
        std::shared_ptr<Slot> slot;
        std::shared_ptr<SlotToken> token;
        // The objects the call found (findObject), kept until it returns.
        mutable std::vector<std::shared_ptr<Pkcs11Object>> held;
    };

private:
    Cryptoki();
    Managers managers();
    // Steps 4 to 7 of the common checks for a slot identifier up to maxSlotId: the slot, the
    // card service, the token and the connection.
    // A call on a session whose card went answers CKR_DEVICE_REMOVED; a call on a slot without its
    // card CKR_TOKEN_NOT_PRESENT.
    static CK_RV checkSlot(SlotManager& slots, CK_SLOT_ID slotID, InUse& use, bool sessionCall = false,
                           CK_SLOT_ID maxSlotId = 30);
    // The PC/SC calls on the slot's card that failed so far (0 without a slot), for cardGoneOr.
    static uint64_t cardFailures(const InUse& use);
    // The answer of a call on the slot's token, unless its card went away meanwhile: a command
    // that did not reach the card (failures moved since `failures`), or the card no longer there.
    static CK_RV cardGoneOr(const InUse& use, uint64_t failures, CK_RV rv);
    // cardGoneOr for the failures a card can cause in an operation, not the results of
    // the caller's input (a signature that does not verify, a buffer too small).
    static CK_RV cardFailureGoneOr(const InUse& use, uint64_t failures, CK_RV rv);
    // Step 3: the session (CKR_SESSION_CLOSED once it has expired); with slotChecks, 4 to 7 on its slot.
    static CK_RV checkSession(const Managers& m, CK_SESSION_HANDLE hSession, InUse& use, bool slotChecks);
    // The token of the call as the object, crypto and credential operations use it; null when the
    // slot's token does not offer them.
    static EngineToken* engineToken(const InUse& use);
    // checkSession with the slot checks, then the token's engine side (operationNotBuilt without it).
    static CK_RV checkTokenSession(const Managers& m, CK_SESSION_HANDLE hSession, InUse& use, EngineToken*& token);
    // The opening checks of an operation with a key: the session and its slot, no operation
    // running, the key among the session's objects and of one of the two classes (missing
    // answers a handle that names none), the forced PIN change, the session's access and the
    // key's allowed mechanisms for the usage flag.
    static CK_RV checkKeyOperation(const Managers& m, CK_SESSION_HANDLE hSession, const CK_MECHANISM* mechanism,
                                   CK_OBJECT_HANDLE hKey, CK_OBJECT_CLASS first, CK_OBJECT_CLASS second,
                                   CK_RV missing, CK_FLAGS usage, InUse& use, EngineToken*& token, KeyObject*& key);
    // A call on the session's active operation (a Session::Operation: C_Encrypt*, C_Decrypt*,
    // C_Sign*, C_Verify*, C_Digest*): the library lock, the initialised library, the session
    // (with slotChecks its slot as well), the operation (activeOperation), then the body on the
    // session under endOnFailure; with slotChecks a card failure while the card went answers as
    // cardFailureGoneOr does. Defined in CryptokiOperations.h.
    template <class Operation, class Body>
    CK_RV operationCall(CK_SESSION_HANDLE hSession, Operation op, bool slotChecks, Body&& body);
    // The object of a handle for the session; private objects are none before the user's log-in.
    static Pkcs11Object* findObject(CK_OBJECT_HANDLE handle, const InUse& use);
    // findObject for a write or a key's use: a token object is looked up again after the list
    // followed the card (another program may have destroyed it, its file or key slot given to
    // another object).
    static Pkcs11Object* findFollowedObject(CK_OBJECT_HANDLE handle, const InUse& use);
    // The storage-object checks shared by the object functions: private while the user PIN must be
    // changed, write access, write protection.
    CK_RV checkObjectWrite(const InUse& use, EngineToken& token, bool tokenObject, bool privateObject);
    // Vendor credential verification without the lock (the caller holds it).
    CK_RV verifyCredentialLocked(const Managers& m, const InUse& use, EngineToken& token, uint8_t id,
                                 Secret secret, CK_ULONG_PTR pStatus);
    CK_RV enterCredentialPin(const Managers& m, EngineToken& token, chipcore::datamodel::Credential& credential,
                             uint8_t id, Secret& entered);
    CK_RV changeCredentialLocked(const Managers& m, const InUse& use, EngineToken& token, uint8_t id,
                                 Secret oldSecret, Secret newSecret);
    // The authentication-failure event of a wrong or blocked PIN of that user type, with the
    // token's label and serial number.
    void pinFailureEvent(CK_RV rv, CK_USER_TYPE userType, EngineToken& token);
    // In a child after fork: the parent's threads, handles and lock holders are not there.
    void forgetAfterFork();
    // Stops the watcher and drops the managers, newest first.
    void releaseManagers();
    // Takes the library lock and answers CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize.
    CK_RV lockedNotSupported();

    std::atomic<bool> m_initialized{false};
    CCryptokiMutex m_lock;
    // Guards the manager pointers whatever locking the application chose.
    std::mutex m_managersMutex;
    std::unique_ptr<FrontEndSettings> m_frontEndSettings;
    // Held by shared ownership: a call that works on a manager keeps it while a new
    // C_Initialize replaces it.
    std::shared_ptr<ScReaderManager> m_readerManager;
    std::shared_ptr<UIManager> m_uiManager;
    std::shared_ptr<CtxManager> m_ctxManager;
    std::shared_ptr<SlotManager> m_slotManager;
    std::shared_ptr<SessionManager> m_sessionManager;
    std::unique_ptr<chipcore::eventlog::LogEvent> m_eventLog;
};

}  // namespace corvex::pkcs11
