// The open sessions of the library: handles, opening and closing, and the session questions of
// the engine. A session belongs to the card it was opened on: once that card has left its slot
// (or the slot is gone) its handle names no session any more.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "pkcs11/include/pkcs11.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/slot/FrontEndSettings.h"

namespace chipcore::core {
class Logger;
}

namespace corvex::pkcs11 {

class Slot;
class SlotManager;

class SessionManager {
public:
    // What an engine call works on, held for the whole call.
    struct InUse {
        CK_RV rv = CKR_SESSION_HANDLE_INVALID;
        std::shared_ptr<Session> session;
        std::shared_ptr<Slot> slot;
        std::shared_ptr<SlotToken> token;
    };

    // The slot manager must outlive this manager; settings may be null.
    SessionManager(SlotManager& slotManager, const FrontEndSettings* settings,
                   chipcore::core::Logger* logger = nullptr);
    virtual ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    CK_RV openSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR phSession);
    CK_RV closeSession(CK_SESSION_HANDLE hSession);
    CK_RV closeAllSessions(CK_SLOT_ID slotId);

    // The open session of the handle, or none (also when its card has gone).
    std::shared_ptr<Session> getSession(CK_SESSION_HANDLE hSession);
    // The session with its slot and token for one engine call: CKR_SESSION_HANDLE_INVALID when
    // the handle names no open session, CKR_SESSION_CLOSED when the session has expired.
    InUse useSession(CK_SESSION_HANDLE hSession);
    CK_RV getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO* info);
    CK_RV updateTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info);

    CK_ULONG countTotalSession(CK_SLOT_ID slotId);
    CK_ULONG countRWSession(CK_SLOT_ID slotId);
    bool haveSession(CK_SLOT_ID slotId);
    bool haveROSession(CK_SLOT_ID slotId);
    bool haveRWSession(CK_SLOT_ID slotId);
    // No other open session is on the same slot (also for a handle that names none).
    bool isLastSession(CK_SESSION_HANDLE hSession);

private:
    using SessionMap = std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>>;

    // The slot and present token of a session whose card is still in its slot.
    bool currentLocked(const Session& session, std::shared_ptr<Slot>* slot, std::shared_ptr<SlotToken>* token);
    // Drops the sessions whose card has left; their numbers are kept back.
    void dropStaleLocked();
    // The smallest number above the count of open sessions that is neither open nor kept back.
    CK_SESSION_HANDLE nextHandleLocked() const;
    CK_ULONG countLocked(CK_SLOT_ID slotId, int readWrite) const;

    SessionMap m_sessions;
    // The numbers (with their slots) of sessions the library dropped itself, a card pull or a
    // token made again: the application may still hold them, so none is given out again until
    // it has closed it (C_CloseSession, or C_CloseAllSessions on the slot). Until then its calls
    // answer CKR_SESSION_HANDLE_INVALID, never those of another session.
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> m_dropped;
    std::mutex m_mutex;
    SlotManager& m_slotManager;
    const FrontEndSettings* m_settings;
    chipcore::core::Logger* m_logger;
};

}  // namespace corvex::pkcs11
