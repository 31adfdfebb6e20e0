// Conversions of the attributes that all PKCS#15 directory entries share
// (paths, key usage and access flags, algorithm references, times, life
// cycles, password types and flags, key-container records) and of their
// access control rules, between the ISO/IEC 7816-15 types and the card data
// model.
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

// authId octets to credential number; security environment to the authId that declared it.
using AuthIdMap = std::map<std::vector<uint8_t>, uint8_t>;
using SecurityEnvMap = std::map<uint8_t, std::vector<uint8_t>>;

class P15Helper {
public:
    P15Helper() = delete;

    // Mechanism number that no supported mechanism has.
    static constexpr unsigned kUnsupportedMechanism = 0xFFFFFFFF;

    // Appends the file identifiers of a file-identifier path or an application file
    // reference to out (3F00 restarts at the master file) and sets its id; ok tells
    // whether the path was of one of those kinds.
    static void P15PathToCardPath(const iso7816_15::Path* path, datamodel::CardPath& out, bool& ok);
    // An efidOrPath of the path's components and id; leading components equal to those of
    // base are left out, and a leading application identifier too.
    static void CardPathToP15Path(const datamodel::CardPath& path, iso7816_15::Path& out);
    static void CardPathToP15Path(const datamodel::CardPath& path, const datamodel::CardPath& base,
                                  iso7816_15::Path& out);

    static void keyUsageFlagsToKeyOperations(iso7816_15::KeyUsageFlags& flags, std::bitset<12>& operations);
    static void KeyOperationsTokeyUsageFlags(std::bitset<12>& operations, iso7816_15::KeyUsageFlags& flags);
    static void keyAccessFlagsToKeyProperty(iso7816_15::KeyAccessFlags* flags, std::bitset<5>& properties);
    static void keyPropertyToKeyAccessFlags(std::bitset<5>& properties, iso7816_15::KeyAccessFlags* flags);

    static void p15KeyAlgoReferencesToAllowedMechanisms(
        const iso7816_15::CommonKeyAttributesSeqOf& references,
        const std::map<unsigned, datamodel::CryptoMechanism>& referenceMap,
        std::vector<datamodel::CryptoMechanism>& mechanisms);
    static void allowedMechanismsTop15KeyAlgoReferences(
        const std::vector<datamodel::CryptoMechanism>& mechanisms,
        const std::map<unsigned, datamodel::CryptoMechanism>& referenceMap,
        iso7816_15::CommonKeyAttributesSeqOf& references);
    // The number itself for a supported PKCS#11 mechanism, else kUnsupportedMechanism.
    static unsigned fromP11Algorithm(unsigned mechanism);

    static std::vector<uint8_t> toVector(SNACC::GeneralizedTime* time);
    static bool toAns1GeneralizedTime(std::vector<uint8_t> text, SNACC::GeneralizedTime* time);

    static void AsnOctsToBytes(SNACC::AsnOcts& octets, std::vector<uint8_t>& bytes);
    // An empty vector leaves the octet string as it was.
    static void BytesToAsnOcts(const std::vector<uint8_t>& bytes, SNACC::AsnOcts& octets);
    static void BytesToAsnOcts(const std::vector<uint8_t>& bytes, SNACC::AsnOcts* octets);
    // Unsigned big-endian value; more than four significant octets fail with a
    // SNACC::SnaccException.
    static void AsnOctsToInt(SNACC::AsnOcts& octets, unsigned& value);
    // Minimal big-endian octets; 0 leaves the octet string as it was.
    static void IntToAsnOcts(unsigned& value, SNACC::AsnOcts& octets);
    static void IntToAsnOcts(unsigned value, SNACC::AsnOcts* octets);
    static void Int16ToAsnOcts(unsigned short& value, SNACC::AsnOcts& octets);
    static void Int16ToAsnOcts(unsigned short value, SNACC::AsnOcts* octets);

    static void setPasswordType(datamodel::PinFormat format, iso7816_15::PasswordType& type);
    // The credential's own flags and roles: case sensitive, local, initialized, padded,
    // context dependent, unblocking password (purposes 2, 4, 8) and security officer
    // (purpose 3).
    static void setPasswordFlags(const datamodel::PasswordCredential& credential, iso7816_15::PasswordFlags& flags);

    static datamodel::LifeCycleState toLifeCycleState(iso7816_15::LifeCycleStatus* status);
    static bool toP15LifeCycleStatus(datamodel::LifeCycleState state, iso7816_15::LifeCycleStatus* status);

    static void keyInfoECPublicKeyfromOid(const std::vector<uint8_t>& oid, iso7816_15::KeyInfoECPublicKey* info);

    static bool toCSPKeyContainer(std::vector<uint8_t> record, uint8_t& index, std::vector<uint8_t>& keyId,
                                  unsigned& keySpec, bool& flagsEqual3);
    static bool CSPKeyContainerToBytes(uint8_t index, uint8_t dwFlags, uint8_t ecdhKey, uint8_t keySpec,
                                       std::vector<uint8_t> keyId, std::vector<uint8_t>& record);

    // Access control rules. Reading never grants more than the card says: a condition
    // that names no known credential, or one that cannot be expressed (not, and), reads
    // as never.
    static void p15AcrsToAcrs(const iso7816_15::CommonObjectAttributesSeqOf* rules,
                              std::vector<datamodel::AccessConditionRule>& out,
                              const datamodel::CredentialVector* credentials);
    static void p15AcrToAcr(const iso7816_15::AccessControlRule& rule, datamodel::AccessConditionRule& out,
                            const datamodel::CredentialVector* credentials);
    static void p15AccessModeToOperations(const iso7816_15::AccessMode& mode, std::bitset<11>& operations);
    static void p15SecurityConditionToOperations(const iso7816_15::SecurityCondition& condition,
                                                 datamodel::AccessCondition& out,
                                                 const datamodel::CredentialVector* credentials);

    // No rules: true; otherwise whether a rule grants delete (bit 3).
    static bool isDeletable(const iso7816_15::CommonObjectAttributesSeqOf* rules);
    // The credential that may change (bit 1) or unblock (bit 4) a password: 0xFF when not
    // allowed or not resolvable, 0 when always allowed.
    static void getChangeCredentialID(const iso7816_15::CommonObjectAttributesSeqOf* rules,
                                      const AuthIdMap& authIds, const SecurityEnvMap& environments,
                                      bool changeAllowed, uint8_t defaultId, uint8_t& result);
    static void getUnblockCredentialID(const iso7816_15::CommonObjectAttributesSeqOf* rules,
                                       const AuthIdMap& authIds, const SecurityEnvMap& environments,
                                       bool unblockAllowed, uint8_t defaultId, std::vector<uint8_t>& result);
    static uint8_t getIdFromAuthId(const AuthIdMap& authIds, const std::vector<uint8_t>& authId);
    static uint8_t getIdFromSecurityEnv(const AuthIdMap& authIds, const SecurityEnvMap& environments, uint8_t se);

    // Writing never grants more than the model holds: never is written as not(always),
    // a condition on one credential names that credential only. A condition naming no
    // known credential makes acrsToP15Acrs fail with a SNACC::SnaccException (out
    // unchanged) and acrToP15Acr leave the rule as it was.
    static void acrsToP15Acrs(const std::vector<datamodel::AccessConditionRule>& rules,
                              iso7816_15::CommonObjectAttributesSeqOf** out, const datamodel::CredentialMap& credentials);
    static void acrToP15Acr(const datamodel::AccessConditionRule& rule, iso7816_15::AccessControlRule& out,
                            const datamodel::CredentialMap& credentials);
    static void operationToP15AccessMode(const std::bitset<11>& operations, iso7816_15::AccessMode& mode);
    static bool OperationsToP15SecurityCondition(const datamodel::AccessCondition& condition,
                                                 iso7816_15::SecurityCondition& out,
                                                 const datamodel::CredentialMap& credentials);
};

}  // namespace chipcore::asn1
