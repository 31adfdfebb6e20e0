/*
 * Forwards per-reader requests to a shared-memory cache and turns its status codes, where 0 is
 * success, into a bool or a neutral default. The cache exists only if caching was enabled at
 * construction, so the methods that use it test m_cache first. Beside it, three maps hold facts
 * about the card now in a reader, guarded by m_insertionMutex; a fact stored under another
 * card-event count is treated as absent. Reader events enter through smartcardEvent, which forgets
 * those facts, informs open dialogs and updates the cache's readers, until the destructor
 * unregisters the listener.
 */
#include "pkcs11/ctxmanager/CtxManager.h"

#include <algorithm>
#include <chrono>

#include "chipcore/cache/SharedMemoryCache.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/sm/SmCacheHandlers.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

namespace {

using chipcore::core::Logger;

Logger* plog() { return gLogger.get(); }

}  // namespace

CtxManager::CtxManager(ScReaderManager* readerManager, UIManager* uiManager, uint32_t sessionId,
                       const std::string& namePrefix)
    : m_sessionId(sessionId), m_readerManager(readerManager), m_uiManager(uiManager) {
    std::vector<std::string> readers;
    if (m_readerManager != nullptr) {
        m_listener = m_readerManager->addListener(
            [this](std::string reader, ScEvent event) { smartcardEvent(std::move(reader), event); });
        readers = m_readerManager->readers();
    }
    // m_cache is assigned here or not at all, so enabling the cache in the settings later has no
    // effect on this object.
    if (gSettings && gSettings->isCacheEnabled()) {
        auto cache = std::make_unique<chipcore::cache::SharedMemoryCache>(readers, 0xFFFFFFFF, namePrefix);
        cache->setLogger(plog());
        m_cache = std::move(cache);
    }
}

UIManager* CtxManager::getUIManager() {
    if (m_uiManager == nullptr) return nullptr;
    // Threads that ask at the same time wait for the one lookup and then all see its result, so
    // m_hostAvailable needs no lock of its own. Without a manager the lookup is not spent.
    std::call_once(m_hostLookup, [this] { m_hostAvailable = UIManager::hostAvailable(); });
    return m_hostAvailable ? m_uiManager : nullptr;
}

CtxManager::~CtxManager() {
    // No event may reach a destroyed manager.
    if (m_readerManager != nullptr) m_readerManager->removeListener(m_listener);
}

chipcore::card::CardType CtxManager::getCardType(const std::string& reader) {
    int32_t type = 0, profile = 0;
    std::vector<uint8_t> aid;
    // The cache hands out type, profile and AID together, so this getter and the next two fetch
    // all three and return one. A missing cache and a non-zero status look the same to the caller:
    // None here, Generic for the profile, an empty vector for the AID.
    if (!m_cache || m_cache->getCardParameters(reader, type, profile, aid) != 0) {
        Logger::trace(plog(), "CtxManager::getCardType (cardType= Unknown)");
        return chipcore::card::CardType::None;
    }
    Logger::trace(plog(), "CtxManager::getCardType (cardType= %d)", type);
    return static_cast<chipcore::card::CardType>(type);
}

chipcore::card::CardProfile CtxManager::getCardProfile(const std::string& reader) {
    int32_t type = 0, profile = 0;
    std::vector<uint8_t> aid;
    if (!m_cache || m_cache->getCardParameters(reader, type, profile, aid) != 0) return chipcore::card::CardProfile::Generic;
    Logger::trace(plog(), "CtxManager::getCardProfile (cardProfile= %d)", profile);
    return static_cast<chipcore::card::CardProfile>(profile);
}

std::vector<uint8_t> CtxManager::getCardAid(const std::string& reader) {
    int32_t type = 0, profile = 0;
    std::vector<uint8_t> aid;
    if (!m_cache || m_cache->getCardParameters(reader, type, profile, aid) != 0) return {};
    Logger::trace(plog(), "CtxManager::getCardAid (aid Size= %zu)", aid.size());
    return aid;
}

bool CtxManager::setCardInfo(const std::string& reader, chipcore::card::CardType type,
                             chipcore::card::CardProfile profile, const std::vector<uint8_t>& aid) {
    if (!m_cache) return false;
    // The three values are written in one call, so the getters above do not mix the type of one
    // card with the AID of another.
    const uint32_t rv = m_cache->updateCardParameters(reader, static_cast<int32_t>(type), static_cast<int32_t>(profile), aid);
    Logger::trace(plog(), "CtxManager::setCardInfo (return = %08X cardType = %d cardProfile= %d)", rv,
                  static_cast<int>(type), static_cast<int>(profile));
    return rv == 0;
}

bool CtxManager::addData(const std::string& reader, const std::string& key, const std::vector<uint8_t>& value) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->add(reader, key, value);
    // The data methods trace the key and the status but not the value.
    Logger::trace(plog(), "CtxManager::addData %s (return = %08X)", key.c_str(), rv);
    return rv == 0;
}

bool CtxManager::updateData(const std::string& reader, const std::string& key, const std::vector<uint8_t>& value) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->update(reader, key, value);
    Logger::trace(plog(), "CtxManager::updateData %s (return = %08X)", key.c_str(), rv);
    return rv == 0;
}

bool CtxManager::getData(const std::string& reader, const std::string& key, std::vector<uint8_t>& value) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->get(reader, key, value);
    Logger::trace(plog(), "CtxManager::getData %s (return = %08X)", key.c_str(), rv);
    return rv == 0;
}

bool CtxManager::removeData(const std::string& reader, const std::string& key) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->remove(reader, key);
    Logger::trace(plog(), "CtxManager::removeData %s (return = %08X)", key.c_str(), rv);
    return rv == 0;
}

bool CtxManager::getSMKeys(const std::string& reader, int32_t& encKeyType, std::vector<uint8_t>& encKey,
                           int32_t& macKeyType, std::vector<uint8_t>& macKey) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->getSMKeys(reader, encKeyType, encKey, macKeyType, macKey);
    Logger::trace(plog(), "CtxManager::getSMKeys (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::setSMKeys(const std::string& reader, int32_t encKeyType, const std::vector<uint8_t>& encKey,
                           int32_t macKeyType, const std::vector<uint8_t>& macKey) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->updateSMKeys(reader, encKeyType, encKey, macKeyType, macKey);
    Logger::trace(plog(), "CtxManager::setSMKeys (return = %08X)", rv);
    return rv == 0;
}

// The counter and the chaining value are channel state: only the status is written.
bool CtxManager::getSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc,
                                 std::vector<uint8_t>& mcv) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->getSMParameters(reader, smOn, ssc, mcv);
    Logger::trace(plog(), "CtxManager::getSMParameters (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::setSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t> ssc,
                                 std::vector<uint8_t> mcv) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->updateSMParameters(reader, smOn, ssc, mcv);
    // ssc and mcv were taken by value, so this wipes the method's own copies once the cache has
    // been given them, whether or not the update succeeded.
    chipcore::core::secureErase(ssc);
    chipcore::core::secureErase(mcv);
    Logger::trace(plog(), "CtxManager::setSMParameters (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::stepSMCounter(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc) {
    if (!m_cache) return false;
    // Reading with getSMParameters and writing back with setSMParameters would leave a gap in
    // which another process could take the same counter value; the handler's step closes it.
    const bool done = chipcore::iso7816::makeSmParamsCacheHandler(*m_cache, reader).step(smOn, ssc);
    Logger::trace(plog(), "CtxManager::stepSMCounter (return = %s)", done ? "true" : "false");
    return done;
}

bool CtxManager::addCredential(const std::string& reader, const std::string& key, const std::vector<uint8_t>& secret,
                               bool flag) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->addCredential(reader, key, secret, flag);
    // Unlike the data methods, the credential methods leave the key out of the trace.
    Logger::trace(plog(), "CtxManager::addCredential (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::addCredential(const std::string& reader, const std::string& key, chipcore::crypto::SecureBuffer& secret,
                               bool flag) {
    if (!m_cache) return false;
    std::vector<uint8_t> clear;
    // The secret is in clear only between this line and the erase below. The result is kept in ok
    // so that the wipe runs before the return, after a failed store as well.
    if (!secret.getValue(clear)) return false;
    const bool ok = addCredential(reader, key, clear, flag);
    chipcore::core::secureErase(clear);
    return ok;
}

bool CtxManager::getCredential(const std::string& reader, const std::string& key, std::vector<uint8_t>& secret) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->getCredential(reader, key, secret);
    Logger::trace(plog(), "CtxManager::getCredential (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::removeCredential(const std::string& reader, const std::string& key) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->removeCredential(reader, key);
    Logger::trace(plog(), "CtxManager::removeCredential (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::removeCredentials(const std::string& reader) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->removeCredentials(reader);
    Logger::trace(plog(), "CacheManager::removeCredential (return = %08X)", rv);
    return rv == 0;
}

bool CtxManager::isCredentialSet(const std::string& reader, const std::string& key) {
    return m_cache && m_cache->isCredentialSet(reader, key);
}

const char* CtxManager::paceCredentialName(int64_t kind) {
    static const char* const names[] = {"MRZ", "CAN", "PIN", "PUK", "MRZ_INFO", "MRZ_HASHED"};
    // Kinds count from 1 and the array from 0, so 2 gives "CAN" and 6 gives "MRZ_HASHED"; 0 and 7
    // give an empty string, not null. The names serve as cache keys, so reordering the array would
    // make a stored password unreachable under its kind.
    return kind >= 1 && kind <= 6 ? names[kind - 1] : "";
}

void CtxManager::setPaceCredential(PaceCredential type, std::unique_ptr<chipcore::crypto::SecureBuffer> value) {
    m_paceType = type;
    // Takes ownership and destroys the previous buffer, so a pointer obtained earlier from
    // getPaceCredential is dangling after this. Passing null clears the credential.
    m_paceValue = std::move(value);
}

PaceCredential CtxManager::getPaceCredentialType() const {
    // m_paceType keeps its last value when the buffer is cleared, so the buffer decides whether
    // there is a credential at all.
    return m_paceValue ? m_paceType : PaceCredential::None;
}

namespace {

constexpr const char* kNoUidKey = "!NOUID!";

// The card-event count (4 bytes, big-endian) and the ATR.
std::vector<uint8_t> insertionRecord(uint32_t cardEvents, const std::vector<uint8_t>& atr) {
    // Count 258 with an ATR starting 3B gives 00 00 01 02 3B and so on. The fixed byte order lets
    // isUidUnsupported compare a whole record in one step, whichever process wrote it.
    std::vector<uint8_t> record(4 + atr.size());
    for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(cardEvents >> (24 - 8 * i));
    std::copy(atr.begin(), atr.end(), record.begin() + 4);
    return record;
}

}  // namespace

bool CtxManager::removeAll(const std::string& reader) {
    if (!m_cache) return false;
    const uint32_t rv = m_cache->removeAll(reader);
    Logger::trace(plog(), "CtxManager::removeReader (return = %08X)", rv);
    // The "no UID" record is copied under the lock and written back after the lock is released, so
    // the mutex is not held during a cache call. Only an answer this instance knows of can be
    // restored.
    std::vector<uint8_t> noUid;
    {
        std::lock_guard<std::mutex> lock(m_insertionMutex);
        const auto it = m_noUid.find(reader);
        // m_noUid is filled only from 32-bit counts, so narrowing the stored 64-bit count here
        // loses nothing.
        if (it != m_noUid.end()) noUid = insertionRecord(it->second.cardEvents, it->second.value);
    }
    if (rv == 0 && !noUid.empty()) m_cache->add(reader, kNoUidKey, noUid);
    // Reports the removal alone; a failed write-back of the "no UID" record does not show.
    return rv == 0;
}

bool CtxManager::sameInsertion(const std::map<std::string, Insertion>& facts, const std::string& reader,
                               uint32_t cardEvents, const std::vector<uint8_t>& value) {
    // Takes no lock: the caller must hold m_insertionMutex. Count and value must both match, so
    // the same card put in again, with the same ATR but a new count, is not taken for the earlier
    // insertion.
    const auto it = facts.find(reader);
    return it != facts.end() && it->second.cardEvents == cardEvents && it->second.value == value;
}

bool CtxManager::isUidUnsupported(const std::string& reader, uint32_t cardEvents,
                                  const std::vector<uint8_t>& atr) {
    // Without an ATR the card cannot be told apart, so nothing is remembered or answered for it.
    if (atr.empty()) return false;
    {
        // The block ends the lock before the cache is asked. It must also end before the second
        // lock below, since std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lock(m_insertionMutex);
        if (sameInsertion(m_noUid, reader, cardEvents, atr)) return true;
    }
    std::vector<uint8_t> shared;
    // A shared record from an earlier insertion or another card differs in its count or ATR bytes
    // and is ignored.
    if (!m_cache || m_cache->get(reader, kNoUidKey, shared) != 0 ||
        shared != insertionRecord(cardEvents, atr))
        return false;
    std::lock_guard<std::mutex> lock(m_insertionMutex);
    // Keeping the shared answer here lets the next question be settled without the cache, and lets
    // removeAll put the record back.
    m_noUid[reader] = {cardEvents, atr};
    return true;
}

void CtxManager::setUidUnsupported(const std::string& reader, uint32_t cardEvents,
                                   const std::vector<uint8_t>& atr) {
    if (atr.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_insertionMutex);
        m_noUid[reader] = {cardEvents, atr};
    }
    // The result is ignored on purpose of the local entry above: this instance knows the answer
    // even if the store fails or there is no cache.
    if (m_cache) m_cache->add(reader, kNoUidKey, insertionRecord(cardEvents, atr));
}

chipcore::iso7816::SCardReader::UidAnswerMemo CtxManager::uidAnswerMemo(const std::string& reader) {
    // The first callback asks and the second records. The reader name is captured by value, so the
    // memo does not depend on the caller's string.
    return {[this, reader](uint32_t cardEvents, const std::vector<uint8_t>& atr) {
                return isUidUnsupported(reader, cardEvents, atr);
            },
            [this, reader](uint32_t cardEvents, const std::vector<uint8_t>& atr) {
                setUidUnsupported(reader, cardEvents, atr);
            }};
}

std::vector<uint8_t> CtxManager::factOf(const std::map<std::string, Insertion>& facts, const std::string& reader,
                                        uint64_t cardEvents) {
    // The map arrives as a reference to a member, and its contents are touched only under this
    // lock. The record is returned as a copy because a removal event on another thread may erase
    // the entry right after.
    std::lock_guard<std::mutex> lock(m_insertionMutex);
    const auto it = facts.find(reader);
    // A record stored under count 7 is not returned for count 8: the card may have been changed in
    // between.
    if (it == facts.end() || it->second.cardEvents != cardEvents) return {};
    return it->second.value;
}

void CtxManager::setFact(std::map<std::string, Insertion>& facts, const std::string& reader, uint64_t cardEvents,
                         const std::vector<uint8_t>& record) {
    std::lock_guard<std::mutex> lock(m_insertionMutex);
    // An empty record erases the entry whatever its count, which keeps "empty" meaning "none" for
    // factOf. Otherwise a reader has one entry, and a newer insertion replaces the older one.
    if (record.empty())
        facts.erase(reader);
    else
        facts[reader] = {cardEvents, record};
}

std::vector<uint8_t> CtxManager::provedIdentity(const std::string& reader, uint64_t insertion) {
    return factOf(m_provedIdentity, reader, insertion);
}

void CtxManager::setProvedIdentity(const std::string& reader, uint64_t insertion,
                                   const std::vector<uint8_t>& record) {
    setFact(m_provedIdentity, reader, insertion, record);
}

std::vector<uint8_t> CtxManager::recognition(const std::string& reader, uint64_t cardEvents) {
    return factOf(m_recognition, reader, cardEvents);
}

void CtxManager::setRecognition(const std::string& reader, uint64_t cardEvents, const std::vector<uint8_t>& record) {
    // Recognition and proved identity live in separate maps, so clearing one leaves the other in
    // place.
    setFact(m_recognition, reader, cardEvents, record);
}

void CtxManager::getLastUpdate(const std::string& reader, std::vector<uint8_t>& stamp) {
    // Without a cache stamp keeps what the caller put in, and no status is returned. Pass an empty
    // vector if a missing marker must be noticed.
    if (!m_cache) return;
    const uint32_t rv = m_cache->getLastUpdate(reader, stamp);
    Logger::trace(plog(), "CtxManager::getLastUpdate (return = %08X)", rv);
}

void CtxManager::updateLastUpdate(const std::string& reader, const std::vector<uint8_t>& stamp) {
    if (!m_cache) return;
    const uint32_t rv = m_cache->updateLastUpdate(reader, stamp);
    Logger::trace(plog(), "CtxManager::updateLastUpdate (return = %08X)", rv);
}

bool CtxManager::isSsoValid() const {
    const bool valid = m_cache != nullptr && gSettings && gSettings->isSSOEnabled();
    Logger::trace(plog(), "CtxManager::isSsoValid (return = %d)", valid ? 1 : 0);
    return valid;
}

std::string CtxManager::ssoKey(const std::string& cardId, const std::string& label) {
    // Card "1234" with label "User PIN" gives "SSO!1234!User PIN". The prefix keeps these entries
    // apart from credentials stored under plain names such as "PIN".
    return "SSO!" + cardId + "!" + label;
}

bool CtxManager::addSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label,
                                  const std::vector<uint8_t>& secret) {
    // An empty identifier would give the key "SSO!!" plus the label, which all cards without an
    // identifier would share, so it is refused here and in the three methods below.
    if (cardId.empty() || !isSsoValid()) return false;
    return addCredential(reader, ssoKey(cardId, label), secret, true);
}

bool CtxManager::getSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label,
                                  std::vector<uint8_t>& secret) {
    if (cardId.empty() || !isSsoValid()) return false;
    return getCredential(reader, ssoKey(cardId, label), secret);
}

bool CtxManager::isSsoCredentialSet(const std::string& reader, const std::string& cardId, const std::string& label) {
    if (cardId.empty() || !isSsoValid()) return false;
    return isCredentialSet(reader, ssoKey(cardId, label));
}

bool CtxManager::removeSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label) {
    // Tests only for the cache and not isSsoValid, so an entry stored earlier can still be removed
    // after single sign-on has been switched off.
    if (cardId.empty() || !m_cache) return false;
    return removeCredential(reader, ssoKey(cardId, label));
}

void CtxManager::smartcardEvent(std::string readerName, ScEvent event) {
    // The facts are forgotten before the cache is tested, because they are also kept when caching
    // is off. The lock ends with this block, so neither the UI manager nor the cache is called
    // while it is held.
    if (event == SC_CARD_REMOVED || event == SC_CARD_ABSENT || event == SC_READER_REMOVED) {
        std::lock_guard<std::mutex> lock(m_insertionMutex);
        m_noUid.erase(readerName);
        m_provedIdentity.erase(readerName);
        m_recognition.erase(readerName);
    }
    // A dialog that asks for the card that went can no longer be answered.
    if ((event == SC_CARD_REMOVED || event == SC_READER_REMOVED) && m_uiManager) m_uiManager->cardRemoved(readerName);
    if (!m_cache) return;
    // Relies on the numeric order of ScEvent: each value below SC_READER_CONNECTED registers the
    // reader and ends here. Keep that in mind when adding or renumbering events.
    if (event < SC_READER_CONNECTED) {
        m_cache->addReader(readerName);
        return;
    }
    if (event == SC_CARD_REMOVED || event == SC_CARD_ABSENT) {
        // getGuid is compared with this value as milliseconds since the epoch, so a steady clock,
        // which counts from another start, would not do. If getGuid is equal to or ahead of the
        // present time, the reader stays in the cache.
        const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
        if (m_cache->getGuid() < now) {
            Logger::trace(plog(), "CtxManager::smartcardEvent::removeReader (reader = %s)", readerName.c_str());
            m_cache->removeReader(readerName);
        }
    }
}

}  // namespace corvex::pkcs11
