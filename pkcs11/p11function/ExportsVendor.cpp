// The vendor functions: settings at run time, PACE secrets, credentials, raw APDUs, versions,
// challenges and platform data.
#include "chipcore/core/Pkcs11Helper.h"
#include "pkcs11/p11function/P11Frame.h"

using namespace corvex::pkcs11;
using namespace corvex::pkcs11::p11;
using chipcore::core::Logger;

namespace {

// For refusals ahead of the engine call: it writes the END line and hands back the code, so that
// one return statement both logs and leaves.
CK_RV refused(const char* name) {
    endLine(name, CKR_ARGUMENTS_BAD);
    return CKR_ARGUMENTS_BAD;
}

// Full is fixed at compile time by the two exported functions and reaches the engine as its fourth
// argument; everything else is the same for both. The name is passed in so that the log tells the
// two apart.
template <bool Full>
CK_RV credentialList(const char* name, CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX,0x%p 0x%.8lX)\n", name, slotID, static_cast<void*>(pCredentialList),
                 valueAt(pulCount));
    const CK_RV rv = engine().credentialList(slotID, pCredentialList, pulCount, Full);
    // A null list is the size query and logs the count alone. The element loop relies on CKR_OK,
    // as it takes the count the engine wrote for the number of valid entries; labels are 32-byte
    // fields, so the length goes with them.
    if (rv == CKR_OK && pulCount != nullptr) {
        Logger::parameterInfo(plog(), "\tCredentials count = %lu", *pulCount);
        if (pCredentialList != nullptr) {
            Logger::parameterInfo(plog(), "\tReturned credentials list:");
            for (CK_ULONG i = 0; i < *pulCount; ++i)
                Logger::parameterInfo(plog(), "\t\t%lu %.32s", pCredentialList[i].ulCredentialId,
                                      chipcore::pkcs11::charBufferToString(pCredentialList[i].label, 32).c_str());
        }
        emptyLine();
    }
    endLine(name, rv);
    return rv;
}

}  // namespace

CK_EXPORT CK_RV C_SetPKCS11Parameter(CK_ULONG ulType, CK_VOID_PTR pValue, CK_ULONG ulValueLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_SetPKCS11Parameter (0x%.8lX, 0x%p, 0x%.8lX)\n", ulType, pValue, ulValueLen);
        // The value is passed on as an untyped address with ulType beside it; nothing is
        // interpreted here, so the engine is the place where types are told apart.
        return plain("C_SetPKCS11Parameter", [&] { return engine().setPKCS11Parameter(ulType, pValue, ulValueLen); });
    });
}

CK_EXPORT CK_RV C_SetPaceCredential(CK_SLOT_ID slotID, CK_ULONG ulType, CK_BYTE_PTR pValue, CK_ULONG ulValueLen,
                                    CK_BBOOL bDefault) {
    return guarded([&] {
        // The secret is logged as address and length, not as bytes. Any bDefault other than 0 is
        // logged as TRUE, while the engine receives the value unchanged.
        Logger::info(plog(), "BEGIN C_SetPaceCredential (0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX, %s)\n", slotID, ulType,
                     static_cast<void*>(pValue), ulValueLen, bDefault ? "TRUE" : "FALSE");
        return plain("C_SetPaceCredential", [&] {
            return engine().setPaceCredential(slotID, ulType, secretOf(pValue, ulValueLen), bDefault);
        });
    });
}

CK_EXPORT CK_RV C_ChangeAuthenticator(CK_SESSION_HANDLE hSession, CK_ULONG ulMode, CK_ULONG ulOldType,
                                      CK_BYTE_PTR pOld, CK_ULONG ulOldLen, CK_ULONG ulNewType, CK_BYTE_PTR pNew,
                                      CK_ULONG ulNewLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_ChangeAuthenticator(0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX)\n",
                     hSession, ulMode, ulOldType, static_cast<void*>(pOld), ulOldLen, ulNewType,
                     static_cast<void*>(pNew), ulNewLen);
        return plain("C_ChangeAuthenticator", [&] {
            // Old and new authenticator each carry a type of their own, so the signature lets them
            // differ in kind. Type, value and length stay together for each; the two types are
            // plain CK_ULONG and a mix-up would compile.
            return engine().changeAuthenticator(hSession, ulMode, ulOldType, secretOf(pOld, ulOldLen), ulNewType,
                                                secretOf(pNew, ulNewLen));
        });
    });
}

CK_EXPORT CK_RV C_CredentialFullList(CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount) {
    return guarded([&] { return credentialList<true>("C_CredentialFullList", slotID, pCredentialList, pulCount); });
}

CK_EXPORT CK_RV C_CredentialList(CK_SLOT_ID slotID, CK_CREDENTIAL_PTR pCredentialList, CK_ULONG_PTR pulCount) {
    return guarded([&] { return credentialList<false>("C_CredentialList", slotID, pCredentialList, pulCount); });
}

CK_EXPORT CK_RV C_CredentialStatus(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId,
                                   CK_CREDENTIAL_STATUS_INFO_PTR pStatus) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_CredentialStatus(0x%.8lX,0x%lu 0x%p)\n", hSession, ulCredentialId,
                     static_cast<void*>(pStatus));
        return plain("C_CredentialStatus", [&] { return engine().credentialStatus(hSession, ulCredentialId, pStatus); });
    });
}

CK_EXPORT CK_RV C_CredentialInfo(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_CREDENTIAL_INFO_PTR pInfo) {
    return guarded([&] {
        // The credential id is a number; the cast to void* serves the %p in the format and the
        // address is not followed.
        Logger::info(plog(), "BEGIN C_CredentialInfo(0x%.8lX,0x%p 0x%p)\n", hSession,
                     reinterpret_cast<void*>(ulCredentialId), static_cast<void*>(pInfo));
        return plain("C_CredentialInfo", [&] { return engine().credentialInfo(hSession, ulCredentialId, pInfo); });
    });
}

CK_EXPORT CK_RV C_VerifyCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pSecret,
                                   CK_ULONG ulSecretLen, CK_ULONG_PTR pulTriesLeft) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_VerifyCredential(0x%.8lX 0x%.8lX 0x%p 0x%.8lX)\n", hSession, ulCredentialId,
                     static_cast<void*>(pSecret), ulSecretLen);
        // Tested before the secret is presented, so a malformed call cannot cost one of the
        // credential's tries.
        if (inconsistent(pSecret, ulSecretLen)) return refused("C_VerifyCredential");
        // The caller may leave pulTriesLeft null as far as the log step below goes, which is then
        // skipped. After success a count of 3 is logged as "Remaining Tries = 3", while 255 is
        // left out.
        const CK_RV rv =
            engine().verifyCredential(hSession, ulCredentialId, secretOf(pSecret, ulSecretLen), pulTriesLeft);
        // 255: the card keeps no counter.
        if (rv == CKR_OK && pulTriesLeft != nullptr && *pulTriesLeft != 255)
            Logger::parameterInfo(plog(), "\tRemaining Tries = %lu", *pulTriesLeft);
        endLine("C_VerifyCredential", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_ChangeCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pOld,
                                   CK_ULONG ulOldLen, CK_BYTE_PTR pNew, CK_ULONG ulNewLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_ChangeCredential(0x%.8lX 0x%.8lX 0x%p 0x%.8lX 0x%p 0x%.8lX)\n", hSession,
                     ulCredentialId, static_cast<void*>(pOld), ulOldLen, static_cast<void*>(pNew), ulNewLen);
        // Either bad pair refuses the whole call before the engine sees the old secret, so a
        // malformed new secret does not lead to a half-done change.
        if (inconsistent(pOld, ulOldLen) || inconsistent(pNew, ulNewLen)) return refused("C_ChangeCredential");
        return plain("C_ChangeCredential", [&] {
            return engine().changeCredential(hSession, ulCredentialId, secretOf(pOld, ulOldLen), secretOf(pNew, ulNewLen));
        });
    });
}

CK_EXPORT CK_RV C_UnblockCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pSecret,
                                    CK_ULONG ulSecretLen, CK_ULONG ulTargetId, CK_BYTE_PTR pNew, CK_ULONG ulNewLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_UnblockCredential(0x%.8lX,0x%.8lX 0x%p 0x%.8lX 0x%.8lX 0x%p 0x%.8lX)\n", hSession,
                     ulCredentialId, static_cast<void*>(pSecret), ulSecretLen, ulTargetId, static_cast<void*>(pNew),
                     ulNewLen);
        if (inconsistent(pSecret, ulSecretLen) || inconsistent(pNew, ulNewLen)) return refused("C_UnblockCredential");
        // The new secret is optional: ulNewLen 0 takes the Secret() branch and pNew is not looked
        // at, while with a length of 8 secretOf is given pNew and the 8.
        return plain("C_UnblockCredential", [&] {
            // No new secret: no buffer at all.
            Secret newSecret = ulNewLen == 0 ? Secret() : secretOf(pNew, ulNewLen);
            // newSecret is a named variable, so it must be moved into the call; the result of
            // secretOf is a temporary and needs no std::move.
            return engine().unblockCredential(hSession, ulCredentialId, secretOf(pSecret, ulSecretLen), ulTargetId,
                                              std::move(newSecret));
        });
    });
}

CK_EXPORT CK_RV C_EnrollBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pAuth,
                                      CK_ULONG ulAuthLen, CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference,
                                      CK_BYTE_PTR pData, CK_ULONG ulDataLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_EnrollBioCredential(0x%.8lX,0x%.8lX 0x%p 0x%.8lX 0x%.8lX 0x%.8lX 0x%p 0x%.8lX)\n",
                     hSession, ulCredentialId, static_cast<void*>(pAuth), ulAuthLen, ulBioCredentialId, ulBioReference,
                     static_cast<void*>(pData), ulDataLen);
        // Tests each part itself instead of calling inconsistent(): neither the secret nor the
        // biometric data may be empty. With a 6-byte pAuth and ulDataLen 0 the call is refused
        // before either buffer is wrapped or the engine reached.
        if (pAuth == nullptr || ulAuthLen == 0 || pData == nullptr || ulDataLen == 0)
            return refused("C_EnrollBioCredential");
        return plain("C_EnrollBioCredential", [&] {
            // The biometric data goes through secretOf just like the secret, so both reach the
            // engine in the same form.
            return engine().enrollBioCredential(hSession, ulCredentialId, secretOf(pAuth, ulAuthLen), ulBioCredentialId,
                                                ulBioReference, secretOf(pData, ulDataLen));
        });
    });
}

CK_EXPORT CK_RV C_DeleteBioCredential(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pAuth,
                                      CK_ULONG ulAuthLen, CK_ULONG ulBioCredentialId, CK_ULONG ulBioReference) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_DeleteBioCredential(0x%.8lX,0x%.8lX 0x%p 0x%.8lX 0x%.8lX 0x%.8lX)\n", hSession,
                     ulCredentialId, static_cast<void*>(pAuth), ulAuthLen, ulBioCredentialId, ulBioReference);
        // No empty secret is let through: a null pAuth or a length of 0 ends the call here, before
        // the engine is asked to delete anything.
        if (pAuth == nullptr || ulAuthLen == 0) return refused("C_DeleteBioCredential");
        return plain("C_DeleteBioCredential", [&] {
            return engine().deleteBioCredential(hSession, ulCredentialId, secretOf(pAuth, ulAuthLen), ulBioCredentialId,
                                                ulBioReference);
        });
    });
}

CK_EXPORT CK_RV C_TransmitApdu(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pCommand, CK_ULONG ulCommandLen,
                               CK_BYTE_PTR pResponse, CK_ULONG_PTR pulResponseLen, CK_BBOOL bDirect) {
    return guarded([&] {
        // Command and response are left out of the log line. An APDU can carry a PIN in clear, so
        // adding a dump here could write secrets to the log.
        Logger::info(plog(), "BEGIN C_TransmitApdu(0x%.8lX)\n", hSession);
        return plain("C_TransmitApdu", [&] {
            return engine().transmitApdu(hSession, pCommand, ulCommandLen, pResponse, pulResponseLen, bDirect);
        });
    });
}

CK_EXPORT CK_RV C_GetVersion(CK_SESSION_HANDLE hSession, CK_VERSION_PTR pAppletVersion, CK_BYTE_PTR pCommercialVersion,
                             CK_ULONG_PTR pulCommercialVersionLen, CK_BYTE_PTR pInternalVersion,
                             CK_ULONG_PTR pulInternalVersionLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GetVersion(0x%.8lX)\n", hSession);
        return plain("C_GetVersion", [&] {
            // Three results: the applet version as a CK_VERSION, the other two as byte strings
            // with a length pointer each. Each buffer must stay next to its own length, as the
            // compiler cannot notice swapped pairs.
            return engine().getVersion(hSession, pAppletVersion, pCommercialVersion, pulCommercialVersionLen,
                                       pInternalVersion, pulInternalVersionLen);
        });
    });
}

CK_EXPORT CK_RV C_GetAuthenticationChallenge(CK_SESSION_HANDLE hSession, CK_ULONG ulCredentialId, CK_BYTE_PTR pChallenge,
                                             CK_ULONG_PTR pulChallengeLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GetAuthenticationChallenge(0x%.8lX)\n", hSession);
        return plain("C_GetAuthenticationChallenge", [&] {
            // The BEGIN line holds the session alone; the credential id and the challenge are not
            // logged here.
            return engine().getAuthenticationChallenge(hSession, ulCredentialId, pChallenge, pulChallengeLen);
        });
    });
}

CK_EXPORT CK_RV C_GetPlatformInfo(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pInfo1, CK_ULONG_PTR pulInfo1Len,
                                  CK_BYTE_PTR pInfo2, CK_ULONG_PTR pulInfo2Len, CK_BYTE_PTR pInfo3,
                                  CK_ULONG_PTR pulInfo3Len) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GetPlatformInfo(0x%.8lX)\n", hSession);
        return plain("C_GetPlatformInfo", [&] {
            // Three separate buffers, each followed by its length pointer. All pairs share their
            // types, so their order is the one thing that keeps the three results apart.
            return engine().getPlatformInfo(hSession, pInfo1, pulInfo1Len, pInfo2, pulInfo2Len, pInfo3, pulInfo3Len);
        });
    });
}
