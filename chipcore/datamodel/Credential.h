// Credentials: PINs and passwords, biometric references and challenge-response keys, with the
// lookups over the collections that hold them.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/PinPolicy.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/KeyObject.h"

namespace cereal {
class access;
}

namespace chipcore::datamodel {

// The PKCS#15 password type (a card value above 4 is stored as 1).
enum class PinFormat : int32_t {
    Bcd = 0,
    AsciiNumeric = 1,
    Utf8 = 2,
    HalfNibbleBcd = 3,
    Iso9564_1 = 4,
};

struct PinAttribute {
    uint8_t minSize = 0;
    uint8_t maxSize = 0;       // 0: no maximum
    uint8_t reservedSize = 0;  // padded length of the PIN field on the card
    PinFormat format = PinFormat::Bcd;
    bool caseSensitive = false;
    bool padded = false;
    uint8_t paddingChar = 0;
    bool initialized = false;
    bool contextDependent = false;
    std::tm lastUpdate{};      // all zero: never changed
    uint32_t changeDelay = 0;  // maximum age in days; 0: never expires

    template <class Archive>
    void serialize(Archive& ar);
};

class Credential {
public:
    enum class SecretType : int32_t {
        Password = 0,
        Fingerprint = 1,
        ChallengeResponse = 2,
        FacialImage = 3,
        Iris = 4,
    };

    enum class SecretPurpose : int32_t {
        UserPin = 0,
        SignaturePin = 1,
        SignaturePuk = 2,
        Administrator = 3,
        Puk = 4,
        DigitalSignaturePin = 7,
        DigitalSignaturePuk = 8,
    };

    // Carried and archived only.
    enum class UnblockingMode : int32_t {
        Default = 0,
    };

    // CBEFF biometric type (ISO/IEC 19785-3).
    enum class eBioType : int32_t {
        None = 0,
        Fingerprint = 8,
    };

    // CBEFF biometric sub-type: 1 right or 2 left, plus 4 thumb, 8 index, 12 middle, 16 ring, 20 little.
    enum class eBioSubType : int32_t {
        None = 0,
        Right = 1,
        Left = 2,
        RightThumb = 5,
        LeftThumb = 6,
        RightIndex = 9,
        LeftIndex = 10,
        RightMiddle = 13,
        LeftMiddle = 14,
        RightRing = 17,
        LeftRing = 18,
        RightLittle = 21,
        LeftLittle = 22,
    };

    struct BiometricInfo {
        int32_t referenceQualifier = 0;
        eBioType bioType = eBioType::None;
        eBioSubType bioSubType = eBioSubType::None;

        bool operator==(const BiometricInfo&) const = default;

        template <class Archive>
        void serialize(Archive& ar);
    };

    Credential(SecretType type, SecretPurpose purpose, uint8_t credentialID, uint8_t cardCredentialID,
               const std::string& label, bool local, UnblockingMode unblockMode, uint8_t changeCredentialID,
               const std::vector<uint8_t>& unblockCredentialIDs);
    virtual ~Credential() = default;

    // A new object of the same class with every field copied.
    virtual std::unique_ptr<Credential> clone() const;

    void label(const std::string& label) { _label = label; }
    std::string getLabel() const { return _label; }
    void credentialID(uint8_t id) { _credentialID = id; }
    uint8_t getCredentialID() const { return _credentialID; }
    void extendedID(const std::vector<uint8_t>& id) { _extendedID = id; }
    std::vector<uint8_t> getExtendedID() const { return _extendedID; }
    void cardCredentialID(uint8_t id) { _cardCredentialID = id; }
    uint8_t getCardCredentialID() const { return _cardCredentialID; }
    void unblockCredentialIDs(const std::vector<uint8_t>& ids) { _unblockCredentialIDs = ids; }
    std::vector<uint8_t> getUnblockCredentialIDs() const { return _unblockCredentialIDs; }
    void addUnblockCredentialID(uint8_t id) { _unblockCredentialIDs.push_back(id); }
    void changeCredentialID(uint8_t id) { _changeCredentialID = id; }
    uint8_t getChangeCredentialID() const { return _changeCredentialID; }
    SecretType getSecretType() const { return _secretType; }
    void setSecretPurpose(SecretPurpose purpose) { _secretPurpose = purpose; }
    SecretPurpose getSecretPurpose() const { return _secretPurpose; }
    void setUnblockingMode(UnblockingMode mode) { _unblockMode = mode; }
    UnblockingMode getUnblockingMode() const { return _unblockMode; }
    void setLocal(bool local) { _local = local; }
    bool isLocal() const { return _local; }
    void setSE(uint8_t se) { _se = se; }
    uint8_t getSE() const { return _se; }
    void setSMRequired(bool use, bool change, bool reset) {
        _useRequiredSM = use;
        _changeRequiredSM = change;
        _resetRequiredSM = reset;
    }
    bool useRequiredSM() const { return _useRequiredSM; }
    bool changeRequiredSM() const { return _changeRequiredSM; }
    bool resetRequiredSM() const { return _resetRequiredSM; }
    void setLifeCycleSate(LifeCycleState state) { _lifeCycleState = state; }
    LifeCycleState getLifeCycleState() const { return _lifeCycleState; }
    void setVirtualCredential(bool value) { _virtualPin = value; }
    bool isVirtualCredential() const { return _virtualPin; }
    void setPath(const CardPath& path) { _path = path; }
    CardPath getPath() const { return _path; }

    static bool isBiometricCredential(SecretType type);
    // ISO/IEC 19794-2 finger position of a CBEFF finger sub-type; 0 for any other value.
    static uint8_t toFingerPosition(eBioSubType subType);

    template <class Archive>
    void serialize(Archive& ar);

protected:
    friend class cereal::access;
    Credential() = default;
    Credential(const Credential&) = default;
    Credential& operator=(const Credential&) = default;

    // The seventeen members of the credential record, written at the caller's level.
    template <class Archive>
    void serializeCredential(Archive& ar);

    std::string _label;
    SecretType _secretType = SecretType::Password;
    SecretPurpose _secretPurpose = SecretPurpose::UserPin;
    UnblockingMode _unblockMode = UnblockingMode::Default;
    uint8_t _credentialID = 0;
    std::vector<uint8_t> _extendedID;
    uint8_t _cardCredentialID = 0;
    uint8_t _changeCredentialID = 0;
    std::vector<uint8_t> _unblockCredentialIDs;
    bool _local = false;
    bool _virtualPin = false;
    bool _useRequiredSM = false;
    bool _changeRequiredSM = false;
    bool _resetRequiredSM = false;
    uint8_t _se = 0;
    LifeCycleState _lifeCycleState = LifeCycleState::None;
    CardPath _path;
};

class PasswordCredential : public Credential {
public:
    PasswordCredential(SecretPurpose purpose, uint8_t credentialID, uint8_t cardCredentialID,
                       const std::string& label, bool local, const PinAttribute& pinAttribute);

    std::unique_ptr<Credential> clone() const override;

    void setMinSize(uint8_t v) { _pinAttribute.minSize = v; }
    uint8_t minSize() const { return _pinAttribute.minSize; }
    void setMaxSize(uint8_t v) { _pinAttribute.maxSize = v; }
    uint8_t maxSize() const { return _pinAttribute.maxSize; }
    void setReservedSize(uint8_t v) { _pinAttribute.reservedSize = v; }
    uint8_t reservedSize() const { return _pinAttribute.reservedSize; }
    void setFormat(PinFormat v) { _pinAttribute.format = v; }
    PinFormat format() const { return _pinAttribute.format; }
    void setPadded(bool v) { _pinAttribute.padded = v; }
    bool isPadded() const { return _pinAttribute.padded; }
    void setPadChar(uint8_t v) { _pinAttribute.paddingChar = v; }
    uint8_t paddingChar() const { return _pinAttribute.paddingChar; }
    void setCaseSensitive(bool v) { _pinAttribute.caseSensitive = v; }
    bool isCaseSensitive() const { return _pinAttribute.caseSensitive; }
    void setInitialized(bool v) { _pinAttribute.initialized = v; }
    bool isInitialized() const { return _pinAttribute.initialized; }
    void setContextDependent(bool v) { _pinAttribute.contextDependent = v; }
    bool isContextDependent() const { return _pinAttribute.contextDependent; }
    void setPinAttribut(const PinAttribute& attribute) { _pinAttribute = attribute; }
    PinAttribute getPinAttribut() const { return _pinAttribute; }
    void setLastUpdate(const std::tm& time) { _pinAttribute.lastUpdate = time; }
    std::tm getLastUpdate() const { return _pinAttribute.lastUpdate; }

    // False below minSize; otherwise true when there is no maximum or the length is within it.
    bool checkSizeRequirement(std::size_t length) const;
    // Whether the PIN must be changed: never changed, or older than changeDelay days.
    bool needToBeChange() const;

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    PasswordCredential() = default;
    PasswordCredential(const PasswordCredential&) = default;

    PinAttribute _pinAttribute;
};

class BiometricCredential : public Credential {
public:
    BiometricCredential(SecretType type, SecretPurpose purpose, uint8_t credentialID,
                        uint8_t cardCredentialID, const std::string& label, bool local);

    std::unique_ptr<Credential> clone() const override;

    void setBioInfoList(const std::list<BiometricInfo>& list) { _bioInfoList = list; }
    std::list<BiometricInfo> getBioInfoList() const { return _bioInfoList; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    BiometricCredential() = default;
    BiometricCredential(const BiometricCredential&) = default;

    std::list<BiometricInfo> _bioInfoList;
};

class ChallengeResponseCredential : public Credential {
public:
    ChallengeResponseCredential(SecretPurpose purpose, uint8_t credentialID, uint8_t cardCredentialID,
                                const std::string& label, bool local);

    std::unique_ptr<Credential> clone() const override;

    void setKeyAlgo(KeyType type) { keyAlgoID = type; }
    KeyType keyAlgo() const { return keyAlgoID; }
    // Keeps the low 32 bits.
    void setKeySize(unsigned long bits) { keySize = static_cast<uint32_t>(bits); }
    uint32_t size() const { return keySize; }
    void setAuthKeyId(const std::vector<uint8_t>& id) { keyId = id; }
    std::vector<uint8_t> authKeyId() const { return keyId; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    ChallengeResponseCredential() = default;
    ChallengeResponseCredential(const ChallengeResponseCredential&) = default;

    std::vector<uint8_t> keyId;
    KeyType keyAlgoID = KeyType::Des;
    uint32_t keySize = 0;
};

using CredentialMap = std::map<uint8_t, std::unique_ptr<Credential>>;
using CredentialList = std::list<std::unique_ptr<Credential>>;
using CredentialVector = std::vector<std::unique_ptr<Credential>>;

// Lookups: the first credential, in id order for maps and in sequence order otherwise, that
// fits; null when none does (or when a map overload's match is of another class). A null map
// finds nothing.
Credential* getCredentialFromId(const CredentialMap* map, uint8_t id);
Credential* getCredentialFromPurpose(const CredentialMap* map, Credential::SecretPurpose purpose);
Credential* getCredentialFromCardCredentialID(const CredentialMap* map, uint8_t reference);
Credential* getCredentialFromCardCredentialID(const CredentialMap* map, uint8_t reference,
                                              Credential::SecretType type);
// Another credential with the same card reference and secret type as the one of the id.
Credential* getEmulatedCredentialFromId(const CredentialMap* map, uint8_t id);

PasswordCredential* getUserPinCredential(const CredentialMap* map);
Credential* getUserPinCredential(const CredentialList& list);
PasswordCredential* getSignaturePinCredential(const CredentialMap* map);
Credential* getSignaturePinCredential(const CredentialList& list);
PasswordCredential* getSignaturePukCredential(const CredentialMap* map);
PasswordCredential* getDigitalSignaturePinCredential(const CredentialMap* map);
Credential* getDigitalSignaturePinCredential(const CredentialList& list);
PasswordCredential* getDigitalSignaturePukCredential(const CredentialMap* map);
// Purpose 3 password, else purpose 4 password.
PasswordCredential* getAdminPinCredential(const CredentialMap* map);
Credential* getAdminKeyCredential(const CredentialMap* map);
Credential* getAdminKeyCredential(const CredentialList& list);
Credential* getPukCredential(const CredentialMap* map);
Credential* getPukCredential(const CredentialList& list);
BiometricCredential* getFingerBiometricCredential(const CredentialMap* map);
Credential* getFingerBiometricCredential(const CredentialList& list);

Credential* getCredentialFromCredentialId(const CredentialVector& credentials, uint8_t id);
Credential* getCredentialFromCredentialAuthId(const CredentialVector& credentials,
                                              const std::vector<uint8_t>& id);
Credential* getCredentialFromCredentialSE(const CredentialVector& credentials, uint8_t se);

// The PIN-block policy for the foundation's PIN encoder.
core::PinPolicy buildPinPolicy(PasswordCredential& credential);

// Same records regardless of order (as multisets).
bool isEqual(const std::list<Credential::BiometricInfo>& a, const std::list<Credential::BiometricInfo>& b);

}  // namespace chipcore::datamodel
