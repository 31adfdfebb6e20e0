// The engine's factories of the signers, ciphers and keyed hashes of card keys, and of the
// software ECDSA signer of keys the library holds. Each answers null with the reason in rv.
#pragma once

#include <memory>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class KeyObject;
class ECPrivateKeyObject;
class ECPublicKeyObject;
class SecretKeyObject;
class Session;
class Token;

// A PSS parameter must name the MGF1 and salt length of its own hash, for SHA-256 MGF1-SHA256 and
// 32 bytes.
std::unique_ptr<chipcore::crypto::Signer> createAsymmetricTokenSigner(KeyObject* key, const CK_MECHANISM* mechanism,
                                                                      Session* session, Token* token, CK_RV& rv);
// Takes RSA keys; OAEP with a label or with a different MGF1 hash ends in
// CKR_MECHANISM_PARAM_INVALID.
std::unique_ptr<chipcore::crypto::Cipher> createAsymmetricTokenCipher(KeyObject* key, const CK_MECHANISM* mechanism,
                                                                      Session* session, Token* token, CK_RV& rv);
// CBC mechanisms carry an IV of one block as their parameter; ECB ignores the parameter.
std::unique_ptr<chipcore::crypto::Cipher> createSymmetricTokenCipher(SecretKeyObject* key,
                                                                     const CK_MECHANISM* mechanism, Session* session,
                                                                     Token* token, CK_RV& rv);
// The object returned reports a size of 0 and writes nothing in its final step.
std::unique_ptr<chipcore::crypto::Hash> createSymmetricTokenSigner(SecretKeyObject* key,
                                                                   const CK_MECHANISM* mechanism, Session* session,
                                                                   Token* token, CK_RV& rv);
// Curve and private value are read from the key object during the call, so no session or token is
// needed.
std::unique_ptr<chipcore::crypto::Signer> createEcdsaAsymmetricSigner(ECPrivateKeyObject* key,
                                                                      const CK_MECHANISM* mechanism, CK_RV& rv);
// The key's EC point must come wrapped in an OCTET STRING.
std::unique_ptr<chipcore::crypto::Signer> createEcdsaAsymmetricSigner(ECPublicKeyObject* key,
                                                                      const CK_MECHANISM* mechanism, CK_RV& rv);

}  // namespace corvex::pkcs11
