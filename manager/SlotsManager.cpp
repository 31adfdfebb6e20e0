#include "manager/SlotsManager.h"

#include "chipcore/core/Conversions.h"
#include "manager/Cryptoki.h"
#include "manager/ManagerPaths.h"
#include "manager/Settings.h"
#include "manager/TextHelpers.h"

namespace corvex::manager {

namespace {

constexpr CK_ULONG kMaxSlots = 256;

}  // namespace

SlotsManager::SlotsManager(const Settings* settings)
    : m_settings(settings), m_pinPolicyFile(ManagerPaths::pinPolicyFile()) {
    if (m_settings == nullptr) {
        m_defaults = std::make_unique<Settings>();
        m_settings = m_defaults.get();
    }
    if (Cryptoki::_singleton == nullptr) Cryptoki::_singleton = new Cryptoki();
}

SlotsManager::~SlotsManager() {
    m_slots.clear();
    if (Cryptoki::_singleton) {
        Cryptoki::_singleton->finalize();
        delete Cryptoki::_singleton;
        Cryptoki::_singleton = nullptr;
    }
}

bool SlotsManager::initialize(const wchar_t* libraryName) {
    return initialize(libraryName ? chipcore::core::wstring_to_utf8(libraryName) : std::string());
}

bool SlotsManager::initialize(const std::string& libraryName) {
    if (Cryptoki::_singleton == nullptr) Cryptoki::_singleton = new Cryptoki();
    Cryptoki* c = Cryptoki::_singleton;
    if (c->isOpen() && c->isInitialized()) return true;
    if (!c->open(libraryName)) return false;
    if (c->initialize() != CKR_OK) {
        c->close();
        return false;
    }
    applyLibraryParameters();
    return true;
}

bool SlotsManager::initialize(const std::string& preferred, const std::vector<std::string>& defaults,
                              std::string& message) {
    if (!preferred.empty() && initialize(preferred)) return true;
    for (const std::string& name : defaults) {
        if (!initialize(name)) continue;
        if (!preferred.empty()) message = "The module " + preferred + " could not be loaded: " + name + " is used";
        return true;
    }
    if (!preferred.empty()) message = "The module " + preferred + " could not be loaded, nor the suite's library";
    return false;
}

void SlotsManager::applyLibraryParameters() {
    if (m_settings->UseVirtualSlot.value()) return;
    // The library's virtual slots are switched off; a library without the call keeps its own.
    if (auto set =
            reinterpret_cast<CK_C_SetPKCS11Parameter>(Cryptoki::_singleton->symbol("C_SetPKCS11Parameter"))) {
        CK_BYTE off = 0;
        set(CK_PARAMETER_VIRTUAL_SLOT, &off, 1);
    }
}

CK_FUNCTION_LIST* SlotsManager::functions() const {
    Cryptoki* c = Cryptoki::_singleton;
    return c && c->isInitialized() ? c->functions() : nullptr;
}

std::vector<Slot*> SlotsManager::getSlots() {
    cMutex scoped(&m_mutex);
    if (m_slots.empty() && !m_viewsOpen) rebuild();
    std::vector<Slot*> out;
    for (auto& s : m_slots) out.push_back(s.get());
    return out;
}

Slot* SlotsManager::getCurrentSlot() {
    for (auto& s : m_slots)
        if (s->getSlotID() == m_currentSlot) return s.get();
    if (m_slots.empty() && !m_viewsOpen) rebuild();
    for (auto& s : m_slots)
        if (s->isCardPresent()) return s.get();
    return nullptr;
}

Slot* SlotsManager::findSlotByReader(const std::string& readerName) {
    const auto trimmed = [](const std::string& name) {
        std::wstring w = toWstring(name);
        trimSpace(w);
        return w;
    };
    const std::wstring wanted = trimmed(readerName);
    if (wanted.empty()) return nullptr;
    if (m_slots.empty() && !m_viewsOpen) rebuild();
    for (auto& s : m_slots)
        if (trimmed(s->getReaderName()) == wanted) return s.get();
    return nullptr;
}

void SlotsManager::refresh(bool reinit) {
    cMutex scoped(&m_mutex);
    if (reinit && Cryptoki::_singleton && Cryptoki::_singleton->isOpen()) {
        m_slots.clear();
        Cryptoki::_singleton->finalize();
        // A library initialised again starts from its own defaults.
        if (Cryptoki::_singleton->initialize() == CKR_OK) applyLibraryParameters();
    }
    rebuild();
}

void SlotsManager::openViews() {
    if (m_slots.empty()) rebuild();
    m_viewsOpen = true;
    for (auto& s : m_slots) s->openView();
}

void SlotsManager::closeViews() {
    m_viewsOpen = false;
    for (auto& s : m_slots) s->closeView();
}

void SlotsManager::close() {
    if (Cryptoki::_singleton) Cryptoki::_singleton->finalize();
}

void SlotsManager::rebuild() {
    m_slots.clear();
    ++m_generation;
    m_slots = readSlots();
}

std::vector<std::unique_ptr<Slot>> SlotsManager::readSlots() {
    std::vector<std::unique_ptr<Slot>> slots;
    CK_FUNCTION_LIST* f = functions();
    if (f == nullptr) return slots;
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK || count == 0) return slots;
    std::vector<CK_SLOT_ID> ids(std::min(count, kMaxSlots));
    count = ids.size();
    if (f->C_GetSlotList(CK_FALSE, ids.data(), &count) != CKR_OK) return slots;
    ids.resize(std::min<CK_ULONG>(count, ids.size()));
    for (CK_SLOT_ID id : ids) {
        CK_SLOT_INFO info;
        if (f->C_GetSlotInfo(id, &info) == CKR_OK) slots.push_back(std::make_unique<Slot>(this, id, info));
    }
    return slots;
}

void SlotsManager::replaceSlots(std::vector<std::unique_ptr<Slot>> slots, std::uint64_t readAt) {
    cMutex scoped(&m_mutex);
    // A list made meanwhile (a reinitialisation of the library among others) is newer.
    if (m_generation.load() != readAt) {
        slots.clear();
        return;
    }
    m_slots.swap(slots);
    ++m_generation;
    // The old slots go under the lock: no page holds one of them while it is held.
    slots.clear();
}

SlotHandle SlotsManager::handleOf(const Slot* slot) const {
    return slot ? SlotHandle{slot->getSlotID(), m_generation.load()} : SlotHandle{0, 0};
}

Slot* SlotsManager::find(const SlotHandle& handle) {
    if (handle.generation != m_generation.load()) return nullptr;
    for (auto& s : m_slots)
        if (s->getSlotID() == handle.id) return s.get();
    return nullptr;
}

}  // namespace corvex::manager
