/*
 * Supports card writes from both ends: it chooses the credential and path for a new object
 * beforehand, and afterwards turns the card service's status into a CK_RV and copies the card's
 * attributes back into the object. The functions keep no state and do not call each other, so the
 * caller decides their order.
 */
#include "pkcs11/token/TokenWrites.h"

#include "chipcore/core/Conversions.h"
#include "pkcs11/ctxmanager/CtxManager.h"
#include "pkcs11/objects/StorageObject.h"

namespace corvex::pkcs11 {

WriteTarget writeTarget(Token& token, uint8_t mainCredentialId, const std::vector<uint8_t>& adfAid) {
    WriteTarget target;
    Token::Service* service = token.getCardService();
    // The generic path is read before the role is known because the slot branch replaces only its
    // adfList and keeps the rest. Without a card service the path stays as constructed.
    if (service) service->getGenericApplicationPath(target.path);
    uint8_t pinId = 0, bioId = 0;
    target.userRole = token.getUserRoleCredentialID(pinId, bioId);
    target.bioId = bioId;
    if (target.userRole) {
        target.credentialId = pinId;
    } else {
        // The application of this token's slot; the file identifier stays as given.
        target.credentialId = mainCredentialId;
        target.path.adfList.clear();
        target.path.adfList.push_back(adfAid);
    }
    return target;
}

void dropVirtualContainer(CtxManager* context, const std::string& reader) {
    if (context) context->removeData(reader, kVirtualContainerMap);
}

// The same status can mean different things by kind: kAlreadyExists is CKR_TEMPLATE_INCONSISTENT
// for Create but CKR_GENERAL_ERROR for Change.
CK_RV writeResult(uint32_t status, WriteKind kind) {
    using S = Token::Service;
    const bool create = kind == WriteKind::Create;
    switch (status) {
        case S::kOk: return CKR_OK;
        case S::kVerificationRequired: return CKR_USER_NOT_LOGGED_IN;
        case S::kSecurityRefusal:
        case S::kConditionsNotSatisfied: return create ? CKR_TOKEN_WRITE_PROTECTED : CKR_ACTION_PROHIBITED;
        case S::kNotEnoughMemory:
        case S::kDataTooLong: return CKR_DEVICE_MEMORY;
        case S::kFunctionNotSupported:
        case S::kOperationNotSupported: return create ? CKR_TEMPLATE_INCONSISTENT : CKR_ACTION_PROHIBITED;
        case S::kWrongParameters:
        case S::kAlreadyExists: return create ? CKR_TEMPLATE_INCONSISTENT : CKR_GENERAL_ERROR;
        case S::kNotFound: return create ? CKR_GENERAL_ERROR : CKR_OBJECT_HANDLE_INVALID;
        default: return CKR_GENERAL_ERROR;
    }
}

void takeCardForm(StorageObject& object, const chipcore::datamodel::DataObject& model) {
    object.addAttribute(CKA_LABEL, chipcore::core::stringToBytes(model.getLabel()));
    object.addAttribute(CKA_PRIVATE, model.isPrivate());
    object.addAttribute(CKA_MODIFIABLE, model.isModifiable());
    object.addAttribute(CKA_DESTROYABLE, model.isDestroyable());
    // Data objects have no CKA_ID in PKCS#11, and an empty identifier from the model must not
    // overwrite the one the object already has.
    if (object.getClass() != CKO_DATA && !model.getId().empty()) object.addAttribute(CKA_ID, model.getId());
}

uint32_t bitLength(const std::vector<uint8_t>& value) {
    std::size_t first = 0;
    while (first < value.size() && value[first] == 0) ++first;
    // Empty or all-zero input ends here; otherwise the subtraction below would wrap around.
    if (first == value.size()) return 0;
    // For 00 01 00 01, first is 1, so the two bytes after the top one give 16 bits and the top
    // byte 01 adds one more: 17.
    uint32_t bits = static_cast<uint32_t>((value.size() - first - 1) * 8);
    for (uint8_t top = value[first]; top; top >>= 1) ++bits;
    return bits;
}

}  // namespace corvex::pkcs11
