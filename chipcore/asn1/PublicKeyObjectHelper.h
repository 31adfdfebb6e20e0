// The public keys of a PKCS#15 application (its PuKD) as data-model RSA and EC
// keys, held on the card or in the directory itself, and PuKD entries from them.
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

class PublicKeyObjectHelper {
public:
    using ReferenceMap = std::map<unsigned int, datamodel::CryptoMechanism>;
    using Keys = std::vector<std::unique_ptr<datamodel::PublicKeyObject>>;

    PublicKeyObjectHelper() = delete;

    static Keys toPublicKeys(const std::vector<uint8_t>& pukd, const datamodel::CardPath& applicationPath,
                             const ReferenceMap& references, const datamodel::CredentialVector* credentials);
    static Keys toPublicKeys(const std::vector<uint8_t>& pukd, const ReferenceMap& references);
    static std::unique_ptr<datamodel::PublicKeyObject> toPublicKey(const SNACC::AsnBuf& entry,
                                                                   const datamodel::CardPath& applicationPath,
                                                                   const ReferenceMap& references,
                                                                   const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::PublicKeyObject> toPublicKey(const std::vector<uint8_t>& entry,
                                                                   const datamodel::CardPath& applicationPath,
                                                                   const ReferenceMap& references,
                                                                   const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::PublicKeyObject> toPublicKey(const SNACC::AsnBuf& entry,
                                                                   const ReferenceMap& references);
    static std::unique_ptr<datamodel::PublicKeyObject> toPublicKey(const std::vector<uint8_t>& entry,
                                                                   const ReferenceMap& references);
    static std::unique_ptr<datamodel::RsaPublicKeyObject> toRsaPublicKey(const iso7816_15::PublicKeyObjectRSA& entry,
                                                                         const datamodel::CardPath& applicationPath,
                                                                         const ReferenceMap& references,
                                                                         const datamodel::CredentialVector* credentials);
    static std::unique_ptr<datamodel::EcPublicKeyObject> toEccPublicKey(const iso7816_15::PublicKeyObjectEC& entry,
                                                                        const datamodel::CardPath& applicationPath,
                                                                        const ReferenceMap& references,
                                                                        const datamodel::CredentialVector* credentials);

    // One encoded entry; empty for a key that is neither RSA nor EC.
    static std::vector<uint8_t> toVector(const datamodel::PublicKeyObject& key, const datamodel::CardPath& applicationPath,
                                         const ReferenceMap& references, const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::PublicKeyObject& key, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::RsaPublicKeyObject& key,
                                         const datamodel::CardPath& applicationPath, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);
    static std::vector<uint8_t> toVector(const datamodel::EcPublicKeyObject& key,
                                         const datamodel::CardPath& applicationPath, const ReferenceMap& references,
                                         const datamodel::CredentialMap& credentials);

    // As for private keys, for encipher, keyEncipher and derive.
    static void updateAccessConditionRules(const std::bitset<12>& operations, uint8_t credential,
                                           std::vector<datamodel::AccessConditionRule>& rules);
    static bool checkKeyOperationPresent(datamodel::KeyOperation operation,
                                         std::vector<datamodel::AccessConditionRule> rules);
};

}  // namespace chipcore::asn1
