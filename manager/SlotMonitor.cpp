#include "manager/SlotMonitor.h"

#include "manager/Settings.h"
#include "manager/SlotsManager.h"
#include "pkcs11/include/pkcs11_functions.h"

namespace corvex::manager {

SlotMonitor::SlotMonitor(SlotsManager* manager, ISmartCardEventNotifier* notifier)
    : m_manager(manager), m_notifier(notifier) {}

// A thread still waiting is woken the only way there is, by finalising the library.
SlotMonitor::~SlotMonitor() {
    if (m_running.load())
        stop();
    else
        join();
}

void SlotMonitor::run() {
    m_stopping = true;
    join();
    m_stopping = false;
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void SlotMonitor::join() {
    if (m_thread.joinable()) m_thread.join();
}

void SlotMonitor::stop() {
    m_stopping = true;
    m_manager->close();
    join();
}

void SlotMonitor::release() {
    m_stopping = true;
    m_manager->close();
    join();
}

void SlotMonitor::loop() {
    bool polling = false;
    while (!m_stopping.load()) {
        CK_FUNCTION_LIST* f = m_manager->functions();
        if (f == nullptr) break;
        CK_SLOT_ID slot = 0;
        const CK_RV rv = f->C_WaitForSlotEvent(polling ? CKF_DONT_BLOCK : 0, &slot, nullptr);
        if (rv == CKR_OK) {
            handleEvent(slot);
            continue;
        }
        if (!polling && rv == CKR_FUNCTION_NOT_SUPPORTED) {
            // No blocking wait in this library: ask it without blocking, at a steady pace.
            polling = true;
            continue;
        }
        if (polling && rv == CKR_NO_EVENT) {
            for (auto waited = std::chrono::milliseconds(0); waited < kPollInterval && !m_stopping.load();
                 waited += std::chrono::milliseconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // CKR_CRYPTOKI_NOT_INITIALIZED after C_Finalize, or any other failure: the loop ends
        // rather than asking again at once.
        break;
    }
    m_running = false;
}

void SlotMonitor::handleEvent(unsigned long slotId) {
    ReaderState state = NO_CARD;
    std::string reader;
    // The slots and their tokens are read before the lock is taken: a card that does not answer
    // keeps this thread, never the window that waits for the lock.
    const std::uint64_t readAt = m_manager->generation();
    std::vector<std::unique_ptr<Slot>> slots = m_manager->readSlots();
    bool found = false;
    for (const auto& s : slots)
        if (s->getSlotID() == slotId) {
            found = true;
            state = s->isCardPresent() ? CARD_PRESENT : NO_CARD;
            reader = s->getReaderName();
        }
    {
        cMutex scoped(m_manager->mutex());
        m_manager->replaceSlots(std::move(slots), readAt);
        const bool keepCurrent = m_manager->settings().UseVirtualSlot.value();
        bool currentThere = false;
        for (Slot* s : m_manager->getSlots())
            if (s->getSlotID() == m_manager->currentSlotId()) currentThere = true;
        if (found && (!keepCurrent || !currentThere)) m_manager->setCurrentSlot(slotId);
    }
    if (m_notifier) m_notifier->readerEvent(state, reader);
}

}  // namespace corvex::manager
