// Signature and verification: one signer (RSA, ECDSA) or keyed hash (HMAC, CMAC) per operation,
// kept in the session. Signatures with card keys go to the card through a token signer; every
// verification and every session-key operation runs in software.
#include <openssl/crypto.h>

#include <algorithm>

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

// The key family a mechanism needs, compared with the key's type in signInit and verifyInit. None
// means the mechanism names no signature algorithm, and both refuse it.
enum class Family { None, Rsa, Ecdsa };

Family familyOf(CK_MECHANISM_TYPE m) {
    Signer::Algorithm a;
    if (!signatureAlgorithmOf(m, a)) return Family::None;
    // This rests on the order of Signer::Algorithm: the RSA values come before Ecdsa, the ECDSA
    // values from Ecdsa on. signatureLengthFits uses the same split, so a new algorithm must go on
    // the right side of it.
    return a >= Signer::Ecdsa ? Family::Ecdsa : Family::Rsa;
}

// Mechanisms that sign the caller's bytes without digesting them. They have an input limit, and
// signInit starts no digest for them.
bool isRawMechanism(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_ECDSA; }

// A signer that digests the data itself supports the update and final calls.
bool isHashing(const Signer& signer) {
    Hash::Algorithm digest;
    // Only whether a digest exists matters; its value is dropped. The raw RSA test comes first, so
    // such a signer counts as not hashing whatever its algorithm says.
    return !isRawRsaSigner(&signer) && Signer::digestOf(signer.algorithm(), digest);
}

// A context-specific log-in is owed for an always-authenticate key: no part of the signature
// runs without it.
bool reAuthenticationOwed(Session& session) {
    if (!session.reAuthenticationRequired()) return false;
    // The whole operation is dropped, not just this call refused, so the caller has to begin again
    // with signInit.
    session.resetOperation();
    return true;
}

// A signature length the key can give: an RSA signature is as long as the modulus; an ECDSA
// signature is r || s of the key's size or their DER form, at most a few bytes longer.
CK_RV signatureLengthFits(Signer& verifier, CK_ULONG length) {
    const size_t size = verifier.signatureSize();
    // With no size known the length cannot be judged here, and the verification itself decides.
    if (size == 0) return CKR_OK;
    // An RSA signature has one possible length: for a 2048-bit modulus 256 bytes pass, while 255
    // and 257 are out of range.
    if (verifier.algorithm() < Signer::Ecdsa) return length == size ? CKR_OK : CKR_SIGNATURE_LEN_RANGE;
    // Worked for 512-bit r and s, so size 128: 3 bytes of SEQUENCE header, two 2-byte INTEGER
    // headers and two sign bytes make 9, and the longest DER form is 137 bytes.
    constexpr size_t kDerOverhead = 9;  // SEQUENCE header, two INTEGER headers and sign bytes
    // A 2-byte SEQUENCE header and two INTEGERs of 3 bytes each, header and one value byte.
    constexpr size_t kShortestDer = 8;
    // For a 256-bit curve size is 64, so 64 passes as r || s and 8 to 73 pass as possible DER.
    // This only sorts out impossible lengths; the verifier still has to parse the bytes.
    return length == size || (length >= kShortestDer && length <= size + kDerOverhead) ? CKR_OK
                                                                                      : CKR_SIGNATURE_LEN_RANGE;
}

// The most bytes a raw signature mechanism signs: RSA PKCS#1 leaves 11 bytes of the modulus for
// its padding, X.509 takes the modulus, ECDSA a digest (the largest digest, or the order's size).
// Others take any length: the key's size (for an EC key an OpenSSL group built) is not asked.
size_t rawInputLimit(CK_MECHANISM_TYPE mechanism, Signer& signer) {
    if (mechanism != CKM_RSA_PKCS && mechanism != CKM_RSA_X_509 && mechanism != CKM_ECDSA) return SIZE_MAX;
    const size_t size = signer.signatureSize();
    // An unknown size sets no limit, so the data is not refused for its length before the signer
    // sees it.
    if (size == 0) return SIZE_MAX;
    switch (mechanism) {
    // A 2048-bit key gives 256 - 11 = 245 bytes. The test keeps the unsigned subtraction from
    // wrapping to a huge limit when the size is 11 or less.
    case CKM_RSA_PKCS: return size > 11 ? size - 11 : 0;
    case CKM_RSA_X_509: return size;
    // Half of r || s is the order's size. On a 256-bit curve that is 32, so 64 wins and a SHA-512
    // digest still fits; on a 521-bit curve 132 / 2 = 66 wins.
    default: return std::max<size_t>(64, size / 2);
    }
}

// Constant-time comparison of a MAC, lengths first.
CK_RV compareMac(const std::vector<uint8_t>& computed, const CK_BYTE* signature, CK_ULONG length) {
    // An empty signature counts as a wrong one, not as one of the wrong length. verifyFinal keeps
    // the same rule before it finishes its MAC.
    if (length == 0) return CKR_SIGNATURE_INVALID;
    if (computed.size() != length) return CKR_SIGNATURE_LEN_RANGE;
    // The lengths are equal by now, so the comparison stays inside both buffers.
    return CRYPTO_memcmp(computed.data(), signature, length) == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace

// Builds the signer or MAC for the key, stores it in the session and then marks the signature as
// begun. The error returns all come before the object is stored, so a refused call does not leave
// a half-prepared signature behind.
CK_RV Cryptoki::signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    KeyObject* key = nullptr;
    // Either a private key or a secret key may sign. The call fills use, token and key, which the
    // rest of the method relies on.
    if (const CK_RV rv = checkKeyOperation(managers(), hSession, pMechanism, hKey, CKO_PRIVATE_KEY, CKO_SECRET_KEY, CKR_KEY_HANDLE_INVALID, CKF_SIGN, use, token, key);
        rv != CKR_OK)
        return rv;
    CK_RV rv = CKR_OK;
    bool alwaysAuthenticate = false;
    // No limit unless a signer sets one below; a MAC takes data of any length.
    size_t limit = SIZE_MAX;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        if (!secret->canSign()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        // A card key's MAC is made with the session and the token, a session key's from the key
        // object alone. Both report through rv.
        std::unique_ptr<Hash> mac =
            secret->isToken() ? createSymmetricTokenSigner(secret, pMechanism, use.session.get(), token, rv)
                              : createSymmetricSigner(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        // A factory that returns nothing and no error would otherwise leave the session with an
        // operation and no object to run it.
        if (!mac) return CKR_GENERAL_ERROR;
        mac->reset();
        use.session->setHasher(std::move(mac));
    } else {
        auto* privateKey = dynamic_cast<PrivateKeyObject*>(key);
        // The cast also fails for a key that is no private key object, and that gets the same
        // answer.
        if (privateKey == nullptr || !privateKey->canSign()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        alwaysAuthenticate = privateKey->isAlwaysAuthenticate();
        const Family family = familyOf(pMechanism->mechanism);
        if (family == Family::None) return CKR_KEY_TYPE_INCONSISTENT;
        // The mechanism has to suit the key: CKM_ECDSA with an RSA key stops here, before the card
        // is read or a signer built.
        if (key->getKeyType() != (family == Family::Rsa ? CKK_RSA : CKK_EC)) return CKR_KEY_TYPE_INCONSISTENT;
        std::unique_ptr<Signer> signer;
        if (key->isToken()) {
            // An RSA signature's length is the card key's modulus, read with its public values (an
            // EC key's comes from its curve, which the key's directory entry gives).
            if (family == Family::Rsa) {
                // Counted before the read, so that cardFailureGoneOr can compare with the state
                // from before it when the read fails.
                const uint64_t failures = cardFailures(use);
                if (const CK_RV read = readObjectValues(use, *token, hKey); read != CKR_OK)
                    return cardFailureGoneOr(use, failures, read);
            }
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
        // Starts the digest that sign, signUpdate and signFinal go on with. A raw signer gets its
        // data in one sign call and has nothing to start.
        if (!isRawMechanism(pMechanism->mechanism)) signer->signInit();
        // Worked out while this method still holds the signer: the next line moves it into the
        // session and leaves the pointer empty.
        limit = rawInputLimit(pMechanism->mechanism, *signer);
        use.session->setSigner(std::move(signer));
    }
    // An always-authenticate key is governed by the access condition for non-repudiation, other
    // keys by the one for signing.
    const AccessCondition ac = key->getAc(alwaysAuthenticate ? KeyOperation::NonRepudiation : KeyOperation::Sign);
    // From here on the session carries what the later calls need: the operation with its access
    // condition, the input limit, the credential for a context-specific log-in, the log-in state
    // and the re-authentication flag. None of them gets the key handle again.
    use.session->setOperation(Session::Sign, ac);
    use.session->setInputLimit(limit);
    use.session->setContextCredential(ac.credentialID);
    use.session->setOperationNeedsLogin(key->isPrivate(), token->loginSerial());
    use.session->setReAuthenticationFlag(alwaysAuthenticate);
    return CKR_OK;
}

// Signs in one call. A size query or a short buffer is answered before any data is used, so the
// caller can repeat the call with the same data and a larger buffer.
CK_RV Cryptoki::sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                     CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Sign, true, [&](Session& session) -> CK_RV {
        if (!inputGiven(pData, ulDataLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        // The single-part call does not end a multi-part signature.
        if (session.isMultiPart()) return CKR_OPERATION_ACTIVE;
        // Comes after the argument and multi-part checks, because it ends the operation: a call
        // with bad arguments does not lose the signature.
        if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
        // The limit was fixed in signInit: with CKM_RSA_PKCS and a 2048-bit key, 245 bytes pass
        // and 246 are refused.
        if (ulDataLen > session.inputLimit()) return CKR_DATA_LEN_RANGE;
        const CK_BYTE* data = inputOf(pData);
        Signer* signer = session.getSigner();
        Hash* mac = session.getHasher();
        // signInit stored either a signer or a MAC, so when there is no signer the MAC is there.
        // The same holds in signFinal and the verify calls.
        const size_t size = signer != nullptr ? signer->signatureSize() : mac->size();
        if (size == 0) return CKR_GENERAL_ERROR;
        CK_RV rv = CKR_OK;
        // Has to come before the data goes in: after a size query the operation stays active, and
        // data already inserted would be digested twice on the second call.
        if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
        std::vector<uint8_t> out;
        if (mac != nullptr) {
            out.resize(size);
            mac->insert(data, ulDataLen);
            mac->finish(out.data());
        } else if (isHashing(*signer)) {
            // signInit has already started the digest, so the single call runs as one update and
            // one final.
            signer->signUpdate(std::vector<uint8_t>(data, data + ulDataLen));
            if (!signer->signFinal(out)) {
                // The signer's error number is passed on as a return code; a failure without one
                // becomes a general error.
                const CK_RV error = static_cast<CK_RV>(signer->getError());
                return error != CKR_OK ? error : CKR_GENERAL_ERROR;
            }
        } else {
            out = signer->sign(data, ulDataLen);
            // An empty result with no error set is not answered here but by the check after the
            // reset.
            if (out.empty() && signer->getError() != CKR_OK) return static_cast<CK_RV>(signer->getError());
        }
        // The signature is done, so the operation ends even if the result is then refused. The
        // signer and MAC are not used after this point; out is the method's own copy.
        session.resetOperation();
        // The size was announced before signing; this compares the real length with the caller's
        // room, so nothing is written past the buffer.
        if (out.empty() || out.size() > *pulOutLen) return CKR_GENERAL_ERROR;
        writeOutput(out, pOut, pulOutLen);
        return CKR_OK;
    });
}

CK_RV Cryptoki::signUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return operationCall(hSession, Session::Sign, false, [&](Session& session) -> CK_RV {
        if (!inputGiven(pPart, ulPartLen)) return CKR_ARGUMENTS_BAD;
        if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
        const CK_BYTE* part = inputOf(pPart);
        if (Hash* mac = session.getHasher()) {
            mac->insert(part, ulPartLen);
        } else {
            Signer* signer = session.getSigner();
            // Raw mechanisms have no multi-part form, because their input is not digested piece by
            // piece.
            if (!isHashing(*signer)) return CKR_FUNCTION_NOT_SUPPORTED;
            signer->signUpdate(std::vector<uint8_t>(part, part + ulPartLen));
        }
        // Set once a part is taken, even an empty one. From then on sign answers
        // CKR_OPERATION_ACTIVE, and only signFinal gives the signature.
        session.setMultiPart();
        return CKR_OK;
    });
}

// Finishes what signUpdate collected. No earlier part is required: called straight after signInit,
// it signs empty data.
CK_RV Cryptoki::signFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Sign, false, [&](Session& session) -> CK_RV {
        if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        if (reAuthenticationOwed(session)) return CKR_USER_NOT_LOGGED_IN;
        Signer* signer = session.getSigner();
        Hash* mac = session.getHasher();
        if (signer != nullptr && !isHashing(*signer)) return CKR_FUNCTION_NOT_SUPPORTED;
        const size_t size = signer != nullptr ? signer->signatureSize() : mac->size();
        CK_RV rv = CKR_OK;
        // Asked before the digest or MAC is finished, which can be done only once; a size query
        // thus leaves the collected data usable for the real call.
        if (!outputFits(pOut, pulOutLen, size, rv)) return rv;
        std::vector<uint8_t> out;
        if (signer != nullptr) {
            if (!signer->signFinal(out)) {
                const CK_RV error = static_cast<CK_RV>(signer->getError());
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
    });
}

// Follows signInit, but a public key's verifier runs in software from the key's values, so no
// access condition, log-in or re-authentication is recorded.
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
    size_t limit = SIZE_MAX;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        if (!secret->canVerify()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        std::unique_ptr<Hash> mac =
            secret->isToken() ? createSymmetricTokenSigner(secret, pMechanism, use.session.get(), token, rv)
                              : createSymmetricSigner(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        if (!mac) return CKR_GENERAL_ERROR;
        use.session->setHasher(std::move(mac));
    } else {
        // The verifier is built from the public values, so they must be in the object before the
        // factories below run.
        if (const CK_RV read = readObjectValues(use, *token, hKey); read != CKR_OK) return read;
        auto* publicKey = dynamic_cast<PublicKeyObject*>(key);
        if (publicKey == nullptr || !publicKey->canVerify()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        const Family family = familyOf(pMechanism->mechanism);
        if (family == Family::None) return CKR_KEY_TYPE_INCONSISTENT;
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
        // Starts the digest for verifyUpdate and verifyFinal; a raw verifier is used in one verify
        // call.
        if (isHashing(*verifier)) verifier->verifyInit();
        limit = rawInputLimit(pMechanism->mechanism, *verifier);
        use.session->setSigner(std::move(verifier));
    }
    // Checking a signature needs no credential, hence the condition that always holds.
    use.session->setOperation(Session::Verify, AccessCondition::always);
    use.session->setInputLimit(limit);
    return CKR_OK;
}

// Checks in one call. There is no size query, so once the arguments, the multi-part state and the
// data length pass, the operation ends whatever the verdict.
CK_RV Cryptoki::verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                       CK_ULONG ulSignatureLen) {
    return operationCall(hSession, Session::Verify, true, [&](Session& session) -> CK_RV {
        if (!inputGiven(pData, ulDataLen) || !inputGiven(pSignature, ulSignatureLen)) return CKR_ARGUMENTS_BAD;
        if (session.isMultiPart()) return CKR_OPERATION_ACTIVE;
        if (ulDataLen > session.inputLimit()) return CKR_DATA_LEN_RANGE;
        const CK_BYTE* data = inputOf(pData);
        CK_RV rv = CKR_SIGNATURE_INVALID;
        if (Signer* verifier = session.getSigner()) {
            // The length is judged first, so a signature the key cannot have made gets
            // CKR_SIGNATURE_LEN_RANGE, and one of a possible length that does not match gets
            // CKR_SIGNATURE_INVALID.
            rv = signatureLengthFits(*verifier, ulSignatureLen);
            if (rv == CKR_OK && !verifier->verify(data, ulDataLen, inputOf(pSignature), ulSignatureLen))
                rv = CKR_SIGNATURE_INVALID;
        } else {
            rv = compareMac(session.getHasher()->computeHash(data, ulDataLen), pSignature, ulSignatureLen);
        }
        session.resetOperation();
        return rv;
    });
}

CK_RV Cryptoki::verifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return operationCall(hSession, Session::Verify, false, [&](Session& session) -> CK_RV {
        if (!inputGiven(pPart, ulPartLen)) return CKR_ARGUMENTS_BAD;
        const CK_BYTE* part = inputOf(pPart);
        if (Hash* mac = session.getHasher()) {
            mac->insert(part, ulPartLen);
        } else {
            Signer* verifier = session.getSigner();
            if (!isHashing(*verifier)) return CKR_FUNCTION_NOT_SUPPORTED;
            verifier->verifyUpdate(std::vector<uint8_t>(part, part + ulPartLen));
        }
        // As in signUpdate, this closes the single-part way: verify now answers
        // CKR_OPERATION_ACTIVE.
        session.setMultiPart();
        return CKR_OK;
    });
}

CK_RV Cryptoki::verifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return operationCall(hSession, Session::Verify, false, [&](Session& session) -> CK_RV {
        if (!inputGiven(pSignature, ulSignatureLen)) return CKR_ARGUMENTS_BAD;
        Signer* verifier = session.getSigner();
        if (verifier != nullptr && !isHashing(*verifier)) return CKR_FUNCTION_NOT_SUPPORTED;
        CK_RV rv = CKR_SIGNATURE_INVALID;
        if (verifier != nullptr) {
            rv = signatureLengthFits(*verifier, ulSignatureLen);
            const CK_BYTE* signature = inputOf(pSignature);
            // Runs only for a possible length; on a wrong length the digest is never finished, and
            // the reset below drops it.
            if (rv == CKR_OK && !verifier->verifyFinal(std::vector<uint8_t>(signature, signature + ulSignatureLen)))
                rv = CKR_SIGNATURE_INVALID;
        } else {
            Hash& mac = *session.getHasher();
            // The length is settled before the MAC is finished, with the answers compareMac would
            // give: for a 32-byte MAC, length 0 is invalid, 20 is out of range, and only 32 is
            // computed and compared.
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
        // Each verdict ends the operation, so a second signature cannot be tried against the same
        // data without a new verifyInit.
        session.resetOperation();
        return rv;
    });
}

}  // namespace corvex::pkcs11
