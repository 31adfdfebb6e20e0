/*
 * Builds and edits an in-memory tree of what a card holds. A SmartCard owns applications and
 * global credentials, an Application owns lists of keys, certificates and data objects plus a root
 * directory, and a Directory holds files and further directories by value in maps keyed by name.
 * Lookups by name use the map, while lookups by 16-bit identifier scan it in key order. Additions
 * to the maps keep an entry already there, and removals that match nothing leave the tree
 * unchanged.
 */
#include "chipcore/datamodel/SmartCard.h"

#include <algorithm>

#include "chipcore/core/Conversions.h"

namespace chipcore::datamodel {

namespace {

// Erasing the list node destroys the object its unique_ptr owns, so pointers callers took to it
// dangle afterwards. The predicate gets each element dereferenced without a check, which relies on
// Application::append keeping nulls out of the lists.
template <class T, class Pred>
void removeFirst(std::list<std::unique_ptr<T>>& list, Pred pred) {
    auto it =
        std::find_if(list.begin(), list.end(), [&pred](const std::unique_ptr<T>& o) { return pred(*o); });
    if (it != list.end()) list.erase(it);
}

// Tests the mapped value, not the key, so an identifier search is linear and stops at the first
// match in name order: with "A" and "B" both holding id 0x5015, it gives "A".
template <class Map, class Pred>
typename Map::iterator findFirst(Map& map, Pred pred) {
    return std::find_if(map.begin(), map.end(), [&pred](const auto& entry) { return pred(entry.second); });
}

}  // namespace

File::File(const std::string& name, uint16_t id) : name(name), fileId(id) {}

File::File(const std::string& name, uint16_t id, uint16_t maxSize, const FileAccessConditions& contactAc,
           const FileAccessConditions& contactlessAc)
    : name(name),
      fileId(id),
      contactAccessCondition(contactAc),
      contactlessAccessCondition(contactlessAc),
      fileMaxSize(maxSize) {}

Directory::Directory(const std::string& name, uint16_t id) : name(name), dirId(id) {}

Directory::Directory(const std::string& name, uint16_t id, const DirAccessConditions& contactAc,
                     const DirAccessConditions& contactlessAc)
    : name(name), dirId(id), contactAccessCondition(contactAc), contactlessAccessCondition(contactlessAc) {}

void Directory::addFile(const File& file) {
    files.emplace(file.fileName(), file);
}

// Copies the whole subtree, so later changes to the argument don't reach this tree; edit the
// stored copy through getDir. The key is fixed here: a later setName on the stored copy changes
// its name but not the key it is found under.
void Directory::addDirectory(const Directory& directory) {
    dirs.emplace(directory.name, directory);
}

File* Directory::getFile(const std::string& fileName) {
    auto it = files.find(fileName);
    return it == files.end() ? nullptr : &it->second;
}

Directory* Directory::getDir(const std::string& dirName) {
    auto it = dirs.find(dirName);
    return it == dirs.end() ? nullptr : &it->second;
}

File* Directory::getFile(const std::string& directoryName, const std::string& fileName) {
    if (!directoryName.empty()) {
        // An existing sub-directory settles the answer: a file missing there gives null, with no
        // second look among this directory's own files. Only an empty or unknown directory name
        // falls through.
        if (Directory* sub = getDir(directoryName)) return sub->getFile(fileName);
    }
    return getFile(fileName);
}

Directory* Directory::getDir(uint16_t id) {
    auto it = findFirst(dirs, [id](const Directory& d) { return d.dirId == id; });
    return it == dirs.end() ? nullptr : &it->second;
}

void Directory::removeFile(const std::string& fileName) {
    files.erase(fileName);
}

void Directory::removeDirectory(const std::string& dirName) {
    dirs.erase(dirName);
}

void Directory::removeFile(uint16_t directoryId, uint16_t fileId) {
    Directory* owner = this;
    // Zero selects this directory, so a sub-directory whose id is 0 can't be reached this way. An
    // unknown non-zero id ends the call without falling back, unlike getFile with two names.
    if (directoryId != 0) {
        owner = getDir(directoryId);
        if (!owner) return;
    }
    auto it = findFirst(owner->files, [fileId](const File& f) { return f.id() == fileId; });
    if (it != owner->files.end()) owner->files.erase(it);
}

void Directory::removeDirectory(uint16_t id) {
    auto it = findFirst(dirs, [id](const Directory& d) { return d.dirId == id; });
    if (it != dirs.end()) dirs.erase(it);
}

std::vector<std::string> Directory::getNameFiles() const {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const auto& entry : files) names.push_back(entry.second.fileName());
    return names;
}

Application::Application(const std::string& name) : name(name), root(std::string(), 0) {}

Application::Application(const std::string& name, const std::vector<uint8_t>& aid)
    : name(name), aid(aid), root(std::string(), 0) {
    path.adfList.push_back(aid);
}

// Delegation puts the AID in the list before setPath runs, so the bytes decide whether it stays:
// 50 15 gives AID, 5015, while 3F 00 50 15 clears it and gives 3F00, 5015.
Application::Application(const std::string& name, const std::vector<uint8_t>& aid,
                         const std::vector<uint8_t>& pathBytes)
    : Application(name, aid) {
    setPath(pathBytes);
}

void Application::setPath(const std::vector<uint8_t>& bytes) {
    // Comparing i + 1 with the size avoids an unsigned wrap on an empty vector and stops before a
    // lone last byte: with five bytes the pairs start at 0 and 2.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0x3F && bytes[i + 1] == 0x00) path.adfList.clear();
        path.adfList.push_back({bytes[i], bytes[i + 1]});
    }
}

void Application::setTechnicalPath(const std::string& pathName, const CardPath& technical) {
    technicalPath.emplace(pathName, technical);
}

CardPath Application::getTechnicalPath(const std::string& pathName) const {
    auto it = technicalPath.find(pathName);
    return it == technicalPath.end() ? CardPath() : it->second;
}

void Application::addMechanism(CryptoMechanism mechanism, const CryptoMechanismProperty& property) {
    cryptoMechanisms.emplace(mechanism, property);
}

void Application::addMechanismList(const MechanismMap& mechanisms) {
    for (const auto& [mechanism, property] : mechanisms) addMechanism(mechanism, property);
}

void Application::removeCertificate(const CardPath& at) {
    removeFirst(certificates, [&at](const DataObject& o) { return o.isMatching(at); });
}

void Application::removeTrustedCertificate(const CardPath& at) {
    removeFirst(trustedCertificates, [&at](const DataObject& o) { return o.isMatching(at); });
}

void Application::removeUsefulCertificate(const CardPath& at) {
    removeFirst(usefulCertificates, [&at](const DataObject& o) { return o.isMatching(at); });
}

void Application::removeOpaqueDataObject(const CardPath& at) {
    removeFirst(opaqueDataObjects, [&at](const DataObject& o) { return o.isMatching(at); });
}

void Application::removePublicKey(const CardPath& at, KeyType type) {
    removeFirst(publicKeys,
                [&at, type](const KeyObject& k) { return k.isMatching(at) && k.keyType() == type; });
}

void Application::removePrivateKey(const CardPath& at, KeyType type) {
    removeFirst(privateKeys,
                [&at, type](const KeyObject& k) { return k.isMatching(at) && k.keyType() == type; });
}

void Application::removeSecretKey(const CardPath& at, KeyType type) {
    removeFirst(secretKeys,
                [&at, type](const KeyObject& k) { return k.isMatching(at) && k.keyType() == type; });
}

void Application::removeAllObjects() {
    opaqueDataObjects.clear();
    certificates.clear();
    publicKeys.clear();
    privateKeys.clear();
    secretKeys.clear();
}

SmartCard::SmartCard(const std::string& label) : label(label) {}

void SmartCard::addApplication(std::unique_ptr<Application> application, bool first) {
    if (!application) return;
    if (first)
        applications.push_front(std::move(application));
    else
        applications.push_back(std::move(application));
}

bool SmartCard::addCredential(std::unique_ptr<Credential> credential) {
    if (!credential) return false;
    // Read before the move below, which leaves the pointer null. The scan covers the card's global
    // credentials only; ids held by an application aren't compared.
    const uint8_t id = credential->getCredentialID();
    for (const auto& held : globalCredentials) {
        if (held->getCredentialID() == id) return false;  // the refused credential goes with this scope
    }
    globalCredentials.push_back(std::move(credential));
    return true;
}

void SmartCard::setProfileDescription(const std::string& description) {
    profileDescription = core::toUpper(description);
}

}  // namespace chipcore::datamodel
