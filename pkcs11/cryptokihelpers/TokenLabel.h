// The label of a token presented as several virtual slots: each slot's label names its
// application and credential, within the 32 bytes of CK_TOKEN_INFO.label.
#pragma once

#include <functional>
#include <string>

#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace corvex::pkcs11 {

// The common name of the token's first certificate, empty when there is none; read only for
// cards whose label holds "Estonia eID".
using FirstCertificateName = std::function<std::string()>;

// Rewrites info->label for the virtual slot (its position among the token's slot descriptions);
// a position past the descriptions leaves it alone.
void updateTokenLabel(SlotToken* token, CK_ULONG virtualSlot, CK_TOKEN_INFO* info,
                      const FirstCertificateName& firstCertificateName = {});

// The label built for one application name and credential label by the combined scheme.
std::string combinedLabel(const std::string& applicationName, const std::string& credentialLabel);

// Blank-pads to n bytes and cuts at n, never inside a UTF-8 character.
void copyLabel(const std::string& text, CK_UTF8CHAR* field, std::size_t n);

}  // namespace corvex::pkcs11
