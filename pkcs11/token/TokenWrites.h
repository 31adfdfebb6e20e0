// What object creation, deletion and key generation on the card share: where a new object goes,
// the status mapping of card writes and the true bit length of a modulus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chipcore/datamodel/CardPath.h"
#include "chipcore/datamodel/DataObject.h"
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

// What a card write is to the caller: a new object (C_CreateObject, C_CopyObject, key
// generation), or a change of one the card holds (C_SetAttributeValue, C_DestroyObject).
enum class WriteKind { Create, Change };

// The card's answer to a write (through the card service's status) as the standard's code for
// that kind of call: the user's verification missing: CKR_USER_NOT_LOGGED_IN; the card's access
// rules refuse it: CKR_ACTION_PROHIBITED for a change, CKR_TOKEN_WRITE_PROTECTED for a new object
// (whose function has no other code for a refusal of the token); no room: CKR_DEVICE_MEMORY; an
// object the card cannot hold (a key size or type, a kind of object it does not take, a
// reference taken): CKR_TEMPLATE_INCONSISTENT; an object the card no longer has:
// CKR_OBJECT_HANDLE_INVALID. Anything else: CKR_GENERAL_ERROR.
CK_RV writeResult(uint32_t status, WriteKind kind = WriteKind::Create);

// A token object the card service just wrote takes the form the card gives back to every
// process (label, identifier, flags), as the service left them in the model.
void takeCardForm(StorageObject& object, const chipcore::datamodel::DataObject& model);

// Bits of a big-endian unsigned integer, leading zero bytes and bits not counted.
uint32_t bitLength(const std::vector<uint8_t>& value);

}  // namespace corvex::pkcs11
