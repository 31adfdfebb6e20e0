// Key objects of a card application and the two vocabularies of key use: card operations
// (OperationValue) and key operations (KeyOperation).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/DataObject.h"

namespace chipcore::datamodel {

enum class KeyType : int32_t {
    Undefined = 0,
    Rsa = 1,
    Ec = 2,
    Aes = 3,
    Des = 4,
};

// Bit positions in a key-operation set; 0 to 9 are the key usage flags of ISO/IEC 7816-15.
enum class KeyOperation : uint32_t {
    Encipher = 0,
    Decipher = 1,
    Sign = 2,
    SignRecover = 3,
    KeyEncipher = 4,
    KeyDecipher = 5,
    Verify = 6,
    VerifyRecover = 7,
    Derive = 8,
    NonRepudiation = 9,
};

// Bit positions in a key-property set.
enum class KeyProperty : uint32_t {
    Sensitive = 0,
    AlwaysSensitive = 1,
    Extractable = 2,
    NeverExtractable = 3,
    CardGenerated = 4,
};

enum class KeyGenType : int32_t {
    Unavailable = 0,
    RsaKeyPair = 1,
    EcKeyPair = 2,
    AesKey = 3,
    DesKey = 4,
    Des2Key = 5,
    Des3Key = 6,
};

enum class NativeValue : int32_t {
    Native = 0,
    NotNative = 1,
    Unspecified = 2,
};

// PKCS#11 mechanism numbers, plus four vendor variants of RSA OAEP.
enum class CryptoMechanism : uint32_t {
    RsaPkcsKeyPairGen = 0x0,
    RsaPkcs = 0x1,
    RsaX509 = 0x3,
    Md2RsaPkcs = 0x4,
    Md5RsaPkcs = 0x5,
    Sha1RsaPkcs = 0x6,
    RipeMd128RsaPkcs = 0x7,
    RipeMd160RsaPkcs = 0x8,
    RsaPkcsOaep = 0x9,
    RsaPkcsPss = 0xD,
    Sha1RsaPkcsPss = 0xE,
    Sha256RsaPkcs = 0x40,
    Sha384RsaPkcs = 0x41,
    Sha512RsaPkcs = 0x42,
    Sha256RsaPkcsPss = 0x43,
    Sha384RsaPkcsPss = 0x44,
    Sha512RsaPkcsPss = 0x45,
    Sha224RsaPkcs = 0x46,
    Sha224RsaPkcsPss = 0x47,
    Sha3_256RsaPkcs = 0x60,
    Sha3_384RsaPkcs = 0x61,
    Sha3_512RsaPkcs = 0x62,
    Sha3_256RsaPkcsPss = 0x63,
    Sha3_384RsaPkcsPss = 0x64,
    Sha3_512RsaPkcsPss = 0x65,
    Sha3_224RsaPkcs = 0x66,
    Sha3_224RsaPkcsPss = 0x67,
    DesEcb = 0x121,
    DesCbc = 0x122,
    EcKeyPairGen = 0x1040,
    Ecdsa = 0x1041,
    EcdsaSha1 = 0x1042,
    EcdsaSha224 = 0x1043,
    EcdsaSha256 = 0x1044,
    EcdsaSha384 = 0x1045,
    EcdsaSha512 = 0x1046,
    EcdsaSha3_224 = 0x1047,
    EcdsaSha3_256 = 0x1048,
    EcdsaSha3_384 = 0x1049,
    EcdsaSha3_512 = 0x104A,
    Ecdh1Derive = 0x1050,
    AesEcb = 0x1081,
    AesCbc = 0x1082,
    RsaPkcsOaepVariant1 = 0x80000001,
    RsaPkcsOaepVariant2 = 0x80000002,
    RsaPkcsOaepVariant3 = 0x80000003,
    RsaPkcsOaepVariant4 = 0x80000004,
};

// What a mechanism can do; each value stands for one PKCS#11 mechanism flag.
enum class MechanismCapability : uint32_t {
    Encrypt = 0,
    Decrypt = 1,
    Digest = 2,
    Sign = 3,
    SignRecover = 4,
    Verify = 5,
    VerifyRecover = 6,
    Generate = 7,
    GenerateKeyPair = 8,
    Wrap = 9,
    Unwrap = 10,
    Derive = 11,
    MessageEncrypt = 12,
    MessageDecrypt = 13,
    MessageSign = 14,
    MessageVerify = 15,
    MultiMessage = 16,
    FindObjects = 17,
};

using KeyOperationSet = std::bitset<12>;
using KeyPropertySet = std::bitset<5>;
using KeyOperationAccess = std::map<KeyOperation, AccessCondition>;
using SecretBytes = core::IntBuffer<uint8_t>;

constexpr std::size_t bitOf(KeyOperation op) {
    return static_cast<std::size_t>(op);
}
constexpr std::size_t bitOf(KeyProperty p) {
    return static_cast<std::size_t>(p);
}

class KeyObject : public DataObject {
public:
    // Replaces the rules, then gives each rule's condition to the access entries of the key
    // operations the rule grants; operations without an entry are left alone.
    void addAccessConditionRules(const std::vector<AccessConditionRule>& rules) override;
    std::vector<uint8_t> getId() const override { return id; }
    virtual KeyType keyType() const { return _keyType; }

    void setId(const std::vector<uint8_t>& id) { this->id = id; }
    uint32_t getKeySize() const { return keySize; }
    // Keeps the low 32 bits.
    void setKeySize(unsigned long bits) { keySize = static_cast<uint32_t>(bits); }

    // Stores the set; without rules, each operation of the set lacking an entry gets (1, 0, 0).
    void setKeyOperations(const KeyOperationSet& operations);
    // Sets or clears the bit, then gives the operation (1, 0, 0) when it has no entry.
    // An operation of 12 or more raises std::out_of_range.
    void setKeyOperation(KeyOperation operation, bool enabled);
    // Stores the set; each of its operations lacking an entry gets the condition.
    void setKeyOperations(const KeyOperationSet& operations, const AccessCondition& condition);
    void setKeyOperation(KeyOperation operation, const AccessCondition& condition, bool enabled);
    // Replaces the condition of an existing entry; nothing otherwise.
    void updateKeyOperation(KeyOperation operation, const AccessCondition& condition);
    KeyOperationSet getKeyOperations() const { return keyOperations; }
    bool isKeyOperationSupported(KeyOperation operation) const {
        return keyOperations.test(bitOf(operation));
    }

    void setKeyProperties(const KeyPropertySet& properties) { keyProperties = properties; }
    KeyPropertySet getKeyProperties() const { return keyProperties; }
    // A property of 5 or more raises std::out_of_range.
    void setKeyProperty(KeyProperty property, bool value) { keyProperties.set(bitOf(property), value); }
    bool getKeyProperty(KeyProperty property) const { return keyProperties.test(bitOf(property)); }

    KeyOperationAccess getAc() const { return keyOperationAccess; }
    void setAc(const KeyOperationAccess& access) { keyOperationAccess = access; }

    bool isSensible() const { return keyProperties.test(bitOf(KeyProperty::Sensitive)); }
    bool isAlwaysSensible() const { return keyProperties.test(bitOf(KeyProperty::AlwaysSensitive)); }
    bool isExtractable() const { return keyProperties.test(bitOf(KeyProperty::Extractable)); }
    bool isNeverExtractable() const { return keyProperties.test(bitOf(KeyProperty::NeverExtractable)); }
    bool isCardGenerated() const { return keyProperties.test(bitOf(KeyProperty::CardGenerated)); }
    bool canEncipher() const { return keyOperations.test(bitOf(KeyOperation::Encipher)); }
    bool canDecipher() const { return keyOperations.test(bitOf(KeyOperation::Decipher)); }
    bool canSign() const { return keyOperations.test(bitOf(KeyOperation::Sign)); }
    bool cansignRecover() const { return keyOperations.test(bitOf(KeyOperation::SignRecover)); }
    bool canKeyEncipher() const { return keyOperations.test(bitOf(KeyOperation::KeyEncipher)); }
    bool canKeyDecipher() const { return keyOperations.test(bitOf(KeyOperation::KeyDecipher)); }
    bool canVerify() const { return keyOperations.test(bitOf(KeyOperation::Verify)); }
    bool canVerifyRecover() const { return keyOperations.test(bitOf(KeyOperation::VerifyRecover)); }
    bool canDerive() const { return keyOperations.test(bitOf(KeyOperation::Derive)); }
    bool canNonRepudiate() const { return keyOperations.test(bitOf(KeyOperation::NonRepudiation)); }

    KeyGenType getKeyGenMechanism() const { return keyGen; }
    void setKeyGenMechanism(KeyGenType type) { keyGen = type; }

    std::vector<CryptoMechanism> getAllowedMechanisms() const { return allowedMechanisms; }
    // Appends, in order, after the mechanisms already held.
    void setAllowedMechanisms(const std::vector<CryptoMechanism>& mechanisms);

    void setStartDate(const std::vector<uint8_t>& date) { startDate = date; }
    std::vector<uint8_t> getStartDate() const { return startDate; }
    void setEndDate(const std::vector<uint8_t>& date) { endDate = date; }
    std::vector<uint8_t> getEndDate() const { return endDate; }

    void setNative(NativeValue value) { native = value; }
    NativeValue getNative() const { return native; }
    bool isNative() const { return native != NativeValue::NotNative; }
    void setDirectValue(bool value) { directValue = value; }
    bool isDirectValue() const { return directValue; }

    // The credential of the first entry among NonRepudiation, Sign, Decipher, KeyDecipher and
    // Derive; the default credential when none of them has one.
    uint8_t getDefaultCryptoOperationCredentialID() const;

    // Adds to keyOperations the key operations that the card operations grant.
    static void operationsToKeyOperations(bool rsa, const OperationSet& operations,
                                          KeyOperationSet& keyOperations);

    template <class Archive>
    void serialize(Archive& ar);

protected:
    KeyObject() = default;
    KeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    // Identifier, path, properties and operations, in that order.
    void initialise(const std::vector<uint8_t>& id, const CardPath& path, const KeyPropertySet& properties,
                    const KeyOperationSet& operations);

    std::vector<uint8_t> id;
    uint32_t keySize = 0;
    KeyOperationSet keyOperations;
    KeyPropertySet keyProperties;
    KeyOperationAccess keyOperationAccess;
    KeyGenType keyGen = KeyGenType::Unavailable;
    std::vector<CryptoMechanism> allowedMechanisms;
    std::vector<uint8_t> startDate;
    std::vector<uint8_t> endDate;
    NativeValue native = NativeValue::Unspecified;
    bool directValue = false;
    KeyType _keyType = KeyType::Undefined;
};

class PublicKeyObject : public KeyObject {
public:
    PublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::PublicKey; }

    void setPublicKeyInfo(const std::vector<uint8_t>& info) { publicKeyInfo = info; }
    std::vector<uint8_t> getPublicKeyInfo() const { return publicKeyInfo; }
    // When set, the generated public key does not stay on the card.
    void setEphemeral(bool value) { ephemeral = value; }
    bool isEphemeral() const { return ephemeral; }

    template <class Archive>
    void serialize(Archive& ar);

protected:
    friend class cereal::access;
    PublicKeyObject() = default;

    std::vector<uint8_t> publicKeyInfo;
    bool ephemeral = false;
};

class RsaPublicKeyObject : public PublicKeyObject {
public:
    RsaPublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    RsaPublicKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                       const KeyPropertySet& keyProperties, const KeyOperationSet& keyOperations,
                       const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    void setPublicModulus(const std::vector<uint8_t>& value) { publicModulus = value; }
    std::vector<uint8_t> getPublicModulus() const { return publicModulus; }
    void setPublicExponent(const std::vector<uint8_t>& value) { publicExponent = value; }
    std::vector<uint8_t> getPublicExponent() const { return publicExponent; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    RsaPublicKeyObject() { _keyType = KeyType::Rsa; }

    std::vector<uint8_t> publicModulus;
    std::vector<uint8_t> publicExponent;
};

class EcPublicKeyObject : public PublicKeyObject {
public:
    EcPublicKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    EcPublicKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                      const KeyPropertySet& keyProperties, const KeyOperationSet& keyOperations,
                      const std::vector<uint8_t>& ecParams, const std::string& label, bool priv,
                      bool modifiable, bool copyable, bool destroyable);

    void setEcParams(const std::vector<uint8_t>& value) { ecParams = value; }
    std::vector<uint8_t> getEcParams() const { return ecParams; }
    // The encoded point itself, without an enclosing OCTET STRING.
    void setEcPoint(const std::vector<uint8_t>& value) { ecPoint = value; }
    std::vector<uint8_t> getEcPoint() const { return ecPoint; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    EcPublicKeyObject() { _keyType = KeyType::Ec; }

    std::vector<uint8_t> ecParams;
    std::vector<uint8_t> ecPoint;
};

class PrivateKeyObject : public KeyObject {
public:
    PrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::PrivateKey; }

    void setPublicKeyInfo(const std::vector<uint8_t>& info) { publicKeyInfo = info; }
    std::vector<uint8_t> getPublicKeyInfo() const { return publicKeyInfo; }
    // Key-container entry of cards that keep a container map; 0xFF and empty mean none.
    void setContainerName(const std::string& name) { containerName = name; }
    std::string getContainerName() const { return containerName; }
    void setContainerIndex(uint8_t index) { containerIndex = index; }
    uint8_t getContainerIndex() const { return containerIndex; }
    void setContainerKeySpec(uint8_t spec) { containerKeySpec = spec; }
    uint8_t getContainerKeySpec() const { return containerKeySpec; }

    template <class Archive>
    void serialize(Archive& ar);

protected:
    friend class cereal::access;
    PrivateKeyObject() = default;

    std::vector<uint8_t> publicKeyInfo;
    uint8_t containerKeySpec = 0xFF;
    uint8_t containerIndex = 0xFF;
    std::string containerName;
};

// Private parts in CRT form, held in erasing buffers; there is no private exponent.
class RsaPrivateKeyObject : public PrivateKeyObject {
public:
    RsaPrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                        bool destroyable);
    RsaPrivateKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                        const KeyPropertySet& keyProperties, const KeyOperationSet& keyOperations,
                        const std::string& label, bool priv, bool modifiable, bool copyable,
                        bool destroyable);

    void setPublicModulus(const std::vector<uint8_t>& value) { publicModulus = value; }
    std::vector<uint8_t> getPublicModulus() const { return publicModulus; }
    void setPublicExponent(const std::vector<uint8_t>& value) { publicExponent = value; }
    std::vector<uint8_t> getPublicExponent() const { return publicExponent; }
    void setPrimeP(const SecretBytes& value) { primeP = value; }
    SecretBytes getPrimeP() const { return primeP; }
    void setPrimeQ(const SecretBytes& value) { primeQ = value; }
    SecretBytes getPrimeQ() const { return primeQ; }
    void setExponentP(const SecretBytes& value) { exponentP = value; }
    SecretBytes getExponentP() const { return exponentP; }
    void setExponentQ(const SecretBytes& value) { exponentQ = value; }
    SecretBytes getExponentQ() const { return exponentQ; }
    void setCoefficient(const SecretBytes& value) { coefficient = value; }
    SecretBytes getCoefficient() const { return coefficient; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    RsaPrivateKeyObject() { _keyType = KeyType::Rsa; }

    std::vector<uint8_t> publicModulus;
    std::vector<uint8_t> publicExponent;
    SecretBytes primeP;
    SecretBytes primeQ;
    SecretBytes exponentP;
    SecretBytes exponentQ;
    SecretBytes coefficient;
};

class EcPrivateKeyObject : public PrivateKeyObject {
public:
    EcPrivateKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    EcPrivateKeyObject(const std::vector<uint8_t>& id, const CardPath& path,
                       const KeyPropertySet& keyProperties, const KeyOperationSet& keyOperations,
                       const std::vector<uint8_t>& ecParams, const std::string& label, bool priv,
                       bool modifiable, bool copyable, bool destroyable);

    void setEcParams(const std::vector<uint8_t>& value) { ecParams = value; }
    std::vector<uint8_t> getEcParams() const { return ecParams; }
    // The private scalar.
    void setValue(const SecretBytes& value) { this->value = value; }
    SecretBytes getValue() const { return value; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    EcPrivateKeyObject() { _keyType = KeyType::Ec; }

    std::vector<uint8_t> ecParams;
    SecretBytes value;
};

class SecretKeyObject : public KeyObject {
public:
    SecretKeyObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::SecretKey; }

    void setKeyType(KeyType type) { _keyType = type; }
    void setValue(const SecretBytes& value) { this->value = value; }
    SecretBytes getValue() const { return value; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    SecretKeyObject() = default;

    SecretBytes value;
};

// The card operation that stands for a key operation; above 9, IntAuth.
OperationValue keyOperationToOperations(KeyOperation operation);

// Rules for a key made from a PKCS#11 object: always for Read; the condition for Update and
// Delete when modifiable; the condition for the operations when there are any.
std::vector<AccessConditionRule> buildKeyAc(bool priv, bool modifiable, const OperationSet& operations,
                                            uint8_t credentialId, uint8_t altCredentialId);

// The access map for such a key: each key operation but Verify and VerifyRecover gets the
// condition of the first rule covering its card operation, or (1, 0, 0).
KeyOperationAccess buildKeyOperationAccess(bool priv, bool modifiable, const KeyOperationSet& keyOperations,
                                           const OperationSet& operations, uint8_t credentialId,
                                           uint8_t altCredentialId);

// The first key whose identifier equals id, or null.
PrivateKeyObject* getPrivateKeyFromId(std::vector<std::unique_ptr<PrivateKeyObject>>& keys,
                                      const std::vector<uint8_t>& id);
PublicKeyObject* getPublicKeyFromId(std::vector<std::unique_ptr<PublicKeyObject>>& keys,
                                    const std::vector<uint8_t>& id);
SecretKeyObject* getSecretKeyFromId(std::list<std::unique_ptr<SecretKeyObject>>* keys,
                                    const std::vector<uint8_t>& id);

}  // namespace chipcore::datamodel
