// C_SetPaceCredential: the PACE secrets of the context manager and the settings' PACE kind.
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/session/SessionManager.h"
#include "pkcs11/settings/LibraryGlobals.h"
#include "pkcs11/slot/Slot.h"
#include "pkcs11/slot/SlotManager.h"

namespace corvex::pkcs11 {

// Stores or removes a PACE secret under the library lock, then brings the settings' run-time kind
// into line. Once range-checked, the type number gives both the enum kind and the credential name.
// Slot 0 acts on the context manager's own credential; another id is resolved to a reader name,
// under which the secret is added or removed. An absent or zero-length value means removal on both
// paths.
CK_RV Cryptoki::setPaceCredential(CK_SLOT_ID slotID, CK_ULONG ulType, Secret value, CK_BBOOL bDefault) {
    LibraryLock lock(m_lock);
    const Managers m = managers();
    if (!m.context) return CKR_GENERAL_ERROR;
    if (ulType < 1 || ulType > 6) return CKR_ARGUMENTS_BAD;
    const char* name = CtxManager::paceCredentialName(static_cast<int64_t>(ulType));
    const auto kind = static_cast<PaceCredential>(ulType);
    // Worked out before value is moved away, because updateDefault still needs the answer
    // afterwards.
    const bool given = value && value->getSize() > 0;
    // The run-time kind of the settings follows the secret: set with bDefault, cleared with it.
    auto updateDefault = [&] {
        if (!gSettings) return;
        if (given && bDefault)
            gSettings->setPaceCredential(kind);
        else if (!given && gSettings->getPaceCredential() == kind)
            gSettings->setPaceCredential(PaceCredential::None);
    };
    if (slotID == 0) {
        if (given)
            m.context->setPaceCredential(kind, std::move(value));
        else
            m.context->setPaceCredential(PaceCredential::None, nullptr);
        updateDefault();
        return CKR_OK;
    }
    const std::shared_ptr<Slot> slot = m.slots ? m.slots->getSlot(slotID) : nullptr;
    if (!slot) return CKR_SLOT_ID_INVALID;
    const std::string reader = slot->reader(false);
    const bool stored = given ? m.context->addCredential(reader, name, *value, false)
                              : m.context->removeCredential(reader, name);
    if (!stored) return CKR_GENERAL_ERROR;
    // Reached only when the credential change succeeded, so a failure leaves the settings as they
    // were.
    updateDefault();
    return CKR_OK;
}

}  // namespace corvex::pkcs11
