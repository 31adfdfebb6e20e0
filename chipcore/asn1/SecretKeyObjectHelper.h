// The secret keys of a PKCS#15 application (its SKD) as data-model DES, triple-DES
// and AES keys, and SKD entries from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asn-incl.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

class SecretKeyObjectHelper {
public:
    using ReferenceMap = std::map<unsigned int, datamodel::CryptoMechanism>;
    using Keys = std::vector<std::unique_ptr<datamodel::SecretKeyObject>>;

    static const std::string STR_OID_DES;
    static const std::string STR_OID_3DES;
    static const std::string STR_OID_AES;

    SecretKeyObjectHelper() = delete;

    // The generic secret keys of the SKD in file order; other entries are left out.
    static Keys toSecretKeys(const std::vector<uint8_t>& skd, const datamodel::CardPath& applicationPath,
                             const ReferenceMap& references, const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::SecretKeyObject> toSecretKey(const SNACC::AsnBuf& entry,
                                                                   const datamodel::CardPath& applicationPath,
                                                                   const ReferenceMap& references,
                                                                   const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::SecretKeyObject> toSecretKey(const std::vector<uint8_t>& entry,
                                                                   const datamodel::CardPath& applicationPath,
                                                                   const ReferenceMap& references,
                                                                   const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::SecretKeyObject> toGenericSecretKey(const iso7816_15::GenericSecretKey& entry,
                                                                          const datamodel::CardPath& applicationPath,
                                                                          const ReferenceMap& references,
                                                                          const datamodel::CredentialVector* credentials);

    // One encoded entry; the entry carries no path, so the application path plays no part.
    static std::vector<uint8_t> toVector(const datamodel::SecretKeyObject& key, const datamodel::CardPath& applicationPath,
                                         const ReferenceMap& references, const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::SecretKeyObject& key, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);
};

}  // namespace chipcore::asn1
