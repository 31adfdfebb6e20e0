// The common checks of the engine's operations.
#include "pkcs11/cryptoki/Cryptoki.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/objects/KeyObject.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/objects/Pkcs11Object.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"
#include "pkcs11/uimanager/UIManager.h"

namespace corvex::pkcs11 {

Secret secretOf(const chipcore::core::IntBuffer<uint8_t>& value) {
    if (value.empty()) return nullptr;
    return std::make_unique<chipcore::crypto::SecureBuffer>(value);
}

Cryptoki::Dialogs::operator bool() const {
    // No dialog can be shown while the UI host program is missing.
    return manager != nullptr && UIManager::hostAvailable();
}

Cryptoki::Managers Cryptoki::managers() {
    std::lock_guard<std::mutex> guard(m_managersMutex);
    return {m_slotManager, m_sessionManager, m_ctxManager, {m_uiManager}};
}

CK_RV Cryptoki::checkSlot(SlotManager& slots, CK_SLOT_ID slotID, InUse& use, bool sessionCall, CK_SLOT_ID maxSlotId) {
    if (slotID < 1 || slotID > maxSlotId) return CKR_SLOT_ID_INVALID;
    // A call by slot looks at the readers as a session's call does, when the last look is older
    // than the session look's interval; the calls whose answer is what is in the reader now
    // (slot list, slot and token information, the event wait) look before this check.
    if (!sessionCall) slots.catchUpSometimes();
    use.slot = slots.getSlot(slotID);
    if (!use.slot) return CKR_SLOT_ID_INVALID;
    // Without the service the slot stays, with no token in it.
    if (!use.slot->isSmartCardServiceRunning()) return CKR_TOKEN_NOT_PRESENT;
    use.token = use.slot->getToken();
    if (!use.token) return use.slot->isCardPresent() ? CKR_TOKEN_NOT_RECOGNIZED : CKR_TOKEN_NOT_PRESENT;
    if (!use.slot->isCardConnected())
        return sessionCall || use.slot->isCardPresent() ? CKR_DEVICE_REMOVED : CKR_TOKEN_NOT_PRESENT;
    return CKR_OK;
}

uint64_t Cryptoki::cardFailures(const InUse& use) { return use.slot ? use.slot->cardFailures() : 0; }

CK_RV Cryptoki::cardGoneOr(const InUse& use, uint64_t failures, CK_RV rv) {
    if (rv == CKR_OK || !use.slot) return rv;
    if (use.slot->cardFailures() == failures && use.slot->presentToken() == use.token &&
        use.slot->isTokenCardPresent())
        return rv;
    return CKR_DEVICE_REMOVED;
}

CK_RV Cryptoki::cardFailureGoneOr(const InUse& use, uint64_t failures, CK_RV rv) {
    switch (rv) {
    case CKR_FUNCTION_FAILED:
    case CKR_GENERAL_ERROR:
    case CKR_DEVICE_ERROR:
    case CKR_USER_NOT_LOGGED_IN:
        return cardGoneOr(use, failures, rv);
    default:
        return rv;
    }
}

CK_RV Cryptoki::checkSession(const Managers& m, CK_SESSION_HANDLE hSession, InUse& use, bool slotChecks) {
    if (hSession == 0 || !m.sessions) return CKR_SESSION_HANDLE_INVALID;
    // Before the session is taken for the call: a card found gone closes its sessions.
    if (m.slots) m.slots->catchUpSometimes();
    SessionManager::InUse found = m.sessions->useSession(hSession);
    if (!found.session) return CKR_SESSION_HANDLE_INVALID;
    // An expired session does nothing more but close.
    if (found.rv != CKR_OK) return found.rv;
    use.session = found.session;
    if (!slotChecks) {
        use.slot = found.slot;
        use.token = found.token;
        return CKR_OK;
    }
    return checkSlot(*m.slots, use.session->getSlotID(), use, true);
}

CK_RV Cryptoki::operationNotBuilt() { return CKR_FUNCTION_NOT_SUPPORTED; }

EngineToken* Cryptoki::engineToken(const InUse& use) { return dynamic_cast<EngineToken*>(use.token.get()); }

CK_RV Cryptoki::checkTokenSession(const Managers& m, CK_SESSION_HANDLE hSession, InUse& use, EngineToken*& token) {
    if (const CK_RV rv = checkSession(m, hSession, use, true); rv != CKR_OK) return rv;
    token = engineToken(use);
    return token != nullptr ? CKR_OK : operationNotBuilt();
}

CK_RV Cryptoki::checkKeyOperation(const Managers& m, CK_SESSION_HANDLE hSession, const CK_MECHANISM* mechanism,
                                  CK_OBJECT_HANDLE hKey, CK_OBJECT_CLASS first, CK_OBJECT_CLASS second, CK_RV missing,
                                  CK_FLAGS usage, InUse& use, EngineToken*& token, KeyObject*& key) {
    if (const CK_RV rv = checkSession(m, hSession, use, true); rv != CKR_OK) return rv;
    if (use.session->getOperation() != Session::None) return CKR_OPERATION_ACTIVE;
    token = engineToken(use);
    if (token == nullptr) return operationNotBuilt();
    Pkcs11Object* object = findFollowedObject(hKey, use);
    key = dynamic_cast<KeyObject*>(object);
    if (key == nullptr) return missing;
    use.session->holdOperationKey(use.held.back());
    // A key of a class the operation does not use (an EC private key to encrypt).
    if (object->getClass() != first && object->getClass() != second) return CKR_KEY_TYPE_INCONSISTENT;
    if (key->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    if (const CK_RV rv = use.session->canUse(token, key->isPrivate()); rv != CKR_OK) return rv;
    if (mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    if (!mechanismAllowed(*token, key, mechanism, usage)) return CKR_MECHANISM_INVALID;
    if (const CK_KEY_TYPE wanted = keyTypeOfMechanism(mechanism->mechanism);
        wanted != CK_UNAVAILABLE_INFORMATION && key->getKeyType() != wanted)
        return CKR_KEY_TYPE_INCONSISTENT;
    return CKR_OK;
}

Pkcs11Object* Cryptoki::findFollowedObject(CK_OBJECT_HANDLE handle, const InUse& use) {
    Pkcs11Object* object = findObject(handle, use);
    const auto* storage = dynamic_cast<const StorageObject*>(object);
    if (!storage || (!storage->isToken() && !engineToken(use)->followsCardObject(*object))) return object;
    // Looked up again only where the list may have changed meanwhile.
    if (!engineToken(use)->followCardChanges()) return object;
    return findObject(handle, use);
}

Pkcs11Object* Cryptoki::findObject(CK_OBJECT_HANDLE handle, const InUse& use) {
    EngineToken* token = engineToken(use);
    if (token == nullptr || handle == CK_INVALID_HANDLE) return nullptr;
    std::shared_ptr<Pkcs11Object> object = token->getObject(handle);
    if (object == nullptr) return nullptr;
    // Private objects do not exist for a session before the user's log-in.
    if (object->isPrivate() && !token->isUserLoggedIn()) return nullptr;
    // Held for the rest of the call: another program's change may take it from the list meanwhile.
    use.held.push_back(object);
    return object.get();
}

}  // namespace corvex::pkcs11
