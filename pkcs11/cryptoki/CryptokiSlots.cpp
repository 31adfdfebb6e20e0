// Slot, token and mechanism queries.
#include <algorithm>
#include <cstring>

#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/cryptokihelpers/ObjectSync.h"
#include "pkcs11/cryptokihelpers/TokenLabel.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

namespace {

// What C_GetTokenInfo answers when it cannot reach a token.
void blankTokenInfo(CK_TOKEN_INFO* info) {
    // Zeroes the flags, versions and time as well. The text fields are then filled with blanks,
    // since Cryptoki pads them with spaces and does not end them with a null.
    std::memset(info, 0, sizeof(*info));
    std::memset(info->label, ' ', sizeof(info->label));
    std::memset(info->manufacturerID, ' ', sizeof(info->manufacturerID));
    std::memset(info->model, ' ', sizeof(info->model));
    std::memset(info->serialNumber, ' ', sizeof(info->serialNumber));
    // Zero would be a statement of its own here, such as no free memory, so each counter is marked
    // as unknown.
    for (CK_ULONG* counter : {&info->ulMaxSessionCount, &info->ulSessionCount, &info->ulMaxRwSessionCount,
                              &info->ulRwSessionCount, &info->ulMaxPinLen, &info->ulMinPinLen,
                              &info->ulTotalPublicMemory, &info->ulFreePublicMemory, &info->ulTotalPrivateMemory,
                              &info->ulFreePrivateMemory})
        *counter = CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

// Serves both the size query and the listing. The count is written in both cases, also when the
// buffer is too small, so the caller learns how much room to bring.
CK_RV Cryptoki::getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    const Managers m = managers();
    // A listing begins with the size query and ends with the list.
    if (pSlotList == nullptr && m.context) m.context->beginListing();
    const std::vector<CK_SLOT_ID> ids = m.slots->getSlotList(tokenPresent != CK_FALSE);
    // Kept before the next line overwrites it. With room for 1 and 3 slots, the caller gets 3 back
    // with CKR_BUFFER_TOO_SMALL, and no ID is copied.
    const CK_ULONG room = *pulCount;
    *pulCount = ids.size();
    if (pSlotList == nullptr) return CKR_OK;
    if (room < ids.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(ids.begin(), ids.end(), pSlotList);
    return CKR_OK;
}

CK_RV Cryptoki::getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    if (slotID < 1 || slotID > 31) return CKR_SLOT_ID_INVALID;
    const std::shared_ptr<SlotManager> slots = managers().slots;
    // Done before the lookup, so that the slot is described after pending reader changes are taken
    // in.
    slots->catchUp();
    const std::shared_ptr<Slot> slot = slots->getSlot(slotID);
    if (!slot) return CKR_SLOT_ID_INVALID;
    return slot->getSlotInfo(pInfo);
}

// Builds the answer in layers: the token's own data, then the session manager's part, then the
// label if virtual slots are in use. The order matters, as the later steps change the structure
// the token has filled.
CK_RV Cryptoki::getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    // The token's state as the reader has it now.
    if (slotID >= 1 && slotID <= 30) managers().slots->catchUp();
    InUse use;
    const CK_RV rv = checkSlot(*managers().slots, slotID, use);
    if (rv != CKR_OK) {
        // The structure is filled even on an error, so a caller that reads it anyway finds blanks
        // and unknown counters, not leftover memory.
        blankTokenInfo(pInfo);
        return rv;
    }
    EngineToken* token = engineToken(use);
    if (token == nullptr) {
        blankTokenInfo(pInfo);
        return operationNotBuilt();
    }
    // The token's card found gone meanwhile (its state dropped by the reader watcher) answers so.
    const uint64_t failures = cardFailures(use);
    // The failure count from before the call is compared afterwards, so a card lost while the
    // token was answering is reported as gone. On an error the session and label steps are
    // skipped.
    if (const CK_RV tokenRv = cardGoneOr(use, failures, token->getTokenInfo(pInfo)); tokenRv != CKR_OK) return tokenRv;
    const Managers m = managers();
    m.sessions->updateTokenInfo(slotID, pInfo);
    // Without settings, or with virtual slots off, the label stays as the token gave it.
    if (gSettings && gSettings->useVirtualSlot()) {
        const std::shared_ptr<Slot> slot = m.slots->getSlot(slotID);
        if (!slot) return CKR_SLOT_ID_INVALID;
        // The certificate's name is passed as a function, so it is looked up only if
        // updateTokenLabel calls it.
        updateTokenLabel(token, slot->getVirtualSlotID(), pInfo, [token] { return firstCertificateCommonName(token); });
    }
    return CKR_OK;
}

CK_RV Cryptoki::getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSlot(*managers().slots, slotID, use);
    if (rv != CKR_OK) return rv;
    // Taken from the slot's token directly; unlike getMechanismInfo, this needs no engine token.
    const std::vector<CK_MECHANISM_TYPE> types = use.token->getMechanismTypes();
    // The same two-step use as getSlotList: the caller's room is saved before the real count
    // replaces it, and a short buffer gets the count but no types.
    const CK_ULONG room = *pulCount;
    *pulCount = types.size();
    if (pMechanismList == nullptr) return CKR_OK;
    if (room < types.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(types.begin(), types.end(), pMechanismList);
    return CKR_OK;
}

CK_RV Cryptoki::getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    const CK_RV rv = checkSlot(*managers().slots, slotID, use);
    if (rv != CKR_OK) return rv;
    EngineToken* token = engineToken(use);
    // The details come only from an engine token, so a token of another kind is answered here,
    // before the type is looked up.
    if (token == nullptr) return operationNotBuilt();
    const std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanisms = token->getMechanisms();
    const auto it = mechanisms.find(type);
    // A type the token does not list is an error, and pInfo stays untouched.
    if (it == mechanisms.end()) return CKR_MECHANISM_INVALID;
    *pInfo = it->second;
    return CKR_OK;
}

}  // namespace corvex::pkcs11
