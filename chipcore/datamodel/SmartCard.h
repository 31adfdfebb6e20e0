// The card data model tree: the card, its applications, and each application's file-system model.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/datamodel/DataObject.h"
#include "chipcore/datamodel/KeyObject.h"

namespace cereal {
class access;
}

namespace chipcore::datamodel {

struct FileAccessConditions {
    AccessCondition read = AccessCondition::always;
    AccessCondition update = AccessCondition::always;
    AccessCondition deletion = AccessCondition::always;
    AccessCondition copyable = AccessCondition::always;

    template <class Archive>
    void serialize(Archive& ar);
};

struct DirAccessConditions {
    AccessCondition deletion = AccessCondition::always;
    AccessCondition createEF = AccessCondition::always;
    AccessCondition createDF = AccessCondition::always;

    template <class Archive>
    void serialize(Archive& ar);
};

struct CryptoMechanismProperty {
    uint32_t minKeySize = 0;
    uint32_t maxKeySize = 0;
    std::set<MechanismCapability> mechanismCapabilities;

    template <class Archive>
    void serialize(Archive& ar);
};

enum class credentialObjectCreationPolicy : uint32_t {
    Default = 1,
    // The fingerprint credential may stand for the user role.
    FingerprintAsUser = 2,
};

class File {
public:
    // An unnamed file; archive readers fill it.
    File() = default;
    File(const std::string& name, uint16_t id);
    File(const std::string& name, uint16_t id, uint16_t maxSize, const FileAccessConditions& contactAc,
         const FileAccessConditions& contactlessAc);

    std::vector<uint8_t> data() const { return fileData; }
    void setData(const std::vector<uint8_t>& data) { fileData = data; }
    // Length of the known content, not the reserved size.
    std::size_t size() const { return fileData.size(); }
    uint32_t maxSize() const { return fileMaxSize; }
    // Keeps the low 32 bits.
    void setMaxSize(unsigned long size) { fileMaxSize = static_cast<uint32_t>(size); }
    std::string fileName() const { return name; }
    uint16_t id() const { return fileId; }
    void setId(uint16_t id) { fileId = id; }
    FileAccessConditions contactAc() const { return contactAccessCondition; }
    FileAccessConditions contactLessAc() const { return contactlessAccessCondition; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    std::string name;
    uint16_t fileId = 0;
    FileAccessConditions contactAccessCondition;
    FileAccessConditions contactlessAccessCondition;
    uint32_t fileMaxSize = 0;
    std::vector<uint8_t> fileData;
};

class Directory {
public:
    using FileMap = std::map<std::string, File>;
    using DirectoryMap = std::map<std::string, Directory>;

    // An unnamed directory; archive readers fill it.
    Directory() = default;
    Directory(const std::string& name, uint16_t id);
    Directory(const std::string& name, uint16_t id, const DirAccessConditions& contactAc,
              const DirAccessConditions& contactlessAc);

    // Insert a copy under its name; an entry of that name stays as it was.
    void addFile(const File& file);
    void addDirectory(const Directory& directory);

    File* getFile(const std::string& name);
    Directory* getDir(const std::string& name);
    // In the named sub-directory when there is one, else among this directory's own files.
    File* getFile(const std::string& directoryName, const std::string& fileName);
    // The first sub-directory in key order with that identifier.
    Directory* getDir(uint16_t id);

    void removeFile(const std::string& name);
    void removeDirectory(const std::string& name);
    // Directory id 0: among this directory's files; otherwise in the first sub-directory of that id.
    void removeFile(uint16_t directoryId, uint16_t fileId);
    void removeDirectory(uint16_t id);

    std::size_t countFiles() const { return files.size(); }
    std::size_t countDirs() const { return dirs.size(); }
    FileMap& getFiles() { return files; }
    const FileMap& getFiles() const { return files; }
    DirectoryMap& getDirectories() { return dirs; }
    const DirectoryMap& getDirectories() const { return dirs; }
    std::vector<std::string> getNameFiles() const;

    std::string dirName() const { return name; }
    void setName(const std::string& name) { this->name = name; }
    uint16_t id() const { return dirId; }
    void setId(uint16_t id) { dirId = id; }
    DirAccessConditions contactAc() const { return contactAccessCondition; }
    DirAccessConditions contactLessAc() const { return contactlessAccessCondition; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    std::string name;
    uint16_t dirId = 0;
    DirAccessConditions contactAccessCondition;
    DirAccessConditions contactlessAccessCondition;
    FileMap files;
    DirectoryMap dirs;
};

class Application {
public:
    template <class T>
    using OwnedList = std::list<std::unique_ptr<T>>;
    using MechanismMap = std::map<CryptoMechanism, CryptoMechanismProperty>;

    explicit Application(const std::string& name);
    // The path starts with the AID as its only element, also when the AID is empty.
    Application(const std::string& name, const std::vector<uint8_t>& aid);
    Application(const std::string& name, const std::vector<uint8_t>& aid,
                const std::vector<uint8_t>& pathBytes);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Appends the bytes two at a time to the path's list; 3F00 empties the list first; a
    // trailing odd byte is dropped.
    void setPath(const std::vector<uint8_t>& bytes);
    CardPath getPath() const { return path; }
    void setAid(const std::vector<uint8_t>& aid) { this->aid = aid; }
    std::vector<uint8_t> getAid() const { return aid; }
    void setName(const std::string& name) { this->name = name; }
    std::string getName() const { return name; }

    // An existing entry of that name stays as it was.
    void setTechnicalPath(const std::string& name, const CardPath& path);
    // An empty path when there is none.
    CardPath getTechnicalPath(const std::string& name) const;

    void addPrivateKey(std::unique_ptr<PrivateKeyObject> key) { append(privateKeys, std::move(key)); }
    void addPublicKey(std::unique_ptr<PublicKeyObject> key) { append(publicKeys, std::move(key)); }
    void addSecretKey(std::unique_ptr<SecretKeyObject> key) { append(secretKeys, std::move(key)); }
    void addCertificate(std::unique_ptr<CertificateObject> cert) { append(certificates, std::move(cert)); }
    void addTrustedCertificate(std::unique_ptr<CertificateObject> cert) {
        append(trustedCertificates, std::move(cert));
    }
    void addUsefulCertificate(std::unique_ptr<CertificateObject> cert) {
        append(usefulCertificates, std::move(cert));
    }
    void addOpaqueDataObject(std::unique_ptr<OpaqueDataObject> object) {
        append(opaqueDataObjects, std::move(object));
    }
    // No duplicate check.
    void addCredential(std::unique_ptr<Credential> credential) {
        append(localCredentials, std::move(credential));
    }

    OwnedList<PrivateKeyObject>& getPrivateKeys() { return privateKeys; }
    OwnedList<PublicKeyObject>& getPublicKeys() { return publicKeys; }
    OwnedList<SecretKeyObject>& getSecretKeys() { return secretKeys; }
    OwnedList<CertificateObject>& getCertificates() { return certificates; }
    OwnedList<CertificateObject>& getTrustedCertificates() { return trustedCertificates; }
    OwnedList<CertificateObject>& getUsefulCertificates() { return usefulCertificates; }
    OwnedList<OpaqueDataObject>& getOpaqueDataObjects() { return opaqueDataObjects; }
    CredentialList& getCredentials() { return localCredentials; }
    MechanismMap& getCryptoMechanisms() { return cryptoMechanisms; }
    Directory& getRoot() { return root; }

    // An existing entry stays as it was.
    void addMechanism(CryptoMechanism mechanism, const CryptoMechanismProperty& property);
    void addMechanismList(const MechanismMap& mechanisms);

    // Destroy the first object of the list at that path (and of that key type); nothing when none matches.
    void removeCertificate(const CardPath& path);
    void removeTrustedCertificate(const CardPath& path);
    void removeUsefulCertificate(const CardPath& path);
    void removeOpaqueDataObject(const CardPath& path);
    void removePublicKey(const CardPath& path, KeyType type);
    void removePrivateKey(const CardPath& path, KeyType type);
    void removeSecretKey(const CardPath& path, KeyType type);

    void removeOpaqueDataObjects() { opaqueDataObjects.clear(); }
    void removeCertificates() { certificates.clear(); }
    void removePublicKeys() { publicKeys.clear(); }
    void removePrivateKeys() { privateKeys.clear(); }
    void removeSecretKeys() { secretKeys.clear(); }
    // Opaque data, certificates, public, private and secret keys; trusted and useful
    // certificates, credentials, mechanisms, paths and the file model stay.
    void removeAllObjects();

    credentialObjectCreationPolicy getCredObjectCreationPolicy() const { return credObjectCreationPolicy; }
    void setCredObjectCreationPolicy(credentialObjectCreationPolicy policy) {
        credObjectCreationPolicy = policy;
    }
    bool isReadOnly() const { return readOnly; }
    void setReadOnly(bool value) { readOnly = value; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    Application() = default;

    // Null pointers are not taken in.
    template <class T, class U>
    static void append(OwnedList<T>& list, std::unique_ptr<U> object) {
        if (object) list.push_back(std::move(object));
    }

    std::string name;
    std::vector<uint8_t> aid;
    CredentialList localCredentials;
    OwnedList<PrivateKeyObject> privateKeys;
    OwnedList<PublicKeyObject> publicKeys;
    OwnedList<SecretKeyObject> secretKeys;
    OwnedList<CertificateObject> certificates;
    OwnedList<CertificateObject> trustedCertificates;
    OwnedList<CertificateObject> usefulCertificates;
    OwnedList<OpaqueDataObject> opaqueDataObjects;
    MechanismMap cryptoMechanisms;
    std::map<std::string, CardPath> technicalPath;
    CardPath path;
    Directory root;
    credentialObjectCreationPolicy credObjectCreationPolicy = credentialObjectCreationPolicy::Default;
    bool readOnly = false;
};

class SmartCard {
public:
    using ApplicationList = std::list<std::unique_ptr<Application>>;
    using MechanismReferences = std::map<uint32_t, CryptoMechanism>;

    explicit SmartCard(const std::string& label);

    SmartCard(const SmartCard&) = delete;
    SmartCard& operator=(const SmartCard&) = delete;

    // At the front when first is true, else at the back.
    void addApplication(std::unique_ptr<Application> application, bool first);
    // Refuses (and destroys) a credential whose id is already present: false.
    bool addCredential(std::unique_ptr<Credential> credential);

    ApplicationList& getApplications() { return applications; }
    CredentialList& getCredentials() { return globalCredentials; }
    std::size_t getApplicationsCount() const { return applications.size(); }
    std::size_t getCredentialsCount() const { return globalCredentials.size(); }

    void setLabel(const std::string& label) { this->label = label; }
    std::string getLabel() const { return label; }
    void setSerialNumber(const std::vector<uint8_t>& serial) { serialNumber = serial; }
    std::vector<uint8_t> getSerialNumber() const { return serialNumber; }
    void setManufacturerID(const std::string& id) { manufacturerID = id; }
    std::string getManufacturerID() const { return manufacturerID; }
    void setLastUpdatePath(const CardPath& path) { lastUpdatePath = path; }
    CardPath getLastUpdatePath() const { return lastUpdatePath; }
    void setLastUpdate(const std::vector<uint8_t>& value) { lastUpdate = value; }
    std::vector<uint8_t> getLastUpdate() const { return lastUpdate; }
    void setMechanismReferences(const MechanismReferences& references) { mechanismReference = references; }
    MechanismReferences getMechanismReferences() const { return mechanismReference; }
    void setProfileGuid(const std::string& guid) { profileGuid = guid; }
    std::string getProfileGuid() const { return profileGuid; }
    // Stored in upper case.
    void setProfileDescription(const std::string& description);
    std::string getProfileDescription() const { return profileDescription; }

    template <class Archive>
    void serialize(Archive& ar);

private:
    friend class cereal::access;
    SmartCard() = default;

    std::string label;
    ApplicationList applications;
    CredentialList globalCredentials;
    std::vector<uint8_t> serialNumber;
    std::string manufacturerID;
    CardPath lastUpdatePath;
    std::vector<uint8_t> lastUpdate;
    MechanismReferences mechanismReference;
    std::string profileGuid;
    std::string profileDescription;
};

}  // namespace chipcore::datamodel
