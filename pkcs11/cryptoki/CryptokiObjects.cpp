// The object functions: creation, copy, destruction, attribute reads and writes, and searches.
// Objects are built from templates by the object builder and checked by their own rules; the
// token stores them (on the card for token objects).
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/attribute/Pkcs11Attribute.h"
#include "pkcs11/cryptoki/CryptokiOperations.h"
#include "pkcs11/cryptokihelpers/ObjectSync.h"
#include "pkcs11/cryptokihelpers/PersonalDataAttributes.h"
#include "pkcs11/cryptokihelpers/TemplateHelpers.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/objectbuilder/Pkcs11ObjectBuilder.h"
#include "pkcs11/objects/NonStorageObjects.h"
#include "pkcs11/session/Session.h"
#include "pkcs11/settings/LibraryGlobals.h"

namespace corvex::pkcs11 {

using chipcore::crypto::SecureBuffer;
using chipcore::datamodel::AccessCondition;

namespace {

// Classes of the card's own data, answered without the storage-object rules.
bool isVendorClass(CK_OBJECT_CLASS cls) {
    // Membership here does not make an object private. getAttributeValue combines it with the
    // object's own isPrivate(), so a non-private CKO_CREDENTIAL can be read without a log-in,
    // while CKO_ICAO_DATA needs the user in either case.
    return cls == CKO_CREDENTIAL || cls == CKO_PIN_EXPIRED || cls == CKO_NEW_CARD_STATUS || cls == CKO_ICAO_DATA ||
           cls == CKO_PERSONAL_INFORMATION_DATA;
}

// Personal data and travel-document data groups are private whatever their CKA_PRIVATE says.
bool isPersonalClass(CK_OBJECT_CLASS cls) { return cls == CKO_ICAO_DATA || cls == CKO_PERSONAL_INFORMATION_DATA; }

// The first test is an inclusive range, so it relies on the numeric order of the vendor constants.
// A new attribute type numbered between the two ends is treated as a counter by readAttributes
// without further change.
bool isCounterType(CK_ATTRIBUTE_TYPE type) {
    return (type >= CKA_TRY_COUNTER_LEFT && type <= CKA_CREDENTIAL_FLAGS) || type == CKA_CREDENTIAL_UNBLOCK_CREDENTIAL_ID;
}

// Null settings count as switched off, so callers need no null check of their own before asking.
bool badgeFeatures() { return gSettings && gSettings->eBadgeFeaturesEnabled(); }

// Copies the object's values into the template as PKCS#11 asks, entry by entry.
CK_RV readAttributes(Pkcs11Object& object, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, bool storage) {
    // Failures are collected instead of returned at once, so one bad entry does not stop the
    // entries after it from being answered.
    bool invalid = false, sensitive = false, tooSmall = false;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& entry = pTemplate[i];
        const auto a = object.getAttribute(entry.type);
        if (a == nullptr) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            invalid = true;
            continue;
        }
        // A key's secret parts stay inside while it is sensitive or unextractable.
        if (storage && object.isAttributeWithheld(entry.type)) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            sensitive = true;
            continue;
        }
        const chipcore::core::IntBuffer<unsigned char> value = a->asBuffer();
        // A leading 0xFF marks a vendor counter as having no value. No flag is raised for it, so
        // the call can still return CKR_OK, and the caller learns of it from ulValueLen alone.
        if (!storage && isCounterType(entry.type) && value.size() != 0 && value[0] == 0xFF) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            continue;
        }
        // A null pValue is a length query: a 20-byte value sets ulValueLen to 20 and nothing is
        // copied.
        if (entry.pValue == nullptr) {
            entry.ulValueLen = value.size();
        } else if (entry.ulValueLen < value.size()) {
            // The needed size is not reported here. A 16-byte value offered an 8-byte buffer gets
            // CK_UNAVAILABLE_INFORMATION, and the caller has to ask again with a null pValue to
            // learn the 16.
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            tooSmall = true;
        } else {
            // An empty value skips the copy, so its source pointer is not used. A larger buffer is
            // fine: 20 bytes into a 32-byte buffer leave the last 12 untouched and set ulValueLen
            // to 20.
            if (value.size() != 0) std::copy(value.ptr(), value.ptr() + value.size(), static_cast<uint8_t*>(entry.pValue));
            entry.ulValueLen = value.size();
        }
    }
    // One code has to stand for the whole template, so the order is fixed: unknown type, then
    // withheld value, then short buffer. With an unknown type in entry 0 and a short buffer in
    // entry 1 the call returns CKR_ATTRIBUTE_TYPE_INVALID, and entry 1 is still marked in its
    // length.
    if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
    if (tooSmall) return CKR_BUFFER_TOO_SMALL;
    return CKR_OK;
}

// The attributes known without the card's value; those that need it are unavailable, as the
// standard answers a value that cannot be revealed.
CK_RV readWithoutCardValues(Pkcs11Object& object, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    // The same three flags as in readAttributes, gathered here across separate one-entry calls.
    bool invalid = false, sensitive = false, tooSmall = false;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (!countsAsKnown(pTemplate[i].type)) {
            pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            sensitive = true;
            continue;
        }
        // Each known entry goes through readAttributes alone, with the storage rules on, so
        // withheld key parts stay withheld on this path too. Its single return code is folded into
        // the flags, which keeps the order of precedence the same as for a whole template.
        const CK_RV rv = readAttributes(object, &pTemplate[i], 1, true);
        invalid = invalid || rv == CKR_ATTRIBUTE_TYPE_INVALID;
        sensitive = sensitive || rv == CKR_ATTRIBUTE_SENSITIVE;
        tooSmall = tooSmall || rv == CKR_BUFFER_TOO_SMALL;
    }
    if (invalid) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (sensitive) return CKR_ATTRIBUTE_SENSITIVE;
    if (tooSmall) return CKR_BUFFER_TOO_SMALL;
    return CKR_OK;
}

// The card's current values of a vendor object; a failed refresh keeps the stored ones.
CK_RV refreshVendorObject(EngineToken& token, Pkcs11Object& object) {
    switch (object.getClass()) {
    case CKO_CREDENTIAL: {
        auto* credential = dynamic_cast<CredentialObject*>(&object);
        // Without an id there is nothing to ask the card about, so the object keeps what it holds
        // and the read goes on.
        if (credential == nullptr || credential->getId().empty()) return CKR_OK;
        CK_CREDENTIAL_STATUS_INFO status{};
        CK_CREDENTIAL_INFO info{};
        status.ulLifeCycleState = 2;
        status.bValidated = 0;
        info.ulLifeCycleState = 2;
        // The first byte of the id addresses the credential, which is why the empty case had to
        // leave earlier. The attributes below are replaced after a successful answer, so a failed
        // query cannot mix the preset structure values into the object.
        if (token.credentialStatusInfo(credential->getId()[0], &status, &info, false) != CKR_OK) return CKR_OK;
        object.addAttribute(CKA_CREDENTIAL_TYPE, info.ulCredentialType);
        object.addAttribute(CKA_TRY_COUNTER_LEFT, status.ulTryCounterLeft);
        object.addAttribute(CKA_MAX_TRY_COUNTER, status.ulMaxTryCounter);
        object.addAttribute(CKA_REMAINING_USAGE_COUNTER, status.ulRemainingUsageCounter);
        object.addAttribute(CKA_MAX_USAGE_COUNTER, status.ulMaxUsageCounter);
        object.addAttribute(CKA_CREDENTIAL_LIFE_CYCLE_STATE, status.ulLifeCycleState);
        object.addAttribute(CKA_CREDENTIAL_VALIDATED, &status.bValidated, 1);
        // The biometric type and subtype are added for these three credential types alone. For a
        // PIN credential this step adds neither.
        if (info.ulCredentialType == CKC_CREDENTIAL_BIOMETRIC_FINGER ||
            info.ulCredentialType == CKC_CREDENTIAL_BIOMETRIC_IRIS ||
            info.ulCredentialType == CKC_CREDENTIAL_BIOMETRIC_FACE) {
            object.addAttribute(CKA_BIOMETRIC_TYPE, info.ulBiometricType);
            object.addAttribute(CKA_BIOMETRIC_SUBTYPE, info.ulBiometricSubtype);
        }
        return CKR_OK;
    }
    case CKO_PIN_EXPIRED: {
        if (!badgeFeatures()) return CKR_OK;
        bool expired = false;
        std::string lastChange;
        if (token.getPinInfo(expired, lastChange) != CKR_OK) return CKR_OK;
        // The attribute is a one-byte CK_BBOOL, so the C++ bool is converted first instead of
        // passing its own storage.
        const CK_BBOOL flag = expired ? CK_TRUE : CK_FALSE;
        object.addAttribute(CKA_EXPIRED, &flag, 1);
        // The text is stored by its length without a terminating zero, so an empty string gives a
        // value of length 0.
        object.addAttribute(CKA_VALUE, lastChange.data(), static_cast<CK_ULONG>(lastChange.size()));
        return CKR_OK;
    }
    case CKO_NEW_CARD_STATUS: {
        if (!badgeFeatures()) return CKR_OK;
        bool status = false;
        if (token.getCardStatus(status) != CKR_OK) return CKR_OK;
        const CK_BYTE value = status ? 1 : 0;
        object.addAttribute(CKA_VALUE, &value, 1);
        return CKR_OK;
    }
    case CKO_ICAO_DATA: {
        if (!gSettings || !gSettings->isICAODataClassEnabled()) return CKR_OK;
        auto* group = dynamic_cast<ICAODataGroupObject*>(&object);
        // The id must be exactly one byte, as that byte is the data group asked for. Any other
        // length leaves the object as it is.
        if (group == nullptr || group->getId().size() != 1) return CKR_OK;
        std::vector<uint8_t> data;
        const CK_RV rv = token.readICAODataGroup(group->getId()[0], data);
        // Here a failed read goes back to the caller, unlike the credential, PIN and card status
        // cases, which answer CKR_OK and keep the old values.
        if (rv != CKR_OK) return rv;
        object.addAttribute(CKA_VALUE, data);
        // The local vector is wiped once the object has been given the data, so the
        // travel-document bytes do not linger in freed memory.
        chipcore::core::secureErase(data);
        return CKR_OK;
    }
    default: return CKR_OK;
    }
}

// The items of the personal-data object that the template names, read from the card now.
CK_RV readPersonalData(EngineToken& token, Pkcs11Object& object, const CK_ATTRIBUTE* pTemplate, CK_ULONG ulCount) {
    // With the class switched off, the card is not asked and the object answers from what it
    // already holds.
    if (!gSettings || !gSettings->isPersonalDataClassEnabled()) return CKR_OK;
    chipcore::card::PersonalDataInfo info;
    initPersonalDataInfo(pTemplate, ulCount, info);
    // The order matters: info first carries the list of wanted items to the token, then brings
    // their values back. A failure returns before the object is touched.
    if (const CK_RV rv = token.getCardHolderPersonalDataInfo(info); rv != CKR_OK) return rv;
    fillPersonalDataInfo(info, &object);
    return CKR_OK;
}


}  // namespace

// The order of the checks decides the code when several apply. A private token object on a
// read-only token with a PIN that must be changed gives CKR_PIN_EXPIRED, not
// CKR_TOKEN_WRITE_PROTECTED. A session object skips the write-protection test, since nothing is
// stored on the token for it.
CK_RV Cryptoki::checkObjectWrite(const InUse& use, EngineToken& token, bool tokenObject, bool privateObject) {
    if (privateObject && token.checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    if (tokenObject && token.isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    return use.session->canWrite(&token, tokenObject, privateObject);
}

// The template is checked first, then the right to write, then the built object by its class
// rules, and the token takes the object last. An error before that last step leaves the token's
// object list without the new object.
CK_RV Cryptoki::createObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                             CK_OBJECT_HANDLE_PTR phObject) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (ulCount == 0 || pTemplate == nullptr || phObject == nullptr) return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // A card that went during the write answers as gone.
    const uint64_t failures = cardFailures(use);
    if (!isClass(pTemplate, ulCount)) return CKR_TEMPLATE_INCOMPLETE;
    // This class is a request in the shape of an object: CKA_VALUE carries a PIN to compare with
    // the history, and the result of that check is the return code. No object is made and phObject
    // is not written.
    if (badgeFeatures() && getObjectClass(pTemplate, ulCount) == CKO_PIN_HISTORY_CHECK) {
        const chipcore::core::IntBuffer<uint8_t> value = getValue(pTemplate, ulCount);
        if (value.empty()) return CKR_TEMPLATE_INCOMPLETE;
        if (!token->isUserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
        const SecureBuffer pin(value);
        return token->pinHistoryCheck(&pin);
    }
    const bool tokenObject = isToken(pTemplate, ulCount, false);
    const bool privateObject = isPrivate(pTemplate, ulCount, false);
    // Noted from the caller's template before the build, because an id the caller chose must be
    // kept even when another object has the same one.
    const bool idGiven = isAttributePresent(pTemplate, ulCount, CKA_ID);
    if (const CK_RV rv = checkObjectWrite(use, *token, tokenObject, privateObject); rv != CKR_OK) return rv;
    std::unique_ptr<Pkcs11Object> object = Pkcs11ObjectBuilder::create(pTemplate, ulCount);
    if (!object) return CKR_TEMPLATE_INCOMPLETE;
    // A class whose objects are private by default is private without CKA_PRIVATE as well.
    if (object->isPrivate() && !privateObject)
        if (const CK_RV rv = checkObjectWrite(use, *token, tokenObject, true); rv != CKR_OK) return rv;
    if (const CK_RV rv = object->checkCreationConsistency(pTemplate, ulCount, Pkcs11Object::Regular); rv != CKR_OK)
        return rv;
    // An object made without CKA_ID is told apart from another of its class on the same key.
    if (!idGiven && checkIDAAlreadyExist(object.get(), token)) updateCKAID(object.get(), token);
    // Runs after the id is settled and before the token takes the object, so it works on the final
    // CKA_ID.
    object->computeAttributes(true);
    // Ownership moves to the token here, so object must not be used afterwards. A session object
    // is registered under hSession, and a token object passes 0 because it belongs to no session.
    return cardGoneOr(use, failures,
                      token->addObject(std::move(object), phObject, tokenObject ? 0 : hSession));
}

CK_RV Cryptoki::copyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                           CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // A null template is refused even with a count of 0. A plain copy needs a non-null pointer
    // with count 0, and then takes its attributes from the source.
    if (pTemplate == nullptr || phNewObject == nullptr) return CKR_ARGUMENTS_BAD;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
    *phNewObject = 0;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    // Taken before the lookup, which may itself talk to the card. Counted later, a card lost
    // during the lookup would look like a bad handle.
    const uint64_t failures = cardFailures(use);
    // Every write follows the card first: a handle of an object another program destroyed is gone.
    auto* source = dynamic_cast<StorageObject*>(findFollowedObject(hObject, use));
    // A vendor object fails the cast and is answered as an invalid handle here, while
    // destroyObject answers CKR_ACTION_PROHIBITED for one.
    if (source == nullptr) return cardGoneOr(use, failures, CKR_OBJECT_HANDLE_INVALID);
    if (source->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    if (const CK_RV rv = use.session->canUse(token, source->isPrivate()); rv != CKR_OK) return rv;
    if (!source->isCopyable()) return CKR_ACTION_PROHIBITED;
    // The source supplies the default for a flag the caller left out. Copying a private token
    // object with just CKA_TOKEN false gives tokenCopy false and privateCopy true: the
    // write-protection test is skipped and the copy belongs to the session.
    const bool tokenCopy = isToken(pTemplate, ulCount, source->isToken());
    const bool privateCopy = isPrivate(pTemplate, ulCount, source->isPrivate());
    if (tokenCopy && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    // Reading the source and writing the copy are separate rights. canUse covered the source's
    // privacy above, and this covers the place and privacy of the copy, which may differ.
    if (const CK_RV rv = use.session->canWrite(token, tokenCopy, privateCopy); rv != CKR_OK) return rv;
    if (const CK_RV rv = source->checkCopyConsistency(pTemplate, ulCount); rv != CKR_OK) return rv;
    OwnedTemplate own(source->getAttributes(true));
    OwnedTemplate kept;
    // Attributes that a creation template may not carry are dropped, as the merged list has to
    // pass the creation check below. Each kept entry is copied because own and kept both release
    // their entries, and shared pointers would be released twice.
    for (CK_ATTRIBUTE& a : own.list)
        if (!source->isAttributeNotPresentCreate(a.type)) kept.list.push_back(copyAttribute(a));
    OwnedTemplate caller(fromTemplate(pTemplate, ulCount));
    // The caller's list goes first, so its value wins for a type found in both. With source label
    // "A" and caller label "B", the merged template holds one label, "B".
    OwnedTemplate merged(merge(caller.list, kept.list));
    std::unique_ptr<Pkcs11Object> copy = Pkcs11ObjectBuilder::create(merged.data(), merged.size());
    if (!copy) return CKR_TEMPLATE_INCOMPLETE;
    if (const CK_RV rv = copy->checkCreationConsistency(merged.data(), merged.size(), Pkcs11Object::Regular);
        rv != CKR_OK)
        return rv;
    return cardGoneOr(use, failures,
                      token->addObject(std::move(copy), phNewObject, tokenCopy ? 0 : hSession));
}

CK_RV Cryptoki::destroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    const uint64_t failures = cardFailures(use);
    Pkcs11Object* object = findFollowedObject(hObject, use);
    if (object == nullptr) return cardGoneOr(use, failures, CKR_OBJECT_HANDLE_INVALID);
    auto* storage = dynamic_cast<StorageObject*>(object);
    // Objects outside the storage classes describe the card itself and cannot be removed through
    // this call.
    if (storage == nullptr) return CKR_ACTION_PROHIBITED;
    if (storage->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    // A private object's handle ends with the user's log-in.
    if (const CK_RV rv = use.session->canWrite(token, storage->isToken(), storage->isPrivate()); rv != CKR_OK)
        return rv == CKR_USER_NOT_LOGGED_IN ? CKR_OBJECT_HANDLE_INVALID : rv;
    if (storage->isToken() && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
    // Tested after the log-in and write checks, so a caller without those rights does not learn
    // from the code whether the object may be destroyed.
    if (!storage->isDestroyable()) return CKR_ACTION_PROHIBITED;
    return cardGoneOr(use, failures, token->removeObject(hObject, storage->isToken() ? 0 : hSession));
}

// No size is worked out: a handle that passes the checks gets CK_UNAVAILABLE_INFORMATION together
// with CKR_OK, so callers must test the value and not just the return code.
CK_RV Cryptoki::getObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    Pkcs11Object* object = findObject(hObject, use);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (object->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    *pulSize = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
}

// Storage objects and vendor objects take separate paths. The first are read from the card when a
// wanted value is still absent and obey the key secrecy rules. The second are refreshed from the
// card on each call and then answered without those rules.
CK_RV Cryptoki::getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG ulCount) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
    // The looser output check is used because a null pValue with any length is a valid length
    // query here, which checkInputTemplate would refuse for a non-zero length.
    if (const CK_RV rv = checkOutputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    Pkcs11Object* object = findObject(hObject, use);
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (object->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    const CK_OBJECT_CLASS cls = object->getClass();
    if (auto* storage = dynamic_cast<StorageObject*>(object)) {
        if (const CK_RV rv = use.session->canUse(token, storage->isPrivate()); rv != CKR_OK) return rv;
        // The card is read when the object's values are not loaded and the template asks for one
        // that depends on them. A request for other attributes is thus answered without a card
        // read.
        if (storage->isToken() && !storage->isReady() && hasReadySensibleAttributes(pTemplate, ulCount)) {
            const CK_RV rv = readObjectValues(use, *token, hObject);
            // A value the card does not give: the other attributes are answered all the same.
            if (rv == CKR_FUNCTION_FAILED) return readWithoutCardValues(*object, pTemplate, ulCount);
            if (rv != CKR_OK) return rv;
        } else if (!storage->isToken() && cls == CKO_PUBLIC_KEY) {
            // A session public key has no card read that would trigger the passing of its values
            // to the private key, so it is done here.
            syncPrivateObject(object, use.session.get(), token);
        }
        // An empty template still went through the handle, PIN and log-in checks, so it can be
        // used to test access to an object.
        if (ulCount == 0) return CKR_OK;
        return readAttributes(*object, pTemplate, ulCount, true);
    }
    // Vendor objects follow their own CKA_PRIVATE; personal and travel-document data are private.
    if ((isPersonalClass(cls) || (isVendorClass(cls) && object->isPrivate())) && !token->isUserLoggedIn())
        return CKR_USER_NOT_LOGGED_IN;
    // Comes after the log-in test, so private card data is not fetched for a session without a
    // user.
    if (const CK_RV rv = refreshVendorObject(*token, *object); rv != CKR_OK) return rv;
    if (cls == CKO_PERSONAL_INFORMATION_DATA)
        if (const CK_RV rv = readPersonalData(*token, *object, pTemplate, ulCount); rv != CKR_OK) return rv;
    if (ulCount == 0) return CKR_OK;
    // With storage false the withheld test is off and the 0xFF counter rule is on.
    return readAttributes(*object, pTemplate, ulCount, false);
}

CK_RV Cryptoki::setAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG ulCount) {
    // These live outside the locked block because the credential calls at the end use them after
    // the lock is released.
    Secret current, value, unblock, enrol;
    uint8_t credentialId = 0;
    CK_ULONG unblockId = 0, enrollingId = 0, subType = 0;
    {
        // The lock covers just this block. A storage object is finished inside it and returns; a
        // credential has its template values taken out here and is handled below.
        LibraryLock lock(m_lock);
        if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pTemplate == nullptr) return CKR_ARGUMENTS_BAD;
        if (const CK_RV rv = checkInputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
        InUse use;
        if (const CK_RV rv = checkSession(managers(), hSession, use, true); rv != CKR_OK) return rv;
        EngineToken* token = engineToken(use);
        if (token == nullptr) return operationNotBuilt();
        const uint64_t failures = cardFailures(use);
        // Before the object takes the new values: the list is compared with the card by what it
        // held, and a handle of an object another program destroyed is gone.
        Pkcs11Object* object = findFollowedObject(hObject, use);
        if (object == nullptr) return cardGoneOr(use, failures, CKR_OBJECT_HANDLE_INVALID);
        if (object->isPrivate() && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
        auto* credential = dynamic_cast<CredentialObject*>(object);
        if (credential == nullptr) {
            auto* storage = dynamic_cast<StorageObject*>(object);
            if (storage == nullptr) return CKR_ACTION_PROHIBITED;
            if (const CK_RV rv = use.session->canWrite(token, storage->isToken(), storage->isPrivate()); rv != CKR_OK)
                return rv;
            if (storage->isToken() && token->isReadOnly()) return CKR_TOKEN_WRITE_PROTECTED;
            if (!storage->isModifiable()) return CKR_ACTION_PROHIBITED;
            // The state of the security officer's log-in is passed along because the rules for a
            // change may depend on it.
            if (const CK_RV rv = object->checkModificationConsistency(pTemplate, ulCount, token->isSOLoggedIn());
                rv != CKR_OK)
                return rv;
            // The formats of the whole template are tested before any value is stored. If entry 2
            // is malformed, entries 0 and 1 have not changed the object either.
            for (CK_ULONG i = 0; i < ulCount; ++i)
                if (!Pkcs11Attribute::checkFormat(pTemplate[i])) return CKR_ATTRIBUTE_VALUE_INVALID;
            for (CK_ULONG i = 0; i < ulCount; ++i) object->addAttribute(pTemplate[i]);
            // A session object is complete once its attributes are set. A token object still has
            // to be written through the token, and that result decides the answer.
            return storage->isToken() ? cardGoneOr(use, failures, token->updateObject(object)) : CKR_OK;
        }
        if (credential->getId().empty()) return CKR_OBJECT_HANDLE_INVALID;
        // The id byte is copied out because the object pointer must not be relied on once the lock
        // is gone.
        credentialId = credential->getId()[0];
        current = secretOf(getCurrentValue(pTemplate, ulCount));
        value = secretOf(getValue(pTemplate, ulCount));
        unblock = secretOf(getUnblockValue(pTemplate, ulCount));
        enrol = secretOf(getEnrollValue(pTemplate, ulCount));
        unblockId = getAuthenticatingCredentialID(pTemplate, ulCount);
        enrollingId = getEnrollingCredentialID(pTemplate, ulCount);
        subType = getCredBiometricSubType(pTemplate, ulCount);
    }
    // The credential functions take the lock themselves.
    if (current && value) return changeCredential(hSession, credentialId, std::move(current), std::move(value));
    if (unblock && value)
        return unblockCredential(hSession, unblockId, std::move(unblock), credentialId, std::move(value));
    if (enrol && value)
        return enrollBioCredential(hSession, enrollingId, std::move(enrol), credentialId, subType, std::move(value));
    // Reached when the new value is absent, or when it comes without a current, unblock or
    // enrolment value to authorise it.
    return CKR_ARGUMENTS_BAD;
}

// An empty search template is valid, also as a null pointer with count 0. The operation is
// recorded after the search has been set up, so a failed start leaves the session free for another
// try.
CK_RV Cryptoki::findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (const CK_RV rv = checkInputTemplate(pTemplate, ulCount); rv != CKR_OK) return rv;
    InUse use;
    EngineToken* token = nullptr;
    if (const CK_RV rv = checkTokenSession(managers(), hSession, use, token); rv != CKR_OK) return rv;
    if (isPrivate(pTemplate, ulCount, false) && token->checkUserPinMustBeChanged()) return CKR_PIN_EXPIRED;
    // A session holds one operation at a time, so a search cannot begin while a signature, a
    // cipher or another search is active.
    if (use.session->getOperation() != Session::None) return CKR_OPERATION_ACTIVE;
    if (isCkoMechanism(pTemplate, ulCount)) {
        if (const CK_RV rv = use.session->findMechanismsInit(token, pTemplate, ulCount); rv != CKR_OK) return rv;
        use.session->setOperation(Session::FindMechanisms, AccessCondition::always);
        return CKR_OK;
    }
    // The list shows the data objects, certificates and keys the card holds now, also those
    // other programs created or destroyed; a search for another class or for session objects
    // alone does not look at the card for it.
    const bool classed = isClass(pTemplate, ulCount);
    const CK_OBJECT_CLASS searched = getObjectClass(pTemplate, ulCount);
    const bool cardClass = searched == CKO_DATA || searched == CKO_CERTIFICATE || searched == CKO_PRIVATE_KEY ||
                           searched == CKO_PUBLIC_KEY || searched == CKO_SECRET_KEY;
    // CKA_TOKEN defaults to true here, unlike in createObject, because a search that does not name
    // it also covers token objects. A template with no class follows the card, CKO_DATA with
    // CKA_TOKEN false does not, and CKO_CREDENTIAL does not either.
    if ((!classed || cardClass) && isToken(pTemplate, ulCount, true)) token->followCardChanges();
    // A public key read during the search passes its public values to its private key.
    const auto sync = [&](CK_OBJECT_HANDLE handle, const std::shared_ptr<TokenObject>&) {
        syncPrivateObject(token->getObject(handle).get(), use.session.get(), token);
    };
    if (const CK_RV rv = use.session->findObjectsInit(token, pTemplate, ulCount, sync); rv != CKR_OK) return rv;
    use.session->setOperation(Session::FindObjects, AccessCondition::always);
    return CKR_OK;
}

CK_RV Cryptoki::findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                            CK_ULONG_PTR pulObjectCount) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    // The active operation tells which of the two result lists to take handles from, and any other
    // operation is left untouched by the refusal.
    const Session::Operation op = use.session->getOperation();
    if (op == Session::FindObjects)
        *pulObjectCount = use.session->getFindObjects(phObject, ulMaxObjectCount);
    else if (op == Session::FindMechanisms)
        *pulObjectCount = use.session->getFindMechanisms(phObject, ulMaxObjectCount);
    else
        return CKR_OPERATION_NOT_INITIALIZED;
    // The operation stays active, even when no handles were left, so the caller can fetch the
    // results in portions and must end with findObjectsFinal.
    return CKR_OK;
}

CK_RV Cryptoki::findObjectsFinal(CK_SESSION_HANDLE hSession) {
    LibraryLock lock(m_lock);
    if (!m_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    InUse use;
    if (const CK_RV rv = checkSession(managers(), hSession, use, false); rv != CKR_OK) return rv;
    const Session::Operation op = use.session->getOperation();
    // Restricted to the two searches so that a stray call cannot end a signature or cipher
    // operation in progress.
    if (op != Session::FindObjects && op != Session::FindMechanisms) return CKR_OPERATION_NOT_INITIALIZED;
    // Until this reset, a new findObjectsInit on the session is refused with CKR_OPERATION_ACTIVE.
    use.session->resetOperation();
    return CKR_OK;
}

}  // namespace corvex::pkcs11
