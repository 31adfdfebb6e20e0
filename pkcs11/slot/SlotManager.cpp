#include "pkcs11/slot/SlotManager.h"

#include <algorithm>

#include "chipcore/core/Logger.h"

namespace corvex::pkcs11 {

using chipcore::core::Logger;

SlotManager::SlotManager(ScReaderManager& readerManager, CtxManager* context,
                         const FrontEndSettings* settings, TokenFactory tokenFactory, Logger* logger,
                         ReaderSetup readerSetup)
    : m_readers(readerManager.shared()),
      m_context(context),
      m_settings(settings),
      m_tokenFactory(std::move(tokenFactory)),
      m_logger(logger),
      m_readerSetup(std::move(readerSetup)) {
    m_listener = m_readers->addListener(
        [this](std::string reader, ScEvent event) { smartcardEvent(std::move(reader), event); });
    refresh(true, false);
}

SlotManager::~SlotManager() {
    // No event is delivered here once this returns.
    m_readers->removeListener(m_listener);
    terminate();
    SlotMap slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slots.swap(m_slots);
    }
    // Slots that an engine call still holds go when it lets them go.
    slots.clear();
}

bool SlotManager::isAllowed(const std::string& readerName) const {
    return m_settings != nullptr && m_settings->isAllowedReader(readerName);
}

void SlotManager::refresh(bool synchronizeReaders, bool initializeSlots) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (synchronizeReaders) {
        // The application slots of cards that went leave the list now.
        for (auto it = m_slots.begin(); it != m_slots.end();)
            it = it->second->retired() ? eraseSlotLocked(it) : std::next(it);
        const std::vector<std::string> readers = m_readers->readers();
        std::vector<std::string> gone;
        for (const auto& [id, slot] : m_slots) {
            const std::string name = slot->reader(false);
            if (std::find(readers.begin(), readers.end(), name) == readers.end() &&
                std::find(gone.begin(), gone.end(), name) == gone.end())
                gone.push_back(name);
        }
        for (const std::string& name : gone) removeSlotLocked(name);
        for (const std::string& name : readers) {
            if (isAllowed(name)) addSlotLocked(name);
        }
    }
    if (initializeSlots) {
        // initSlot may add application slots, which are visited too.
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            std::shared_ptr<Slot> slot = it->second;
            slot->initSlot();
        }
    }
}

void SlotManager::smartcardEvent(std::string readerName, ScEvent event) {
    std::vector<CK_SLOT_ID> collected;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (event == SC_READER_REMOVED || event == SC_CARD_REMOVED) {
            std::vector<CK_SLOT_ID> drop;
            for (const auto& [id, slot] : m_slots) {
                if (slot->reader(false) != readerName) continue;
                collected.push_back(id);
                if (event == SC_READER_REMOVED) {
                    slot->clean();
                    drop.push_back(id);
                } else if (slot->getVirtualSlotID() != 0) {
                    // The application listed it: a slot without a token until the list changes.
                    slot->retire();
                } else {
                    slot->clean();
                }
            }
            for (CK_SLOT_ID id : drop) eraseSlotLocked(m_slots.find(id));
        } else if (event == SC_CARD_INSERTED || event == SC_READER_CONNECTED) {
            for (const auto& [id, slot] : m_slots) {
                if (slot->reader(false) == readerName) collected.push_back(id);
            }
            if (isAllowed(readerName)) {
                addSlotLocked(readerName);
                for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
                    std::shared_ptr<Slot> slot = it->second;
                    if (slot->reader(false) != readerName) continue;
                    if (event == SC_CARD_INSERTED) slot->initSlot();
                    collected.push_back(it->first);
                }
            }
        }
    }
    queueEvents(collected);
}

void SlotManager::queueEvents(const std::vector<CK_SLOT_ID>& ids) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // A slot is queued once until the application takes it: a change collects the reader's
    // slots before and after it, and a slot still queued already tells of the later change.
    for (const CK_SLOT_ID id : ids)
        if (std::find(m_events.begin(), m_events.end(), id) == m_events.end()) m_events.push_back(id);
    if (!m_events.empty()) m_slotEventCondition.notify_all();
}

std::shared_ptr<Slot> SlotManager::getSlot(CK_SLOT_ID slotId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_slots.find(slotId);
    return it == m_slots.end() ? nullptr : it->second;
}

SlotManager::SlotMap SlotManager::slots() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots;
}

std::vector<CK_SLOT_ID> SlotManager::getSlotList(bool tokenPresent) {
    pollReaders();
    // Readers that vanished without an event leave the list here.
    m_readers->refresh();
    // No watcher for a listing: the cards of the readers listed are looked at now, on the
    // listings' context, and what changed since the last look comes as the watcher's events would.
    m_readers->catchUp();
    refresh(true, true);
    std::vector<CK_SLOT_ID> ids;
    for (const auto& [id, slot] : slots()) {
        if (!tokenPresent || slot->isCardPresent()) ids.push_back(id);
    }
    return ids;
}

CK_SLOT_ID SlotManager::freeSlotIdLocked() const {
    CK_SLOT_ID id = 1;
    for (const auto& entry : m_slots) {
        if (entry.first != id) break;
        ++id;
    }
    return id <= kMaxSlotId ? id : 0;
}

CK_SLOT_ID SlotManager::addSlotLocked(const std::string& readerName) {
    for (const auto& [id, slot] : m_slots) {
        if (slot->reader(false) == readerName) return id;
    }
    return addVirtualSlotLocked(readerName, 0);
}

CK_SLOT_ID SlotManager::addVirtualSlotLocked(const std::string& readerName, unsigned long virtualSlotId) {
    // The slot of this application of the reader's card: kept while the card is in, given again
    // (its identifier back) when the slot was retired with the card that went.
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
        if (virtualSlotId == 0 || it->second->getVirtualSlotID() != virtualSlotId ||
            it->second->reader(false) != readerName)
            continue;
        if (!it->second->retired()) return it->first;
        eraseSlotLocked(it);
        break;
    }
    CK_SLOT_ID id = 0;
    const auto former = m_formerIds.find({readerName, virtualSlotId});
    if (former != m_formerIds.end()) {
        if (m_slots.count(former->second) == 0) id = former->second;
        m_formerIds.erase(former);
    }
    if (id == 0) id = freeSlotIdLocked();
    // No other reader gets this identifier back.
    std::erase_if(m_formerIds, [id](const auto& entry) { return entry.second == id; });
    if (id == 0) {
        Logger::warning(m_logger, "\tNo slot identifier left for reader '%s' #%lu\n", readerName.c_str(),
                        virtualSlotId);
        return 0;
    }
    // The tokens of one card share its first slot's connection.
    std::shared_ptr<chipcore::iso7816::SCardReader> connection;
    if (virtualSlotId != 0) {
        for (const auto& [other, slot] : m_slots)
            if (slot->getVirtualSlotID() == 0 && slot->reader(false) == readerName) connection = slot->connection();
    }
    m_slots.emplace(id, std::make_shared<Slot>(readerName, id, virtualSlotId, this, m_context, std::move(connection)));
    return id;
}

CK_SLOT_ID SlotManager::removeSlotLocked(const std::string& readerName) {
    CK_SLOT_ID first = 0;
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (it->second->reader(false) == readerName) {
            if (first == 0) first = it->first;
            it = eraseSlotLocked(it);
        } else {
            ++it;
        }
    }
    return first;
}

SlotManager::SlotMap::iterator SlotManager::eraseSlotLocked(SlotMap::iterator it) {
    if (it == m_slots.end()) return it;
    m_formerIds[{it->second->reader(false), it->second->getVirtualSlotID()}] = it->first;
    return m_slots.erase(it);
}

CK_SLOT_ID SlotManager::addSlot(const std::string& readerName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return addSlotLocked(readerName);
}

CK_SLOT_ID SlotManager::addVirtualSlot(const std::string& readerName, unsigned long virtualSlotId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return addVirtualSlotLocked(readerName, virtualSlotId);
}

CK_SLOT_ID SlotManager::removeSlot(const std::string& readerName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return removeSlotLocked(readerName);
}

CK_SLOT_ID SlotManager::getNextFreeSlotId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return freeSlotIdLocked();
}

std::size_t SlotManager::maxSlot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.size();
}

CK_SLOT_ID SlotManager::slotEvent() {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    if (!m_active || m_events.empty()) return 0;
    const CK_SLOT_ID id = m_events.front();
    m_events.pop_front();
    return id;
}

bool SlotManager::waitSlotEvent() {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    m_slotEventCondition.wait(lock, [this] { return !m_active || !m_events.empty(); });
    return m_active;
}

void SlotManager::resetSlotEvent() {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.clear();
}

void SlotManager::terminate() {
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_active = false;
    }
    m_slotEventCondition.notify_all();
}

bool SlotManager::isActive() const {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    return m_active;
}

CK_RV SlotManager::waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    if (pReserved != nullptr || pSlot == nullptr) return CKR_ARGUMENTS_BAD;
    // What changed before the watcher runs is queued now, the rest it tells.
    m_readers->catchUp();
    m_readers->needEvents();
    if (m_readers->polled()) {
        for (;;) {
            pollReaders();
            if (const CK_SLOT_ID id = slotEvent(); id != 0) {
                *pSlot = id;
                return CKR_OK;
            }
            if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
            std::unique_lock<std::mutex> lock(m_eventMutex);
            m_slotEventCondition.wait_for(lock, kPollInterval, [this] { return !m_active || !m_events.empty(); });
            if (!m_active) return CKR_CRYPTOKI_NOT_INITIALIZED;
            // Terminated or not, a polling library goes on only while its poller does.
            if (!m_readers->polled()) return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
    }
    CK_SLOT_ID id = slotEvent();
    if (id == 0) {
        if (flags & CKF_DONT_BLOCK) {
            id = slotEvent();
        } else {
            if (!waitSlotEvent()) return CKR_CRYPTOKI_NOT_INITIALIZED;
            id = slotEvent();
        }
    }
    if (id == 0) return CKR_NO_EVENT;
    *pSlot = id;
    return CKR_OK;
}

}  // namespace corvex::pkcs11
