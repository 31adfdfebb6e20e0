// The slot manager: binds the PKCS#11 library, keeps the slot list and the current slot, and
// guards both with one recursive lock. A rebuild of the list destroys every Slot; a SlotHandle
// taken before it no longer resolves, so no page keeps a dangling Slot*.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "manager/Cryptoki.h"
#include "manager/Slot.h"
#include "manager/cMutex.h"

namespace corvex::manager {

class Cryptoki;
class Settings;

// A slot as a page may keep it between two uses of the lock.
struct SlotHandle {
    CK_SLOT_ID id = 0;
    std::uint64_t generation = 0;
};

class SlotsManager {
public:
    // Without settings the defaults apply. Creates the process's Cryptoki binding when none exists.
    explicit SlotsManager(const Settings* settings = nullptr);
    ~SlotsManager();
    SlotsManager(const SlotsManager&) = delete;
    SlotsManager& operator=(const SlotsManager&) = delete;

    // Loads and initialises the library; true at once when one is bound.
    bool initialize(const wchar_t* libraryName);
    bool initialize(const std::string& libraryName);
    // The preferred library (none: empty), else the first of the defaults that loads; when the
    // preferred one fails, `message` says so and which one was loaded instead.
    bool initialize(const std::string& preferred, const std::vector<std::string>& defaults, std::string& message);

    // The slots; rebuilt from the library when the list is empty.
    std::vector<Slot*> getSlots();
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool islock() const { return m_mutex.islock(); }
    cMutex* mutex() { return &m_mutex; }

    // The slot of the current id; else the first with a token; null when there is none. Takes
    // no lock: the caller holds it.
    Slot* getCurrentSlot();
    void setCurrentSlot(unsigned long id) { m_currentSlot = id; }
    unsigned long currentSlotId() const { return m_currentSlot; }

    // The slot whose reader is exactly this one (both names without their surrounding blanks):
    // "Reader 1" never finds the slot of "Reader 10". Null when there is none. Takes no lock.
    Slot* findSlotByReader(const std::string& readerName);

    // Opens a view on every slot (Slot::openView), the list rebuilt first when it is empty; while
    // the views are open an empty list stays empty. They take no lock: the caller holds it.
    void openViews();
    void closeViews();

    // With reinit set, C_Finalize and C_Initialize first; then rebuilds the slot list.
    void refresh(bool reinit);
    // The library's slots read afresh, their tokens' information included, without the lock:
    // a silent card holds that read, and the pages wait for the lock. replaceSlots puts them in
    // place under the lock, like a rebuild, unless the list changed since `readAt` (generation()
    // before the read).
    std::vector<std::unique_ptr<Slot>> readSlots();
    void replaceSlots(std::vector<std::unique_ptr<Slot>> slots, std::uint64_t readAt);
    // C_Finalize: ends a slot-event wait and every session.
    void close();

    // The number of the current slot list; every rebuild counts one up.
    std::uint64_t generation() const { return m_generation.load(); }
    SlotHandle handleOf(const Slot* slot) const;
    // The slot of a handle taken from the current list, null after a rebuild.
    Slot* find(const SlotHandle& handle);

    Cryptoki* cryptoki() const { return Cryptoki::_singleton; }
    CK_FUNCTION_LIST* functions() const;
    const Settings& settings() const { return *m_settings; }
    // The settings the slots read from now on (a frame without an application gives its own).
    void setSettings(const Settings* settings) {
        if (settings) m_settings = settings;
    }

    // Where the PIN-policy file is (tests give their own), and who reads the card's record.
    void setPinPolicyFile(const std::string& path) { m_pinPolicyFile = path; }
    const std::string& pinPolicyFile() const { return m_pinPolicyFile; }
    void setCardPolicyReader(Slot::CardPolicyReader reader) { m_cardPolicyReader = std::move(reader); }
    const Slot::CardPolicyReader& cardPolicyReader() const { return m_cardPolicyReader; }

private:
    void rebuild();
    // What the manager asks of the library after each initialisation.
    void applyLibraryParameters();

    const Settings* m_settings;
    std::unique_ptr<Settings> m_defaults;
    std::vector<std::unique_ptr<Slot>> m_slots;
    bool m_viewsOpen = false;
    unsigned long m_currentSlot = static_cast<unsigned long>(-1);
    std::atomic<std::uint64_t> m_generation{1};
    cMutex m_mutex;
    std::string m_pinPolicyFile;
    Slot::CardPolicyReader m_cardPolicyReader;
};

}  // namespace corvex::manager
