// What object creation, deletion and key generation on the card share: where a new object goes,
// the status mapping of card writes and the true bit length of a modulus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/datamodel/CardPath.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/token/Token.h"

namespace corvex::pkcs11 {

// Context entry of the reader that a new or deleted private key makes stale.
inline constexpr const char* kVirtualContainerMap = "VIRTUAL_CONTAINER_MAP";

// The credential and card location of a new object: the user-role credential in the generic
// application, or the slot's credential in the application of the slot.
struct WriteTarget {
    bool userRole = false;
    uint8_t credentialId = 0;
    uint8_t bioId = 0;
    chipcore::datamodel::CardPath path;
};

// The target for the token's slot: mainCredentialId and adfAid are the token's own.
WriteTarget writeTarget(Token& token, uint8_t mainCredentialId, const std::vector<uint8_t>& adfAid);

// Removes the reader's virtual container entry (after a private key came or went).
void dropVirtualContainer(CtxManager* context, const std::string& reader);

// A card service status of create, update or generate as a PKCS#11 result.
CK_RV writeResult(uint32_t status);

// Bits of a big-endian unsigned integer, leading zero bytes and bits not counted.
uint32_t bitLength(const std::vector<uint8_t>& value);

}  // namespace corvex::pkcs11
