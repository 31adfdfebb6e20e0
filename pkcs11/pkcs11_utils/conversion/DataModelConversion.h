// Card data-model objects to PKCS#11 objects (as the token loads a card) and
// back (as it writes created or generated objects and changes to the card),
// with the translations of key usage into card operations and access
// conditions.
#pragma once

#include <memory>

#include "chipcore/datamodel/DataObject.h"
#include "chipcore/datamodel/KeyObject.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/Mechanisms.h"

namespace corvex::pkcs11 {

// CKK_AES, CKK_DES, CKK_DES2 or CKK_DES3; CK_UNAVAILABLE_INFORMATION otherwise.
CK_KEY_TYPE toSecretKeyType(dm::KeyType type, CK_ULONG bits);

// Each gives an empty result for a null object. Key values stay on the card.
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::EcPrivateKeyObject* key);
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::RsaPrivateKeyObject* key);
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::EcPublicKeyObject* key);
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::RsaPublicKeyObject* key);
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::SecretKeyObject* key);
// A key handed over as a plain data object goes to its own conversion; a
// certificate needs the overload with its flags and gives the empty result.
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::DataObject* object);
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::OpaqueDataObject* object);
// authority: presented as an authority certificate; trusted: CKA_TRUSTED.
std::unique_ptr<Pkcs11Object> toPKCS11Object(dm::CertificateObject* certificate, bool authority, bool trusted);

std::unique_ptr<dm::DataObject> toDataModelObject(Pkcs11Object* object, uint8_t credentialID,
                                                  uint8_t credentialAltID);
// Copies changed labels, identifiers and data-object values into model;
// contentChanged is only ever set (a data object's value changed).
bool updateModelObject(dm::DataObject* model, Pkcs11Object* object, bool& contentChanged);
dm::ObjectType toObjectType(Pkcs11Object* object);
dm::KeyType toKeyType(Pkcs11Object* object);
dm::CertificateCategory toCertificateCategory(X509CertificateObject* certificate);

dm::OperationSet toOperations(KeyObject* key);
dm::KeyOperationSet toKeyOperations(PublicKeyObject* key);
dm::KeyOperationSet toKeyOperations(PrivateKeyObject* key);
dm::KeyOperationSet toKeyOperations(SecretKeyObject* key);
dm::KeyOperationSet toKeyOperations(KeyObject* key);
std::vector<dm::AccessConditionRule> buildKeyAc(KeyObject* key, uint8_t credentialID, uint8_t credentialAltID);
dm::KeyOperationAccess buildKeyOperationAccess(KeyObject* key, uint8_t credentialID, uint8_t credentialAltID);

}  // namespace corvex::pkcs11
