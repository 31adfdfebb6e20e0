// The authentication objects of an application (its AOD: passwords, biometric
// templates, authentication keys) as numbered data-model credentials, and the
// write-back of PIN state and biometric templates into an AOD.
#pragma once

#include <bitset>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "asn-incl.h"
#include "chipcore/asn1/P15Helper.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"

namespace chipcore::asn1 {

class AuthenticationObjectHelpher {
public:
    AuthenticationObjectHelpher() = delete;

    // Highest credential number; objects past it get none.
    static constexpr uint8_t kMaxCredentialNumber = 255;

    // Numbers every new authId of the AOD (continuing after those already in the map,
    // up to kMaxCredentialNumber) and records the first authId of each security
    // environment. Entries that do not decode are passed over.
    static void fillAuthIdMap(const std::vector<uint8_t>& aod, AuthIdMap& authIds, SecurityEnvMap& environments);

    // The passwords, biometric templates and authentication keys of the AOD, in file order;
    // entries that do not decode or convert are left out.
    static datamodel::CredentialVector toCredentials(const std::vector<uint8_t>& aod, const AuthIdMap& authIds,
                                                     const SecurityEnvMap& environments,
                                                     const datamodel::CardPath& applicationPath);
    static std::unique_ptr<datamodel::Credential> toCredential(const SNACC::AsnBuf& entry, const AuthIdMap& authIds,
                                                               const SecurityEnvMap& environments,
                                                               const datamodel::CardPath& applicationPath);
    static std::unique_ptr<datamodel::Credential> toCredential(const std::vector<uint8_t>& entry,
                                                               const AuthIdMap& authIds,
                                                               const SecurityEnvMap& environments,
                                                               const datamodel::CardPath& applicationPath);

    // These fail with a SNACC::SnaccException on a value that does not fit its field.
    static std::unique_ptr<datamodel::PasswordCredential> toPasswordCredential(
        const iso7816_15::AuthenticationObjectPwd& object, const AuthIdMap& authIds,
        const SecurityEnvMap& environments, const datamodel::CardPath& applicationPath);
    static std::unique_ptr<datamodel::BiometricCredential> toBiometricCredential(
        const iso7816_15::AuthenticationObjectBio& object, const AuthIdMap& authIds,
        const SecurityEnvMap& environments, const datamodel::CardPath& applicationPath);
    static std::unique_ptr<datamodel::ChallengeResponseCredential> toChallengeResponseCredential(
        const iso7816_15::AuthenticationObjectKey& object, const AuthIdMap& authIds,
        const SecurityEnvMap& environments, const datamodel::CardPath& applicationPath);

    static datamodel::PinFormat toPinFormat(iso7816_15::PasswordType type);
    static datamodel::Credential::SecretPurpose toSecretPurpose(iso7816_15::PasswordFlags flags);

    // The AOD with the credential's entry updated: bit 0 marks a password initialized,
    // bit 1 writes its last change (a UTC time; all zero means unknown and is not
    // written) into an existing lastPinChange, bit 2 writes the life
    // cycle. Every entry comes back in DER, padded with 00 to the AOD's length. Empty when
    // the AOD has no entry or does not decode: never write an empty result back.
    static std::vector<uint8_t> updateAOD(const std::vector<uint8_t>& aod, datamodel::Credential& credential,
                                          std::bitset<3> selection);
    // The AOD with the biometric templates of the credential's template group replaced by
    // the list (when it differs from the credential's own list). Empty as above.
    static std::vector<uint8_t> updateAOD(const std::vector<uint8_t>& aod, datamodel::Credential* credential,
                                          const std::list<datamodel::Credential::BiometricInfo>& templates);
};

}  // namespace chipcore::asn1
