// Slots, tokens, mechanisms, token administration, sessions, log-in and objects.
#include "chipcore/core/Pkcs11Helper.h"
#include "pkcs11/p11function/P11Frame.h"

using namespace corvex::pkcs11;
using namespace corvex::pkcs11::p11;
using chipcore::core::Logger;
using chipcore::pkcs11::charBufferToString;

namespace {

// "BEGIN <name>(<values>)" for a function whose values are all handles, counts or flags.
template <class... Values>
void begin(const char* format, Values... values) {
    // The format is printf style, so each value must have the type its conversion expects:
    // CK_ULONG for %lX, and void* for %p, which is why callers cast their pointers. A c_str() of a
    // temporary string works as an argument, as the temporary lives until the whole call has
    // returned.
    Logger::info(plog(), format, values...);
}

// Flags 5 gives "CKF_TOKEN_PRESENT | CKF_HW_SLOT" and flags 0 gives an empty string. Bits outside
// the table add no text; C_GetSlotInfo prints the raw value beside the names, so they still show
// in the log.
std::string slotFlagNames(CK_FLAGS flags) {
    std::string names;
    const std::pair<CK_FLAGS, const char*> table[] = {
        {CKF_TOKEN_PRESENT, "CKF_TOKEN_PRESENT"}, {CKF_REMOVABLE_DEVICE, "CKF_REMOVABLE_DEVICE"}, {CKF_HW_SLOT, "CKF_HW_SLOT"}};
    for (const auto& [bit, name] : table)
        if (flags & bit) names += (names.empty() ? "" : " | ") + std::string(name);
    return names;
}

}  // namespace

CK_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return guarded([&] {
        // Logged before the engine call, because the count is input and output: here it is still
        // the room the caller offers, and afterwards the number of slots. valueAt gets the pointer
        // itself, which has not been tested at this point.
        begin("BEGIN C_GetSlotList(%s, 0x%p, 0x%lu)\n", tokenPresent ? "TRUE" : "FALSE", static_cast<void*>(pSlotList),
              valueAt(pulCount));
        const CK_RV rv = engine().getSlotList(tokenPresent, pSlotList, pulCount);
        if (rv == CKR_OK && pulCount != nullptr) {
            Logger::parameterInfo(plog(), "\tSlots count = %lu", *pulCount);
            // A null list is the size query, where the engine reports a count and there are no
            // elements to read.
            if (pSlotList != nullptr) {
                Logger::parameterInfo(plog(), "\tReturned slots list:");
                // The bound is the count the engine wrote, which fits the caller's array only
                // because rv is CKR_OK here. On CKR_BUFFER_TOO_SMALL, PKCS #11 reports the number
                // needed, and the loop would read past the end.
                for (CK_ULONG i = 0; i < *pulCount; ++i) Logger::parameterInfo(plog(), "\t\t0x%.8lX", pSlotList[i]);
            }
            emptyLine();
        }
        endLine("C_GetSlotList", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return guarded([&] {
        begin("BEGIN C_GetSlotInfo(0x%.8lX, 0x%p)\n", slotID, static_cast<void*>(pInfo));
        const CK_RV rv = engine().getSlotInfo(slotID, pInfo);
        // Both texts are blank-padded fields without a closing zero, so their sizes, 64 and 32, go
        // along with them. The version bytes promote to int, which suits %02d: version 1.5 is
        // printed as 01.05.
        if (rv == CKR_OK && pInfo != nullptr)
            Logger::parameterInfo(plog(),
                                  "\tReturned slot info:\n\t\tDescription : %.64s\n\t\tManufacturer: %.32s\n\t\tFlags   "
                                  "    : 0x%08lX %s\n\t\tHardware version: %02d.%02d\n\t\tFirmware version: %02d.%02d\n",
                                  charBufferToString(pInfo->slotDescription, 64).c_str(),
                                  charBufferToString(pInfo->manufacturerID, 32).c_str(), pInfo->flags,
                                  slotFlagNames(pInfo->flags).c_str(), pInfo->hardwareVersion.major,
                                  pInfo->hardwareVersion.minor, pInfo->firmwareVersion.major,
                                  pInfo->firmwareVersion.minor);
        endLine("C_GetSlotInfo", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return guarded([&] {
        begin("BEGIN C_GetTokenInfo(0x%.8lX, 0x%p)\n", slotID, static_cast<void*>(pInfo));
        const CK_RV rv = engine().getTokenInfo(slotID, pInfo);
        // The arguments must stay in step with the format. The %s behind the flags receives an
        // empty string; taking out one without the other would shift every later value. %.4lx sets
        // a least number of digits, not a limit: 0x1f is printed as 001f and 0x12345 as 12345.
        if (rv == CKR_OK && pInfo != nullptr)
            Logger::parameterInfo(
                plog(),
                "\tReturned token info:\n\t\tlabel       : %.32s\n\t\tmanufacturer: %.32s\n\t\tmodel       : %.16s\n"
                "\t\tserial nmbr : %.16s\n\t\tflags       : %.4lx %s\n\t\tmax session : %.4lx\n\t\tcnt session : %.4lx\n"
                "\t\tmax rw sess.: %.4lx\n\t\tcnt rw sess.: %.4lx\n\t\tmax pin len : %.4lx\n\t\tmin pin len : %.4lx\n"
                "\t\tpubl. mem   :%.4lxx\n\t\tfree pub mem:%.4lxx\n\t\tpriv. mem   :%.4lxx\n\t\tfree pri mem:%.4lxx\n"
                "\t\thardwareVers: %hi.%hi\n\t\tfirmwareVers: %hi.%hi\n\t\tdate        : %.16s\n",
                charBufferToString(pInfo->label, 32).c_str(), charBufferToString(pInfo->manufacturerID, 32).c_str(),
                charBufferToString(pInfo->model, 16).c_str(), charBufferToString(pInfo->serialNumber, 16).c_str(),
                pInfo->flags, "", pInfo->ulMaxSessionCount, pInfo->ulSessionCount, pInfo->ulMaxRwSessionCount,
                pInfo->ulRwSessionCount, pInfo->ulMaxPinLen, pInfo->ulMinPinLen, pInfo->ulTotalPublicMemory,
                pInfo->ulFreePublicMemory, pInfo->ulTotalPrivateMemory, pInfo->ulFreePrivateMemory,
                static_cast<short>(pInfo->hardwareVersion.major), static_cast<short>(pInfo->hardwareVersion.minor),
                static_cast<short>(pInfo->firmwareVersion.major), static_cast<short>(pInfo->firmwareVersion.minor),
                charBufferToString(pInfo->utcTime, 16).c_str());
        endLine("C_GetTokenInfo", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    return guarded([&] {
        begin("BEGIN C_GetMechanismList(0x%.8lX, 0x%p, 0x%.8lX)\n", slotID, static_cast<void*>(pMechanismList),
              valueAt(pulCount));
        const CK_RV rv = engine().getMechanismList(slotID, pMechanismList, pulCount);
        // Same two-step protocol as C_GetSlotList: a first call with a null list yields the count,
        // a second one fills the array. The count is logged in both cases, the names in the
        // second.
        if (rv == CKR_OK && pulCount != nullptr) {
            Logger::parameterInfo(plog(), "\t%lu mechanism(s) retreived\n", *pulCount);
            if (pMechanismList != nullptr) {
                Logger::parameterInfo(plog(), "\t\tReturned mechanism list:");
                for (CK_ULONG i = 0; i < *pulCount; ++i)
                    Logger::parameterInfo(plog(), "\t\t%s", mechanismName(pMechanismList[i]).c_str());
            }
            emptyLine();
        }
        endLine("C_GetMechanismList", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return guarded([&] {
        begin("BEGIN C_GetMechanismInfo(0x%.8lX, %s, 0x%p)\n", slotID, mechanismName(type).c_str(),
              static_cast<void*>(pInfo));
        const CK_RV rv = engine().getMechanismInfo(slotID, type, pInfo);
        // pInfo holds a result only after CKR_OK. Key sizes are logged as bare numbers, since PKCS
        // #11 leaves it to the mechanism whether they count bits or bytes.
        if (rv == CKR_OK && pInfo != nullptr)
            Logger::parameterInfo(plog(),
                                  "Returned mechanism info:\n\tMin key size : %.8lx\n\tMax key size : %.8lx\n\tFlags   "
                                  "     : %04lx\t%s\n",
                                  pInfo->ulMinKeySize, pInfo->ulMaxKeySize, pInfo->flags, "");
        endLine("C_GetMechanismInfo", rv);
        return rv;
    });
}

// pLabel comes without a length because PKCS #11 fixes it at 32 bytes, padded with blanks and not
// ended by a zero. The PIN enters the BEGIN line as address and length, not as text.
CK_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
    return guarded([&] {
        begin("BEGIN C_InitToken(0x%.8lX, 0x%p, 0x%.8lX, 0x%p)\n", slotID, static_cast<void*>(pPin), ulPinLen,
              static_cast<void*>(pLabel));
        // The refusal goes through plain as well, under the same name as the real call, and the
        // return keeps the engine from being reached with a bad pair.
        if (inconsistent(pPin, ulPinLen)) return plain("C_InitToken", [] { return CKR_ARGUMENTS_BAD; });
        return plain("C_InitToken", [&] { return engine().initToken(slotID, secretOf(pPin, ulPinLen), pLabel); });
    });
}

CK_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return guarded([&] {
        begin("BEGIN C_InitPIN(0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, static_cast<void*>(pPin), ulPinLen);
        // Tested before secretOf is given the pair, so the engine is not called when pointer and
        // length do not fit together.
        if (inconsistent(pPin, ulPinLen)) return CKR_ARGUMENTS_BAD;
        return plain("C_InitPIN", [&] { return engine().initPIN(hSession, secretOf(pPin, ulPinLen)); });
    });
}

CK_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                         CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return guarded([&] {
        begin("BEGIN C_SetPIN(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, static_cast<void*>(pOldPin),
              ulOldLen, static_cast<void*>(pNewPin), ulNewLen);
        // Both pairs are tested before either is used: a good old PIN with a bad new one ends here
        // and no PIN change is begun.
        if (inconsistent(pOldPin, ulOldLen) || inconsistent(pNewPin, ulNewLen)) return CKR_ARGUMENTS_BAD;
        return plain("C_SetPIN", [&] {
            return engine().setPIN(hSession, secretOf(pOldPin, ulOldLen), secretOf(pNewPin, ulNewLen));
        });
    });
}

CK_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                              CK_SESSION_HANDLE_PTR phSession) {
    return guarded([&] {
        // Notify is a function pointer, which static_cast cannot turn into void*, so it needs
        // reinterpret_cast for %p.
        begin("BEGIN C_OpenSession(0x%.8lX, 0x%.8lX, 0x%p, 0x%p, 0x%p)\n", slotID, flags, pApplication,
              reinterpret_cast<void*>(Notify), static_cast<void*>(phSession));
        const CK_RV rv = engine().openSession(slotID, flags, pApplication, Notify, phSession);
        // The handle is read only after success; the blank line and the END line follow in either
        // case.
        if (rv == CKR_OK && phSession != nullptr) Logger::parameterInfo(plog(), "\tSession handle = 0x%.8lX", *phSession);
        emptyLine();
        endLine("C_OpenSession", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return guarded([&] {
        begin("BEGIN C_CloseSession(0x%.8lX)\n", hSession);
        return plain("C_CloseSession", [&] { return engine().closeSession(hSession); });
    });
}

CK_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return guarded([&] {
        begin("BEGIN C_CloseAllSessions(0x%.8lX)\n", slotID);
        // Takes a slot, not a session: PKCS #11 closes all sessions the application has with that
        // token, so handles it still holds for them become invalid.
        return plain("C_CloseAllSessions", [&] { return engine().closeAllSessions(slotID); });
    });
}

CK_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return guarded([&] {
        begin("BEGIN C_GetSessionInfo(0x%.8lX, 0x%p)\n", hSession, static_cast<void*>(pInfo));
        const CK_RV rv = engine().getSessionInfo(hSession, pInfo);
        if (pInfo != nullptr)
            Logger::parameterInfo(plog(),
                                  "\tReturned session info:\n\t\tSlotID        : %lu\n\t\tState         : 0x%.8lX\n\t\tFlags "
                                  "        : 0x%.8lX\n\t\tulDeviceError : 0x%.8lX\r\n",
                                  pInfo->slotID, pInfo->state, pInfo->flags, pInfo->ulDeviceError);
        endLine("C_GetSessionInfo", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                    CK_ULONG_PTR pulOperationStateLen) {
    return guarded([&] {
        begin("BEGIN C_GetOperationState(0x%.8lX, 0x%p, 0x%p)\n", hSession, static_cast<void*>(pOperationState),
              static_cast<void*>(pulOperationStateLen));
        // With a null pOperationState PKCS #11 asks for the length alone. That case gets no branch
        // here, since both pointers are passed on as they came.
        return plain("C_GetOperationState",
                     [&] { return engine().getOperationState(hSession, pOperationState, pulOperationStateLen); });
    });
}

CK_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                    CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                                    CK_OBJECT_HANDLE hAuthenticationKey) {
    return guarded([&] {
        begin("BEGIN C_SetOperationState(0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX, 0x%.8lX)\n", hSession,
              static_cast<void*>(pOperationState), ulOperationStateLen, hEncryptionKey, hAuthenticationKey);
        return plain("C_SetOperationState", [&] {
            // The two key handles follow each other and have the same type, so a swap would
            // compile. PKCS #11 uses 0 for a key that the saved state does not need.
            return engine().setOperationState(hSession, pOperationState, ulOperationStateLen, hEncryptionKey,
                                              hAuthenticationKey);
        });
    });
}

CK_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return guarded([&] {
        begin("BEGIN C_Login(0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, userType, static_cast<void*>(pPin),
              ulPinLen);
        // Starts as the refusal, so a bad PIN pair skips the engine yet still gets the blank line
        // and the END line. The test looks at pointer and length together because a null PIN alone
        // is legitimate in PKCS #11: it asks for entry on the reader's own PIN pad.
        CK_RV rv = CKR_ARGUMENTS_BAD;
        if (!inconsistent(pPin, ulPinLen)) rv = engine().login(hSession, userType, secretOf(pPin, ulPinLen));
        emptyLine();
        endLine("C_Login", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_LoginUser(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                            CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen) {
    return guarded([&] {
        begin("BEGIN C_LoginUser(0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, userType,
              static_cast<void*>(pPin), ulPinLen, static_cast<void*>(pUsername), ulUsernameLen);
        return plain("C_LoginUser", [&] {
            chipcore::crypto::SecureBuffer pin = std::move(*secretOf(pPin, ulPinLen));
            return engine().loginUser(hSession, userType, std::move(pin), pUsername, ulUsernameLen);
        });
    });
}

CK_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return guarded([&] {
        begin("BEGIN C_Logout(0x%.8lX)\n", hSession);
        // PKCS #11 logs out the application as a whole: its other sessions with the token lose the
        // log-in as well, and handles to private objects become invalid.
        return plain("C_Logout", [&] { return engine().logout(hSession); });
    });
}

CK_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                               CK_OBJECT_HANDLE_PTR phObject) {
    return guarded([&] {
        begin("BEGIN C_CreateObject(0x%.8lX, 0x%p, 0x%.8lX, 0x%p)\n", hSession, static_cast<void*>(pTemplate), ulCount,
              static_cast<void*>(phObject));
        // Dumped before the call, so the log holds the template even when the engine refuses it.
        templateDump("\tObject template:", pTemplate, ulCount);
        const CK_RV rv = engine().createObject(hSession, pTemplate, ulCount, phObject);
        if (rv == CKR_OK && phObject != nullptr) {
            emptyLine();
            Logger::parameterInfo(plog(), "\tObject created successfully. Handle = 0x%.8lX", *phObject);
        }
        emptyLine();
        endLine("C_CreateObject", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    return guarded([&] {
        begin("BEGIN C_CopyObject(0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p)\n", hSession, hObject,
              static_cast<void*>(pTemplate), ulCount, static_cast<void*>(phNewObject));
        // A null template is a copy without changed attributes; it skips the dump and still
        // reaches the engine.
        if (pTemplate != nullptr) {
            templateDump("\tTemplate for new object:", pTemplate, ulCount);
            emptyLine();
        }
        return plain("C_CopyObject", [&] { return engine().copyObject(hSession, hObject, pTemplate, ulCount, phNewObject); });
    });
}

CK_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return guarded([&] {
        begin("BEGIN C_DestroyObject(0x%.8lX, 0x%.8lX)\n", hSession, hObject);
        return plain("C_DestroyObject", [&] { return engine().destroyObject(hSession, hObject); });
    });
}

CK_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return guarded([&] {
        // Two formats, one call: the null pointer changes the log text, while the engine is still
        // called and supplies the return value.
        if (pulSize == nullptr)
            begin("BEGIN C_GetObjectSize(0x%.8lX, 0x%.8lX, NULL)", hSession, hObject);
        else
            begin("BEGIN C_GetObjectSize(0x%.8lX, 0x%.8lX, 0x%p)\n", hSession, hObject, static_cast<void*>(pulSize));
        const CK_RV rv = engine().getObjectSize(hSession, hObject, pulSize);
        if (rv == CKR_OK && pulSize != nullptr) Logger::parameterInfo(plog(), "\tobject size = 0x%.8lX\n", *pulSize);
        endLine("C_GetObjectSize", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                    CK_ULONG ulCount) {
    return guarded([&] {
        begin("BEGIN C_GetAttributeValue(0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, hObject,
              static_cast<void*>(pTemplate), ulCount);
        // First of two dumps of the same array. This one shows what the caller asks for, and must
        // come before the engine call, which writes its results into the same entries.
        if (pTemplate != nullptr) {
            templateDump("\tObject template to complete:", pTemplate, ulCount);
            emptyLine();
        }
        const CK_RV rv = engine().getAttributeValue(hSession, hObject, pTemplate, ulCount);
        // Two error codes count as results here. In PKCS #11 a request for a label and a sensitive
        // value returns CKR_ATTRIBUTE_SENSITIVE, but the label is filled in all the same and the
        // value's length is set to CK_UNAVAILABLE_INFORMATION. After other errors the entries are
        // not dumped.
        if (pTemplate != nullptr && (rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID)) {
            templateDump("\tObject attribute returned:", pTemplate, ulCount);
            emptyLine();
        }
        endLine("C_GetAttributeValue", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                    CK_ULONG ulCount) {
    return guarded([&] {
        begin("BEGIN C_SetAttributeValue(0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, hObject,
              static_cast<void*>(pTemplate), ulCount);
        if (pTemplate != nullptr) {
            templateDump("\tObject attributes to set:", pTemplate, ulCount);
            emptyLine();
        }
        return plain("C_SetAttributeValue", [&] { return engine().setAttributeValue(hSession, hObject, pTemplate, ulCount); });
    });
}

CK_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return guarded([&] {
        begin("BEGIN C_FindObjectsInit(0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, static_cast<void*>(pTemplate), ulCount);
        if (pTemplate != nullptr) {
            templateDump("Object attributes to match:", pTemplate, ulCount, true);
            emptyLine();
        }
        // Opens a search that C_FindObjects reads and C_FindObjectsFinal closes; the state in
        // between is not kept in these functions. In PKCS #11 a template of 0 attributes matches
        // every object the session may see.
        return plain("C_FindObjectsInit", [&] { return engine().findObjectsInit(hSession, pTemplate, ulCount); });
    });
}

CK_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                              CK_ULONG_PTR pulObjectCount) {
    return guarded([&] {
        begin("BEGIN C_FindObjects(0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX)\n", hSession, static_cast<void*>(phObject),
              ulMaxObjectCount, valueAt(pulObjectCount));
        const CK_RV rv = engine().findObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount);
        // Finding 0 objects is a success and marks the end of the search. With 5 matches and
        // ulMaxObjectCount 2, a caller gets 2, 2, 1 and then 0.
        if (rv == CKR_OK && pulObjectCount != nullptr)
            Logger::parameterInfo(plog(), "\tFound %lu objects.", *pulObjectCount);
        endLine("C_FindObjects", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return guarded([&] {
        begin("BEGIN C_FindObjectsFinal(0x%.8lX)\n", hSession);
        // Due after each successful C_FindObjectsInit, even if the caller stops early, as PKCS #11
        // allows one active search per session.
        return plain("C_FindObjectsFinal", [&] { return engine().findObjectsFinal(hSession); });
    });
}

CK_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
    return guarded([&] {
        begin("BEGIN C_GetFunctionStatus(0x%.8lX)\n", hSession);
        // A leftover of the old parallel functions of PKCS #11, as is C_CancelFunction; the return
        // value comes from the engine, not from here.
        return plain("C_GetFunctionStatus", [&] { return engine().getFunctionStatus(hSession); });
    });
}

CK_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) {
    return guarded([&] {
        begin("BEGIN C_CancelFunction(0x%.8lX)\n", hSession);
        return plain("C_CancelFunction", [&] { return engine().cancelFunction(hSession); });
    });
}

CK_EXPORT CK_RV C_SessionCancel(CK_SESSION_HANDLE hSession, CK_FLAGS flags) {
    return guarded([&] {
        begin("BEGIN C_SessionCancel(0x%.8lX, 0x%.8lX)\n", hSession, flags);
        // The flags name the kinds of operation to end, so one call can end several of them in the
        // session.
        return plain("C_SessionCancel", [&] { return engine().sessionCancel(hSession, flags); });
    });
}

CK_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    return guarded([&] {
        begin("BEGIN C_WaitForSlotEvent(0x%.8lX, 0x%p, 0x%p)\n", flags, static_cast<void*>(pSlot), pReserved);
        // Without CKF_DONT_BLOCK in the flags this PKCS #11 call waits for an event, so the END
        // line can come long after the BEGIN line.
        const CK_RV rv = engine().waitForSlotEvent(flags, pSlot, pReserved);
        if (rv == CKR_OK && pSlot != nullptr) Logger::parameterInfo(plog(), "\tEvent Detected. Slot = 0x%.8lX", *pSlot);
        endLine("C_WaitForSlotEvent", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    return guarded([&] {
        begin("BEGIN C_SeedRandom(0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, static_cast<void*>(pSeed), ulSeedLen);
        return plain("C_SeedRandom", [&] { return engine().seedRandom(hSession, pSeed, ulSeedLen); });
    });
}

CK_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    return guarded([&] {
        begin("BEGIN C_GenerateRandom(0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, static_cast<void*>(RandomData), ulRandomLen);
        // The random bytes go into the caller's buffer and are not logged here; a dump would put
        // possible key material into the log.
        return plain("C_GenerateRandom", [&] { return engine().generateRandom(hSession, RandomData, ulRandomLen); });
    });
}
