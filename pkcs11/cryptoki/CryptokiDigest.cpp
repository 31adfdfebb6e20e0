// Digests: always in software, with the session's hasher.
#include "chipcore/framework-crypto/Hash.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/slot/EngineToken.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Hash;
using chipcore::datamodel::AccessCondition;

namespace {

// Gate of digestInit: a mechanism outside this list is refused before toHashMechanism is asked to
// translate it.
bool isDigestMechanism(CK_MECHANISM_TYPE m) {
    switch (m) {
    case CKM_MD5:
    case CKM_SHA_1:
    case CKM_RIPEMD160:
    case CKM_SHA256:
    case CKM_SHA224:
    case CKM_SHA384:
    case CKM_SHA512:
    case CKM_SHA3_256:
    case CKM_SHA3_224:
    case CKM_SHA3_384:
    case CKM_SHA3_512: return true;
    default: return false;
    }
}

}  // namespace

// Starts a digest by giving the session a fresh hasher and marking it Session::Digest. digest,
// digestUpdate, digestKey and digestFinal find their state there.
CK_RV Cryptoki::digestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    if (pMechanism->pParameter == nullptr && pMechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    // An operation of another kind blocks the start too, and this is checked before the mechanism,
    // so an active session answers CKR_OPERATION_ACTIVE even for an unknown mechanism.
    if (use.session->getOperation() != Session::None) return CKR_OPERATION_ACTIVE;
    if (!isDigestMechanism(pMechanism->mechanism)) return CKR_MECHANISM_INVALID;
    auto hash = Hash::create(toHashMechanism(pMechanism->mechanism));
    if (!hash) return CKR_MECHANISM_INVALID;
    // The hasher goes in before the operation is marked. The later calls dereference getHasher()
    // without a null check once the session stands at Session::Digest.
    use.session->setHasher(std::move(hash));
    use.session->setOperation(Session::Digest, AccessCondition::always);
    return CKR_OK;
}

CK_RV Cryptoki::digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                       CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Digest, false, [&](Session& session) -> CK_RV {
        if (!inputGiven(pData, ulDataLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        // After digestUpdate or digestKey the hasher already holds data, so the one-call form is
        // refused and digestFinal has to end the digest.
        if (session.isMultiPart()) return CKR_OPERATION_ACTIVE;
        Hash& hasher = *session.getHasher();
        const CK_ULONG size = hasher.size();
        CK_RV rv = CKR_OK;
        // Asked before computeHash, so a call that stops here, for example with too small a
        // buffer, has put no data into the hasher.
        if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
        const std::vector<uint8_t> value = hasher.computeHash(inputOf(pData), ulDataLen);
        session.resetOperation();
        // The caller's buffer was checked for size bytes, so a value of another length must not
        // reach the copy.
        if (value.size() != size) return CKR_GENERAL_ERROR;
        std::copy(value.begin(), value.end(), pOut);
        *pulOutLen = size;
        return CKR_OK;
    });
}

CK_RV Cryptoki::digestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return operationCall(hSession, Session::Digest, false, [&](Session& session) -> CK_RV {
        if (!inputGiven(pPart, ulPartLen)) return CKR_ARGUMENTS_BAD;
        session.getHasher()->insert(inputOf(pPart), ulPartLen);
        session.setMultiPart();
        return CKR_OK;
    });
}

// Feeds a secret key's value into the running digest. The checks run in order: session, active
// digest, slot, key, access, then the key's own attributes; the hasher is touched after all of
// them have passed.
CK_RV Cryptoki::digestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    const Managers m = managers();
    InUse use;
    if (const CK_RV rv = checkSession(m, hSession, use, false); rv != CKR_OK) return rv;
    Session& session = *use.session;
    if (const CK_RV rv = activeOperation(session, Session::Digest); rv != CKR_OK) return rv;
    // A key that cannot be digested is refused with the digest still going on.
    if (const CK_RV rv = checkSlot(*m.slots, session.getSlotID(), use, true); rv != CKR_OK) return rv;
    // The cast gives null for a handle that finds nothing and for an object that is no secret key,
    // so both get the same answer.
    auto* key = dynamic_cast<SecretKeyObject*>(findFollowedObject(hKey, use));
    if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
    if (const CK_RV rv = session.canUse(use.token.get(), key->isPrivate()); rv != CKR_OK) return rv;
    // The value must be one the caller could read anyway: not sensitive, and extractable. Failing
    // either condition is enough for a refusal.
    if (key->isSensitive() || !key->isExtractable()) return CKR_KEY_INDIGESTIBLE;
    const chipcore::core::IntBuffer<uint8_t> value = key->getKeyValue();
    if (value.empty()) return CKR_KEY_INDIGESTIBLE;
    session.getHasher()->insert(value);
    session.setMultiPart();
    return CKR_OK;
}

CK_RV Cryptoki::digestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Digest, false, [&](Session& session) -> CK_RV {
        if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        Hash& hasher = *session.getHasher();
        const CK_ULONG size = hasher.size();
        CK_RV rv = CKR_OK;
        if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
        // Writes straight into the caller's buffer, which is why outputFits has to come first. The
        // session is reset afterwards, which frees it for the next digestInit.
        hasher.finish(pOut);
        *pulOutLen = size;
        session.resetOperation();
        return CKR_OK;
    });
}

}  // namespace corvex::pkcs11
