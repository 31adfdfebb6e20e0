// What an object search needs to know of a template before it looks at the objects.
#pragma once

#include "pkcs11/include/pkcs11.h"

namespace corvex::pkcs11 {

// The template's CKA_TOKEN as a boolean; dflt when it names none.
bool isToken(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool dflt);

// True when the template names an attribute whose value may still be on the card: any but the
// class, token, private, label and unique-identifier attributes and the key usage and flag
// attributes (CKA_ID to CKA_DERIVE, extractable, never extractable, always sensitive,
// modifiable, copyable, destroyable).
bool hasReadySensibleAttributes(const CK_ATTRIBUTE* pTemplate, CK_ULONG count);

}  // namespace corvex::pkcs11
