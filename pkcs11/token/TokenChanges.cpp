// The object list against what another program did to the card: the card's marker of its last
// update, read from the card, is compared with the one the list was made at; when it differs the
// data objects, certificates and (where the service reads them again) keys are read again and
// the list follows them. What leaves the list is kept only while a call still holds it.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>

#include "chipcore/core/Logger.h"
#include "chipcore/core/SharedMemory.h"
#include "chipcore/framework-crypto/PublicKeyValues.h"
#include "chipcore/framework-openssl-asn1/Asn1.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/objects/PrivateKeyObjects.h"
#include "pkcs11/objects/PublicKeyObjects.h"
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

// Two forms of one public value: a point bare or as the octet string CKA_EC_POINT holds, a
// modulus with or without leading zeros.
bool samePublicValue(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool ec) {
    if (a == b) return true;
    if (ec) {
        auto wrapped = [](const std::vector<uint8_t>& v) {
            return chipcore::openssl::asn1::berEncodeOctetString(v.data(), v.size());
        };
        return wrapped(a) == b || a == wrapped(b);
    }
    auto significant = [](const std::vector<uint8_t>& v) {
        return std::vector<uint8_t>(std::find_if(v.begin(), v.end(), [](uint8_t x) { return x != 0; }), v.end());
    };
    return significant(a) == significant(b);
}

// What a private key knows of its public key: the point of its public key information, or its
// modulus; empty before it was read.
std::vector<uint8_t> publicValueOf(const Pkcs11Object& key, bool ec) {
    if (!ec) return bytesOf(key, CKA_MODULUS);
    const std::vector<uint8_t> info = bytesOf(key, CKA_PUBLIC_KEY_INFO);
    if (info.empty()) return {};
    const auto values = chipcore::crypto::PublicKeyValues::ofInfo(info);
    return values && values->ec() ? values->point : std::vector<uint8_t>();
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

// The reader's machine-wide record of the card's content: each change this library makes
// counts there, and every process of it compares the count with the card's own marker, so a
// change that marker does not show (the maker's line keeps none: a value written in place leaves
// its directories as they were) still reaches them. Written and read inside the reader's
// transaction, which keeps the processes apart; a token holds the region for its life, so the
// count only grows while one looks at it.
std::vector<uint8_t> Token::withContentRecord(std::vector<uint8_t> stamp) {
    if (!cardService || !cardService->reloadsDataAndCertificates()) return stamp;
    std::lock_guard<std::mutex> lock(m_stampMutex);
    if (!m_changeRecord)
        m_changeRecord = std::make_shared<chipcore::core::SharedMemory>(
            false, "Corvex_CardChanges_" + readerName, 8 * (1 + kMadeMarks), gLogger.get());
    if (stamp.empty() || !m_changeRecord->checkValid()) return stamp;
    const uint64_t changes = m_changeRecord->changes();
    stamp.push_back(0x00);
    for (int shift = 56; shift >= 0; shift -= 8) stamp.push_back(static_cast<uint8_t>(changes >> shift));
    return stamp;
}

Token::Made Token::madeOnCard() {
    withContentRecord({});
    Made made;
    std::lock_guard<std::mutex> lock(m_stampMutex);
    unsigned char bytes[8 * (1 + kMadeMarks)] = {};
    if (!m_changeRecord || !m_changeRecord->checkValid() || m_changeRecord->read(bytes, sizeof bytes) != 0) return made;
    auto word = [&](std::size_t at) {
        uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[8 * at + i];
        return value;
    };
    made.count = word(0);
    for (std::size_t i = 0; i < kMadeMarks; ++i) made.marks[i] = word(1 + i);
    return made;
}

uint64_t Token::makingMark(const Pkcs11Object& object) {
    // FNV-1a over the class and the unique identifier (the file or the key slot); 0 without one.
    const std::vector<uint8_t> unique = bytesOf(object, CKA_UNIQUE_ID);
    if (unique.empty()) return 0;
    uint64_t mark = 0xcbf29ce484222325ULL;
    auto add = [&](uint8_t b) { mark = (mark ^ b) * 0x100000001b3ULL; };
    const CK_OBJECT_CLASS cls = object.getClass();
    for (int shift = 56; shift >= 0; shift -= 8) add(static_cast<uint8_t>(cls >> shift));
    for (const uint8_t b : unique) add(b);
    return mark;
}

bool Token::Remade::of(const Pkcs11Object& object) const {
    const uint64_t mark = marks.empty() ? 0 : makingMark(object);
    return mark != 0 && std::find(marks.begin(), marks.end(), mark) != marks.end();
}

void Token::keepContentStamp(bool read, const std::vector<uint64_t>& madeHere) {
    dm::SmartCard* card = cardService ? cardService->getCardObjects() : nullptr;
    Made made = madeOnCard();
    if (!read) {
        // Every write counts as a change of the record; the objects it made or destroyed are
        // marked there as well.
        for (const uint64_t mark : madeHere) made.marks[++made.count % kMadeMarks] = mark;
        unsigned char bytes[8 * (1 + kMadeMarks)];
        auto put = [&](std::size_t at, uint64_t value) {
            for (std::size_t i = 0; i < 8; ++i) bytes[8 * at + i] = static_cast<unsigned char>(value >> (56 - 8 * i));
        };
        put(0, made.count);
        for (std::size_t i = 0; i < kMadeMarks; ++i) put(1 + i, made.marks[i]);
        if (m_changeRecord && m_changeRecord->checkValid()) m_changeRecord->write(bytes, sizeof bytes);
    }
    const std::vector<uint8_t> marker = card ? card->getLastUpdate() : std::vector<uint8_t>();
    // The reader's cache took the files this write changed: where it held the card as this token
    // knew it before the write, it holds the card at its new marker.
    if (!read && !marker.empty() && ctxManager && ctxManager->hasCache()) {
        std::vector<uint8_t> cached, known;
        ctxManager->getLastUpdate(readerName, cached);
        {
            std::lock_guard<std::mutex> lock(m_stampMutex);
            known = m_cardMarker;
        }
        if (!cached.empty() && cached == known) ctxManager->updateLastUpdate(readerName, marker);
    }
    std::vector<uint8_t> stamp = withContentRecord(marker);
    // The other tokens over this reader learn of the write; this one knows it.
    if (smStackMgr && !read) smStackMgr->objectsWritten();
    const uint64_t others = smStackMgr ? smStackMgr->othersSeen() : 0;
    std::lock_guard<std::mutex> lock(m_stampMutex);
    m_contentStamp = std::move(stamp);
    m_cardMarker = marker;
    if (!read && !m_followed) return;
    m_followed = true;
    m_followedAt = others;
    m_madeSeen = made.count;
}

bool Token::followCardChanges() {
    if (!cardService || !cardService->reloadsDataAndCertificates() || m_contentSkipped) return false;
    // Nobody took the card since this token's list followed it: no transaction to learn that.
    if (smStackMgr && smStackMgr->othersAbsentSince()) {
        const uint64_t others = smStackMgr->othersSeen();
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (m_followed && others == m_followedAt) return false;
    }
    // The transaction itself may find the card reset (the log-in gone with it).
    Transaction transaction(smStackMgr.get());
    followCardChangesHere();
    return true;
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
    const FollowReads reads(*cardService);
    const bool known = !place.empty() && smStackMgr->knownMarker(place, others, onCard, reread);
    if (!known && (cardService->getLastUpdate(onCard, true) != Service::kOk || onCard.empty())) return false;
    // The stamp: the card's marker and the count of this library's writes to the card.
    const std::vector<uint8_t> stamp = withContentRecord(onCard);
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (stamp == m_contentStamp) {
            m_followed = true;
            m_followedAt = others;
            if (!known && !place.empty()) smStackMgr->markerRead(place, others, onCard, false);
            return false;
        }
    }
    const bool fromCard = !(known && reread);
    const Made made = madeOnCard();
    const Status s = cardService->reloadDataAndCertificates(fromCard);
    if (s != Service::kOk) {
        // The list stays as it was; the next listing tries again.
        chipcore::core::Logger::warning(gLogger.get(),
                                        "token %s: the card changed and its objects could not be read again (0x%08X)",
                                        readerName.c_str(), static_cast<unsigned>(s));
        return false;
    }
    Remade remade;
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        if (made.count - m_madeSeen > kMadeMarks) remade.all = true;
        for (uint64_t n = m_madeSeen + 1; !remade.all && n <= made.count; ++n)
            remade.marks.push_back(made.marks[n % kMadeMarks]);
    }
    mergeCardFiles(remade);
    if (fromCard && !place.empty()) smStackMgr->markerRead(place, others, onCard, true);
    {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        m_contentStamp = stamp;
        m_followed = true;
        m_followedAt = others;
        m_madeSeen = made.count;
        m_cardMarker = onCard;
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

void Token::mergeCardFiles(const Remade& remade) {
    const bool keys = cardService && cardService->reloadsKeys();
    std::vector<std::unique_ptr<Pkcs11Object>> fresh = convertContent();
    std::erase_if(fresh, [keys](const std::unique_ptr<Pkcs11Object>& o) { return !o || !isCardFile(*o, keys); });
    std::vector<std::pair<CK_OBJECT_HANDLE, std::shared_ptr<Pkcs11Object>>> listed;
    {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex);
        for (const auto& [handle, object] : objects)
            if (object && isCardFile(*object, keys)) listed.emplace_back(handle, object);
    }
    // Each listed object's successor in the content (none: it is gone), and whether what the card
    // holds is what it held: the card reads go without the list's lock.
    constexpr std::size_t kNone = SIZE_MAX;
    std::vector<std::size_t> successor(listed.size(), kNone);
    std::vector<Held> held(listed.size(), Held::Unknown);
    std::vector<bool> taken(fresh.size(), false);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        Pkcs11Object& old = *listed[i].second;
        std::size_t k = 0;
        while (k < fresh.size() && (taken[k] || !sameCardObject(old, *fresh[k]))) ++k;
        if (k == fresh.size()) continue;
        // A private key whose card keeps no public key object is told by its own public value.
        const bool readKey =
            old.getClass() == CKO_PRIVATE_KEY &&
            std::none_of(fresh.begin(), fresh.end(), [&](const std::unique_ptr<Pkcs11Object>& o) {
                return o->getClass() == CKO_PUBLIC_KEY && bytesOf(*o, CKA_ID) == bytesOf(old, CKA_ID);
            });
        // Its file or slot made or destroyed since: another object under its names, whatever this
        // process held of it. Past what the record keeps, one that cannot be compared is too.
        held[i] = remade.of(old) ? Held::Other : heldAgain(old, *fresh[k], readKey);
        if (held[i] == Held::Unknown && remade.all) held[i] = Held::Other;
        if (held[i] == Held::Other) continue;
        taken[k] = true;
        successor[i] = k;
    }
    // A private key whose public key was made again is another key too: the card gave the pair
    // the slot again, and what the private key signs is the new key's.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (successor[i] == kNone || listed[i].second->getClass() != CKO_PRIVATE_KEY) continue;
        const std::vector<uint8_t> id = bytesOf(*listed[i].second, CKA_ID);
        for (std::size_t j = 0; j < listed.size(); ++j) {
            if (held[j] != Held::Other || listed[j].second->getClass() != CKO_PUBLIC_KEY ||
                bytesOf(*listed[j].second, CKA_ID) != id)
                continue;
            taken[successor[i]] = false;
            successor[i] = kNone;
            break;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(objectsMutex);
    dropUnusedRetired();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto it = objects.find(listed[i].first);
        // Gone from the list meanwhile (destroyed here, or its log-in ended).
        if (it == objects.end() || it->second != listed[i].second) continue;
        if (successor[i] != kNone) {
            // Its file may hold another value now when it was not compared: it is read again at
            // its next use (a value kept from before would be written back with the next change
            // of another attribute).
            const CK_OBJECT_CLASS cls = it->second->getClass();
            if (held[i] == Held::Unknown && (cls == CKO_DATA || cls == CKO_CERTIFICATE)) {
                auto& storage = static_cast<StorageObject&>(*it->second);
                if (cls == CKO_DATA && storage.isReady()) storage.addAttribute(CKA_VALUE, std::vector<uint8_t>());
                storage.setReady(false);
            }
            continue;
        }
        // A call under way may hold it (by a shared pointer or through its view): it stays until
        // none does. Its public session keys go at the next walk.
        if (it->second->getClass() == CKO_PRIVATE_KEY) publicKeysDue = true;
        m_retired.push_back(it->second);
        objects.erase(it);
    }
    bool newKeys = false;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        if (taken[k]) continue;
        newKeys = newKeys || fresh[k]->getClass() == CKO_PRIVATE_KEY;
        const CK_OBJECT_HANDLE handle = indexToken++;
        objects.emplace(handle, std::shared_ptr<Pkcs11Object>(std::move(fresh[k])));
    }
    if (newKeys) {
        // Their public session keys come at the next walk, in every session that lists them.
        std::lock_guard<std::mutex> pending(pendingMutex);
        for (const CK_SESSION_HANDLE session : keySessions)
            if (std::find(pendingSessions.begin(), pendingSessions.end(), session) == pendingSessions.end())
                pendingSessions.push_back(session);
        publicKeysDue = true;
    }
}

Token::Held Token::heldAgain(const Pkcs11Object& old, Pkcs11Object& successor, bool readKey) {
    const CK_OBJECT_CLASS cls = old.getClass();
    const auto& before = static_cast<const StorageObject&>(old);
    auto& now = static_cast<StorageObject&>(successor);
    std::vector<uint8_t> was, is;
    if (cls == CKO_DATA || cls == CKO_CERTIFICATE) {
        // The value this process read or wrote, against the one the card holds.
        if (!before.isReady()) return Held::Unknown;
        was = bytesOf(old, CKA_VALUE);
        if (now.isReady()) {
            is = bytesOf(successor, CKA_VALUE);
        } else {
            if (!readHeldValue(now, is)) return Held::Unknown;
            now.addAttribute(CKA_VALUE, is);
            now.setReady(true);
        }
        const Held answer = is == was ? Held::Same : Held::Other;
        OPENSSL_cleanse(is.data(), is.size());
        return answer;
    }
    if (cls == CKO_PUBLIC_KEY) {
        const bool ec = dynamic_cast<const ECPublicKeyObject*>(&old) != nullptr;
        const CK_ATTRIBUTE_TYPE material = ec ? CKA_EC_POINT : CKA_MODULUS;
        was = bytesOf(old, material);
        if (was.empty()) return Held::Unknown;
        is = bytesOf(successor, material);
        if (is.empty()) {
            if (!readHeldValue(now, is)) return Held::Unknown;
            if (ec) now.addAttribute(CKA_EC_POINT, is);
        }
        return samePublicValue(was, is, ec) ? Held::Same : Held::Other;
    }
    if (cls == CKO_PRIVATE_KEY) {
        const bool ec = dynamic_cast<const ECPrivateKeyObject*>(&old) != nullptr;
        was = publicValueOf(old, ec);
        if (was.empty()) return Held::Unknown;
        is = publicValueOf(successor, ec);
        if (is.empty() && (!readKey || !readHeldValue(now, is))) return Held::Unknown;
        return samePublicValue(was, is, ec) ? Held::Same : Held::Other;
    }
    return Held::Unknown;
}

}  // namespace corvex::pkcs11
