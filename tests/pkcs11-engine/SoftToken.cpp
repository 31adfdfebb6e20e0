/*
 * Implements the in-memory token and the fixture that puts the engine on top of it. SetUp installs
 * a factory, the engine calls it for the scripted card, and the fixture then shares the resulting
 * token with the engine, so a test can go in through the PKCS #11 functions and check or steer the
 * token's fields directly. Objects live in one handle map, and the methods here that touch the map
 * lock its mutex. Log-in, credential checks and PIN changes all work on the same PIN, and the
 * first two also share one try counter.
 */
#include "SoftToken.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "cardemu/Card.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "TokenSlots.h"

namespace enginetest {

// Named objects rather than the macros, because attr() stores the address and size of what it is
// given.
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

Bytes hex(const std::string& text) {
    Bytes out;
    // Digits are gathered first, so separators may stand anywhere: "0A:1b" becomes "0A1b" and then
    // the bytes 0x0a and 0x1b.
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    // The bound i + 1 drops an unpaired last digit, so "abc" gives only 0xab, and empty text gives
    // no bytes.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High nibble first: 0x3f gives 3 and then f.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

SoftToken::SoftToken() {
    // Each table entry below holds the smallest key size, the largest key size and the usage
    // flags, in the order of CK_MECHANISM_INFO.
    const CK_FLAGS cipher = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
    const CK_FLAGS sign = CKF_HW | CKF_SIGN | CKF_VERIFY;
    for (CK_MECHANISM_TYPE m : {CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKM_AES_KEY_WRAP, CKM_DES3_ECB,
                                CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKM_DES_ECB, CKM_DES_CBC, CKM_RSA_PKCS,
                                CKM_RSA_PKCS_OAEP, CKM_RSA_X_509})
        mechanisms[m] = {0, 4096, cipher};
    for (CK_MECHANISM_TYPE m : {CKM_SHA_1_HMAC, CKM_SHA224_HMAC, CKM_SHA256_HMAC, CKM_SHA384_HMAC, CKM_SHA512_HMAC,
                                CKM_AES_CMAC, CKM_DES3_CMAC, CKM_SHA256_RSA_PKCS, CKM_SHA1_RSA_PKCS,
                                CKM_SHA256_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS, CKM_ECDSA, CKM_ECDSA_SHA256,
                                CKM_ECDSA_SHA384})
        mechanisms[m] = {0, 4096, sign};
    // These two replace the entries of the first loop, since the RSA mechanisms both encrypt and
    // sign; they must stay after it, or the signing flags are lost.
    mechanisms[CKM_RSA_PKCS] = {512, 4096, cipher | sign};
    mechanisms[CKM_RSA_X_509] = {512, 4096, cipher | sign};
    mechanisms[CKM_RSA_PKCS_KEY_PAIR_GEN] = {1024, 4096, CKF_GENERATE_KEY_PAIR};
    mechanisms[CKM_EC_KEY_PAIR_GEN] = {256, 521, CKF_GENERATE_KEY_PAIR};
    mechanisms[CKM_ECDH1_DERIVE] = {256, 521, CKF_DERIVE};
    for (CK_MECHANISM_TYPE m : {CKM_AES_ECB_ENCRYPT_DATA, CKM_AES_CBC_ENCRYPT_DATA, CKM_DES3_ECB_ENCRYPT_DATA})
        mechanisms[m] = {0, 32, CKF_DERIVE};
}

void SoftToken::removeSessionObjects(CK_SESSION_HANDLE hSession) {
    std::lock_guard<std::mutex> lock(mutex);
    // erase returns the next valid iterator, so the loop never steps from an erased element.
    for (auto it = objects.begin(); it != objects.end();)
        it = it->second->getSession() == hSession ? objects.erase(it) : std::next(it);
}

corvex::pkcs11::TokenObjectMap SoftToken::getObjects() {
    std::lock_guard<std::mutex> lock(mutex);
    corvex::pkcs11::TokenObjectMap out;
    // Each view shares the held object, so the copy stays usable after the lock is released, and a
    // change of readiness shows through older views too.
    for (auto& [h, o] : objects) out[h] = std::make_shared<ObjectView>(o);
    return out;
}

CK_RV SoftToken::checkObjectReady(const std::shared_ptr<corvex::pkcs11::TokenObject>& view, bool& publicValues) {
    // Set before any return, so the caller gets a defined answer on the paths that load nothing.
    publicValues = false;
    auto* entry = dynamic_cast<ObjectView*>(view.get());
    // Falls to null for a foreign view or an object that is not a storage object; both are
    // answered with CKR_OK and left alone.
    auto* storage = entry ? dynamic_cast<corvex::pkcs11::StorageObject*>(entry->object.get()) : nullptr;
    if (storage == nullptr || storage->isReady() || !cardValues) return CKR_OK;
    publicValues = cardValues(*storage);
    // Marked ready only after the values are in, so later calls return early and cardValues is not
    // run again for this object.
    storage->setReady(true);
    return CKR_OK;
}

std::vector<CK_MECHANISM_TYPE> SoftToken::getMechanismTypes() {
    std::vector<CK_MECHANISM_TYPE> out;
    for (auto& [m, info] : mechanisms) out.push_back(m);
    return out;
}

std::shared_ptr<Pkcs11Object> SoftToken::getObject(CK_OBJECT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = objects.find(handle);
    // The caller gets its own share, so an object removed meanwhile stays alive until the caller
    // lets go.
    return it == objects.end() ? nullptr : it->second;
}

CK_RV SoftToken::addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle, CK_SESSION_HANDLE owner) {
    std::lock_guard<std::mutex> lock(mutex);
    // The owner is recorded before the object enters the map, since removeSessionObjects selects
    // by it.
    object->setSession(owner);
    // Handles count up from 1 and are not reused after a removal, so a stale handle does not reach
    // a newer object.
    const CK_OBJECT_HANDLE h = nextHandle++;
    objects[h] = std::move(object);
    *handle = h;
    return CKR_OK;
}

CK_RV SoftToken::removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE) {
    std::lock_guard<std::mutex> lock(mutex);
    // erase returns the number removed, 0 or 1, so an unknown handle becomes an error. The session
    // argument plays no part.
    return objects.erase(handle) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV SoftToken::credentialStatusInfo(uint8_t id, CK_CREDENTIAL_STATUS_INFO* status, CK_CREDENTIAL_INFO* info,
                                      bool) {
    if (!credentials.count(id)) return CKR_OBJECT_HANDLE_INVALID;
    // Either output may be null; only those given are filled.
    if (status) {
        status->ulMaxTryCounter = 3;
        status->ulTryCounterLeft = triesLeft;
        // All bits set, the largest CK_ULONG: uses are not counted here.
        status->ulMaxUsageCounter = ~CK_ULONG(0);
        status->ulRemainingUsageCounter = ~CK_ULONG(0);
    }
    if (info) {
        info->ulCredentialType = CKC_CREDENTIAL_PIN;
        info->ulMaxTryCounter = 3;
        info->ulTryCounterLeft = triesLeft;
    }
    return CKR_OK;
}

CK_RV SoftToken::verifyCredential(uint8_t id, Secret secret, uint8_t& tries) {
    if (!credentials.count(id)) return CKR_OBJECT_HANDLE_INVALID;
    std::vector<uint8_t> given;
    secret->getValue(given);
    if (std::string(given.begin(), given.end()) != pin) {
        // From 3, one wrong secret reports 2 and a right one then puts it back to 3. authenticate
        // draws on the same counter.
        tries = --triesLeft;
        return CKR_PIN_INCORRECT;
    }
    tries = triesLeft = 3;
    return CKR_OK;
}

CK_RV SoftToken::changeCredential(uint8_t id, Secret oldSecret, Secret newSecret) {
    if (!credentials.count(id)) return CKR_OBJECT_HANDLE_INVALID;
    std::vector<uint8_t> old, next;
    oldSecret->getValue(old);
    newSecret->getValue(next);
    // A wrong old PIN changes nothing and does not touch the try counter.
    if (std::string(old.begin(), old.end()) != pin) return CKR_PIN_INCORRECT;
    pin.assign(next.begin(), next.end());
    return CKR_OK;
}

CK_RV SoftToken::getTokenInfo(CK_TOKEN_INFO* info) {
    *info = CK_TOKEN_INFO{};
    // PKCS #11 text fields have fixed width, padded with blanks and without a terminating zero, so
    // the label is "Soft" followed by blanks.
    std::memset(info->label, ' ', sizeof info->label);
    std::memcpy(info->label, "Soft", 4);
    std::memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    std::memset(info->model, ' ', sizeof info->model);
    std::memset(info->serialNumber, ' ', sizeof info->serialNumber);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    if (pinMustChange) info->flags |= CKF_USER_PIN_TO_BE_CHANGED;
    if (readOnly) info->flags |= CKF_WRITE_PROTECTED;
    return CKR_OK;
}

CK_RV SoftToken::authenticate(CK_USER_TYPE userType, Secret secret) {
    std::vector<uint8_t> given;
    secret->getValue(given);
    if (std::string(given.begin(), given.end()) != pin) {
        --triesLeft;
        // With 3 tries, the first two wrong PINs give CKR_PIN_INCORRECT and the third
        // CKR_PIN_LOCKED.
        return triesLeft == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
    triesLeft = 3;
    // Other user types, such as CKU_CONTEXT_SPECIFIC, only have the PIN checked and leave both
    // flags as they were.
    if (userType == CKU_SO) so = true;
    if (userType == CKU_USER) user = true;
    return CKR_OK;
}

CK_RV SoftToken::changeAuthenticator(CK_USER_TYPE, Secret oldPin, Secret newPin) {
    // Uses credential 1 whatever the user type, so credentials must hold an entry 1, or the answer
    // is CKR_OBJECT_HANDLE_INVALID.
    return changeCredential(1, std::move(oldPin), std::move(newPin));
}

void EngineBench::SetUp() {
    pcsc = std::make_unique<cardemu::FakePcsc>();
    pcsc->addReader("Reader");
    pcsc->insertCard("Reader", std::make_shared<cardemu::IsoCard>());
    // A weak pointer does not keep the token alive by itself; lock() below gives the fixture its
    // own share.
    std::weak_ptr<SoftToken>* made = new std::weak_ptr<SoftToken>();
    // Must come before C_Initialize, because the tokens of the cards present are made from then
    // on.
    corvex::pkcs11::Cryptoki::setTokenFactory(
        [made](const std::shared_ptr<chipcore::iso7816::SCardReader>&, corvex::pkcs11::CtxManager*) {
            auto t = std::make_shared<SoftToken>();
            *made = t;
            return std::shared_ptr<corvex::pkcs11::SlotToken>(t);
        });
    ASSERT_EQ(C_GetFunctionList(&f), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    // Waits for the token to appear, so the factory has run before made is read.
    const std::vector<CK_SLOT_ID> slots = tokenSlots(f);
    ASSERT_EQ(slots.size(), 1u);
    slot = slots.front();
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
    token = made->lock();
    delete made;
    ASSERT_TRUE(token);
    // Session keys are used after the user's log-in; tests of the public state log out.
    token->user = true;
}

void EngineBench::TearDown() {
    // GoogleTest calls TearDown even when an assertion in SetUp failed, so f may still be null.
    // The engine is finalised first, while the PC/SC table it runs over still exists.
    if (f) f->C_Finalize(nullptr);
    corvex::pkcs11::Cryptoki::setTokenFactory({});
    token.reset();
    pcsc.reset();
}

CK_OBJECT_HANDLE EngineBench::create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    // The attributes only point at the caller's values, which must live until this call returns.
    EXPECT_EQ(f->C_CreateObject(session, t.data(), t.size(), &h), CKR_OK);
    return h;
}

CK_OBJECT_HANDLE EngineBench::secretKey(CK_KEY_TYPE type, const Bytes& value, bool extractable) {
    // A named constant, since attr() needs an address that is still valid inside create.
    const CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    return create({attr(CKA_CLASS, cls), attr(CKA_KEY_TYPE, type), attr(CKA_VALUE, value),
                   attr(CKA_ENCRYPT, kTrue), attr(CKA_DECRYPT, kTrue), attr(CKA_SIGN, kTrue),
                   attr(CKA_VERIFY, kTrue), attr(CKA_WRAP, kTrue), attr(CKA_UNWRAP, kTrue),
                   attr(CKA_DERIVE, kTrue), attr(CKA_SENSITIVE, kFalse),
                   attr(CKA_EXTRACTABLE, extractable ? kTrue : kFalse)});
}

}  // namespace enginetest
