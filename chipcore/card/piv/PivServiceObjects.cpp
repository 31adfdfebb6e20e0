// The PIV service's containers and objects: containers read as files, certificates and private
// keys created as objects of the card model, containers written and emptied, small files by
// short file identifier, the change marker and the wipe of the card's keys and certificates.
#include <cstdio>
#include <optional>

#include "chipcore/card/piv/PivContainers.h"
#include "chipcore/card/piv/PivProfile.h"
#include "chipcore/card/piv/PivService.h"
#include "chipcore/card/piv/PivTables.h"
#include "chipcore/core/BerTlvHelpers.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto/CurveDB.h"
#include "chipcore/framework-crypto/SecureRandom.h"
#include "chipcore/card/cardservice/PublicKeyInfo.h"
#include "chipcore/iso7816/tlv/DiscretionaryDo.h"

namespace chipcore::piv {

using datamodel::CardPath;
using datamodel::ObjectType;
using Card = card::Iso7816CardInterface;

using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kDataContainersTag = 0x3FF6;
constexpr uint32_t kKeyContainersTag = 0x3FF7;
constexpr uint8_t kChangeMarkerSfi = 2;
constexpr uint64_t kWholeFile = ~uint64_t(0);

// A path that names a PIV container: no directories and an identifier of the container table.
const ContainerInfo* containerOf(const CardPath& path) {
    if (!path.adfList.empty()) return nullptr;
    auto entry = pivContainerMap.find(path.id);
    if (entry == pivContainerMap.end() || entry->second.tag == 0) return nullptr;
    return &entry->second;
}

// The value of one BER-TLV object of any tag; false when the bytes are not one.
bool oneObject(const Bytes& in, Bytes& value) {
    if (in.empty()) return false;
    uint8_t tagLength = 0, lengthLength = 0;
    uint32_t valueLength = 0;
    const uint32_t tag = core::getTagLength(in.data(), in.data() + in.size(), tagLength, valueLength, lengthLength);
    if (tag == core::TLV_INVALID_TAG || tag == 0) return false;
    const std::size_t header = std::size_t(tagLength) + lengthLength;
    if (header + valueLength > in.size()) return false;
    value.assign(in.begin() + static_cast<std::ptrdiff_t>(header),
                 in.begin() + static_cast<std::ptrdiff_t>(header + valueLength));
    return true;
}

// A certificate container's content: 70 certificate, 71 01 00 (not compressed), 72 00, FE 00.
Bytes certificateContent(const Bytes& certificate) {
    Bytes out{0x70};
    const std::size_t n = certificate.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n <= 0xFFFF) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), certificate.begin(), certificate.end());
    out.insert(out.end(), {0x71, 0x01, 0x00, 0x72, 0x00, 0xFE, 0x00});
    return out;
}

bool offsetAccepted(uint64_t offset) { return offset == 0 || offset == kWholeFile; }

}  // namespace

PivService::Status PivService::readFile(const CardPath& path, Bytes& out, bool bypassCache, bool noStore) {
    const ContainerInfo* container = containerOf(path);
    if (!container) return CardService::readFile(path, out, bypassCache, noStore);
    const auto tag = static_cast<uint32_t>(container->tag);
    // A container the card does not have, as the PIV application answered, is not asked for
    // again while the cache entries of this card stay: every write of it drops the mark.
    const CacheHandlers& cache = cacheHandlers();
    Bytes marker;
    if (!bypassCache && std::get<0>(cache) && std::get<0>(cache)(absentDataObjectKey(tag), marker)) {
        out.clear();
        return kNotFound;
    }
    Bytes answer;
    const Status s = getData(tag, answer, false, bypassCache);
    if (s == kNotFound && !noStore && std::get<1>(cache) && stack() &&
        stack()->currentApplication() == PIV_DEFAULT_AID)
        std::get<1>(cache)(absentDataObjectKey(tag), Bytes());
    if (s != kOk) return s;
    if (container->tag == 0x7E) {
        Bytes value;
        if (!oneObject(answer, value)) value.clear();
        out = std::move(value);
        return kOk;
    }
    Bytes value;
    const bool certificate = container->isDataObject == 0;
    if (auto wrapped = iso7816::DiscretionaryDo::fromEncoded(answer.data(), answer.size())) {
        value = wrapped->getValue().data();
        if (value.empty()) {
            out.clear();
            return kOk;
        }
        if (!certificate) {
            out = std::move(value);
            return kOk;
        }
        Bytes taken;
        if (!certificateFromContainer(value, taken)) {
            core::Logger::warning(getSettings().logger, "PIV container %04X: no certificate could be taken out; skipped",
                                  static_cast<unsigned>(path.id));
            return kOperationNotSupported;
        }
        out = std::move(taken);
        return kOk;
    }
    if (!oneObject(answer, value) || value.empty()) return kOperationNotSupported;
    out = certificate ? *unzipCertificate(value) : std::move(value);
    return kOk;
}

PivService::Status PivService::readFileKsp(const CardPath& path, Bytes& out, bool bypassCache) {
    return readFile(path, out, bypassCache, false);
}

PivService::Status PivService::writeContainer(uint16_t containerId, const Bytes& content) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    auto entry = pivContainerMap.find(containerId);
    // No container of that identifier: nothing is sent under a made-up tag.
    if (entry == pivContainerMap.end() || entry->second.tag == 0) return kNotFound;
    activateSm();
    const auto tag = static_cast<uint32_t>(entry->second.tag);
    const Status s = convertStatus(piv->putData(tag, content, false, false));
    // The container's entries go in every case: other processes and later reads see the card.
    if (std::get<3>(cacheHandlers())) std::get<3>(cacheHandlers())(dataObjectCacheKey(tag));
    forgetDataObjectAbsence(tag);
    m_absentObjects.erase(tag);
    return s;
}

PivService::Status PivService::createCertificate(datamodel::CertificateObject* certificate, const Bytes& value) {
    if (!certificate) return kGeneralError;
    // An empty certificate would leave an object in the model that the card does not hold.
    if (value.empty()) return kWrongParameters;
    const Status s = writeContainer(certificate->getPath().id, certificateContent(value));
    if (s != kOk) return s;
    if (std::get<3>(cacheHandlers())) std::get<3>(cacheHandlers())(dataObjectCacheKey(kDataContainersTag));
    return kOk;
}

PivService::Status PivService::create(datamodel::DataObject* object, uint8_t credential, crypto::SecureBuffer* value) {
    if (!object) return kWrongParameters;
    if (!card()) return kGeneralError;
    auto commonEnd = [&](const CardPath& path) {
        if (std::get<3>(cacheHandlers())) std::get<3>(cacheHandlers())(dataObjectCacheKey(kKeyContainersTag));
        object->setPath(path);
        addObject(object);
        updateLastUpdate({});
        return kOk;
    };
    switch (object->getObjectType()) {
        case ObjectType::OpaqueData:
            return dynamic_cast<datamodel::OpaqueDataObject*>(object) ? kFunctionNotSupported : kGeneralError;
        case ObjectType::X509Certificate: {
            auto* certificate = dynamic_cast<datamodel::CertificateObject*>(object);
            if (!certificate) return kGeneralError;
            const Bytes id = certificate->getId();
            uint16_t container = id.size() == 1 ? getContainerIDFromKeyId(id[0]) : 0;
            if (container == 0) container = certificate->getPath().id;
            if (container == 0 && !getFirstFreeCertificatIndex(container)) container = 0;
            if (container == 0) return kNotEnoughMemory;
            // The container of a key slot the card does not have would be shown by no process.
            const uint8_t owner = getKeyIdFromContainerID(container);
            if (owner != 0 && !keyPairSlotListed(owner)) return kNotEnoughMemory;
            CardPath path = certificate->getPath();
            path.id = container;
            certificate->setPath(path);
            const Bytes content = certificate->getValue();
            const Status s = createCertificate(certificate, content);
            if (s != kOk) return s;
            updateKeyHistory();
            commonEnd(path);
            // Written as the card gives it back to every process: under the container's name and
            // the identifier of its key.
            if (m_followsCard && reloadDataAndCertificates() == kOk) takeCardForm(certificate);
            return kOk;
        }
        case ObjectType::PublicKey:
            return dynamic_cast<datamodel::PublicKeyObject*>(object) ? kOk : kGeneralError;
        case ObjectType::PrivateKey: {
            auto* key = dynamic_cast<datamodel::PrivateKeyObject*>(object);
            if (!key) return kGeneralError;
            const Bytes id = key->getId();
            uint16_t reference = id.size() == 1 && id[0] != 0 ? id[0] : 0;
            if (reference == 0) reference = key->getPath().id;
            if (reference == 0 && !firstKeyIndex(key, false, key->canDerive(), reference)) reference = 0;
            if (reference == 0 || reference > 0xFF) return kNotEnoughMemory;
            if (!keyPairSlotListed(static_cast<uint8_t>(reference))) return kOperationNotSupported;
            // A slot that holds a key is not overwritten, and so never deleted below.
            if (keySlotTaken(static_cast<uint8_t>(reference))) return kAlreadyExists;
            CardPath path = key->getPath();
            path.id = reference;
            key->setPath(path);
            Status s = kOk;
            if (key->keyType() == datamodel::KeyType::Rsa) {
                auto* rsa = dynamic_cast<datamodel::RsaPrivateKeyObject*>(key);
                if (!rsa) return kGeneralError;
                if (rsa->getPublicModulus().empty() || rsa->getPublicExponent().empty() || rsa->getPrimeP().empty() ||
                    rsa->getPrimeQ().empty() || rsa->getExponentP().empty() || rsa->getExponentQ().empty() ||
                    rsa->getCoefficient().empty())
                    return kWrongParameters;
                s = createRsaKey(rsa, credential, value);
            } else if (key->keyType() == datamodel::KeyType::Ec) {
                auto* ec = dynamic_cast<datamodel::EcPrivateKeyObject*>(key);
                if (!ec) return kGeneralError;
                if (!card::keyinfo::curveOf(ec->getEcParams()) || ec->getValue().empty()) return kWrongParameters;
                s = createEccKey(ec, credential, value);
            } else {
                updateLastUpdate({});
                return kOperationNotSupported;
            }
            if (s != kOk) {
                // The slot was free: what this import wrote is taken off again.
                CardService::deleteKey(ObjectType::PrivateKey, key->keyType(), path);
                return s;
            }
            key->setId({static_cast<uint8_t>(reference)});
            updateKeyHistory();
            commonEnd(path);
            if (m_followsCard && reloadDataAndCertificates() == kOk) takeCardForm(key);
            return kOk;
        }
        default:
            updateLastUpdate({});
            return kFunctionNotSupported;
    }
}

PivService::Status PivService::updateFile(const CardPath& path, const Bytes& data, uint64_t offset, bool, bool) {
    if (!card()) return kGeneralError;
    if (!offsetAccepted(offset)) return kDataTooLong;
    const ContainerInfo* container = containerOf(path);
    if (!container) return kNotFound;
    // Certificates in their container form; any other data object as it is given.
    const Bytes content = container->isDataObject == 0 ? certificateContent(data) : data;
    const Status s = writeContainer(path.id, content);
    if (s != kOk) return s;
    if (std::get<1>(cacheHandlers()))
        std::get<1>(cacheHandlers())(dataObjectCacheKey(static_cast<uint32_t>(container->tag)),
                                     iso7816::DiscretionaryDo(content.data(), content.size()).encoded().data());
    updateKeyHistory();
    return kOk;
}

PivService::Status PivService::updateFileKsp(const CardPath& path, const Bytes& data) {
    return updateFile(path, data, kWholeFile, false, false);
}

PivService::Status PivService::updateFile(uint8_t sfi, const Bytes& data, uint64_t offset, bool skipCacheWrite) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    if (!offsetAccepted(offset)) return kDataTooLong;
    const Status s = convertStatus(piv->updateBinary(sfi, Card::Buffer(data)));
    char key[8];
    std::snprintf(key, sizeof key, "!EF!%02X", sfi);
    if (s == kOk) {
        m_absentFiles.erase(sfi);
        if (std::get<3>(cacheHandlers())) std::get<3>(cacheHandlers())(std::string(key) + "!ABSENT");
    }
    if (s == kOk && !skipCacheWrite && std::get<1>(cacheHandlers())) std::get<1>(cacheHandlers())(key, data);
    return s;
}

PivService::Status PivService::deleteObject(ObjectType type, CardPath path) {
    if (!card()) return kGeneralError;
    if (type != ObjectType::X509Certificate) return kFunctionNotSupported;
    if (!containerOf(path)) return kNotFound;
    const Status s = writeContainer(path.id, {});
    if (s != kOk) return s;
    if (datamodel::Application* application = getCurrentApplication()) application->removeCertificate(path);
    updateLastUpdate({});
    updateKeyHistory();
    return kOk;
}

bool PivService::writeCredentials(const datamodel::DataObject& object, std::vector<uint8_t>& ids) {
    ids.clear();
    const ObjectType type = object.getObjectType();
    // Nothing of a public key is written: the card keeps it in its key's container.
    if (type == ObjectType::PublicKey) return true;
    const Bytes id = object.getId();
    uint16_t reference = object.getPath().id;
    std::optional<uint8_t> code;
    if (type == ObjectType::PrivateKey || type == ObjectType::SecretKey) {
        if (reference == 0 && id.size() == 1) reference = id[0];
        if (KeyContainerInfoList* keys = getKeyContainerInfoList())
            for (const KeyContainerInfo& k : *keys)
                if (reference != 0 && k.keyReference == reference) code = k.accessConditions[1].acByte;
    } else {
        if (id.size() == 1 && getContainerIDFromKeyId(id[0]) != 0) reference = getContainerIDFromKeyId(id[0]);
        // A new certificate goes into the container the write picks; without one free the
        // write finds no room, whatever was verified.
        if (reference == 0 && type == ObjectType::X509Certificate && !getFirstFreeCertificatIndex(reference))
            return false;
        if (DataContainerInfoList* containers = getDataContainerInfoList())
            for (const DataContainerInfo& c : *containers)
                if (reference != 0 && getContainerIDFromTag(static_cast<int32_t>(c.tag)) == reference)
                    code = c.accessConditions[1].acByte;
    }
    const datamodel::CredentialMap& credentials = getCredentials();
    std::vector<uint8_t> administrators;
    for (const auto& [credentialId, credential] : credentials)
        if (credential && credential->getSecretPurpose() == datamodel::Credential::SecretPurpose::Administrator)
            administrators.push_back(credentialId);
    if (!code) {
        // A key or certificate whose container the lists do not give: the administrator writes it.
        if (type != ObjectType::PrivateKey && type != ObjectType::X509Certificate) return false;
        ids = administrators;
        return !ids.empty();
    }
    if ((*code & 0x0F) == 6) {
        ids = administrators;
        return !ids.empty();
    }
    if (*code == 0) return true;
    if (*code == 0xFF || !isCredentialCode(*code)) return false;
    const uint8_t credential = authIdFromAc(datamodel::AccessCondition(*code, 0, 0), &credentials);
    if (credential == 0 || credential == 0xFF) return false;
    ids = {credential};
    return true;
}

PivService::Status PivService::updateLastUpdate(const Bytes&) {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    const core::IntBuffer<uint8_t> marker = crypto::SecureRandom::generate(8);
    if (marker.size() != 8) return kGeneralError;
    // The content is then at the marker this write leaves: no change of another program's.
    const Bytes value = marker.data();
    const Status s = updateFile(kChangeMarkerSfi, value, kWholeFile, false);
    if (s == kOk && getCardObjects()) getCardObjects()->setLastUpdate(value);
    return s;
}

bool PivService::takeCardForm(datamodel::DataObject* written) {
    datamodel::SmartCard* content = getCardObjects();
    if (!written || !content || content->getApplications().empty() || !content->getApplications().front())
        return false;
    datamodel::Application& application = *content->getApplications().front();
    const uint16_t id = written->getPath().id;
    const datamodel::DataObject* read = nullptr;
    if (written->getObjectType() == ObjectType::PrivateKey) {
        for (const auto& key : application.getPrivateKeys())
            if (key && key->getPath().id == id && key->getPath().adfList.empty()) read = key.get();
    } else if (written->getObjectType() == ObjectType::X509Certificate) {
        for (const auto& certificate : application.getCertificates())
            if (certificate && certificate->getPath().id == id && certificate->getPath().adfList.empty())
                read = certificate.get();
    }
    if (!read) return false;
    written->setPath(read->getPath());
    written->setLabel(read->getLabel());
    written->setPrivate(read->isPrivate());
    written->setModifiable(read->isModifiable());
    written->setCopyable(read->isCopyable());
    written->setDestroyable(read->isDestroyable());
    if (auto* key = dynamic_cast<datamodel::KeyObject*>(written)) key->setId(read->getId());
    if (auto* certificate = dynamic_cast<datamodel::X509CertificateObject*>(written)) certificate->setId(read->getId());
    return true;
}

PivService::Status PivService::updateCacheFileKsp() {
    Bytes data;
    const Status s = readFile(kChangeMarkerSfi, data, true, false);
    if (s != kOk) return s;
    if (data.size() < 6) data.resize(6, 0);
    data[0] = 1;
    for (std::size_t at : {std::size_t(2), std::size_t(4)}) {
        const uint16_t v = static_cast<uint16_t>(data[at] | data[at + 1] << 8) + 1;
        data[at] = static_cast<uint8_t>(v);
        data[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    const Status written = updateFile(kChangeMarkerSfi, data, kWholeFile, false);
    if (written == kOk && getCardObjects()) getCardObjects()->setLastUpdate(data);
    return written;
}

PivService::Status PivService::cleanCardContent() {
    PivCard* piv = pivCard();
    if (!piv) return kGeneralError;
    datamodel::Application* application = getCurrentApplication();
    if (!application) return kOk;
    activateSm();
    application->removeAllObjects();
    // Every slot is tried; a slot or container already empty counts as done, and the first
    // real refusal is the result, so a wipe never reports keys gone that stayed.
    Status first = kOk;
    for (uint8_t reference : keySlotAvailable) {
        Status s = convertStatus(piv->deleteKey(reference, datamodel::KeyType::Undefined));
        if (s != kOk && s != kNotFound && first == kOk) first = s;
        const uint16_t container = getContainerIDFromKeyId(reference);
        auto entry = pivContainerMap.find(container);
        if (entry == pivContainerMap.end() || entry->second.tag == 0) continue;
        s = writeContainer(container, {});
        if (s != kOk && s != kNotFound && first == kOk) first = s;
    }
    return first;
}

}  // namespace chipcore::piv
