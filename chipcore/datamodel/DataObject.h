// Data objects of a card application: the common base, opaque data containers and certificates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"

namespace cereal {
class access;
}

namespace chipcore::datamodel {

enum class ObjectType : uint32_t {
    OpaqueData = 0,
    X509Certificate = 1,
    AttributeCertificate = 2,
    TrustedCertificate = 3,
    UsefulCertificate = 4,
    PublicKey = 5,
    PrivateKey = 6,
    SecretKey = 7,
    Other = 8,
};

// Numbered as the PKCS#11 certificate categories.
enum class CertificateCategory : uint32_t {
    Unspecified = 0,
    TokenUser = 1,
    Authority = 2,
    OtherEntity = 3,
};

class DataObject {
public:
    DataObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    DataObject(const CardPath& path, const std::string& label, bool priv, bool modifiable, bool copyable,
               bool destroyable);
    virtual ~DataObject() = default;

    DataObject(const DataObject&) = delete;
    DataObject& operator=(const DataObject&) = delete;

    // Replaces the rules by a copy of the given sequence.
    virtual void addAccessConditionRules(const std::vector<AccessConditionRule>& rules);
    virtual ObjectType getObjectType() const = 0;
    virtual std::vector<uint8_t> getId() const = 0;

    void setLabel(const std::string& label) { this->label = label; }
    std::string getLabel() const { return label; }
    void setPrivate(bool value) { priv = value; }
    bool isPrivate() const { return priv; }
    void setModifiable(bool value) { modifiable = value; }
    bool isModifiable() const { return modifiable; }
    void setCopyable(bool value) { copyable = value; }
    bool isCopyable() const { return copyable; }
    void setDestroyable(bool value) { destroyable = value; }
    bool isDestroyable() const { return destroyable; }
    void setDefaultCredentialId(uint8_t id) { defaultCredentialId = id; }
    uint8_t getDefaultCredentialId() const { return defaultCredentialId; }
    void setUserConsent(uint8_t value) { userConsent = value; }
    uint8_t getUserConsent() const { return userConsent; }

    void addAccessConditionRule(const AccessConditionRule& rule) { accessConditionRules.push_back(rule); }
    std::vector<AccessConditionRule> getAccessConditionRules() const { return accessConditionRules; }
    // The condition of the first rule covering the operation; false (out untouched) when none does.
    // With rules present an operation above 10 raises std::out_of_range.
    bool getAccessCondition(OperationValue operation, AccessCondition& out) const;

    CardPath getPath() const { return path; }
    void setPath(const CardPath& path) { this->path = path; }
    // Equal id, and element by element the same list.
    bool isMatching(const CardPath& path) const;

    void setLifeCycleSate(LifeCycleState state) { lifeCycleState = state; }
    LifeCycleState getLifeCycleState() const { return lifeCycleState; }
    // Keeps the low 32 bits.
    void setDefaultSize(unsigned long value) { size = static_cast<uint32_t>(value); }
    uint32_t getDefaultSize() const { return size; }

    // The directory entry the object was read from, as the card holds it; empty for an object
    // not read from a directory. A rewrite of the directory writes it back (erasing storage: a
    // secret key's entry may hold its value).
    void setDirectoryEntry(const std::vector<uint8_t>& entry) { directoryEntry = core::IntBuffer<uint8_t>(entry); }
    void setDirectoryEntry(const core::IntBuffer<uint8_t>& entry) { directoryEntry = entry; }
    const core::IntBuffer<uint8_t>& getDirectoryEntry() const { return directoryEntry; }

    template <class Archive>
    void serialize(Archive& ar);

protected:
    DataObject() = default;

    std::string label;
    bool priv = false;
    bool modifiable = true;
    bool copyable = true;
    bool destroyable = true;
    uint8_t defaultCredentialId = 0;
    uint8_t userConsent = 0;
    std::vector<AccessConditionRule> accessConditionRules;
    CardPath path;
    LifeCycleState lifeCycleState = LifeCycleState::None;
    uint32_t size = 0;
    core::IntBuffer<uint8_t> directoryEntry;
};

class OpaqueDataObject : public DataObject {
public:
    OpaqueDataObject();
    OpaqueDataObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    OpaqueDataObject(const std::string& application, const std::string& label, bool priv, bool modifiable,
                     bool copyable, bool destroyable);
    OpaqueDataObject(const CardPath& path, const std::string& application, const std::string& label,
                     bool priv, bool modifiable, bool copyable, bool destroyable);
    OpaqueDataObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                     const std::string& application, const std::string& label, bool priv, bool modifiable,
                     bool copyable, bool destroyable);
    OpaqueDataObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                     const std::vector<uint8_t>& value, const std::string& application,
                     const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::OpaqueData; }
    std::vector<uint8_t> getId() const override { return {}; }

    void setApplication(const std::string& application) { this->application = application; }
    std::string getApplication() const { return application; }
    void setValue(const std::vector<uint8_t>& value) { this->value = value; }
    std::vector<uint8_t> getValue() const { return value; }
    void setApplicationOID(const std::vector<uint8_t>& oid) { applicationOID = oid; }
    std::vector<uint8_t> getApplicationOID() const { return applicationOID; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    std::string application;
    std::vector<uint8_t> value;
    std::vector<uint8_t> applicationOID;
};

// A certificate of no more specific kind; base of the X.509 and attribute certificates.
class CertificateObject : public DataObject {
public:
    CertificateObject(const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);
    CertificateObject(const CardPath& path, const std::string& label, bool priv, bool modifiable,
                      bool copyable, bool destroyable);
    CertificateObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                      const std::string& label, bool priv, bool modifiable, bool copyable, bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::Other; }
    std::vector<uint8_t> getId() const override { return {}; }

    void setValue(const std::vector<uint8_t>& value) { this->value = value; }
    std::vector<uint8_t> getValue() const { return value; }
    void setCategory(CertificateCategory category) { this->category = category; }
    CertificateCategory getCategory() const { return category; }

    template <class Archive>
    void serialize(Archive& ar);

protected:
    friend class cereal::access;
    CertificateObject() = default;

    std::vector<uint8_t> value;
    CertificateCategory category = CertificateCategory::Unspecified;
};

class X509CertificateObject : public CertificateObject {
public:
    X509CertificateObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                          bool destroyable);
    X509CertificateObject(const CardPath& path, const std::string& label, bool priv, bool modifiable,
                          bool copyable, bool destroyable);
    // The bytes are the certificate's identifier, never its value.
    X509CertificateObject(const std::vector<uint8_t>& id, const std::string& label, bool priv,
                          bool modifiable, bool copyable, bool destroyable);
    X509CertificateObject(const std::vector<uint8_t>& id, const CardPath& path, const std::string& label,
                          bool priv, bool modifiable, bool copyable, bool destroyable);
    X509CertificateObject(const std::vector<AccessConditionRule>& rules, const std::vector<uint8_t>& id,
                          const CardPath& path, const std::string& label, bool priv, bool modifiable,
                          bool copyable, bool destroyable);

    // Authority: trusted; other entity: useful; any other category: X.509.
    ObjectType getObjectType() const override;
    std::vector<uint8_t> getId() const override { return id; }

    void setId(const std::vector<uint8_t>& id) { this->id = id; }
    void trusted(bool value) { _trusted = value; }
    bool isTrusted() const { return _trusted; }
    void storeInCard(bool value) { _storedInCard = value; }
    bool isStoredInCard() const { return _storedInCard; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    X509CertificateObject() = default;

    std::vector<uint8_t> id;
    bool _trusted = false;
    bool _storedInCard = true;
};

class CertificateAttributObject : public CertificateObject {
public:
    CertificateAttributObject(const std::string& label, bool priv, bool modifiable, bool copyable,
                              bool destroyable);
    CertificateAttributObject(const CardPath& path, const std::string& label, bool priv, bool modifiable,
                              bool copyable, bool destroyable);
    CertificateAttributObject(const std::vector<AccessConditionRule>& rules, const CardPath& path,
                              const std::string& label, bool priv, bool modifiable, bool copyable,
                              bool destroyable);

    ObjectType getObjectType() const override { return ObjectType::AttributeCertificate; }
    std::vector<uint8_t> getId() const override { return {}; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    CertificateAttributObject() = default;
};

}  // namespace chipcore::datamodel
