// Control parameters of an IAS-ECC security data object (SDO): name, retry and usage counters,
// non-repudiation flag, length, life cycle, access rules and issuer data. Parsed from the GET DATA
// answer of an SDO and encoded as the PUT DATA body that creates a key.
//
// The SDO tag is BF, class, identifier. A card answer is
//   70 L { BF cl id L { A0 { 54 9A 9B 9C 9D 9E 8A 80 A1 {8C 9C} } [A5] [85] } }
// with the outer length in one byte; the encoding of a key is
//   70 { BF cl id { A0 { [54] [9C] [9D] [9E] 80 A1 {[8C] [9C]} [A5] [85] } } }.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/iso7816/tlv/OctetString.h"

namespace chipcore::ias {

class DOCP : public iso7816::OctetString {
public:
    using Bytes = std::vector<uint8_t>;

    DOCP(uint8_t objectClass, uint8_t objId, std::string objectName, uint8_t maxNumberTries,
         uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
         uint8_t nonRepudiationFlag, int16_t objectLength, uint8_t lifeCycle, Bytes acContact,
         Bytes acContactless, Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer);

    uint8_t getObjectClass() const { return objectClass; }
    uint8_t getObjId() const { return objId; }
    std::string getObjectName() const { return objectName; }
    uint8_t getMaxNumberTries() const { return maxNumberTries; }
    uint8_t getRemainingTries() const { return remainingTries; }
    uint16_t getMaxNumberOfUses() const { return maxNumberOfUses; }
    uint16_t getRemainingUsages() const { return remainingUsages; }
    uint8_t getNonRepudiationFlag() const { return nonRepudiationFlag; }
    void setNonRepudiationFlag(uint8_t flag) { nonRepudiationFlag = flag; }
    int16_t getObjectLength() const { return objectLength; }
    uint8_t getLifeCycle() const { return lifeCycle; }
    Bytes getAcContact() const { return acContact; }
    Bytes getAcContactless() const { return acContactless; }
    Bytes getIssuerDiscretionaryBer() const { return issuerDiscretionaryBer; }
    Bytes getIssuerDiscretionaryNonBer() const { return issuerDiscretionaryNonBer; }
    // 0xBF0000 | class << 8 | identifier.
    uint32_t getSdoTag() const { return 0xBF0000u | (uint32_t(objectClass) << 8) | objId; }

    // The contents of an A1 template: 8C to contact, 9C to contactless, each at most once and
    // nothing else; an absent element leaves its output untouched.
    static bool parseA1Tag(const uint8_t* p, std::size_t n, Bytes& contact, Bytes& contactless);

    std::size_t computeA1ContentSize() const;
    std::size_t computeA1Size() const;
    // Writes A1 { [8C contact] [9C contactless] } at out (computeA1Size bytes); returns the size.
    std::size_t encodedA1Value(uint8_t* out) const;

protected:
    // The encoding of a key's control parameters, with or without the non-repudiation flag.
    std::size_t keyA0ContentSize(bool privateKey) const;
    std::size_t keyEncodedSize(bool privateKey) const;
    std::size_t keyEncoded(bool privateKey, uint8_t* out) const;

    uint8_t objectClass;
    uint8_t objId;
    std::string objectName;
    uint8_t maxNumberTries;
    uint8_t remainingTries;
    uint16_t maxNumberOfUses;
    uint16_t remainingUsages;
    uint8_t nonRepudiationFlag;
    int16_t objectLength;
    uint8_t lifeCycle;
    Bytes acContact;
    Bytes acContactless;
    Bytes issuerDiscretionaryBer;
    Bytes issuerDiscretionaryNonBer;
};

// A PIN (class 81) or a biometric reference (class 82).
class DOCPAuthenticationObject : public DOCP {
public:
    using DOCP::DOCP;

    // The GET DATA answer of the object's control parameters; none when it is refused.
    static std::unique_ptr<DOCPAuthenticationObject> fromEncoded(const uint8_t* p, std::size_t n);
    static bool parseA0(const uint8_t* p, std::size_t n, uint8_t objectClass, std::string& name,
                        uint8_t& maxNumberTries, uint8_t& remainingTries, uint16_t& maxNumberOfUses,
                        uint16_t& remainingUsages, int16_t& objectLength, uint8_t& lifeCycle,
                        Bytes& acContact, Bytes& acContactless);
};

class DOCPPrivateKey : public DOCP {
public:
    DOCPPrivateKey(uint8_t objectClass, uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                   uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
                   uint8_t nonRepudiationFlag, int16_t objectLength, Bytes acContact, Bytes acContactless,
                   Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer);

    static std::unique_ptr<DOCPPrivateKey> fromEncoded(const uint8_t* p, std::size_t n);
    static bool parseA0(const uint8_t* p, std::size_t n, uint8_t objectClass, std::string& name,
                        uint16_t& maxNumberOfUses, uint16_t& remainingUsages, uint8_t& nonRepudiationFlag,
                        int16_t& objectLength, Bytes& acContact, Bytes& acContactless);

    std::size_t computeA0ContentSize() const { return keyA0ContentSize(true); }
    std::size_t computeA0Size() const;
    std::size_t computeBFYYZZSize() const;
    std::size_t encodedValueSize() const { return keyEncodedSize(true); }
    // Writes the 70 element at out (encodedValueSize bytes); returns the number written.
    std::size_t encodedValue(uint8_t* out) const { return keyEncoded(true, out); }
};

class DOCPRsaPrivateKey : public DOCPPrivateKey {
public:
    using DOCPPrivateKey::DOCPPrivateKey;
    // Class 0x90.
    DOCPRsaPrivateKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries, uint8_t remainingTries,
                      uint16_t maxNumberOfUses, uint16_t remainingUsages, uint8_t nonRepudiationFlag,
                      int16_t objectLength, Bytes acContact, Bytes acContactless,
                      Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer);
};

class DOCPEcPrivateKey : public DOCPPrivateKey {
public:
    using DOCPPrivateKey::DOCPPrivateKey;
    // Class 0x92.
    DOCPEcPrivateKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries, uint8_t remainingTries,
                     uint16_t maxNumberOfUses, uint16_t remainingUsages, uint8_t nonRepudiationFlag,
                     int16_t objectLength, Bytes acContact, Bytes acContactless, Bytes issuerDiscretionaryBer,
                     Bytes issuerDiscretionaryNonBer);
};

class DOCPPublicKey : public DOCP {
public:
    DOCPPublicKey(uint8_t objectClass, uint8_t objId, std::string objectName, uint8_t maxNumberTries,
                  uint8_t remainingTries, uint16_t maxNumberOfUses, uint16_t remainingUsages,
                  uint8_t nonRepudiationFlag, int16_t objectLength, Bytes acContact, Bytes acContactless,
                  Bytes issuerDiscretionaryBer, Bytes issuerDiscretionaryNonBer);

    static std::unique_ptr<DOCPPublicKey> fromEncoded(const uint8_t* p, std::size_t n);
    static bool parseA0(const uint8_t* p, std::size_t n, uint8_t objectClass, std::string& name,
                        uint16_t& maxNumberOfUses, uint16_t& remainingUsages, int16_t& objectLength,
                        Bytes& acContact, Bytes& acContactless);

    std::size_t computeA0ContentSize() const { return keyA0ContentSize(false); }
    std::size_t computeA0Size() const;
    std::size_t computeBFYYZZSize() const;
    std::size_t encodedValueSize() const { return keyEncodedSize(false); }
    std::size_t encodedValue(uint8_t* out) const { return keyEncoded(false, out); }
};

class DOCPRsaPublicKey : public DOCPPublicKey {
public:
    // Class 0xA0.
    DOCPRsaPublicKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries, uint8_t remainingTries,
                     uint16_t maxNumberOfUses, uint16_t remainingUsages, uint8_t nonRepudiationFlag,
                     int16_t objectLength, Bytes acContact, Bytes acContactless, Bytes issuerDiscretionaryBer,
                     Bytes issuerDiscretionaryNonBer);
};

class DOCPEcPublicKey : public DOCPPublicKey {
public:
    // Class 0xA2.
    DOCPEcPublicKey(uint8_t objId, std::string objectName, uint8_t maxNumberTries, uint8_t remainingTries,
                    uint16_t maxNumberOfUses, uint16_t remainingUsages, uint8_t nonRepudiationFlag,
                    int16_t objectLength, Bytes acContact, Bytes acContactless, Bytes issuerDiscretionaryBer,
                    Bytes issuerDiscretionaryNonBer);
};

}  // namespace chipcore::ias
