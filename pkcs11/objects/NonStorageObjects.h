// Objects that are not storage objects: hardware features, the vendor
// feature objects, mechanisms, profiles, ICAO data groups, personal data and
// credentials. They differ only in class, default attributes and getters.
#pragma once

#include <string>
#include <vector>

#include "pkcs11/objects/Pkcs11Object.h"

namespace corvex::pkcs11 {

class HardwareFeatureObject : public Pkcs11Object {
public:
    HardwareFeatureObject();
    ~HardwareFeatureObject() override;
};

// The PIN-expiry and new-card-status objects read from the card.
class FeatureObject : public Pkcs11Object {
public:
    explicit FeatureObject(CK_OBJECT_CLASS cls);
    ~FeatureObject() override;
};

class MechanismObject : public Pkcs11Object {
public:
    MechanismObject();
    ~MechanismObject() override;
};

class ProfileObject : public Pkcs11Object {
public:
    ProfileObject();
    ~ProfileObject() override;
};

class ICAODataGroupObject : public Pkcs11Object {
public:
    ICAODataGroupObject();
    ~ICAODataGroupObject() override;
    // CKA_OBJECT_ID; a one-byte identifier is the data group number.
    std::vector<uint8_t> getId() const { return bytesOf(CKA_OBJECT_ID); }
};

class PersonalDataObject : public Pkcs11Object {
public:
    PersonalDataObject();
    ~PersonalDataObject() override;
    std::string documentCode() const;
    std::string cardholderName() const;
    std::vector<uint8_t> fingerprintImage() const;
};

class CredentialObject : public Pkcs11Object {
public:
    CredentialObject();
    ~CredentialObject() override;
    // CKA_ID; its first byte is the credential identifier.
    std::vector<uint8_t> getId() const { return bytesOf(CKA_ID); }
};

}  // namespace corvex::pkcs11
