// Encryption and decryption: one cipher per operation, kept in the session. Encryption uses
// secret and public keys; decryption with a card key runs on the card through a token cipher.
#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/cryptokihelpers/CipherFactories.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/tokencrypto/TokenCipher.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Cipher;
using chipcore::crypto::SymmetricCipher;
using chipcore::datamodel::AccessCondition;
using chipcore::datamodel::KeyOperation;

namespace {

// Runs encryption and decryption from init to the last output. An init call checks the key, builds
// a card or software cipher and stores it in the session; the later calls fetch it there through
// operationCall. Symmetric ciphers take either one call or updates with a final call, while RSA
// works on one whole block. Output lengths are settled before a cipher runs where they can be
// computed, so that a length query or a short buffer leaves the operation usable. Once a cipher
// has given its last output, the operation is reset, except that a card's final output first waits
// in the session until it is fetched.
bool isRsaMechanism(CK_MECHANISM_TYPE m) { return m == CKM_RSA_PKCS || m == CKM_RSA_X_509 || m == CKM_RSA_PKCS_OAEP; }

// Callers use this to choose between the whole-block RSA path and the path that casts to
// SymmetricCipher&. The second test keeps the two apart: a cipher that is a SymmetricCipher takes
// the symmetric path whatever algorithm it reports.
bool isRsa(const Cipher& c) { return c.getAlgorithm() == Cipher::RSA && dynamic_cast<const SymmetricCipher*>(&c) == nullptr; }


// The bytes the one call gives for length bytes of input, before anything runs.
CK_RV oneCallLength(Cipher& cipher, size_t length, bool encrypt, size_t& out) {
    // A software cipher works out its own length and may refuse the input here. For a token cipher
    // the result is an upper bound: 20 bytes with a 16-byte block give 36, and the true size is
    // known only after the card has answered.
    if (auto* soft = dynamic_cast<SoftSymmetricCipher*>(&cipher)) return soft->oneCallLength(length, encrypt, out);
    // A token cipher gives at most one block more than its input.
    out = length + cipher.blockSize();
    return CKR_OK;
}

// The token's refusal of a card cipher's last step (of an RSA card decryption); CKR_OK for any
// other cipher.
CK_RV cardError(Cipher& cipher) {
    if (auto* card = dynamic_cast<SymmetricTokenCipher*>(&cipher)) return card->getError();
    // An empty result from a card decryption does not say why it is empty. The stored error lets
    // rsaDecrypt tell a refusal by the card from a result that simply came back empty.
    if (auto* rsa = dynamic_cast<RSATokenCipher*>(&cipher)) return rsa->getError();
    return CKR_OK;
}

// For a token cipher the length is 0 whatever the part's size, so an update needs no room in the
// caller's buffer and the whole output falls to the final call.
CK_RV updateLength(Cipher& cipher, size_t length, bool encrypt, size_t& out) {
    if (auto* soft = dynamic_cast<SoftSymmetricCipher*>(&cipher)) return soft->updateLength(length, encrypt, out);
    // A token cipher collects the data and gives everything at the final call.
    out = 0;
    return CKR_OK;
}

// An update over a part: the output written only when it fits the caller's buffer; a failure
// ends the operation.
CK_RV updatePart(Session& session, Cipher& cipher, const CK_BYTE* part, CK_ULONG length, CK_BYTE_PTR out,
                 CK_ULONG_PTR outLength, bool encrypt) {
    // Failed casts and allocations throw, and exceptions must not reach a caller of the C
    // interface. They become CKR_GENERAL_ERROR, and the operation ends because the cipher may have
    // taken in half of the step.
    try {
        size_t needed = 0;
        // A length the cipher refuses ends the operation, unlike the buffer test below, which
        // leaves it alive.
        if (const CK_RV rv = updateLength(cipher, length, encrypt, needed); rv != CKR_OK) {
            session.resetOperation();
            return rv;
        }
        CK_RV rv = CKR_OK;
        // Must come before the cipher sees the part. If 32 bytes are needed and the buffer holds
        // 16, nothing has been consumed yet, and the caller can repeat the same part with a larger
        // buffer. When outputFits returns false, rv already holds the answer to give.
        if (!outputFits(out, outLength, needed, rv)) return rv;
        auto& symmetric = dynamic_cast<SymmetricCipher&>(cipher);
        const std::vector<uint8_t> in(part, part + length);
        std::vector<uint8_t> bytes;
        if (encrypt)
            symmetric.encryptUpdate(in, bytes);
        else
            symmetric.decryptUpdate(in, bytes);
        // Compares the real output with the buffer, because the test above used a computed length.
        // By now the part is consumed and cannot be given again, so a mismatch ends the operation
        // instead of inviting a retry.
        if (bytes.size() > *outLength) {
            rv = CKR_GENERAL_ERROR;
            session.resetOperation();
        } else {
            writeOutput(bytes, out, outLength);
        }
        // After a decryption these bytes are plaintext; both branches above come through here.
        chipcore::core::secureErase(bytes);
        return rv;
    } catch (...) {
        session.resetOperation();
        return CKR_GENERAL_ERROR;
    }
}

// The final call: its length checked first for a software cipher, then the last output.
CK_RV finishParts(Session& session, Cipher& cipher, CK_BYTE_PTR out, CK_ULONG_PTR outLength, bool encrypt) {
    try {
        // A software cipher can tell its last length without running. A refusal ends the
        // operation, but a short buffer returns with the cipher untouched, so the final call can
        // be repeated.
        if (auto* soft = dynamic_cast<SoftSymmetricCipher*>(&cipher)) {
            size_t needed = 0;
            if (const CK_RV rv = soft->finalLength(encrypt, needed); rv != CKR_OK) {
                session.resetOperation();
                return rv;
            }
            CK_RV rv = CKR_OK;
            if (!outputFits(out, outLength, needed, rv)) return rv;
        }
        auto& symmetric = dynamic_cast<SymmetricCipher&>(cipher);
        if (auto* card = dynamic_cast<SymmetricTokenCipher*>(&cipher)) {
            // The card's answer gives the length: it runs once, and its output waits in the
            // session for a call whose buffer holds it.
            if (!session.hasPendingOutput()) {
                std::vector<uint8_t> bytes;
                if (encrypt)
                    card->encryptFinal(bytes);
                else
                    card->decryptFinal(bytes);
                // Tested before anything is stored: a refused card operation leaves no pending
                // output that a later call could hand out as a result.
                if (const CK_RV failed = cardError(*card); failed != CKR_OK) {
                    session.resetOperation();
                    return failed;
                }
                // From now on hasPendingOutput is true and repeated calls skip the card. With a
                // 48-byte result, a first call with a null buffer runs the card and learns 48; a
                // second call with room for 48 only copies.
                session.setPendingOutput(std::move(bytes));
            }
            CK_RV rv = CKR_OK;
            if (!outputFits(out, outLength, session.pendingOutput().size(), rv)) return rv;
            // The copy has to precede the reset, since the bytes still belong to the session. A
            // buffer that is too short returned one line earlier and keeps them waiting.
            writeOutput(session.pendingOutput(), out, outLength);
            session.resetOperation();
            return CKR_OK;
        }
        std::vector<uint8_t> bytes;
        if (encrypt)
            symmetric.encryptFinal(bytes);
        else
            symmetric.decryptFinal(bytes);
        // The output is in a local vector, so it outlasts the reset. From here a buffer that does
        // not fit can no longer be retried, which is why the software length was tested before the
        // cipher ran.
        session.resetOperation();
        CK_RV rv = CKR_OK;
        if (outputFits(out, outLength, bytes.size(), rv)) writeOutput(bytes, out, outLength);
        chipcore::core::secureErase(bytes);
        return rv;
    } catch (...) {
        session.resetOperation();
        return CKR_GENERAL_ERROR;
    }
}

// An RSA decryption of one whole cryptogram (given to C_Decrypt, or collected by C_DecryptUpdate
// for C_DecryptFinal): the length protocol on the modulus length, then one card or software
// decryption that ends the operation. Every padding failure gives the same empty answer, and so
// the same error; a card key gives the token's answer (a refused access, a card failure).
CK_RV rsaDecrypt(Session& session, Cipher& cipher, const CK_BYTE* data, size_t length, CK_BYTE_PTR out,
                 CK_ULONG_PTR outLength) {
    // The block size is the modulus length, 256 bytes for a 2048-bit key. A cryptogram of 255
    // bytes is refused before the key is used, and the error code depends on whether the cipher
    // has padding.
    const size_t needed = cipher.blockSize();
    if (length != needed)
        return cipher.getPadding() == Cipher::RAW ? CKR_ENCRYPTED_DATA_INVALID : CKR_ENCRYPTED_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    // The caller must offer room for the whole modulus even when the padded message is shorter: a
    // 32-byte secret under a 2048-bit key still needs a 256-byte buffer. The real length is known
    // only after the private key operation.
    if (!outputFits(out, outLength, needed, rv)) return rv;
    // data may point into the parts collected in the session, so the decryption must come before
    // the reset below.
    std::vector<uint8_t> plain = cipher.decrypt(data, length, Cipher::BINARY);
    if (plain.empty()) {
        // Read while the operation still stands, because the cipher is the session's own. When the
        // card reports no error, the empty result becomes CKR_GENERAL_ERROR.
        rv = cardError(cipher);
        if (rv == CKR_OK) rv = CKR_GENERAL_ERROR;
    }
    session.resetOperation();
    if (rv == CKR_OK && plain.size() > *outLength) rv = CKR_GENERAL_ERROR;
    if (rv == CKR_OK) writeOutput(plain, out, outLength);
    // Also reached when rv is an error, so plaintext that was too long for the buffer is erased
    // too.
    chipcore::core::secureErase(plain);
    return rv;
}

}  // namespace

// Starts an encryption. On success the session holds the cipher; the raw key pointer stays valid
// during the call because use holds a reference to the object.
CK_RV Cryptoki::encryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Must precede checkKeyOperation, which reads the mechanism's fields without testing the
    // pointer.
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    KeyObject* key = nullptr;
    if (const CK_RV rv = checkKeyOperation(managers(), hSession, pMechanism, hKey, CKO_SECRET_KEY, CKO_PUBLIC_KEY, CKR_KEY_HANDLE_INVALID, CKF_ENCRYPT, use, token, key);
        rv != CKR_OK)
        return rv;
    CK_RV rv = CKR_OK;
    std::unique_ptr<Cipher> cipher;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        // A wrap-only key is no cipher oracle: encryption needs CKA_ENCRYPT.
        if (!secret->canEncrypt()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        // A token key is used on the card, and a session key in software. Both factories report a
        // refusal through rv.
        cipher = secret->isToken() ? createSymmetricTokenCipher(secret, pMechanism, use.session.get(), token, rv)
                                   : createSymmetricCipher(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        // A factory may return no cipher and still leave rv at CKR_OK; without this test the
        // session would get a null cipher, which later calls dereference.
        if (!cipher) return CKR_GENERAL_ERROR;
        if (auto* symmetric = dynamic_cast<SymmetricCipher*>(cipher.get())) symmetric->encryptInit();
    } else {
        auto* publicKey = dynamic_cast<PublicKeyObject*>(key);
        // A public key works only with the three RSA mechanisms. The next line also turns away a
        // public key of another type, such as an EC key given with CKM_RSA_PKCS.
        if (!isRsaMechanism(pMechanism->mechanism)) return CKR_KEY_TYPE_INCONSISTENT;
        if (key->getKeyType() != CKK_RSA) return CKR_KEY_TYPE_INCONSISTENT;
        if (publicKey == nullptr || !publicKey->canEncrypt()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        // The key's values are read before the cipher is built from the key object.
        if (const CK_RV read = readObjectValues(use, *token, hKey); read != CKR_OK) return read;
        auto* rsa = dynamic_cast<RSAPublicKeyObject*>(key);
        if (rsa == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
        cipher = createAsymmetricCipher(rsa, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        if (!cipher) return CKR_GENERAL_ERROR;
    }
    // The operation is entered in the session only after the last check that can fail. An earlier
    // return leaves getOperation at None, so that the next init is not answered with
    // CKR_OPERATION_ACTIVE.
    use.session->setCipher(std::move(cipher));
    use.session->setOperation(Session::Encrypt, AccessCondition::always);
    use.session->setOperationNeedsLogin(key->isPrivate(), token->loginSerial());
    return CKR_OK;
}

// Follows encryptInit, with private keys in place of public ones. It also records what the key
// demands at use: its access condition, the credential for it and whether the user must
// authenticate again.
CK_RV Cryptoki::decryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pMechanism == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    KeyObject* key = nullptr;
    if (const CK_RV rv = checkKeyOperation(managers(), hSession, pMechanism, hKey, CKO_SECRET_KEY, CKO_PRIVATE_KEY, CKR_KEY_HANDLE_INVALID, CKF_DECRYPT, use, token, key);
        rv != CKR_OK)
        return rv;
    CK_RV rv = CKR_OK;
    std::unique_ptr<Cipher> cipher;
    // Stays false for secret keys; only a private key can ask for a new authentication before use.
    bool reAuthentication = false;
    if (auto* secret = dynamic_cast<SecretKeyObject*>(key)) {
        // An unwrap-only key is no decryption oracle: decryption needs CKA_DECRYPT.
        if (!secret->canDecrypt()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        cipher = secret->isToken() ? createSymmetricTokenCipher(secret, pMechanism, use.session.get(), token, rv)
                                   : createSymmetricCipher(secret, pMechanism, rv);
        if (rv != CKR_OK) return rv;
        if (!cipher) return CKR_GENERAL_ERROR;
        if (auto* symmetric = dynamic_cast<SymmetricCipher*>(cipher.get())) symmetric->decryptInit();
    } else {
        auto* privateKey = dynamic_cast<PrivateKeyObject*>(key);
        if (!isRsaMechanism(pMechanism->mechanism)) return CKR_KEY_TYPE_INCONSISTENT;
        if (key->getKeyType() != CKK_RSA) return CKR_KEY_TYPE_INCONSISTENT;
        if (privateKey == nullptr || !privateKey->canDecrypt()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
        reAuthentication = privateKey->isAlwaysAuthenticate();
        if (key->isToken()) {
            // The card key's block size is its modulus, read with its public values.
            if (const CK_RV read = readObjectValues(use, *token, hKey); read != CKR_OK) return read;
            cipher = createAsymmetricTokenCipher(key, pMechanism, use.session.get(), token, rv);
        } else {
            auto* rsa = dynamic_cast<RSAPrivateKeyObject*>(key);
            if (rsa == nullptr) return CKR_KEY_TYPE_INCONSISTENT;
            cipher = createAsymmetricCipher(rsa, pMechanism, rv);
        }
        if (rv != CKR_OK) return rv;
        if (!cipher) return CKR_GENERAL_ERROR;
    }
    // Unlike encryption, which is entered with the condition "always", a decryption carries the
    // key's own condition for deciphering, and its credential ID goes to the session as the
    // context credential.
    const AccessCondition ac = key->getAc(KeyOperation::Decipher);
    use.session->setCipher(std::move(cipher));
    use.session->setOperation(Session::Decrypt, ac);
    use.session->setContextCredential(ac.credentialID);
    use.session->setOperationNeedsLogin(key->isPrivate(), token->loginSerial());
    // While the session still requires authentication, decrypt, decryptUpdate and decryptFinal
    // answer CKR_USER_NOT_LOGGED_IN before they touch the cipher or report a length.
    use.session->setReAuthenticationFlag(reAuthentication);
    return CKR_OK;
}

CK_RV Cryptoki::encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Encrypt, true, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (!inputGiven(pData, ulDataLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        // One-call encryption cannot follow an update, whose data is already in the cipher; the
        // caller has to finish with C_EncryptFinal.
        if (session.isMultiPart()) return CKR_OPERATION_ACTIVE;
        const CK_BYTE* data = inputOf(pData);
        size_t needed = 0;
        if (isRsa(*cipher)) {
            needed = cipher->blockSize();
            // Without padding the data must fill the block exactly: for a 256-byte modulus, 255
            // bytes give CKR_DATA_INVALID. With padding, the cipher itself finds out whether the
            // data is too long.
            if (cipher->getPadding() == Cipher::RAW && ulDataLen != needed) return CKR_DATA_INVALID;
        } else if (const CK_RV rv = oneCallLength(*cipher, ulDataLen, true, needed); rv != CKR_OK) {
            return rv;
        }
        CK_RV rv = CKR_OK;
        if (!outputFits(pOut, pulOutLen, needed, rv)) return rv;
        std::vector<uint8_t> out;
        if (isRsa(*cipher)) {
            out = cipher->encrypt(data, ulDataLen, Cipher::BINARY);
            // RSA refuses data longer than its padding leaves room for.
            if (out.empty()) rv = CKR_DATA_LEN_RANGE;
        } else {
            auto& symmetric = dynamic_cast<SymmetricCipher&>(*cipher);
            std::vector<uint8_t> last;
            // Update and final are run together and their outputs joined, because the split
            // differs: a token cipher gives everything in the final step, while a software cipher
            // may give part of it earlier.
            symmetric.encryptUpdate(std::vector<uint8_t>(data, data + ulDataLen), out);
            symmetric.encryptFinal(last);
            out.insert(out.end(), last.begin(), last.end());
            rv = cardError(*cipher);
        }
        // The cipher has run, so the operation ends whether it succeeded or not. The card's error
        // was fetched just before, while the cipher was still in place.
        session.resetOperation();
        if (rv != CKR_OK) return rv;
        if (out.size() > *pulOutLen) return CKR_GENERAL_ERROR;
        writeOutput(out, pOut, pulOutLen);
        return CKR_OK;
    });
}

CK_RV Cryptoki::decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut,
                        CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Decrypt, true, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (!inputGiven(pData, ulDataLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        if (session.isMultiPart()) return CKR_OPERATION_ACTIVE;
        if (session.reAuthenticationRequired()) return CKR_USER_NOT_LOGGED_IN;
        const CK_BYTE* data = inputOf(pData);
        // RSA leaves here because rsaDecrypt does its own length test, reset and erasure.
        if (isRsa(*cipher)) return rsaDecrypt(session, *cipher, data, ulDataLen, pOut, pulOutLen);
        size_t needed = 0;
        if (const CK_RV rv = oneCallLength(*cipher, ulDataLen, false, needed); rv != CKR_OK) return rv;
        CK_RV rv = CKR_OK;
        if (!outputFits(pOut, pulOutLen, needed, rv)) return rv;
        std::vector<uint8_t> out;
        {
            auto& symmetric = dynamic_cast<SymmetricCipher&>(*cipher);
            std::vector<uint8_t> last;
            symmetric.decryptUpdate(std::vector<uint8_t>(data, data + ulDataLen), out);
            symmetric.decryptFinal(last);
            out.insert(out.end(), last.begin(), last.end());
            chipcore::core::secureErase(last);
            rv = cardError(*cipher);
        }
        session.resetOperation();
        if (rv == CKR_OK && out.size() > *pulOutLen) rv = CKR_GENERAL_ERROR;
        if (rv == CKR_OK) writeOutput(out, pOut, pulOutLen);
        // Plaintext is erased on failure as well as after the copy to the caller; the final step's
        // part was erased once it had been joined.
        chipcore::core::secureErase(out);
        return rv;
    });
}

CK_RV Cryptoki::encryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Encrypt, false, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (!inputGiven(pPart, ulPartLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        // RSA encryption is offered through C_Encrypt alone. Decryption differs, as it can collect
        // a cryptogram in parts.
        if (isRsa(*cipher)) return CKR_FUNCTION_NOT_SUPPORTED;
        const CK_RV rv = updatePart(session, *cipher, inputOf(pPart), ulPartLen, pOut, pulOutLen, true);
        // A null pOut only asks for the length and feeds nothing to the cipher, so it does not
        // count as a first part and C_Encrypt remains allowed afterwards.
        if (rv == CKR_OK && pOut != nullptr) session.setMultiPart();
        return rv;
    });
}

CK_RV Cryptoki::decryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Decrypt, false, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (!inputGiven(pPart, ulPartLen) || pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        if (session.reAuthenticationRequired()) return CKR_USER_NOT_LOGGED_IN;
        if (isRsa(*cipher)) {
            // RSA deciphers one whole cryptogram: the parts are collected for C_DecryptFinal, up
            // to the modulus length, and give no output before it.
            if (session.collectedParts().size() + ulPartLen > cipher->blockSize()) return CKR_ENCRYPTED_DATA_LEN_RANGE;
            session.collectPart(inputOf(pPart), ulPartLen);
            // After a collected part, C_Decrypt answers CKR_OPERATION_ACTIVE, and the cryptogram
            // has to be finished through C_DecryptFinal.
            session.setMultiPart();
            *pulOutLen = 0;
            return CKR_OK;
        }
        const CK_RV rv = updatePart(session, *cipher, inputOf(pPart), ulPartLen, pOut, pulOutLen, false);
        if (rv == CKR_OK && pOut != nullptr) session.setMultiPart();
        return rv;
    });
}

CK_RV Cryptoki::encryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Encrypt, false, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        // Tested before finishParts, whose cast to SymmetricCipher& would throw for an RSA cipher
        // and end the operation with CKR_GENERAL_ERROR.
        if (isRsa(*cipher)) return CKR_FUNCTION_NOT_SUPPORTED;
        return finishParts(session, *cipher, pOut, pulOutLen, true);
    });
}

CK_RV Cryptoki::decryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    return operationCall(hSession, Session::Decrypt, false, [&](Session& session) -> CK_RV {
        Cipher* cipher = session.getCipher();
        if (pulOutLen == nullptr) return CKR_ARGUMENTS_BAD;
        if (session.reAuthenticationRequired()) return CKR_USER_NOT_LOGGED_IN;
        if (isRsa(*cipher)) {
            // The collected parts make the cryptogram; the length protocol keeps them for the next call.
            const std::vector<uint8_t>& cryptogram = session.collectedParts();
            // The collected length must equal the modulus length here: 200 bytes gathered for a
            // 256-byte modulus are refused, although each update was accepted.
            return rsaDecrypt(session, *cipher, cryptogram.data(), cryptogram.size(), pOut, pulOutLen);
        }
        return finishParts(session, *cipher, pOut, pulOutLen, false);
    });
}

}  // namespace corvex::pkcs11
