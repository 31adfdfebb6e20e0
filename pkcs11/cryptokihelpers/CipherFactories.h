// The ciphers of encryption, decryption, wrapping, unwrapping and derivation: one per key and
// mechanism, in software for keys whose values the object holds, through the token for card keys.
// Each factory answers null with the reason in rv.
#pragma once

#include <memory>

#include "chipcore/framework-crypto/SymmetricCipher.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class EngineToken;
class KeyObject;
class RSAPrivateKeyObject;
class RSAPublicKeyObject;
class SecretKeyObject;
class Session;

// Key wrap of RFC 3394 under the mechanism number that NSS gives it.
inline constexpr CK_MECHANISM_TYPE CKM_NSS_AES_KEY_WRAP = 0xCE534351UL;

// A software symmetric cipher that knows, before it runs, how many bytes a step gives.
class SoftSymmetricCipher : public chipcore::crypto::SymmetricCipher {
public:
    SoftSymmetricCipher(std::unique_ptr<chipcore::crypto::CipherKey> key, chipcore::crypto::Cipher::Mode mode,
                        bool padded);
    // Bytes an update over length more input gives, and bytes the final call gives. CKR_OK, or
    // CKR_DATA_LEN_RANGE / CKR_ENCRYPTED_DATA_LEN_RANGE when the whole input cannot be processed.
    CK_RV updateLength(size_t length, bool encrypt, size_t& out) const;
    CK_RV finalLength(bool encrypt, size_t& out) const;
    // The whole output of a one-call operation over length bytes (an upper bound for a padded
    // decryption).
    CK_RV oneCallLength(size_t length, bool encrypt, size_t& out) const;

private:
    chipcore::crypto::Cipher::Mode m_mode;
    bool m_padded;
};

std::unique_ptr<chipcore::crypto::Cipher> createSymmetricTokenCipher(SecretKeyObject* key,
                                                                     const CK_MECHANISM* mechanism, Session* session,
                                                                     EngineToken* token, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Cipher> createSymmetricCipher(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                                CK_RV& rv);
std::unique_ptr<chipcore::crypto::Cipher> createAsymmetricTokenCipher(KeyObject* key, const CK_MECHANISM* mechanism,
                                                                      Session* session, EngineToken* token,
                                                                      CK_RV& rv);
std::unique_ptr<chipcore::crypto::Cipher> createAsymmetricCipher(RSAPublicKeyObject* key,
                                                                 const CK_MECHANISM* mechanism, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Cipher> createAsymmetricCipher(RSAPrivateKeyObject* key,
                                                                 const CK_MECHANISM* mechanism, CK_RV& rv);

}  // namespace corvex::pkcs11
