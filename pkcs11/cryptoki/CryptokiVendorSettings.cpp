// C_SetPKCS11Parameter: run-time changes of the process-wide settings.
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/settings/LibraryGlobals.h"

namespace corvex::pkcs11 {

// Changes one process-wide setting under the library lock, after checking type, pointer and
// length. The language is read as a whole CK_ULONG, so its exact length is checked before the
// pointer is dereferenced; the remaining types are one-byte switches. Settings that do not exist
// give CKR_GENERAL_ERROR.
CK_RV Cryptoki::setPKCS11Parameter(CK_ULONG ulType, CK_VOID_PTR pValue, CK_ULONG ulValueLen) {
    LibraryLock lock(m_lock);
    if (ulType < CK_PARAMETER_LANGUAGE || ulType > CK_PARAMETER_PERSONAL_DATA_CLASS || pValue == nullptr ||
        ulValueLen == 0)
        return CKR_ARGUMENTS_BAD;
    if (ulType == CK_PARAMETER_LANGUAGE) {
        if (ulValueLen != sizeof(CK_ULONG)) return CKR_ARGUMENTS_BAD;
        if (!gSettings || !gLocalizationManager) return CKR_GENERAL_ERROR;
        const auto number = static_cast<uint32_t>(*static_cast<const CK_ULONG*>(pValue));
        gSettings->setLanguage(static_cast<chipcore::i10n::Language>(number));
        return CKR_OK;
    }
    if (ulValueLen != 1) return CKR_ARGUMENTS_BAD;
    if (!gSettings) return CKR_GENERAL_ERROR;
    // Only the byte 1 switches on: 0 switches off, and so does 2 or 0xFF.
    const bool on = *static_cast<const CK_BYTE*>(pValue) == 1;
    if (ulType == CK_PARAMETER_VIRTUAL_SLOT)
        gSettings->setVirtualSlot(on);
    else if (ulType == CK_PARAMETER_ICAO_DATA_CLASS)
        gSettings->setICAODataClass(on);
    else
        gSettings->setPersonalDataClass(on);
    return CKR_OK;
}

}  // namespace corvex::pkcs11
