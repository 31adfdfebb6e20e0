// The attributes that every key entry of a PrKD, PuKD or SKD shares (common
// object and common key attributes), read into plain values and written from
// a data-model key, and the paths of keys.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/KeyObject.h"
#include "chipcore/framework-asn1/framework-asn1-iso7816-15/src/cryptographicinformationframework.h"

namespace chipcore::asn1::detail {

using ReferenceMap = std::map<unsigned int, datamodel::CryptoMechanism>;

// What the common object attributes of every entry give.
struct ObjectValues {
    std::string label;
    bool priv = false;
    bool modifiable = false;
    std::vector<datamodel::AccessConditionRule> rules;
    bool destroyable = true;
};

ObjectValues readObject(const iso7816_15::CommonObjectAttributes& coa, const datamodel::CredentialVector* credentials);

struct KeyValues {
    std::string label;
    bool priv = false;
    bool modifiable = false;
    bool authIdGiven = false;
    // The protecting credential's number; 0 when there is none or it is not known.
    uint8_t credential = 0;
    uint8_t userConsent = 0;
    std::vector<datamodel::AccessConditionRule> rules;
    bool destroyable = true;
    datamodel::LifeCycleState lifeCycle = datamodel::LifeCycleState::None;
    std::vector<uint8_t> id;
    std::bitset<12> operations;
    datamodel::NativeValue native = datamodel::NativeValue::Native;
    std::vector<datamodel::CryptoMechanism> mechanisms;
    std::vector<uint8_t> startDate;
    std::vector<uint8_t> endDate;
    std::bitset<5> properties;
    uint16_t keyReference = 0;

    // The credential the completed access rules name: the protecting one, none (0) when
    // the entry names none, and never (0xFF) when it names one that is not known.
    uint8_t ruleCredential() const { return credential != 0 ? credential : authIdGiven ? 0xFF : 0; }
};

// Fails with a SNACC::SnaccException on a value that does not fit its field. The key
// reference is read as an unsigned number (0x81 and 00 81 are both 129).
KeyValues readKey(const iso7816_15::CommonObjectAttributes& coa, const iso7816_15::CommonKeyAttributes& cka,
                  const ReferenceMap& references, const datamodel::CredentialVector* credentials);

// The application path's components, then the path's file identifiers two octets at a
// time (application file references: the application identifier first), then id.
datamodel::CardPath keyPath(const datamodel::CardPath& applicationPath, const iso7816_15::Path* path, uint16_t id);

void writeObject(const datamodel::DataObject& object, iso7816_15::CommonObjectAttributes& coa,
                 const datamodel::CredentialMap& credentials, bool lifeCycle, const std::string& emptyLabel = "");
void writeKey(const datamodel::KeyObject& key, iso7816_15::CommonKeyAttributes& cka, const ReferenceMap& references);

// The key's path without its file identifier, relative to the application.
void writeKeyPath(const datamodel::KeyObject& key, const datamodel::CardPath& applicationPath, iso7816_15::Path& out);

// The label or the octets an entry read from the card takes when the object's differ; whether
// they did. What else the entry holds stays as the card has it.
bool relabel(iso7816_15::CommonObjectAttributes& coa, const std::string& label);
bool replaceOctets(SNACC::AsnOcts& field, const std::vector<uint8_t>& value);

// Whether some rule covers the access-mode bit.
bool anyRuleHas(const std::vector<datamodel::AccessConditionRule>& rules, std::size_t operation);
// The condition of rules added for a key: 0 none, 0xFF never, else that credential.
datamodel::AccessCondition completionCondition(uint8_t credential);

// The key information of an EC key from its stored parameters: a named curve through
// its object identifier, other parameters as they were read; none without parameters.
void writeEcKeyInfo(const std::vector<uint8_t>& parameters, iso7816_15::KeyInfoECPublicKey*& keyInfo);

// The encoded open value of an EC key's parameters, empty without them.
std::vector<uint8_t> ecParametersOf(const iso7816_15::KeyInfoECPublicKey* info);

// Text of the object's label for the label field.
void setLabel(iso7816_15::CommonObjectAttributes& coa, const std::string& utf8);
void setFlags(iso7816_15::CommonObjectAttributes& coa, bool priv, bool modifiable);

}  // namespace chipcore::asn1::detail
