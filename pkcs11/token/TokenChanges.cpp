// The object list against what another program did to the card: the card's marker of its last
// update, read from the card, is compared with the one the list was made at; when it differs the
// data objects, certificates and (where the service reads them again) keys are read again and
// the list follows them. What leaves the list is kept only while a call still holds it.
#include <algorithm>

#include "chipcore/core/Logger.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/token/TokenInternal.h"

namespace corvex::pkcs11 {

namespace dm = chipcore::datamodel;

namespace {

bool isKeyClass(CK_OBJECT_CLASS cls) { return cls == CKO_PRIVATE_KEY || cls == CKO_PUBLIC_KEY || cls == CKO_SECRET_KEY; }

// An object the card holds (no session object) whose entry the reload reads again: a data
// object or certificate, and with keys a key.
bool isCardFile(const Pkcs11Object& object, bool keys) {
    const auto* storage = dynamic_cast<const StorageObject*>(&object);
    if (!storage || !storage->isToken()) return false;
    const CK_OBJECT_CLASS cls = object.getClass();
    return cls == CKO_DATA || cls == CKO_CERTIFICATE || (keys && isKeyClass(cls));
}

std::vector<uint8_t> bytesOf(const Pkcs11Object& object, CK_ATTRIBUTE_TYPE type) {
    const auto a = object.getAttribute(type);
    return a ? a->asVector() : std::vector<uint8_t>();
}

// What tells one card object from another: its file or key slot (the unique identifier) and what
// its directory entry says of it. A key made again in the slot of a destroyed one is another key.
bool sameCardObject(const Pkcs11Object& a, const Pkcs11Object& b) {
    const CK_OBJECT_CLASS cls = a.getClass();
    if (cls != b.getClass()) return false;
    const auto& sa = static_cast<const StorageObject&>(a);
    const auto& sb = static_cast<const StorageObject&>(b);
    if (sa.getUniqueId() != sb.getUniqueId() || sa.getLabel() != sb.getLabel()) return false;
    if (cls == CKO_CERTIFICATE) return bytesOf(a, CKA_ID) == bytesOf(b, CKA_ID);
    if (isKeyClass(cls)) return bytesOf(a, CKA_ID) == bytesOf(b, CKA_ID) && bytesOf(a, CKA_KEY_TYPE) == bytesOf(b, CKA_KEY_TYPE);
    return bytesOf(a, CKA_APPLICATION) == bytesOf(b, CKA_APPLICATION) &&
           bytesOf(a, CKA_OBJECT_ID) == bytesOf(b, CKA_OBJECT_ID);
}

// Where the card's marker of its last update is read for a token: its service's application.
std::string markerPlace(Token::Service& service) {
    const dm::Application* application = service.getCurrentApplication();
    if (!application) return {};
    const dm::CardPath path = application->getPath();
    const std::vector<uint8_t> place = SmApduStackMgr::placeOf(path);
    if (place.empty() && path.id == 0) return {};
    std::string key(place.begin(), place.end());
    key += static_cast<char>(path.id >> 8);
    key += static_cast<char>(path.id & 0xFF);
    return key;
}

}  // namespace

void Token::keepContentStamp(bool read) {
    dm::SmartCard* card = cardService ? cardService->getCardObjects() : nullptr;
    std::vector<uint8_t> stamp = card ? card->getLastUpdate() : std::vector<uint8_t>();
    // The other tokens over this reader learn of the write; this one knows it.
    if (smStackMgr && !read) smStackMgr->objectsWritten();
    const uint64_t others = smStackMgr ? smStackMgr->othersSeen() : 0;
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_contentStamp = std::move(stamp);
    if (!read && !m_followed) return;
    m_followed = true;
    m_followedAt = others;
}

void Token::followCardChanges() {
    if (!cardService || !cardService->reloadsDataAndCertificates() || m_contentSkipped) return;
    // Nobody took the card since this token's list followed it: no transaction to learn that.
    if (smStackMgr && smStackMgr->othersAbsentSince()) {
        const uint64_t others = smStackMgr->othersSeen();
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (m_followed && others == m_followedAt) return;
    }
    Transaction transaction(smStackMgr.get());
    followCardChangesHere();
}

bool Token::followCardChangesHere() {
    if (!cardService || !cardService->reloadsDataAndCertificates() || m_contentSkipped) return false;
    // No other process of the library had the card since the list last followed it: the card's
    // objects are as this token knows them (programs outside the library are not seen).
    const uint64_t others = smStackMgr ? smStackMgr->othersSeen() : 0;
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (smStackMgr && m_followed && others == m_followedAt) return false;
    }
    // Another token over the reader read the marker at this count: the card holds it still, and
    // the files it read again for it are the cache's (nothing went to the card between).
    const std::string place = smStackMgr ? markerPlace(*cardService) : std::string();
    std::vector<uint8_t> onCard;
    bool reread = false;
    const bool known = !place.empty() && smStackMgr->knownMarker(place, others, onCard, reread);
    if (!known && (cardService->getLastUpdate(onCard, true) != Service::kOk || onCard.empty())) return false;
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (onCard == m_contentStamp) {
            m_followed = true;
            m_followedAt = others;
            if (!known && !place.empty()) smStackMgr->markerRead(place, others, onCard, false);
            return false;
        }
    }
    const bool fromCard = !(known && reread);
    const Status s = cardService->reloadDataAndCertificates(fromCard);
    if (s != Service::kOk) {
        // The list stays as it was; the next listing tries again.
        chipcore::core::Logger::warning(gLogger.get(),
                                        "token %s: the card changed and its objects could not be read again (0x%08X)",
                                        readerName.c_str(), static_cast<unsigned>(s));
        return false;
    }
    mergeCardFiles();
    if (fromCard && !place.empty()) smStackMgr->markerRead(place, others, onCard, true);
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_contentStamp = onCard;
        m_followed = true;
        m_followedAt = others;
    }
    invalidateTokenInfo();
    return true;
}

bool Token::isRetired(const Pkcs11Object& object) {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    return std::any_of(m_retired.begin(), m_retired.end(), [&](const auto& gone) { return gone.get() == &object; });
}

void Token::dropUnusedRetired() {
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    std::erase_if(m_retired, [](const std::shared_ptr<Pkcs11Object>& gone) { return gone.use_count() == 1; });
}

void Token::mergeCardFiles() {
    const bool keys = cardService && cardService->reloadsKeys();
    std::vector<std::unique_ptr<Pkcs11Object>> fresh = convertContent();
    std::erase_if(fresh, [keys](const std::unique_ptr<Pkcs11Object>& o) { return !o || !isCardFile(*o, keys); });
    std::vector<bool> taken(fresh.size(), false);
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    dropUnusedRetired();
    for (auto it = objects.begin(); it != objects.end();) {
        if (!it->second || !isCardFile(*it->second, keys)) {
            ++it;
            continue;
        }
        std::size_t k = 0;
        while (k < fresh.size() && (taken[k] || !sameCardObject(*it->second, *fresh[k]))) ++k;
        if (k < fresh.size()) {
            taken[k] = true;
            // Its file may hold another value now: it is read again at its next use (a value
            // kept from before would be written back with the next change of another attribute).
            const CK_OBJECT_CLASS cls = it->second->getClass();
            if (cls == CKO_DATA || cls == CKO_CERTIFICATE) {
                auto& storage = static_cast<StorageObject&>(*it->second);
                if (cls == CKO_DATA && storage.isReady()) storage.addAttribute(CKA_VALUE, std::vector<uint8_t>());
                storage.setReady(false);
            }
            ++it;
            continue;
        }
        // A call under way may hold it (by a shared pointer or through its view): it stays until
        // none does. Its public session keys go at the next walk.
        if (it->second->getClass() == CKO_PRIVATE_KEY) publicKeysDue = true;
        m_retired.push_back(it->second);
        it = objects.erase(it);
    }
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        if (taken[k]) continue;
        const CK_OBJECT_HANDLE handle = indexToken++;
        objects.emplace(handle, std::shared_ptr<Pkcs11Object>(std::move(fresh[k])));
    }
}

}  // namespace corvex::pkcs11
