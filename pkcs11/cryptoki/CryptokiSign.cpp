// Signature and verification: one signer (RSA, ECDSA) or keyed hash (HMAC, CMAC) per operation,
// kept in the session. Signatures with card keys go to the card through a token signer; every
// verification and every session-key operation runs in software.
#include <openssl/crypto.h>

#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/cryptokihelpers/SignerFactories.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/session/Session.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Hash;
using chipcore::crypto::Signer;
using chipcore::datamodel::AccessCondition;
using chipcore::datamodel::KeyOperation;

namespace {

enum class Family { None, Rsa, Ecdsa };

Family familyOf(CK_MECHANISM_TYPE m) {
    Signer::Algorithm a;
    if (!signatureAlgorithmOf(m, a)) return Family::None;
    return a >= Signer::Ecdsa ? Family::Ecdsa : Family::Rsa;
}

bool isRawMechanism(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_ECDSA; }

// A signer that digests the data itself supports the update and final calls.
bool isHashing(const Signer& signer) {
    Hash::Algorithm digest;
    return !isRawRsaSigner(&signer) && Signer::digestOf(signer.algorithm(), digest);
}

// The operation checks after the init call: the operation, then a signer or a hasher.
CK_RV operationOf(Session& session, Session::Operation op) {
    if (session.getOperation() != op) return CKR_OPERATION_NOT_INITIALIZED;
    if (session.getSigner() == nullptr && session.getHasher() == nullptr) return CKR_OPERATION_NOT_INITIALIZED;
    return CKR_OK;
}

// A context-specific log-in is owed for an always-authenticate key: no part of the signature
// runs without it.
bool reAuthenticationOwed(Session& session) {
    if (!session.reAuthenticationRequired()) return false;
    session.resetOperation();
    return true;
}

// Constant-time comparison of a MAC, lengths first.
CK_RV compareMac(const std::vector<uint8_t>& computed, const CK_BYTE* signature, CK_ULONG length) {
    if (length == 0) return CKR_SIGNATURE_INVALID;
    if (computed.size() != length) return CKR_SIGNATURE_LEN_RANGE;
    return CRYPTO_memcmp(computed.data(), signature, length) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

CK_RV Cryptoki::signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    KeyObject* key = nullptr;
    if (const CK_RV rv = checkKeyOperation(managers(), hSession, pMechanism, hKey, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKR_KEY_HANDLE_INVALID, CKF_SIGN, use, token, key);
        rv != CKR_OK)
        return rv;
    CK_RV rv = CKR_OK;
    bool alwaysAuthenticate = false;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        if (!secret->canSign()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        std::unique_ptr<Hash> mac =
            secret->isToken() ? createSymmetricTokenSigner(secret, pMechanism, use.session.get(), token, rv)
                              : createSymmetricSigner(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        if (!mac) return CKR_GENERAL_ERROR;
        mac->reset();
        use.session->setHasher(std::move(mac));
    } else {
        auto* privateKey = dynamic_cast<PrivateKeyObject*>(key);
        if (privateKey == nullptr || !privateKey->canSign()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        alwaysAuthenticate = privateKey->isAlwaysAuthenticate();
        const Family family = familyOf(pMechanism->mechanism);
        if (family == Family::None) return CKR_MECHANISM_INVALID;
        if (key->getKeyType() != (family == Family::Rsa ? CKK_RSA : CKK_EC)) return CKR_KEY_TYPE_INCONSISTENT;
        std::unique_ptr<Signer> signer;
        if (key->isToken()) {
            signer = createAsymmetricTokenSigner(key, pMechanism, use.session.get(), token, rv);
        } else if (auto* rsa = dynamic_cast<RSAPrivateKeyObject*>(key)) {
            signer = createRsaAsymmetricSigner(rsa, pMechanism, rv);
        } else if (auto* ec = dynamic_cast<ECPrivateKeyObject*>(key)) {
            signer = createEcdsaAsymmetricSigner(ec, pMechanism, rv);
        } else {
            return CKR_KEY_TYPE_INCONSISTENT;
        }
        if (rv != CKR_OK) return rv;
        if (!signer) return CKR_GENERAL_ERROR;
        if (!isRawMechanism(pMechanism->mechanism)) signer->signInit();
        use.session->setSigner(std::move(signer));
    }
    const AccessCondition ac = key->getAc(alwaysAuthenticate ? KeyOperation::NonRepudiation : KeyOperation::Sign);
    use.session->setOperation(Session::Sign, ac);
    token->setContextSpecificCredentialID(ac.credentialID);
    use.session->setReAuthenticationFlag(alwaysAuthenticate);
    return CKR_OK;
}

CK_RV Cryptoki::sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                     CK_ULONG_PTR pulOutLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pData == nullptr || ulDataLen == 0 || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, true); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = operationOf(session, Session::Sign); rv != CKR_OK) return rv;
    if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
    Signer* signer = session.getSigner();
    Hash* mac = session.getHasher();
    try {
        const size_t size = signer != nullptr ? signer->signatureSize() : mac->size();
        if (size == 0) {
            session.resetOperation();
            return CKR_GENERAL_ERROR;
        }
        CK_RV rv = CKR_OK;
        if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
        std::vector<uint8_t> out;
        if (mac != nullptr) {
            out.resize(size);
            mac->insert(pData, ulDataLen);
            mac->finish(out.data());
        } else if (isHashing(*signer)) {
            signer->signUpdate(std::vector<uint8_t>(pData, pData + ulDataLen));
            if (!signer->signFinal(out)) {
                const CK_RV error = static_cast<CK_RV>(signer->getError());
                session.resetOperation();
                return error != CKR_OK ? error : CKR_GENERAL_ERROR;
            }
        } else {
            out = signer->sign(pData, ulDataLen);
        }
        session.resetOperation();
        if (out.empty() || out.size() > *pulOutLen) return CKR_GENERAL_ERROR;
        writeOutput(out, pOut, pulOutLen);
        return CKR_OK;
    } catch (...) {
        session.resetOperation();
        return CKR_GENERAL_ERROR;
    }
}

CK_RV Cryptoki::signUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = operationOf(session, Session::Sign); rv != CKR_OK) return rv;
    if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
    if (Hash* mac = session.getHasher()) {
        mac->insert(pPart, ulPartLen);
        return CKR_OK;
    }
    Signer* signer = session.getSigner();
    if (!isHashing(*signer)) {
        session.resetOperation();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    signer->signUpdate(std::vector<uint8_t>(pPart, pPart + ulPartLen));
    return CKR_OK;
}

CK_RV Cryptoki::signFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (session.getOperation() != Session::Sign) return CKR_OPERATION_NOT_INITIALIZED;
    if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
    if (const CK_RV rv = operationOf(session, Session::Sign); rv != CKR_OK) return rv;
    Signer* signer = session.getSigner();
    Hash* mac = session.getHasher();
    if (signer != nullptr && !isHashing(*signer)) {
        session.resetOperation();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    const size_t size = signer != nullptr ? signer->signatureSize() : mac->size();
    CK_RV rv = CKR_OK;
    if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
    std::vector<uint8_t> out;
    if (signer != nullptr) {
        if (!signer->signFinal(out)) {
            const CK_RV error = static_cast<CK_RV>(signer->getError());
            session.resetOperation();
            return error != CKR_OK ? error : CKR_GENERAL_ERROR;
        }
    } else {
        out.resize(size);
        mac->finish(out.data());
    }
    session.resetOperation();
    if (out.empty() || out.size() > *pulOutLen) return CKR_GENERAL_ERROR;
    writeOutput(out, pOut, pulOutLen);
    return CKR_OK;
}

CK_RV Cryptoki::verifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    KeyObject* key = nullptr;
    if (const CK_RV rv = checkKeyOperation(managers(), hSession, pMechanism, hKey, CKO_PUBLIC_KEY, CKO_SECRET_KEY, CKR_KEY_HANDLE_INVALID, CKF_VERIFY, use, token, key);
        rv != CKR_OK)
        return rv;
    CK_RV rv = CKR_OK;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        if (!secret->canVerify()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        std::unique_ptr<Hash> mac =
            secret->isToken() ? createSymmetricTokenSigner(secret, pMechanism, use.session.get(), token, rv)
                              : createSymmetricSigner(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        if (!mac) return CKR_GENERAL_ERROR;
        use.session->setHasher(std::move(mac));
    } else {
        if (const CK_RV read = readObjectValues(use, *token, hKey); read != CKR_OK) return read;
        auto* publicKey = dynamic_cast<PublicKeyObject*>(key);
        if (publicKey == nullptr || !publicKey->canVerify()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        const Family family = familyOf(pMechanism->mechanism);
        if (family == Family::None) return CKR_MECHANISM_INVALID;
        if (key->getKeyType() != (family == Family::Rsa ? CKK_RSA : CKK_EC)) return CKR_KEY_TYPE_INCONSISTENT;
        std::unique_ptr<Signer> verifier;
        if (auto* rsa = dynamic_cast<RSAPublicKeyObject*>(key))
            verifier = createRsaAsymmetricSigner(rsa, pMechanism, rv);
        else if (auto* ec = dynamic_cast<ECPublicKeyObject*>(key))
            verifier = createEcdsaAsymmetricSigner(ec, pMechanism, rv);
        else
            return CKR_KEY_TYPE_INCONSISTENT;
        if (rv != CKR_OK) return rv;
        if (!verifier) return CKR_GENERAL_ERROR;
        if (isHashing(*verifier)) verifier->verifyInit();
        use.session->setSigner(std::move(verifier));
    }
    use.session->setOperation(Session::Verify, AccessCondition::always);
    return CKR_OK;
}

CK_RV Cryptoki::verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                       CK_ULONG ulSignatureLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulDataLen == 0 || pData == nullptr || pSignature == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, true); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = operationOf(session, Session::Verify); rv != CKR_OK) return rv;
    CK_RV rv = CKR_SIGNATURE_INVALID;
    try {
        if (Signer* verifier = session.getSigner()) {
            if (verifier->verify(pData, ulDataLen, pSignature, ulSignatureLen)) rv = CKR_OK;
        } else {
            rv = compareMac(session.getHasher()->computeHash(pData, ulDataLen), pSignature, ulSignatureLen);
        }
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    session.resetOperation();
    return rv;
}

CK_RV Cryptoki::verifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pPart == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = operationOf(session, Session::Verify); rv != CKR_OK) return rv;
    if (Hash* mac = session.getHasher()) {
        mac->insert(pPart, ulPartLen);
        return CKR_OK;
    }
    Signer* verifier = session.getSigner();
    if (!isHashing(*verifier)) {
        session.resetOperation();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    verifier->verifyUpdate(std::vector<uint8_t>(pPart, pPart + ulPartLen));
    return CKR_OK;
}

CK_RV Cryptoki::verifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pSignature == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = operationOf(session, Session::Verify); rv != CKR_OK) return rv;
    Signer* verifier = session.getSigner();
    if (verifier != nullptr && !isHashing(*verifier)) {
        session.resetOperation();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV rv = CKR_SIGNATURE_INVALID;
    try {
        if (verifier != nullptr) {
            if (verifier->verifyFinal(std::vector<uint8_t>(pSignature, pSignature + ulSignatureLen))) rv = CKR_OK;
        } else {
            Hash& mac = *session.getHasher();
            if (ulSignatureLen == 0) {
                rv = CKR_SIGNATURE_INVALID;
            } else if (ulSignatureLen != mac.size()) {
                rv = CKR_SIGNATURE_LEN_RANGE;
            } else {
                std::vector<uint8_t> computed(mac.size());
                mac.finish(computed.data());
                rv = compareMac(computed, pSignature, ulSignatureLen);
            }
        }
    } catch (...) {
        rv = CKR_GENERAL_ERROR;
    }
    session.resetOperation();
    return rv;
}

}  // namespace corvex::pkcs11
