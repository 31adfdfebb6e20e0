// The token's object list: adding and removing objects, the objects of a closed session, the
// values read from the card on first need, and the public keys offered for card private keys
// that have no public key object.
#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <utility>
#include <set>

#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/core/Conversions.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/CertificateObjects.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
#include "pkcs11/pkcs11_utils/UniqueId.h"
#include "pkcs11/pkcs11_utils/conversion/DataModelConversion.h"
#include "pkcs11/token/TokenInternal.h"
#include "pkcs11/token/TokenWrites.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;

namespace {

constexpr CK_OBJECT_HANDLE kSessionHandles = 0x80000000;

std::vector<uint8_t> attributeBytes(const Pkcs11Object& object, CK_ATTRIBUTE_TYPE type) {
    const auto a = object.getAttribute(type);
    return a ? a->asVector() : std::vector<uint8_t>();
}

bool isX509Certificate(const Pkcs11Object& object) {
    const auto* cert = dynamic_cast<const CertificateObject*>(&object);
    return cert && cert->getCertificateType() == CKC_X_509;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The SubjectPublicKeyInfo of the first X.509 certificate with this CKA_ID; read completes a
// certificate whose value is still on the card.
std::vector<uint8_t> certificateKeyInfo(Token& token, const std::vector<uint8_t>& id, bool read) {
    for (const auto& [handle, view] : token.getObjects()) {
        Pkcs11Object* object = Token::objectOf(view);
        if (!object || object->getClass() != CKO_CERTIFICATE || !isX509Certificate(*object)) continue;
        if (attributeBytes(*object, CKA_ID) != id) continue;
        auto* cert = static_cast<CertificateObject*>(object);
        if (read && !cert->isReady()) {
            bool publicValues = false;
            token.checkObjectReady(*cert, publicValues);
        }
        return cert->getPublicKeyInfo();
    }
    return {};
}

// The CKA_PUBLIC_KEY_INFO of the first public key object with this CKA_ID, completed first.
std::vector<uint8_t> publicKeyObjectInfo(Token& token, const std::vector<uint8_t>& id) {
    for (const auto& [handle, view] : token.getObjects()) {
        Pkcs11Object* object = Token::objectOf(view);
        auto* key = dynamic_cast<PublicKeyObject*>(object);
        if (!key || key->getId() != id) continue;
        if (!key->isReady()) {
            bool publicValues = false;
            token.checkObjectReady(*key, publicValues);
        }
        return key->getPublicKeyInfo();
    }
    return {};
}

bool rsaValues(const std::vector<uint8_t>& spki, std::vector<uint8_t>& modulus, std::vector<uint8_t>& exponent) {
    if (spki.empty()) return false;
    const auto key = chipcore::crypto::PublicKeyValues::ofInfo(spki);
    if (!key->rsa()) return false;
    modulus = key->modulus;
    exponent = key->exponent;
    return true;
}

std::vector<uint8_t> ecPointOf(const std::vector<uint8_t>& spki) {
    if (spki.empty()) return {};
    const auto key = chipcore::crypto::PublicKeyValues::ofInfo(spki);
    return key->ec() ? key->point : std::vector<uint8_t>();
}

std::vector<uint8_t> octetString(const std::vector<uint8_t>& v) {
    return chipcore::openssl::asn1::berEncodeOctetString(v.data(), v.size());
}

// The application name of data objects whose value the key-storage layer wrapped.
constexpr const char* kMiniDriverApplication = "MiniDriver";

// The RSA exponent the card content holds for the key at path (public or private entry).
std::vector<uint8_t> contentExponent(Token::Service& service, const dm::CardPath& path) {
    dm::SmartCard* card = service.getCardObjects();
    if (!card) return {};
    for (const auto& application : card->getApplications()) {
        for (const auto& key : application->getPublicKeys())
            if (auto* rsa = dynamic_cast<dm::RsaPublicKeyObject*>(key.get());
                rsa && rsa->isMatching(path) && !rsa->getPublicExponent().empty())
                return rsa->getPublicExponent();
        for (const auto& key : application->getPrivateKeys())
            if (auto* rsa = dynamic_cast<dm::RsaPrivateKeyObject*>(key.get());
                rsa && rsa->isMatching(path) && !rsa->getPublicExponent().empty())
                return rsa->getPublicExponent();
    }
    return {};
}

// Modulus read from the card and the key's own exponent; false when either is unknown.
bool readRsaFromCard(Token::Service* service, const dm::CardPath& path, std::vector<uint8_t>& modulus,
                     std::vector<uint8_t>& exponent) {
    if (!service) return false;
    std::vector<uint8_t> n;
    if (service->readPublicKey(path, false, n) != Token::Service::kOk || n.empty()) return false;
    // Read after the key: a card that answers its public key template completes the content.
    std::vector<uint8_t> e = contentExponent(*service, path);
    if (e.empty()) return false;
    modulus = std::move(n);
    exponent = std::move(e);
    return true;
}

}  // namespace

std::string buildPublicKeyLabel(std::string label, bool rsa) {
    if (label.empty()) return rsa ? "RSA Session Public Key" : "EC Session Public Key";
    replaceAll(label, "Private", "Public");
    replaceAll(label, "private", "public");
    return label;
}

bool Token::holdsWriteAuthentication(const dm::DataObject& object) {
    if (!cardService) return false;
    std::vector<uint8_t> ids;
    // Where the family does not know the card's rules, the card decides as before.
    if (!cardService->writeCredentials(object, ids) || ids.empty()) return true;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A log-in in force holds its credential too (its PIN goes again when the card asks).
    return std::any_of(ids.begin(), ids.end(), [&](uint8_t id) {
        if (m_cardAuthenticated.count(id)) return true;
        return std::any_of(loginStates.begin(), loginStates.end(),
                           [&](const auto& state) { return state.second.loggedIn && state.second.credentialId == id; });
    });
}

CK_RV Token::addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle, CK_SESSION_HANDLE session) {
    if (!handle) return CKR_ARGUMENTS_BAD;
    if (!object || !dynamic_cast<StorageObject*>(object.get())) return CKR_GENERAL_ERROR;
    object->setSession(session);
    if (session == 0) return createObject(std::move(object), handle);
    const CK_OBJECT_HANDLE h = kSessionHandles + indexToken++;
    *handle = h;
    insertObject(h, std::move(object));
    return CKR_OK;
}

CK_RV Token::createObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle) {
    Transaction transaction(smStackMgr.get());
    if (!handle) return CKR_ARGUMENTS_BAD;
    auto* storage = dynamic_cast<StorageObject*>(object.get());
    if (!storage || !cardService) return CKR_GENERAL_ERROR;
    // What another program changed comes first: the new object takes a file that is free on the
    // card now, and the marker this write leaves is the list's.
    followCardChangesHere();
    // A log-in that ended here sends nothing more.
    if (!verifyUserBeforeWrite()) return CKR_USER_NOT_LOGGED_IN;

    const WriteTarget target = writeTarget(*this, mainCredentialId, adfAid);
    std::unique_ptr<dm::DataObject> model = toDataModelObject(object.get(), target.credentialId, target.bioId);
    if (!model) return CKR_GENERAL_ERROR;
    // A write under a credential this process did not authenticate sends nothing.
    if (!holdsWriteAuthentication(*model)) return CKR_USER_NOT_LOGGED_IN;
    if (target.userRole) {
        if (cardService->goToLocation(target.path, true) != Service::kOk) return CKR_GENERAL_ERROR;
    } else {
        model->setPath(target.path);
    }

    // A key that asks for consent at each use is created with the user's held credential.
    uint8_t credential = 0;
    chipcore::crypto::SecureBuffer* secret = nullptr;
    auto* privateKey = dynamic_cast<PrivateKeyObject*>(storage);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (privateKey && privateKey->getClass() == CKO_PRIVATE_KEY && privateKey->isAlwaysAuthenticate()) {
        if (credentialCacheAndState* entry = entryOf(CKU_USER)) {
            credential = entry->credentialId;
            secret = entry->secret.get();
        }
    }
    // The card asking for the user's verification again (another program logged out) gets the
    // held PIN, then the write goes again from the target's location.
    bool again = false;
    const CK_RV rv = writeResult(callCardServiceUserMode([&]() -> Status {
        if (std::exchange(again, true) && target.userRole) {
            const Status l = cardService->goToLocation(target.path, true);
            if (l != Service::kOk) return l;
        }
        return cardService->create(model.get(), credential, secret);
    }));
    if (rv != CKR_OK) return rv;

    if (model->getObjectType() == dm::ObjectType::PrivateKey) dropVirtualContainer(ctxManager, readerName);
    const CK_OBJECT_HANDLE h = indexToken++;
    *handle = h;
    storage->setPath(model->getPath());
    auto* key = dynamic_cast<KeyObject*>(storage);
    auto* modelKey = dynamic_cast<dm::KeyObject*>(model.get());
    if (key && modelKey) {
        key->setId(modelKey->getId());
        storage->setAc(modelKey->getAc());
    }
    if (model->getObjectType() == dm::ObjectType::PrivateKey || model->getObjectType() == dm::ObjectType::X509Certificate)
        takeCardForm(*storage, *model);
    const CK_OBJECT_CLASS cls = storage->getClass();
    // The value just written needs no read.
    if (cls == CKO_DATA || cls == CKO_CERTIFICATE) storage->setReady(true);
    if (target.userRole && (cls == CKO_PRIVATE_KEY || cls == CKO_PUBLIC_KEY || cls == CKO_CERTIFICATE))
        cardService->updateCacheFileKsp();
    insertObject(h, std::move(object));
    keepContentStamp();
    return CKR_OK;
}

namespace {

// The attributes the card keeps of an object, as the card content holds them.
struct CardKept {
    std::string label;
    std::vector<uint8_t> id;
    std::string application;
    std::vector<uint8_t> objectId;
    std::vector<uint8_t> value;
};

CardKept keptOf(const dm::DataObject& model) {
    CardKept kept;
    kept.label = model.getLabel();
    kept.id = model.getId();
    if (const auto* data = dynamic_cast<const dm::OpaqueDataObject*>(&model)) {
        kept.application = data->getApplication();
        kept.objectId = data->getApplicationOID();
        kept.value = data->getValue();
    }
    return kept;
}

// The attributes by which the list tells card objects apart (TokenChanges.cpp), as an object holds
// them (with a data object's value: the list drops the value of an object it reads again) or as
// the card content holds them.
using Identity = std::map<CK_ATTRIBUTE_TYPE, std::vector<uint8_t>>;

Identity identityOf(const StorageObject& object) {
    Identity out;
    for (const CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID, CKA_APPLICATION, CKA_OBJECT_ID})
        if (const auto a = object.getAttribute(type)) out[type] = a->asVector();
    if (object.getClass() == CKO_DATA)
        if (const auto a = object.getAttribute(CKA_VALUE)) out[CKA_VALUE] = a->asVector();
    return out;
}

Identity identityOf(const CardKept& kept, CK_OBJECT_CLASS cls) {
    Identity out{{CKA_LABEL, chipcore::core::stringToBytes(kept.label)}};
    if (cls == CKO_DATA) {
        out[CKA_APPLICATION] = chipcore::core::stringToBytes(kept.application);
        out[CKA_OBJECT_ID] = kept.objectId;
    } else {
        out[CKA_ID] = kept.id;
    }
    return out;
}

void setIdentity(StorageObject& object, const Identity& identity) {
    for (const auto& [type, value] : identity) object.addAttribute(type, value);
}

void restore(dm::DataObject& model, const CardKept& kept) {
    model.setLabel(kept.label);
    if (auto* key = dynamic_cast<dm::KeyObject*>(&model)) key->setId(kept.id);
    if (auto* cert = dynamic_cast<dm::X509CertificateObject*>(&model)) cert->setId(kept.id);
    if (auto* data = dynamic_cast<dm::OpaqueDataObject*>(&model)) {
        data->setApplication(kept.application);
        data->setApplicationOID(kept.objectId);
        data->setValue(kept.value);
    }
}

void restore(StorageObject& object, const CardKept& kept, bool wasReady) {
    object.addAttribute(CKA_LABEL, chipcore::core::stringToBytes(kept.label));
    const CK_OBJECT_CLASS cls = object.getClass();
    if (cls == CKO_CERTIFICATE || cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) object.addAttribute(CKA_ID, kept.id);
    if (cls == CKO_DATA) {
        object.addAttribute(CKA_APPLICATION, chipcore::core::stringToBytes(kept.application));
        object.addAttribute(CKA_OBJECT_ID, kept.objectId);
        object.addAttribute(CKA_VALUE, kept.value);
        object.setReady(wasReady);
    }
}

// The card content's object behind a unique identifier, in the application its path names.
dm::DataObject* cardObjectOf(Token::Service& service, StorageObject& object) {
    dm::SmartCard* card = service.getCardObjects();
    if (!card || card->getApplications().empty()) return nullptr;
    const std::string uid = object.getUniqueId();
    dm::CardPath path;
    toPath(uid, path);
    dm::Application* application = nullptr;
    if (path.adfList.empty()) {
        application = card->getApplications().front().get();
    } else {
        for (const auto& a : card->getApplications()) {
            const dm::CardPath own = a->getPath();
            if ((!own.adfList.empty() && own.adfList.front() == path.adfList.front()) ||
                a->getAid() == path.adfList.front()) {
                application = a.get();
                break;
            }
        }
    }
    if (!application) return nullptr;
    const CK_OBJECT_CLASS cls = object.getClass();
    const dm::KeyType keyType = toKeyType(&object);
    auto find = [&](auto& list, bool key) -> dm::DataObject* {
        for (auto& element : list) {
            if (toUniqueID(cls, element->getPath()) != uid) continue;
            if (key) {
                auto* k = dynamic_cast<dm::KeyObject*>(element.get());
                if (!k || k->keyType() != keyType) continue;
            }
            return element.get();
        }
        return nullptr;
    };
    switch (cls) {
        case CKO_DATA: return find(application->getOpaqueDataObjects(), false);
        case CKO_CERTIFICATE:
            if (auto* found = find(application->getCertificates(), false)) return found;
            if (auto* found = find(application->getTrustedCertificates(), false)) return found;
            return find(application->getUsefulCertificates(), false);
        case CKO_PUBLIC_KEY: return find(application->getPublicKeys(), true);
        case CKO_PRIVATE_KEY: return find(application->getPrivateKeys(), true);
        case CKO_SECRET_KEY: return find(application->getSecretKeys(), true);
        default: return nullptr;
    }
}

}  // namespace

// The card content and the object change only together with the card: a refused write leaves
// both as they were before the change. What another program changed comes first: an object it
// destroyed is not written (its file may be another object's now), and the directory is
// rewritten from the card's list, not an older one.
CK_RV Token::updateObject(Pkcs11Object* object) {
    Transaction transaction(smStackMgr.get());
    auto* storage = dynamic_cast<StorageObject*>(object);
    if (!storage || !cardService) return CKR_GENERAL_ERROR;
    auto* data = dynamic_cast<DataObject*>(storage);
    // The content's object takes the change; false when there is nothing to write.
    dm::DataObject* model = nullptr;
    CardKept before;
    bool wasReady = false, contentChanged = false;
    auto take = [&] {
        model = cardObjectOf(*cardService, *storage);
        if (!model) return false;
        before = keptOf(*model);
        wasReady = storage->isReady();
        // A value given to a data object whose value was not read yet is a new value.
        if (data && !wasReady && !data->getValue().empty()) data->setReady(true);
        contentChanged = false;
        if (updateModelObject(model, object, contentChanged)) return true;
        if (data) data->setReady(wasReady);
        return false;
    };
    if (!take()) {
        if (model) return CKR_OK;
        return isRetired(*storage) ? CKR_OBJECT_HANDLE_INVALID : CKR_GENERAL_ERROR;
    }
    if (storage->isToken()) {
        // The list is compared with the card by what the object held before the change.
        restore(*model, before);
        if (data) data->setReady(wasReady);
        const Identity wanted = identityOf(*storage);
        setIdentity(*storage, identityOf(before, storage->getClass()));
        // Its value is the one to be written, not one the card held: it is not compared.
        const bool valued = storage->getClass() == CKO_DATA || storage->getClass() == CKO_CERTIFICATE;
        const bool ready = storage->isReady();
        if (valued) storage->setReady(false);
        if (!followCardChangesHere() && valued) storage->setReady(ready);
        setIdentity(*storage, wanted);
        if (isRetired(*storage)) return CKR_OBJECT_HANDLE_INVALID;
        if (!take()) return model ? CKR_OK : CKR_GENERAL_ERROR;
    }
    dm::CardPath location;
    toPath(storage->getUniqueId(), location);
    if (!holdsWriteAuthentication(*model)) {
        restore(*model, before);
        restore(*storage, before, wasReady);
        return CKR_ACTION_PROHIBITED;
    }
    if (!verifyUserBeforeWrite()) {
        restore(*model, before);
        restore(*storage, before, wasReady);
        return CKR_USER_NOT_LOGGED_IN;
    }
    // The held PIN goes again when the card asks for it (another program logged out).
    bool located = false;
    const Status s = callCardServiceUserMode([&]() -> Status {
        const Status l = cardService->goToLocation(location, true);
        located = l == Service::kOk;
        return located ? cardService->update(model, contentChanged) : l;
    });
    const CK_RV rv = located ? writeResult(s, WriteKind::Change) : CKR_GENERAL_ERROR;
    if (rv == CKR_OK) {
        cardService->updateCacheFileKsp();
        // The marker the write left is the list's; the other tokens and processes learn of it.
        keepContentStamp();
        return CKR_OK;
    }
    restore(*model, before);
    restore(*storage, before, wasReady);
    // A write that got as far as the value puts the old value back.
    if (located && contentChanged) cardService->update(model, true);
    return rv;
}

CK_RV Token::removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session) {
    if (session == 0) return deleteObject(handle);
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    const auto it = objects.find(handle);
    if (it == objects.end()) return CKR_OK;
    // The public session keys built for a private key go at the next walk.
    if (it->second && it->second->getClass() == CKO_PRIVATE_KEY) publicKeysDue = true;
    objects.erase(it);
    return CKR_OK;
}

CK_RV Token::deleteObject(CK_OBJECT_HANDLE handle) {
    Transaction transaction(smStackMgr.get());
    // An object another program destroyed is gone from the list before its file is deleted
    // (that file may be another object's now), and the marker this write leaves is the list's.
    followCardChangesHere();
    std::shared_ptr<Pkcs11Object> found;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        const auto it = objects.find(handle);
        if (it == objects.end()) return CKR_OK;
        found = it->second;
    }
    auto* storage = dynamic_cast<StorageObject*>(found.get());
    if (!storage || !cardService) return CKR_GENERAL_ERROR;
    dm::CardPath path;
    toPath(storage->getUniqueId(), path);

    // A private object's handle ends with the log-in; after the log-in ended here nothing more is
    // sent or written.
    auto loginEnded = [&]() -> CK_RV {
        return storage->isPrivate() && !isUserLoggedIn() ? CKR_OBJECT_HANDLE_INVALID : CKR_ACTION_PROHIBITED;
    };
    // The card lets the object go under a credential another program may have verified: only
    // this process's own authentication of it deletes, else nothing is sent.
    if (const dm::DataObject* model = cardObjectOf(*cardService, *storage);
        model && !holdsWriteAuthentication(*model))
        return CKR_ACTION_PROHIBITED;
    if (!verifyUserBeforeWrite()) return loginEnded();
    dm::CardPath generic;
    cardService->getGenericApplicationPath(generic);
    uint8_t pinId = 0, bioId = 0;
    const bool userRole = getUserRoleCredentialID(pinId, bioId);
    if (userRole && cardService->goToLocation(generic, true) != Service::kOk) return CKR_GENERAL_ERROR;

    const dm::ObjectType type = toObjectType(storage);
    const auto kind = static_cast<uint32_t>(type);
    if (kind > 7) return CKR_GENERAL_ERROR;
    // The held PIN goes again when the card asks for it (another program logged out), then the
    // deletion from the generic application again.
    bool again = false;
    const Status s = callCardServiceUserMode([&]() -> Status {
        if (std::exchange(again, true) && userRole) {
            const Status l = cardService->goToLocation(generic, true);
            if (l != Service::kOk) return l;
        }
        return kind <= 4 ? cardService->deleteObject(type, path) : cardService->deleteKey(type, toKeyType(storage), path);
    });
    if (s == Service::kVerificationRequired) return loginEnded();
    if (s != Service::kOk) return writeResult(s, WriteKind::Change);
    if (type == dm::ObjectType::PrivateKey) dropVirtualContainer(ctxManager, readerName);
    {
        // A log-out meanwhile may have given the object another handle.
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        std::erase_if(objects, [&](const auto& entry) { return entry.second == found; });
    }
    if (type == dm::ObjectType::PrivateKey) publicKeysDue = true;
    if (userRole) cardService->updateCacheFileKsp();
    keepContentStamp();
    return CKR_OK;
}

bool Token::readHeldValue(const StorageObject& object, std::vector<uint8_t>& value) {
    value.clear();
    if (!cardService) return false;
    dm::CardPath path;
    toPath(object.getUniqueId(), path);
    switch (object.getClass()) {
        case CKO_DATA:
        case CKO_CERTIFICATE: {
            const auto* data = dynamic_cast<const DataObject*>(&object);
            // Values the key-storage layer wrapped are read unwrapped.
            const Status s = data && data->getApplication() == kMiniDriverApplication
                                 ? cardService->readFileKsp(path, value, false)
                                 : cardService->readFile(path, value, false, false);
            return s == Service::kOk;
        }
        case CKO_PUBLIC_KEY: {
            if (dynamic_cast<const ECPublicKeyObject*>(&object)) {
                std::vector<uint8_t> point;
                if (cardService->readPublicKey(path, true, point) != Service::kOk || point.empty()) return false;
                value = octetString(point);
                return true;
            }
            std::vector<uint8_t> exponent;
            return dynamic_cast<const RSAPublicKeyObject*>(&object) &&
                   readRsaFromCard(cardService.get(), path, value, exponent);
        }
        case CKO_PRIVATE_KEY: {
            const bool ec = dynamic_cast<const ECPrivateKeyObject*>(&object) != nullptr;
            if (!ec && !dynamic_cast<const RSAPrivateKeyObject*>(&object)) return false;
            return cardService->readPublicKey(path, ec, value) == Service::kOk && !value.empty();
        }
        default:
            return false;
    }
}

CK_RV Token::checkObjectReady(const std::shared_ptr<TokenObject>& object, bool& publicValues) {
    publicValues = false;
    auto* storage = dynamic_cast<StorageObject*>(objectOf(object));
    if (!storage) return object ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
    return checkObjectReady(*storage, publicValues);
}

CK_RV Token::checkObjectReady(StorageObject& object, bool& publicValues) {
    publicValues = false;
    if (object.isReady()) return CKR_OK;
    // Another thread may be completing the same object: it finishes first, then this finds it ready.
    std::lock_guard<std::recursive_mutex> completing(readyMutex);
    if (object.isReady()) return CKR_OK;
    Transaction transaction(smStackMgr.get());
    dm::CardPath path;
    toPath(object.getUniqueId(), path);

    switch (object.getClass()) {
        case CKO_DATA:
        case CKO_CERTIFICATE: {
            // The card may have changed since the list was made: an object another program
            // destroyed has no value left, and its file may be another object's now.
            if (object.isToken()) {
                followCardChangesHere();
                if (isRetired(object)) return CKR_OBJECT_HANDLE_INVALID;
                if (object.isReady()) return CKR_OK;
            }
            std::vector<uint8_t> value;
            if (!readHeldValue(object, value)) {
                OPENSSL_cleanse(value.data(), value.size());
                return CKR_FUNCTION_FAILED;
            }
            if (!value.empty()) object.addAttribute(CKA_VALUE, value);
            OPENSSL_cleanse(value.data(), value.size());
            object.setReady(true);
            return CKR_OK;
        }
        case CKO_PRIVATE_KEY: {
            auto* key = dynamic_cast<PrivateKeyObject*>(&object);
            if (!key) break;
            std::vector<uint8_t> info = certificateKeyInfo(*this, key->getId(), false);
            if (info.empty()) info = publicKeyObjectInfo(*this, key->getId());
            if (key->getKeyType() == CKK_RSA) {
                if (info.empty()) {
                    std::vector<uint8_t> modulus, exponent;
                    if (readRsaFromCard(cardService.get(), path, modulus, exponent)) {
                        key->addAttribute(CKA_MODULUS, modulus);
                        key->addAttribute(CKA_PUBLIC_EXPONENT, exponent);
                        info = chipcore::card::keyinfo::rsa(modulus, exponent);
                    }
                }
                if (!info.empty()) {
                    key->addAttribute(CKA_PUBLIC_KEY_INFO, info);
                    std::vector<uint8_t> modulus, exponent;
                    if (rsaValues(info, modulus, exponent)) {
                        key->addAttribute(CKA_MODULUS, modulus);
                        key->addAttribute(CKA_PUBLIC_EXPONENT, exponent);
                        if (auto* rsa = dynamic_cast<RSAPrivateKeyObject*>(key)) rsa->setModulusBits(bitLength(modulus));
                    }
                }
            } else if (key->getKeyType() == CKK_EC) {
                auto* ec = dynamic_cast<ECPrivateKeyObject*>(key);
                if (info.empty() && ec && cardService) {
                    std::vector<uint8_t> point;
                    if (cardService->readPublicKey(path, true, point) == Service::kOk && !point.empty())
                        info = chipcore::card::keyinfo::ec(ec->getECParams(), point);
                    if (!info.empty() && key->getId().empty())
                        key->setId(chipcore::card::keyinfo::identifier(info));
                }
                if (!info.empty()) key->addAttribute(CKA_PUBLIC_KEY_INFO, info);
            }
            object.setReady(true);
            return CKR_OK;
        }
        case CKO_PUBLIC_KEY: {
            auto* key = dynamic_cast<PublicKeyObject*>(&object);
            if (!key) break;
            const std::vector<uint8_t> certInfo = certificateKeyInfo(*this, key->getId(), false);
            if (auto* ec = dynamic_cast<ECPublicKeyObject*>(key)) {
                if (!ec->getECPoint().empty()) {
                    object.setReady(true);
                    publicValues = true;
                    return CKR_OK;
                }
                std::vector<uint8_t> point = ecPointOf(certInfo);
                if (point.empty() &&
                    (!cardService || cardService->readPublicKey(path, true, point) != Service::kOk)) {
                    const std::vector<uint8_t> read = certificateKeyInfo(*this, key->getId(), true);
                    if (read.empty()) return CKR_FUNCTION_FAILED;
                    point = ecPointOf(read);
                }
                if (point.empty()) return CKR_OK;
                ec->setECPoint(octetString(point));
                object.setReady(true);
                publicValues = true;
                return CKR_OK;
            }
            if (auto* rsa = dynamic_cast<RSAPublicKeyObject*>(key)) {
                if (!rsa->getModulus().empty()) {
                    object.setReady(true);
                    publicValues = true;
                    return CKR_OK;
                }
                // The exponent is the key's own (card content or certificate), never assumed.
                std::vector<uint8_t> modulus, exponent;
                if (!rsaValues(certInfo, modulus, exponent) && !readRsaFromCard(cardService.get(), path, modulus, exponent)) {
                    const std::vector<uint8_t> read = certificateKeyInfo(*this, key->getId(), true);
                    if (read.empty()) return CKR_FUNCTION_FAILED;
                    if (!rsaValues(read, modulus, exponent)) return CKR_OK;
                }
                rsa->setModulus(modulus);
                rsa->setPublicExponent(exponent);
                object.setReady(true);
                publicValues = true;
                return CKR_OK;
            }
            break;
        }
        default:
            break;
    }
    object.setReady(true);
    return CKR_OK;
}

// Nothing is read or decoded here: the keys are completed at the first walk over the objects.
CK_RV Token::createPublicSessionKey(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingSessions.push_back(session);
    keySessions.push_back(session);
    publicKeysDue = true;
    return CKR_OK;
}

namespace {

// The public session key of a private key from its public key information; null when the
// information gives no key of the private key's type.
std::unique_ptr<Pkcs11Object> buildPublicSessionKey(PrivateKeyObject& key, const std::vector<uint8_t>& info) {
    const bool rsa = key.getKeyType() == CKK_RSA;
    Pkcs11ObjectBuilder builder;
    if (rsa) {
        std::vector<uint8_t> modulus, exponent;
        if (!rsaValues(info, modulus, exponent)) return nullptr;
        builder.objectClass(CKO_PUBLIC_KEY)
            .keyType(CKK_RSA)
            .modulus(modulus)
            .publicExponent(exponent)
            .token(false)
            .id(key.getId())
            .privateObj(false)
            .modifiable(false)
            .copyable(false)
            .destroyable(true)
            .label(buildPublicKeyLabel(key.getLabel(), true))
            .encrypt(key.canDecrypt())
            .verify(key.canSign())
            .verifyRecover(key.canSignRecover())
            .derive(key.canDerive())
            .wrap(key.canUnWrap())
            .modulusBits(bitLength(modulus))
            .keyGenMechanism(key.getKeyGenMechanism());
    } else {
        auto* ecKey = dynamic_cast<ECPrivateKeyObject*>(&key);
        const std::vector<uint8_t> point = ecPointOf(info);
        if (!ecKey || point.empty()) return nullptr;
        builder.objectClass(CKO_PUBLIC_KEY)
            .keyType(CKK_EC)
            .token(false)
            .ecPoint(octetString(point))
            .ecParams(ecKey->getECParams())
            .id(key.getId())
            .privateObj(false)
            .modifiable(false)
            .copyable(false)
            .destroyable(true)
            .label(buildPublicKeyLabel(key.getLabel(), false))
            .encrypt(key.canDecrypt())
            .verify(key.canSign())
            .verifyRecover(key.canSignRecover())
            .derive(key.canDerive())
            .wrap(key.canUnWrap())
            .keyGenMechanism(key.getKeyGenMechanism());
    }
    return builder.build();
}

}  // namespace

void Token::addPublicSessionKeys() {
    std::vector<CK_SESSION_HANDLE> sessions;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        sessions.swap(pendingSessions);
    }
    // Keys whose private key has left the list (destroyed here, or gone with another program's
    // change) go with it, from the sessions that list them too.
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        std::erase_if(sessionKeys, [this](const SessionKey& k) {
            const std::shared_ptr<Pkcs11Object> key = k.privateKey.lock();
            if (key && std::any_of(objects.begin(), objects.end(), [&](const auto& o) { return o.second == key; }))
                return false;
            const auto listed = objects.find(k.handle);
            if (listed != objects.end() && listed->second == k.object) objects.erase(listed);
            return true;
        });
    }
    for (const CK_SESSION_HANDLE session : sessions) {
        std::vector<std::shared_ptr<Pkcs11Object>> snapshot;
        {
            std::lock_guard<std::recursive_mutex> lock(objectsMutex);
            for (const auto& [handle, object] : objects) snapshot.push_back(object);
        }
        // One pass: the identifiers that have a public key, the last X.509 certificate of each.
        std::set<std::vector<uint8_t>> withPublicKey;
        std::map<std::vector<uint8_t>, CertificateObject*> certificates;
        std::vector<std::shared_ptr<Pkcs11Object>> privateKeys;
        for (const auto& object : snapshot) {
            const CK_OBJECT_CLASS cls = object->getClass();
            if (cls == CKO_PUBLIC_KEY)
                withPublicKey.insert(attributeBytes(*object, CKA_ID));
            else if (cls == CKO_CERTIFICATE && isX509Certificate(*object))
                certificates[attributeBytes(*object, CKA_ID)] = static_cast<CertificateObject*>(object.get());
            else if (cls == CKO_PRIVATE_KEY && dynamic_cast<PrivateKeyObject*>(object.get()))
                privateKeys.push_back(object);
        }
        for (const auto& held : privateKeys) {
            auto& key = static_cast<PrivateKeyObject&>(*held);
            const std::vector<uint8_t> id = key.getId();
            if (withPublicKey.count(id)) continue;
            const bool rsa = key.getKeyType() == CKK_RSA;
            if ((rsa && !dynamic_cast<RSAPrivateKeyObject*>(&key)) ||
                (!rsa && (key.getKeyType() != CKK_EC || !dynamic_cast<ECPrivateKeyObject*>(&key))))
                continue;
            bool publicValues = false;
            std::vector<uint8_t> info;
            if (const auto certificate = certificates.find(id); certificate != certificates.end()) {
                checkObjectReady(*certificate->second, publicValues);
                info = certificate->second->getPublicKeyInfo();
            } else {
                checkObjectReady(key, publicValues);
                info = key.getPublicKeyInfo();
            }
            if (info.empty()) continue;

            std::lock_guard<std::recursive_mutex> lock(objectsMutex);
            // A key built before whose session has closed, for the same key and information.
            auto kept = std::find_if(sessionKeys.begin(), sessionKeys.end(), [&](const SessionKey& k) {
                if (k.privateKey.lock() != held || k.info != info) return false;
                const auto listed = objects.find(k.handle);
                return listed == objects.end() || listed->second != k.object;
            });
            if (kept == sessionKeys.end()) {
                std::unique_ptr<Pkcs11Object> built = buildPublicSessionKey(key, info);
                if (!built) continue;
                kept = sessionKeys.insert(sessionKeys.end(), {held, info, std::shared_ptr<Pkcs11Object>(std::move(built)), 0});
            }
            kept->object->setSession(session);
            kept->handle = kSessionHandles + indexToken++;
            objects.emplace(kept->handle, kept->object);
        }
    }
}

void Token::removeSessionObjects(CK_SESSION_HANDLE session) {
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        std::erase(pendingSessions, session);
        std::erase(keySessions, session);
    }
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    for (auto it = objects.begin(); it != objects.end();) {
        const auto* storage = dynamic_cast<const StorageObject*>(it->second.get());
        if (storage && !storage->isToken() && it->second->getSession() == session)
            it = objects.erase(it);
        else
            ++it;
    }
}

}  // namespace corvex::pkcs11
