// Encryption, decryption, digests, signatures, keys and the message-based functions.
#include "pkcs11/p11function/P11Frame.h"

using namespace corvex::pkcs11;
using namespace corvex::pkcs11::p11;
using chipcore::core::Logger;

namespace {

// The initialisation functions with a mechanism and a key; lines names the parameter lines.
template <class Call>
CK_RV initWithKey(const char* name, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                  void (*lines)(const CK_MECHANISM*), Call&& call) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX, 0x%p, 0x%.8lX)\n", name, hSession, static_cast<void*>(pMechanism), hKey);
    if (lines != nullptr && pMechanism != nullptr) {
        mechanismLine(pMechanism);
        lines(pMechanism);
    }
    if (lines != nullptr) emptyLine();
    return plain(name, call);
}

// The one-part and update functions with input and output buffers.
template <class Call>
CK_RV inOut(const char* name, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
            CK_ULONG_PTR pulOutLen, Call&& call) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", name, hSession, static_cast<void*>(pIn),
                 ulInLen, static_cast<void*>(pOut), valueAt(pulOutLen));
    return plain(name, call);
}

template <class Call>
CK_RV dataOnly(const char* name, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulLen, Call&& call) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX, 0x%p, 0x%.8lX)\n", name, hSession, static_cast<void*>(pData), ulLen);
    return plain(name, call);
}

template <class Call>
CK_RV finalOut(const char* name, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, Call&& call) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX, 0x%p, 0x%.8lX)\n", name, hSession, static_cast<void*>(pOut),
                 valueAt(pulOutLen));
    return plain(name, call);
}

template <class Call>
CK_RV sessionOnly(const char* name, CK_SESSION_HANDLE hSession, Call&& call) {
    Logger::info(plog(), "BEGIN %s(0x%.8lX)\n", name, hSession);
    return plain(name, call);
}

}  // namespace

#define CK_INIT_WITH_KEY_(fn, method, lines)                                                                         \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {             \
        return guarded([&] {                                                                                         \
            return initWithKey(#fn, hSession, pMechanism, hKey, lines,                                               \
                               [&] { return engine().method(hSession, pMechanism, hKey); });                         \
        });                                                                                                          \
    }
CK_INIT_WITH_KEY_(C_EncryptInit, encryptInit, &oaepLines)
CK_INIT_WITH_KEY_(C_DecryptInit, decryptInit, &oaepLines)
CK_INIT_WITH_KEY_(C_SignInit, signInit, &pssLines)
CK_INIT_WITH_KEY_(C_VerifyInit, verifyInit, &pssLines)
CK_INIT_WITH_KEY_(C_SignRecoverInit, signRecoverInit, nullptr)
CK_INIT_WITH_KEY_(C_MessageEncryptInit, messageEncryptInit, nullptr)
CK_INIT_WITH_KEY_(C_MessageDecryptInit, messageDecryptInit, nullptr)
CK_INIT_WITH_KEY_(C_MessageSignInit, messageSignInit, nullptr)
CK_INIT_WITH_KEY_(C_MessageVerifyInit, messageVerifyInit, nullptr)
#undef CK_INIT_WITH_KEY_

CK_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_VerifyRecoverInit(0x%.8lX ,0x%p, 0x%.8lX)\n", hSession,
                     static_cast<void*>(pMechanism), hKey);
        mechanismLine(pMechanism);
        emptyLine();
        return plain("C_VerifyRecoverInit", [&] { return engine().verifyRecoverInit(hSession, pMechanism, hKey); });
    });
}

CK_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_DigestInit(0x%.8lX, 0x%p)\n", hSession, static_cast<void*>(pMechanism));
        mechanismLine(pMechanism);
        emptyLine();
        const CK_RV rv = engine().digestInit(hSession, pMechanism);
        Logger::parameterInfo(plog(), "%s\tReturn value = %s\r\n", "END C_DigestInit ", returnValueName(rv).c_str());
        return rv;
    });
}

#define CK_IN_OUT_(fn, method)                                                                                       \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,               \
                       CK_ULONG_PTR pulOutLen) {                                                                      \
        return guarded([&] {                                                                                         \
            return inOut(#fn, hSession, pIn, ulInLen, pOut, pulOutLen,                                               \
                         [&] { return engine().method(hSession, pIn, ulInLen, pOut, pulOutLen); });                  \
        });                                                                                                          \
    }
CK_IN_OUT_(C_Encrypt, encrypt)
CK_IN_OUT_(C_EncryptUpdate, encryptUpdate)
CK_IN_OUT_(C_Decrypt, decrypt)
CK_IN_OUT_(C_DecryptUpdate, decryptUpdate)
CK_IN_OUT_(C_Digest, digest)
CK_IN_OUT_(C_Sign, sign)
CK_IN_OUT_(C_SignRecover, signRecover)
CK_IN_OUT_(C_VerifyRecover, verifyRecover)
CK_IN_OUT_(C_DigestEncryptUpdate, digestEncryptUpdate)
CK_IN_OUT_(C_DecryptDigestUpdate, decryptDigestUpdate)
CK_IN_OUT_(C_SignEncryptUpdate, signEncryptUpdate)
CK_IN_OUT_(C_DecryptVerifyUpdate, decryptVerifyUpdate)
#undef CK_IN_OUT_

#define CK_DATA_ONLY_(fn, method)                                                                                    \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulLen) {                               \
        return guarded([&] {                                                                                         \
            return dataOnly(#fn, hSession, pData, ulLen, [&] { return engine().method(hSession, pData, ulLen); });   \
        });                                                                                                          \
    }
CK_DATA_ONLY_(C_DigestUpdate, digestUpdate)
CK_DATA_ONLY_(C_SignUpdate, signUpdate)
CK_DATA_ONLY_(C_VerifyUpdate, verifyUpdate)
CK_DATA_ONLY_(C_VerifyFinal, verifyFinal)
#undef CK_DATA_ONLY_

#define CK_FINAL_OUT_(fn, method)                                                                                    \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {                        \
        return guarded([&] {                                                                                         \
            return finalOut(#fn, hSession, pOut, pulOutLen, [&] { return engine().method(hSession, pOut, pulOutLen); }); \
        });                                                                                                          \
    }
CK_FINAL_OUT_(C_DigestFinal, digestFinal)
CK_FINAL_OUT_(C_SignFinal, signFinal)
CK_FINAL_OUT_(C_EncryptFinal, encryptFinal)
CK_FINAL_OUT_(C_DecryptFinal, decryptFinal)
#undef CK_FINAL_OUT_

#define CK_SESSION_ONLY_(fn, method)                                                                                 \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession) {                                                                 \
        return guarded([&] { return sessionOnly(#fn, hSession, [&] { return engine().method(hSession); }); });       \
    }
CK_SESSION_ONLY_(C_MessageEncryptFinal, messageEncryptFinal)
CK_SESSION_ONLY_(C_MessageDecryptFinal, messageDecryptFinal)
CK_SESSION_ONLY_(C_MessageSignFinal, messageSignFinal)
CK_SESSION_ONLY_(C_MessageVerifyFinal, messageVerifyFinal)
#undef CK_SESSION_ONLY_

CK_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_DigestKey(0x%.8lX, 0x%.8lX)\n", hSession, hKey);
        return plain("C_DigestKey", [&] { return engine().digestKey(hSession, hKey); });
    });
}

CK_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                         CK_ULONG ulSignatureLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_Verify(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession,
                     static_cast<void*>(pData), ulDataLen, static_cast<void*>(pSignature), ulSignatureLen);
        return plain("C_Verify", [&] { return engine().verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen); });
    });
}

CK_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                              CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GenerateKey(0x%.8lX, 0x%p, 0x%p, 0x%.8lX, 0x%.8lX)\n", hSession,
                     static_cast<void*>(pMechanism), static_cast<void*>(pTemplate), ulCount, valueAt(phKey));
        mechanismLine(pMechanism);
        templateDump("\tObject template:", pTemplate, ulCount);
        const CK_RV rv = engine().generateKey(hSession, pMechanism, pTemplate, ulCount, phKey);
        if (rv == CKR_OK && phKey != nullptr) Logger::parameterInfo(plog(), "\t\tKey Handle = %lu", *phKey);
        endLine("C_GenerateKey", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                  CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_GenerateKeyPair(0x%.8lX, 0x%p, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX, 0x%.8lX)\n",
                     hSession, static_cast<void*>(pMechanism), static_cast<void*>(pPublicKeyTemplate),
                     ulPublicKeyAttributeCount, static_cast<void*>(pPrivateKeyTemplate), ulPrivateKeyAttributeCount,
                     valueAt(phPublicKey), valueAt(phPrivateKey));
        mechanismLine(pMechanism);
        templateDump("\tPublic Key template:", pPublicKeyTemplate, ulPublicKeyAttributeCount);
        if (pPrivateKeyTemplate != nullptr) {
            templateDump("\tPrivate Key template:", pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
            emptyLine();
        }
        const CK_RV rv = engine().generateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                                  pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey,
                                                  phPrivateKey);
        if (rv == CKR_OK && phPublicKey != nullptr && phPrivateKey != nullptr)
            Logger::parameterInfo(plog(), "\t\tPublic Key Handle = %lu, Private Key Handle = %lu", *phPublicKey,
                                  *phPrivateKey);
        endLine("C_GenerateKeyPair", rv);
        return rv;
    });
}

CK_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,
                          CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_WrapKey(0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession,
                     static_cast<void*>(pMechanism), hWrappingKey, hKey, static_cast<void*>(pWrappedKey),
                     valueAt(pulWrappedKeyLen));
        mechanismLine(pMechanism);
        emptyLine();
        return plain("C_WrapKey", [&] {
            return engine().wrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
        });
    });
}

CK_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,
                            CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_UnwrapKey(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%p, 0x%.8lX, 0x%.8lX)", hSession,
                     static_cast<void*>(pMechanism), hUnwrappingKey, static_cast<void*>(pWrappedKey),
                     static_cast<void*>(pTemplate), ulAttributeCount, valueAt(phKey));
        mechanismLine(pMechanism);
        if (pTemplate != nullptr) {
            templateDump("\tKey template:", pTemplate, ulAttributeCount);
            emptyLine();
        }
        return plain("C_UnwrapKey", [&] {
            return engine().unwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                                      ulAttributeCount, phKey);
        });
    });
}

CK_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return guarded([&] {
        Logger::info(plog(), "BEGIN C_DeriveKey(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX)\n", hSession,
                     static_cast<void*>(pMechanism), hBaseKey, static_cast<void*>(pTemplate), ulAttributeCount,
                     valueAt(phKey));
        mechanismLine(pMechanism);
        if (pTemplate != nullptr) {
            templateDump("\tNew key template:", pTemplate, ulAttributeCount);
            emptyLine();
        }
        return plain("C_DeriveKey", [&] {
            return engine().deriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
        });
    });
}

#define CK_MESSAGE_WITH_DATA_(fn, method)                                                                            \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                  \
                       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pIn, CK_ULONG ulInLen,   \
                       CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {                                                    \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", \
                         hSession, pParameter, ulParameterLen, static_cast<void*>(pAssociatedData),                  \
                         ulAssociatedDataLen, static_cast<void*>(pIn), ulInLen, static_cast<void*>(pOut),           \
                         valueAt(pulOutLen));                                                                        \
            return plain(#fn, [&] {                                                                                  \
                return engine().method(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen,   \
                                       pIn, ulInLen, pOut, pulOutLen);                                               \
            });                                                                                                      \
        });                                                                                                          \
    }
CK_MESSAGE_WITH_DATA_(C_EncryptMessage, encryptMessage)
CK_MESSAGE_WITH_DATA_(C_DecryptMessage, decryptMessage)
#undef CK_MESSAGE_WITH_DATA_

#define CK_MESSAGE_BEGIN_(fn, method)                                                                                \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                  \
                       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen) {                                   \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, pParameter,      \
                         ulParameterLen, static_cast<void*>(pAssociatedData), ulAssociatedDataLen);                  \
            return plain(#fn, [&] {                                                                                  \
                return engine().method(hSession, pParameter, ulParameterLen, pAssociatedData, ulAssociatedDataLen);  \
            });                                                                                                      \
        });                                                                                                          \
    }
CK_MESSAGE_BEGIN_(C_EncryptMessageBegin, encryptMessageBegin)
CK_MESSAGE_BEGIN_(C_DecryptMessageBegin, decryptMessageBegin)
#undef CK_MESSAGE_BEGIN_

#define CK_MESSAGE_NEXT_(fn, method)                                                                                 \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, CK_BYTE_PTR pIn,  \
                       CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen, CK_FLAGS flags) {                  \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%.8lX)\n",    \
                         hSession, pParameter, ulParameterLen, static_cast<void*>(pIn), ulInLen,                    \
                         static_cast<void*>(pOut), valueAt(pulOutLen), flags);                                       \
            return plain(#fn, [&] {                                                                                  \
                return engine().method(hSession, pParameter, ulParameterLen, pIn, ulInLen, pOut, pulOutLen, flags);  \
            });                                                                                                      \
        });                                                                                                          \
    }
CK_MESSAGE_NEXT_(C_EncryptMessageNext, encryptMessageNext)
CK_MESSAGE_NEXT_(C_DecryptMessageNext, decryptMessageNext)
#undef CK_MESSAGE_NEXT_

#define CK_SIGN_MESSAGE_(fn, method)                                                                                 \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                  \
                       CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) { \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession,   \
                         pParameter, ulParameterLen, static_cast<void*>(pData), ulDataLen,                          \
                         static_cast<void*>(pSignature), valueAt(pulSignatureLen));                                  \
            return plain(#fn, [&] {                                                                                  \
                return engine().method(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature,           \
                                       pulSignatureLen);                                                             \
            });                                                                                                      \
        });                                                                                                          \
    }
CK_SIGN_MESSAGE_(C_SignMessage, signMessage)
CK_SIGN_MESSAGE_(C_SignMessageNext, signMessageNext)
#undef CK_SIGN_MESSAGE_

#define CK_VERIFY_MESSAGE_(fn, method)                                                                               \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                  \
                       CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {      \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX, 0x%p, 0x%.8lX)\n", hSession,   \
                         pParameter, ulParameterLen, static_cast<void*>(pData), ulDataLen,                          \
                         static_cast<void*>(pSignature), ulSignatureLen);                                            \
            return plain(#fn, [&] {                                                                                  \
                return engine().method(hSession, pParameter, ulParameterLen, pData, ulDataLen, pSignature,           \
                                       ulSignatureLen);                                                              \
            });                                                                                                      \
        });                                                                                                          \
    }
CK_VERIFY_MESSAGE_(C_VerifyMessage, verifyMessage)
CK_VERIFY_MESSAGE_(C_VerifyMessageNext, verifyMessageNext)
#undef CK_VERIFY_MESSAGE_

#define CK_MESSAGE_PARAM_ONLY_(fn, method)                                                                           \
    CK_EXPORT CK_RV fn(CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen) {                 \
        return guarded([&] {                                                                                         \
            Logger::info(plog(), "BEGIN " #fn "(0x%.8lX, 0x%p, 0x%.8lX)\n", hSession, pParameter, ulParameterLen);    \
            return plain(#fn, [&] { return engine().method(hSession, pParameter, ulParameterLen); });                \
        });                                                                                                          \
    }
CK_MESSAGE_PARAM_ONLY_(C_SignMessageBegin, signMessageBegin)
CK_MESSAGE_PARAM_ONLY_(C_VerifyMessageBegin, verifyMessageBegin)
#undef CK_MESSAGE_PARAM_ONLY_
