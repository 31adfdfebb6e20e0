// What slots and sessions ask of the token that presents a card, and the factory through
// which a slot gets the token of the card in its reader. The token layer implements both.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/datamodel/CardPath.h"
#include "pkcs11/include/pkcs11.h"

namespace chipcore::iso7816 {
class SCardReader;
}

namespace corvex::pkcs11 {

class CtxManager;

// One virtual slot that a card offers: an application with the credential the slot presents.
struct slotDescription {
    std::string applicationName;
    std::string credentialLabel;
    uint8_t credentialId = 0;
    std::vector<uint8_t> applicationAid;
    chipcore::datamodel::CardPath applicationPath;
};

// A token object as an object search sees it.
class TokenObject {
public:
    virtual ~TokenObject() = default;
    virtual CK_OBJECT_CLASS getClass() const = 0;
    // Certificates, keys, data objects: the objects that carry CKA_TOKEN and CKA_PRIVATE.
    virtual bool isStorageObject() const = 0;
    virtual bool isPrivate() const = 0;
    // Its values that stay on the card have been read.
    virtual bool isReady() const = 0;
    // Every attribute of the template is present with an equal value.
    virtual bool isAttributesMatch(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) const = 0;
};

using TokenObjectMap = std::map<CK_OBJECT_HANDLE, std::shared_ptr<TokenObject>>;

class SlotToken {
public:
    virtual ~SlotToken() = default;

    // Slot side.
    virtual void initialize() = 0;
    // Forgets the login states and cached secrets (erased) and the credential status.
    virtual void cleanCredential() = 0;
    virtual std::vector<slotDescription> getSlotDescription() = 0;
    virtual void setAdfAid(const std::vector<uint8_t>& aid) = 0;
    virtual void setAdfPath(const chipcore::datamodel::CardPath& path) = 0;
    virtual void setMainCredentialID(uint8_t id) = 0;

    // Session side.
    virtual bool isUserLoggedIn() = 0;
    virtual bool isSOLoggedIn() = 0;
    virtual CK_RV logout() = 0;
    // Names the user's log-in in force: it changes whenever a log-in ends (a log-out, the PIN's
    // time-out, a log-in the card no longer holds), so an operation begun under one ends with it.
    virtual uint64_t loginSerial() { return 0; }
    virtual CK_RV createPublicSessionKey(CK_SESSION_HANDLE hSession) = 0;
    virtual void removeSessionObjects(CK_SESSION_HANDLE hSession) = 0;
    // A copy of the object map, in handle order.
    virtual TokenObjectMap getObjects() = 0;
    // Reads the values of the object that stay on the card; publicValues is set when a public
    // key's public value is now present.
    virtual CK_RV checkObjectReady(const std::shared_ptr<TokenObject>& object, bool& publicValues) = 0;
    // The mechanism types of the token, ascending.
    virtual std::vector<CK_MECHANISM_TYPE> getMechanismTypes() = 0;
};

// Makes the token of the card in a connected reader, or none when the card is excluded, not
// recognised or has no card service. The token may keep the reader beyond the slot's life.
using TokenFactory =
    std::function<std::shared_ptr<SlotToken>(const std::shared_ptr<chipcore::iso7816::SCardReader>& reader,
                                             CtxManager* context)>;

}  // namespace corvex::pkcs11
