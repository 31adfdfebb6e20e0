#include "pkcs11/session/SessionManager.h"

#include <iterator>

#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

namespace {
constexpr int kAny = -1;
}

SessionManager::SessionManager(SlotManager& slotManager, const FrontEndSettings* settings,
                               chipcore::core::Logger* logger)
    : m_slotManager(slotManager), m_settings(settings), m_logger(logger) {}

SessionManager::~SessionManager() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
    m_dropped.clear();
}

bool SessionManager::currentLocked(const Session& session, std::shared_ptr<Slot>* slot,
                                   std::shared_ptr<SlotToken>* token) {
    std::shared_ptr<Slot> s = m_slotManager.getSlot(session.getSlotID());
    if (!s) return false;
    uint64_t epoch = 0;
    std::shared_ptr<SlotToken> t = s->presentToken(&epoch);
    if (!t || epoch != session.cardEpoch()) return false;
    if (slot) *slot = std::move(s);
    if (token) *token = std::move(t);
    return true;
}

void SessionManager::dropStaleLocked() {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (currentLocked(*it->second, nullptr, nullptr)) {
            ++it;
        } else {
            m_dropped.emplace(it->first, it->second->getSlotID());
            it = m_sessions.erase(it);
        }
    }
}

CK_SESSION_HANDLE SessionManager::nextHandleLocked() const {
    CK_SESSION_HANDLE h = m_sessions.size() + 1;
    while (m_sessions.count(h) || m_dropped.count(h)) ++h;
    return h;
}

CK_RV SessionManager::openSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                                  CK_SESSION_HANDLE_PTR phSession) {
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (flags & ~(CKF_SERIAL_SESSION | CKF_RW_SESSION)) return CKR_ARGUMENTS_BAD;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    std::shared_ptr<Slot> slot = m_slotManager.getSlot(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    if (!slot->getToken()) return CKR_TOKEN_NOT_PRESENT;
    // The token of the card now in the slot; the one of a card that has left does not count.
    uint64_t epoch = 0;
    std::shared_ptr<SlotToken> token = slot->presentToken(&epoch);
    if (!token) return CKR_TOKEN_NOT_PRESENT;
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    if (!readWrite && token->isSOLoggedIn()) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    const CK_SESSION_HANDLE handle = nextHandleLocked();
    auto session = std::make_shared<Session>(slotId, readWrite, application, notify,
                                             m_settings ? m_settings->getSessionTimeout() : 0, epoch, m_logger);
    if (!m_settings || !m_settings->isCreatePublicSessionKeyDisabled()) token->createPublicSessionKey(handle);
    m_sessions.emplace(handle, std::move(session));
    *phSession = handle;
    return CKR_OK;
}

CK_RV SessionManager::closeSession(CK_SESSION_HANDLE hSession) {
    std::shared_ptr<Session> closing;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    const auto it = m_sessions.find(hSession);
    // The application lets go of a number whose session the library dropped: it may be given
    // out again.
    if (it == m_sessions.end()) {
        m_dropped.erase(hSession);
        return CKR_SESSION_HANDLE_INVALID;
    }
    closing = it->second;
    std::shared_ptr<SlotToken> token;
    currentLocked(*closing, nullptr, &token);
    if (token) token->removeSessionObjects(hSession);
    m_sessions.erase(it);
    if (token && countLocked(closing->getSlotID(), kAny) == 0) token->logout();
    return CKR_OK;
}

CK_RV SessionManager::closeAllSessions(CK_SLOT_ID slotId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    std::shared_ptr<Slot> slot = m_slotManager.getSlot(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    // The numbers of the slot's dropped sessions are the application's no more.
    for (auto it = m_dropped.begin(); it != m_dropped.end();)
        it = it->second == slotId ? m_dropped.erase(it) : std::next(it);
    slot->getToken();
    std::shared_ptr<SlotToken> token = slot->presentToken();
    if (!token) return CKR_TOKEN_NOT_PRESENT;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->second->getSlotID() == slotId) {
            token->removeSessionObjects(it->first);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    token->logout();
    return CKR_OK;
}

std::shared_ptr<Session> SessionManager::getSession(CK_SESSION_HANDLE hSession) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    const auto it = m_sessions.find(hSession);
    return it == m_sessions.end() ? nullptr : it->second;
}

SessionManager::InUse SessionManager::useSession(CK_SESSION_HANDLE hSession) {
    InUse use;
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    const auto it = m_sessions.find(hSession);
    if (it == m_sessions.end() || !currentLocked(*it->second, &use.slot, &use.token)) {
        use = InUse();
        return use;
    }
    use.session = it->second;
    use.rv = use.session->isExpired() ? CKR_SESSION_CLOSED : CKR_OK;
    return use;
}

CK_RV SessionManager::getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* info) {
    const InUse use = useSession(hSession);
    if (use.rv != CKR_OK) return use.rv;
    if (!use.token) return CKR_TOKEN_NOT_PRESENT;
    return use.session->getInfo(use.token.get(), info);
}

CK_RV SessionManager::updateTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    if (info) {
        info->ulSessionCount = countLocked(slotId, kAny);
        info->ulRwSessionCount = countLocked(slotId, 1);
    }
    return CKR_OK;
}

CK_ULONG SessionManager::countLocked(CK_SLOT_ID slotId, int readWrite) const {
    CK_ULONG n = 0;
    for (const auto& [handle, session] : m_sessions) {
        if (session->getSlotID() != slotId) continue;
        if (readWrite == kAny || session->isReadWrite() == (readWrite == 1)) ++n;
    }
    return n;
}

CK_ULONG SessionManager::countTotalSession(CK_SLOT_ID slotId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    return countLocked(slotId, kAny);
}

CK_ULONG SessionManager::countRWSession(CK_SLOT_ID slotId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    return countLocked(slotId, 1);
}

bool SessionManager::haveSession(CK_SLOT_ID slotId) {
    return countTotalSession(slotId) != 0;
}

bool SessionManager::haveROSession(CK_SLOT_ID slotId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    return countLocked(slotId, 0) != 0;
}

bool SessionManager::haveRWSession(CK_SLOT_ID slotId) {
    return countRWSession(slotId) != 0;
}

bool SessionManager::isLastSession(CK_SESSION_HANDLE hSession) {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropStaleLocked();
    const auto it = m_sessions.find(hSession);
    if (it == m_sessions.end()) return true;
    return countLocked(it->second->getSlotID(), kAny) == 1;
}

}  // namespace corvex::pkcs11
