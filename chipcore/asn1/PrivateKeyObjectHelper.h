// The private keys of a PKCS#15 application (its PrKD) as data-model RSA and EC
// keys, and PrKD entries from them; with the completion of a key's access rules.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "asn-incl.h"
#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1 {

class PrivateKeyObjectHelper {
public:
    using ReferenceMap = std::map<unsigned int, datamodel::CryptoMechanism>;
    using Keys = std::vector<std::unique_ptr<datamodel::PrivateKeyObject>>;

    PrivateKeyObjectHelper() = delete;

    // The RSA and EC keys of the PrKD in file order; entries that do not decode or convert
    // are left out. A content that cannot be split fails with a SNACC::SnaccException.
    static Keys toPrivateKeys(const std::vector<uint8_t>& prkd, const datamodel::CardPath& applicationPath,
                              const ReferenceMap& references, const datamodel::CredentialVector* credentials);
    static Keys toPrivateKeys(const std::vector<uint8_t>& prkd, const ReferenceMap& references);
    static std::unique_ptr<datamodel::PrivateKeyObject> toPrivateKey(const SNACC::AsnBuf& entry,
                                                                     const datamodel::CardPath& applicationPath,
                                                                     const ReferenceMap& references,
                                                                     const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::PrivateKeyObject> toPrivateKey(const std::vector<uint8_t>& entry,
                                                                     const datamodel::CardPath& applicationPath,
                                                                     const ReferenceMap& references,
                                                                     const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::PrivateKeyObject> toPrivateKey(const SNACC::AsnBuf& entry,
                                                                     const ReferenceMap& references);
    static std::unique_ptr<datamodel::PrivateKeyObject> toPrivateKey(const std::vector<uint8_t>& entry,
                                                                     const ReferenceMap& references);
    static std::unique_ptr<datamodel::RsaPrivateKeyObject> toRsaPrivateKey(
        const iso7816_15::PrivateKeyObjectRSA& entry, const datamodel::CardPath& applicationPath,
        const ReferenceMap& references, const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::EcPrivateKeyObject> toEccPrivateKey(
        const iso7816_15::PrivateKeyObjectEC& entry, const datamodel::CardPath& applicationPath,
        const ReferenceMap& references, const datamodel::CredentialVector* credentials);

    // One encoded entry; empty for a key that is neither RSA nor EC. A rule or value that
    // cannot be written fails with an exception.
    static std::vector<uint8_t> toVector(const datamodel::PrivateKeyObject& key, const datamodel::CardPath& applicationPath,
                                         const ReferenceMap& references, const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::PrivateKeyObject& key, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::RsaPrivateKeyObject& key,
                                         const datamodel::CardPath& applicationPath, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::EcPrivateKeyObject& key,
                                         const datamodel::CardPath& applicationPath, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);

    // Appends, for each key operation the rules leave uncovered, a rule on the credential:
    // 0 needs none, 0xFF forbids, any other number needs that credential.
    static void updateAccessConditionRules(const std::bitset<12>& operations, uint8_t credential,
                                           std::vector<datamodel::AccessConditionRule>& rules);
    static bool checkKeyOperationPresent(datamodel::KeyOperation operation, bool nonRepudiation,
                                         std::vector<datamodel::AccessConditionRule> rules);
};

}  // namespace chipcore::asn1
