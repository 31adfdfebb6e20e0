// The slots of the library: one per allowed reader plus the application slots of a card, kept
// in step with the reader manager's events, and the queue of slot events that
// C_WaitForSlotEvent reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/FrontEndSettings.h"
#include "pkcs11/slot/ScReaderManager.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotToken.h"

namespace chipcore::core {
class Logger;
}

namespace corvex::pkcs11 {

class SlotManager {
public:
    using SlotMap = std::map<CK_SLOT_ID, std::shared_ptr<Slot>>;

    // The engine accepts slot identifiers 1 to 30; no slot is made beyond.
    static constexpr CK_SLOT_ID kMaxSlotId = 30;

    // Given every slot's reader before its first use.
    using ReaderSetup = std::function<void(chipcore::iso7816::SCardReader&)>;

    // Registers with the reader manager and makes the slots of its readers; the manager may go
    // first. settings may be null (then no reader is allowed).
    SlotManager(ScReaderManager& readerManager, CtxManager* context, const FrontEndSettings* settings,
                TokenFactory tokenFactory, chipcore::core::Logger* logger = nullptr,
                ReaderSetup readerSetup = {});
    virtual ~SlotManager();
    SlotManager(const SlotManager&) = delete;
    SlotManager& operator=(const SlotManager&) = delete;

    void refresh(bool synchronizeReaders, bool initializeSlots);
    void smartcardEvent(std::string readerName, ScEvent event);

    std::shared_ptr<Slot> getSlot(CK_SLOT_ID slotId) const;
    SlotMap slots() const;
    // Lists the readers again, refreshes (readers and slots), then the identifiers of the slots, of those with a card
    // only when asked, ascending.
    std::vector<CK_SLOT_ID> getSlotList(bool tokenPresent);

    // 0 when no identifier up to kMaxSlotId is free.
    CK_SLOT_ID addSlot(const std::string& readerName);
    CK_SLOT_ID addVirtualSlot(const std::string& readerName, unsigned long virtualSlotId);
    CK_SLOT_ID removeSlot(const std::string& readerName);
    CK_SLOT_ID getNextFreeSlotId() const;
    std::size_t maxSlot() const;

    // The oldest queued identifier, or 0 (none queued, or terminated).
    CK_SLOT_ID slotEvent();
    // Waits until an identifier is queued or the manager is terminated; false when terminated.
    bool waitSlotEvent();
    void resetSlotEvent();
    void terminate();
    bool isActive() const;
    // C_WaitForSlotEvent on the queue, once the engine has checked that it is initialised.
    // Without a watcher thread it polls the readers in the caller's thread.
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);
    // Without a watcher thread: the reader and card changes since the last look, as events, now.
    void pollReaders() { m_readers->poll(); }
    // Before a call that answers from what it knows of a slot's card (its presence, its token,
    // a session's state) while no watcher runs: the card changes since the last look, as events,
    // now (one question to the PC/SC service). Calls that talk to the card learn of a pulled card
    // from its handle instead.
    void catchUp() {
        m_lastLook.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        m_readers->catchUp();
    }
    // Before a session's call that answers from memory (attributes, searches): as catchUp, when
    // the last look is older than kSessionLook, so that a card pulled under an open session is
    // answered as gone within about the service's own polling time, without a question to the
    // service for every call.
    void catchUpSometimes() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = m_lastLook.load(std::memory_order_relaxed);
        if (now - last < std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSessionLook).count())
            return;
        if (m_lastLook.compare_exchange_strong(last, now, std::memory_order_relaxed)) m_readers->catchUp();
    }
    static constexpr std::chrono::milliseconds kSessionLook{100};
    // How often a blocking C_WaitForSlotEvent looks at the readers without a watcher thread.
    static constexpr std::chrono::milliseconds kPollInterval{200};

    const FrontEndSettings* settings() const { return m_settings; }
    chipcore::core::Logger* logger() const { return m_logger; }

private:
    friend class Slot;
    std::mutex& mutex() const { return m_mutex; }
    const TokenFactory& tokenFactory() const { return m_tokenFactory; }
    const ReaderSetup& readerSetup() const { return m_readerSetup; }

    CK_SLOT_ID freeSlotIdLocked() const;
    CK_SLOT_ID addSlotLocked(const std::string& readerName);
    CK_SLOT_ID addVirtualSlotLocked(const std::string& readerName, unsigned long virtualSlotId);
    CK_SLOT_ID removeSlotLocked(const std::string& readerName);
    // Takes the slot out of the map and remembers its identifier for its reader.
    SlotMap::iterator eraseSlotLocked(SlotMap::iterator it);
    bool isAllowed(const std::string& readerName) const;
    void queueEvents(const std::vector<CK_SLOT_ID>& ids);

    bool m_active = true;
    SlotMap m_slots;
    // The identifiers of slots that went away, by reader and virtual slot: a reader that comes
    // back (a restart of the PC/SC service removes and adds every reader) gets its identifier
    // again while no other slot has taken it, so an application holding it keeps its reader.
    std::map<std::pair<std::string, unsigned long>, CK_SLOT_ID> m_formerIds;
    std::shared_ptr<ScReaderManager::Shared> m_readers;
    // When catchUp last looked at the readers (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> m_lastLook{0};
    CtxManager* m_context;
    mutable std::mutex m_mutex;
    mutable std::mutex m_eventMutex;
    std::deque<CK_SLOT_ID> m_events;
    std::condition_variable m_slotEventCondition;
    const FrontEndSettings* m_settings;
    TokenFactory m_tokenFactory;
    chipcore::core::Logger* m_logger;
    ReaderSetup m_readerSetup;
    ScReaderManager::ListenerId m_listener = 0;
};

}  // namespace corvex::pkcs11
