// The signers and keyed hashes of signature and verification: one per key and mechanism, in
// software for keys whose values the object holds, through the token for card keys. Each
// factory answers null with the reason in rv.
#pragma once

#include <memory>

#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

class EngineToken;
class KeyObject;
class ECPrivateKeyObject;
class ECPublicKeyObject;
class RSAPrivateKeyObject;
class RSAPublicKeyObject;
class SecretKeyObject;
class Session;

std::unique_ptr<chipcore::crypto::Hash> createSymmetricTokenSigner(SecretKeyObject* key,
                                                                   const CK_MECHANISM* mechanism, Session* session,
                                                                   EngineToken* token, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Hash> createSymmetricSigner(SecretKeyObject* key, const CK_MECHANISM* mechanism,
                                                              CK_RV& rv);
std::unique_ptr<chipcore::crypto::Signer> createAsymmetricTokenSigner(KeyObject* key, const CK_MECHANISM* mechanism,
                                                                      Session* session, EngineToken* token,
                                                                      CK_RV& rv);
std::unique_ptr<chipcore::crypto::Signer> createRsaAsymmetricSigner(RSAPrivateKeyObject* key,
                                                                    const CK_MECHANISM* mechanism, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Signer> createRsaAsymmetricSigner(RSAPublicKeyObject* key,
                                                                    const CK_MECHANISM* mechanism, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Signer> createEcdsaAsymmetricSigner(ECPrivateKeyObject* key,
                                                                      const CK_MECHANISM* mechanism, CK_RV& rv);
std::unique_ptr<chipcore::crypto::Signer> createEcdsaAsymmetricSigner(ECPublicKeyObject* key,
                                                                      const CK_MECHANISM* mechanism, CK_RV& rv);

// The raw RSA signer of CKM_RSA_X_509 (single-part only).
bool isRawRsaSigner(const chipcore::crypto::Signer* signer);
// The signature algorithm of an RSA or ECDSA mechanism; false for any other.
bool signatureAlgorithmOf(CK_MECHANISM_TYPE mechanism, chipcore::crypto::Signer::Algorithm& algorithm);

}  // namespace corvex::pkcs11
