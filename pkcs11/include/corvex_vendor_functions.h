/* The library's vendor functions: their records, codes and function list. Attribute types and
 * object classes of the vendor name space, the credential and PIN-format codes are in
 * pkcs11_vendor.h. */
#ifndef CORVEX_VENDOR_FUNCTIONS_H
#define CORVEX_VENDOR_FUNCTIONS_H

#include "pkcs11/include/pkcs11.h"
#include "pkcs11/include/pkcs11_vendor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* C_SetPKCS11Parameter types. */
#define CK_PARAMETER_LANGUAGE 1UL
#define CK_PARAMETER_VIRTUAL_SLOT 2UL
#define CK_PARAMETER_ICAO_DATA_CLASS 3UL
#define CK_PARAMETER_PERSONAL_DATA_CLASS 4UL

/* One credential of C_CredentialFullList / C_CredentialList: 96 bytes. */
typedef struct CK_CREDENTIAL {
    CK_ULONG ulCredentialId;
    CK_ULONG ulCredentialType;
    CK_UTF8CHAR label[32];
    CK_ULONG ulMinLength;
    CK_ULONG ulMaxLength;
    CK_ULONG ulPinBlockSize;
    CK_ULONG ulPinFormat;
    CK_ULONG ulUnblockCredentialId;
    CK_BBOOL bCaseSensitive;
    CK_BBOOL bPadded;
    CK_BYTE padChar;
    CK_BBOOL bVirtual;
    CK_BYTE reserved[4];
} CK_CREDENTIAL;
typedef CK_CREDENTIAL CK_PTR CK_CREDENTIAL_PTR;

/* The state of one credential (C_CredentialStatus): 48 bytes. */
typedef struct CK_CREDENTIAL_STATUS_INFO {
    CK_ULONG ulMaxTryCounter;
    CK_ULONG ulTryCounterLeft;
    CK_ULONG ulMaxUsageCounter;
    CK_ULONG ulRemainingUsageCounter;
    CK_ULONG ulLifeCycleState;
    CK_BBOOL bValidated;
    CK_BYTE reserved[7];
} CK_CREDENTIAL_STATUS_INFO;
typedef CK_CREDENTIAL_STATUS_INFO CK_PTR CK_CREDENTIAL_STATUS_INFO_PTR;

/* The description of one credential (C_CredentialInfo): 64 bytes. */
typedef struct CK_CREDENTIAL_INFO {
    CK_ULONG ulCredentialType;
    CK_ULONG ulBiometricType;
    CK_ULONG ulBiometricSubtype;
    CK_ULONG ulMaxTryCounter;
    CK_ULONG ulTryCounterLeft;
    CK_ULONG ulMaxUsageCounter;
    CK_ULONG ulRemainingUsageCounter;
    CK_ULONG ulLifeCycleState;
} CK_CREDENTIAL_INFO;
typedef CK_CREDENTIAL_INFO CK_PTR CK_CREDENTIAL_INFO_PTR;

/* The 16 vendor functions, in vendor-list order. */
#define CK_VENDOR_FUNCTIONS(X)                                                                                    \
    X(C_SetPKCS11Parameter, (CK_ULONG ulType, CK_VOID_PTR pValue, CK_ULONG ulValueLen))                          \
    X(C_SetPaceCredential, (CK_SLOT_ID slotID, CK_ULONG ulType, CK_BYTE_PTR pValue, CK_ULONG ulValueLen,         \
                            CK_BBOOL bDefault))                                                                   \
    X(C_ChangeAuthenticator, (CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_ULONG ulOldType, CK_BYTE_PTR pOld,  \
                              CK_ULONG ulOldLen, CK_ULONG ulNewType, CK_BYTE_PTR pNew, CK_ULONG ulNewLen))        \
    X(C_CredentialFullList, (CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount))       \
    X(C_CredentialList, (CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount))           \
    X(C_CredentialStatus, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId,                                   \
                           CK_CREDENTIAL_STATUS_INFO_PTR pStatus))                                                \
    X(C_CredentialInfo, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_CREDENTIAL_INFO_PTR pInfo))     \
    X(C_VerifyCredential, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pSecret,             \
                           CK_ULONG ulSecretLen, CK_ULONG_PTR pulTriesLeft))                                      \
    X(C_ChangeCredential, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pOld,                \
                           CK_ULONG ulOldLen, CK_BYTE_PTR pNew, CK_ULONG ulNewLen))                               \
    X(C_UnblockCredential, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pSecret,            \
                            CK_ULONG ulSecretLen, CK_ULONG ulTargetId, CK_BYTE_PTR pNew, CK_ULONG ulNewLen))     \
    X(C_EnrollBioCredential, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pAuth,            \
                              CK_ULONG ulAuthLen, CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference,           \
                              CK_BYTE_PTR pData, CK_ULONG ulDataLen))                                             \
    X(C_DeleteBioCredential, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pAuth,            \
                              CK_ULONG ulAuthLen, CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference))          \
    X(C_TransmitApdu, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen,                  \
                       CK_BYTE_PTR pResponse, CK_ULONG_PTR pulResponseLen, CK_BBOOL bDirect))                     \
    X(C_GetVersion, (CK_SESSION_HANDLE hSession, CK_VERSION_PTR pAppletVersion, CK_BYTE_PTR pCommercialVersion,  \
                     CK_ULONG_PTR pulCommercialVersionLen, CK_BYTE_PTR pInternalVersion,                          \
                     CK_ULONG_PTR pulInternalVersionLen))                                                         \
    X(C_GetAuthenticationChallenge, (CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pChallenge, \
                                     CK_ULONG_PTR pulChallengeLen))                                               \
    X(C_GetPlatformInfo, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pInfo1, CK_ULONG_PTR pulInfo1Len,               \
                          CK_BYTE_PTR pInfo2, CK_ULONG_PTR pulInfo2Len, CK_BYTE_PTR pInfo3,                       \
                          CK_ULONG_PTR pulInfo3Len))

#define CK_DECLARE_VENDOR_FUNCTION_(name, params) CK_RV name params;
CK_VENDOR_FUNCTIONS(CK_DECLARE_VENDOR_FUNCTION_)
#undef CK_DECLARE_VENDOR_FUNCTION_

#define CK_DECLARE_VENDOR_POINTER_(name, params) typedef CK_RV(*CK_##name) params;
CK_VENDOR_FUNCTIONS(CK_DECLARE_VENDOR_POINTER_)
#undef CK_DECLARE_VENDOR_POINTER_

/* The vendor function list of the interface "Vendor Varnel", version 1.0: a version in the
 * first 8 bytes, then the 16 functions. */
#define CK_VENDOR_MEMBER_(name, params) CK_##name name;
typedef struct CK_VENDOR_FUNCTION_LIST {
    CK_VERSION version;
    CK_BYTE reserved[6];
    CK_VENDOR_FUNCTIONS(CK_VENDOR_MEMBER_)
} CK_VENDOR_FUNCTION_LIST;
#undef CK_VENDOR_MEMBER_
typedef CK_VENDOR_FUNCTION_LIST CK_PTR CK_VENDOR_FUNCTION_LIST_PTR;

/* C_GetInfo of the 2.40 function list. */
CK_RV C_GetInfo_v240(CK_INFO_PTR pInfo);

#ifdef __cplusplus
}
#endif

#endif /* CORVEX_VENDOR_FUNCTIONS_H */
