// Keeps the objects of a token consistent with one another: the public values of a key read from
// the card reach its private key, and an object created without CKA_ID is told apart from another
// object of its class on the same key. Also finds the token's first certificate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvex::pkcs11 {

class EngineToken;
class Pkcs11Object;
class Session;
class X509CertificateObject;

// For a ready RSA or EC public key: the first private key of the same key type with the same
// CKA_ID gets its CKA_PUBLIC_KEY_INFO and, for RSA when its modulus is still empty, CKA_MODULUS
// and CKA_PUBLIC_EXPONENT. The session is not consulted.
void syncPrivateObject(Pkcs11Object* object, Session* session, EngineToken* token);

// The token's first certificate object in handle order when it is an X.509 one.
X509CertificateObject* getFirstCertificate(EngineToken* token);
// The common name of that certificate's subject, its value read from the card first when it is
// not ready; empty when there is none.
std::string firstCertificateCommonName(EngineToken* token);

// True when the object has a CKA_ID and an object of the token of its class (itself included,
// when it is already stored) has an equal one.
bool checkIDAAlreadyExist(Pkcs11Object* object, EngineToken* token);
// Appends to a non-empty CKA_ID one byte: the number of the token's objects of the class with an
// equal, non-empty CKA_PUBLIC_KEY_INFO (modulo 256), when that is not 0.
void updateCKAID(Pkcs11Object* object, EngineToken* token);

}  // namespace corvex::pkcs11
