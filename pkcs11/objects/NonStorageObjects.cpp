/*
 * Builds the object kinds that derive straight from Pkcs11Object, giving each its class and a
 * CKA_PRIVATE of false. Data groups, personal data and credentials also get default attributes,
 * marked as token objects. The getters read through the base class store.
 */
#include "pkcs11/objects/NonStorageObjects.h"

namespace corvex::pkcs11 {

HardwareFeatureObject::HardwareFeatureObject() : Pkcs11Object(CKO_HW_FEATURE, false) {}
HardwareFeatureObject::~HardwareFeatureObject() = default;

FeatureObject::FeatureObject(CK_OBJECT_CLASS cls) : Pkcs11Object(cls, false) {}
FeatureObject::~FeatureObject() = default;

MechanismObject::MechanismObject() : Pkcs11Object(CKO_MECHANISM, false) {}
MechanismObject::~MechanismObject() = default;

ProfileObject::ProfileObject() : Pkcs11Object(CKO_PROFILE, false) {}
ProfileObject::~ProfileObject() = default;

ICAODataGroupObject::ICAODataGroupObject() : Pkcs11Object(CKO_ICAO_DATA, false) {
    addAttribute(CKA_PRIVATE, false);
    addAttribute(CKA_TOKEN, true);
    // An empty value still defines the type, which setAttribute requires before it replaces
    // anything.
    addAttribute(CKA_LABEL, nullptr, 0);
    addAttribute(CKA_APPLICATION, nullptr, 0);
}
ICAODataGroupObject::~ICAODataGroupObject() = default;

PersonalDataObject::PersonalDataObject() : Pkcs11Object(CKO_PERSONAL_INFORMATION_DATA, false) {
    addAttribute(CKA_PRIVATE, false);
    addAttribute(CKA_TOKEN, true);
    addAttribute(CKA_LABEL, nullptr, 0);
    addAttribute(CKA_APPLICATION, nullptr, 0);
}
PersonalDataObject::~PersonalDataObject() = default;

// An absent attribute gives empty text and no error.
std::string PersonalDataObject::documentCode() const {
    return textOf(CKA_DOCUMENT_CODE);
}

std::string PersonalDataObject::cardholderName() const {
    return textOf(CKA_CARDHOLDER_NAME);
}

std::vector<uint8_t> PersonalDataObject::fingerprintImage() const {
    return bytesOf(CKA_FINGERPRINT_IMAGE);
}

CredentialObject::CredentialObject() : Pkcs11Object(CKO_CREDENTIAL, false) {
    addAttribute(CKA_ID, nullptr, 0);
    addAttribute(CKA_PRIVATE, false);
    addAttribute(CKA_TOKEN, true);
    addAttribute(CKA_LABEL, nullptr, 0);
    addAttribute(CKA_CREDENTIAL_TYPE, CK_UNAVAILABLE_INFORMATION);
    addAttribute(CKA_CREDENTIAL_VALIDATED, false);
    // Steps through the type numbers one by one, so both constants must stay the ends of one
    // unbroken run. A number that the class does not permit is left out by addAttribute.
    for (CK_ATTRIBUTE_TYPE a = CKA_TRY_COUNTER_LEFT; a <= CKA_CREDENTIAL_LIFE_CYCLE_STATE; ++a)
        addAttribute(a, CK_UNAVAILABLE_INFORMATION);
    addAttribute(CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID, CK_UNAVAILABLE_INFORMATION);
}
CredentialObject::~CredentialObject() = default;

}  // namespace corvex::pkcs11
