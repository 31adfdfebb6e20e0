#include "pkcs11/session/TemplateInfo.h"

namespace corvex::pkcs11 {

bool isToken(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool dflt) {
    if (pTemplate == nullptr) return dflt;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (pTemplate[i].type != CKA_TOKEN) continue;
        if (pTemplate[i].pValue == nullptr || pTemplate[i].ulValueLen != sizeof(CK_BBOOL)) return dflt;
        return *static_cast<const CK_BBOOL*>(pTemplate[i].pValue) != CK_FALSE;
    }
    return dflt;
}

bool hasReadySensibleAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    if (pTemplate == nullptr) return false;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE_TYPE t = pTemplate[i].type;
        switch (t) {
        case CKA_CLASS:
        case CKA_TOKEN:
        case CKA_PRIVATE:
        case CKA_LABEL:
        case CKA_UNIQUE_ID:
        case CKA_EXTRACTABLE:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE:
        case CKA_MODIFIABLE:
        case CKA_COPYABLE:
        case CKA_DESTROYABLE:
            continue;
        default:
            if (t >= CKA_ID && t <= CKA_DERIVE) continue;
            return true;
        }
    }
    return false;
}

}  // namespace corvex::pkcs11
