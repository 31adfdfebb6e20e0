// The token's side of the engine's card-key operations: the signers, ciphers and keyed hash that
// run a card key through this token. Mechanism parameters are checked by the engine's factories;
// what a card cannot run is refused here.
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/tokencrypto/TokenCipher.h"
#include "pkcs11/tokencrypto/TokenSigner.h"
#include "pkcs11/token/Token.h"

namespace corvex::pkcs11 {

using chipcore::crypto::Cipher;
using chipcore::crypto::Hash;
using chipcore::crypto::Key;
using chipcore::crypto::Signer;

namespace {

// Last step of each factory below: it derives rv from the pointer, so a null from create becomes
// CKR_GENERAL_ERROR and the caller never sees CKR_OK with no object. Ownership passes through to
// the caller.
template <class T>
std::unique_ptr<T> madeOrFailed(std::unique_ptr<T> made, CK_RV& rv) {
    rv = made ? CKR_OK : CKR_GENERAL_ERROR;
    return made;
}

}  // namespace

std::unique_ptr<Signer> Token::createTokenSigner(KeyObject* key, Signer::Algorithm algorithm, Session* session,
                                                 CK_RV& rv) {
    // The null key is caught before create, so that the caller gets the key handle error and not
    // the general one from madeOrFailed.
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    return madeOrFailed<Signer>(TokenSigner::create(key, algorithm, session, this), rv);
}

// Refuses in a fixed order, the key first and then the parameters, so a null key with bad
// parameters reports CKR_KEY_HANDLE_INVALID.
std::unique_ptr<Signer> Token::createPssTokenSigner(KeyObject* key, Signer::Algorithm algorithm, Session* session,
                                                    Hash::Algorithm digest, Key::MaskGeneration mgf,
                                                    unsigned long saltLength, CK_RV& rv) {
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    // The card signs PSS only with MGF1 and the salt of the digest's own hash.
    if (!isCardPssParameters(digest, mgf, saltLength)) {
        rv = CKR_MECHANISM_PARAM_INVALID;
        return nullptr;
    }
    // Only the bare RsaPss algorithm hands digest, mgf and saltLength on to its signer. For the
    // other algorithms TokenSigner gets the algorithm alone, and the three values serve just for
    // the check above.
    if (algorithm == Signer::RsaPss)
        return madeOrFailed<Signer>(RSAPSSTokenSigner::create(key, algorithm, session, this, digest, mgf, saltLength),
                                    rv);
    return madeOrFailed<Signer>(TokenSigner::create(key, algorithm, session, this), rv);
}

// Follows the same contract as the signer factories: a null result comes with an error in rv, an
// object comes with CKR_OK.
std::unique_ptr<Hash> Token::createTokenHash(SecretKeyObject* key, Hash::Algorithm algorithm, Session* session,
                                             CK_RV& rv) {
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    return madeOrFailed<Hash>(TokenHash::create(key, algorithm, session, this), rv);
}

// The algorithm is fixed to RSA and the caller chooses just the padding. OAEP with its digest and
// mask has its own factory below, because this cipher has no place for those parameters.
std::unique_ptr<Cipher> Token::createRsaTokenCipher(KeyObject* key, Cipher::Padding padding, Session* session,
                                                    CK_RV& rv) {
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    return madeOrFailed<Cipher>(RSATokenCipher::create(key, Cipher::RSA, padding, session, this), rv);
}

std::unique_ptr<Cipher> Token::createRsaOaepTokenCipher(KeyObject* key, Session* session, Hash::Algorithm digest,
                                                        Key::MaskGeneration mgf, const std::vector<uint8_t>& label,
                                                        CK_RV& rv) {
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    // The card takes neither a label nor a mask hash apart from the digest's.
    if (!isCardOaepParameters(digest, mgf, label)) {
        rv = CKR_MECHANISM_PARAM_INVALID;
        return nullptr;
    }
    return madeOrFailed<Cipher>(
        RSAOAEPTokenCipher::create(key, Cipher::RSA, Cipher::OAEP, session, this, digest, mgf, label), rv);
}

// Mode, padding and iv are passed on without a check here. The cipher gathers its input and calls
// back into this token's encryptData or decryptData at the final step, so the token, key and
// session must still exist then.
std::unique_ptr<Cipher> Token::createSymmetricTokenCipher(SecretKeyObject* key, Cipher::Algorithm algorithm,
                                                          Cipher::Mode mode, Cipher::Padding padding,
                                                          const std::vector<uint8_t>& iv, Session* session,
                                                          CK_RV& rv) {
    if (key == nullptr) {
        rv = CKR_KEY_HANDLE_INVALID;
        return nullptr;
    }
    return madeOrFailed<Cipher>(SymmetricTokenCipher::create(key, algorithm, mode, padding, iv, session, this), rv);
}

}  // namespace corvex::pkcs11
