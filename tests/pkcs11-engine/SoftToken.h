// The engine bench: a token that keeps its objects in memory and offers the software mechanisms
// (the token layer's stand-in), the engine initialised over the scripted PC/SC service with one
// card, and a read-write session on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cardemu/FakePcsc.h"
#include "pkcs11/cryptoki/Cryptoki.h"
#include "pkcs11/include/pkcs11_functions.h"
#include "pkcs11/objects/Pkcs11Object.h"
#include "pkcs11/objects/StorageObject.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/tokencrypto/TokenCipher.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;
using corvex::pkcs11::Pkcs11Object;

// The two overloads mirror each other, except that text is read leniently and written as plain
// lower-case digits without separators.
Bytes hex(const std::string& text);
std::string hex(const Bytes& bytes);

// The cipher of a card secret key as the card runs it: the input is collected and the final step
// answers it with every byte inverted; each final step is counted.
class CardCipher : public corvex::pkcs11::SymmetricTokenCipher {
public:
    // finals is bound to a counter owned by the creator, so the cipher must not outlive it. No
    // card or key object is passed to the base.
    CardCipher(Algorithm algorithm, Mode mode, Padding padding, const std::vector<uint8_t>& iv, int& finals)
        : SymmetricTokenCipher(nullptr, algorithm, mode, padding, iv, nullptr, nullptr), finals(finals) {}
    // Lets one cipher run several operations; without it the data of the last one would lead the
    // next answer. The count of final steps carries on.
    void encryptInit() override { collected.clear(); }
    // Gives no output until the final step, however much comes in, so a caller has to cope with
    // empty updates.
    void encryptUpdate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) override {
        collected.insert(collected.end(), in.begin(), in.end());
        out.clear();
    }
    // Counted before the refusal is tested, so a refused step counts too. The output is as long as
    // the input, with no padding added: 01 02 becomes fe fd. Inverting twice restores the input.
    void encryptFinal(std::vector<uint8_t>& out) override {
        ++finals;
        if (refuse) {
            // The failure reaches the caller through the cipher's error state, as the method
            // returns nothing; out is left untouched.
            setError(CKR_FUNCTION_FAILED);
            return;
        }
        out = collected;
        // The operator widens the byte to int, so ~0x01 is -2, and the cast brings it back to
        // 0xfe.
        for (auto& b : out) b = static_cast<uint8_t>(~b);
    }
    // The card refuses the last step.
    bool refuse = false;

private:
    // Input since the last encryptInit; the final step copies it and does not clear it.
    std::vector<uint8_t> collected;
    int& finals;
};

// A token object as an object search sees it, over the object that the token holds.
class ObjectView : public corvex::pkcs11::TokenObject {
public:
    // Shares ownership, so a view stays valid after the token has dropped the object.
    explicit ObjectView(std::shared_ptr<Pkcs11Object> o) : object(std::move(o)) {}
    CK_OBJECT_CLASS getClass() const override { return object->getClass(); }
    bool isStorageObject() const override {
        return dynamic_cast<corvex::pkcs11::StorageObject*>(object.get()) != nullptr;
    }
    bool isPrivate() const override { return object->isPrivate(); }
    // Objects that are not storage objects have nothing to load and count as ready.
    bool isReady() const override {
        auto* s = dynamic_cast<corvex::pkcs11::StorageObject*>(object.get());
        return s == nullptr || s->isReady();
    }
    // The cast only bridges the signatures: the object's own method takes a non-const template.
    bool isAttributesMatch(const CK_ATTRIBUTE* t, CK_ULONG n) const override {
        return object->isAttributesMatch(const_cast<CK_ATTRIBUTE*>(t), n);
    }
    // Public because SoftToken::checkObjectReady gets back from the view to the object through it.
    std::shared_ptr<Pkcs11Object> object;
};

// Tests steer this token through its public fields and read its counters afterwards. Operations it
// does not model answer CKR_FUNCTION_NOT_SUPPORTED, some after recording that they were asked for,
// so a test can tell whether the engine turned to the token or did the work itself.
class SoftToken : public corvex::pkcs11::EngineToken {
public:
    SoftToken();

    // Slot and session side.
    void initialize() override {}
    // Drops the log-in state only; the PIN and the try counter stay as they are.
    void cleanCredential() override { user = so = false; }
    std::vector<corvex::pkcs11::slotDescription> getSlotDescription() override { return {}; }
    void setAdfAid(const std::vector<uint8_t>&) override {}
    void setAdfPath(const chipcore::datamodel::CardPath&) override {}
    void setMainCredentialID(uint8_t) override {}
    bool isUserLoggedIn() override { return user; }
    bool isSOLoggedIn() override { return so; }
    CK_RV logout() override {
        user = so = false;
        return CKR_OK;
    }
    CK_RV createPublicSessionKey(CK_SESSION_HANDLE) override { return CKR_OK; }
    void removeSessionObjects(CK_SESSION_HANDLE hSession) override;
    corvex::pkcs11::TokenObjectMap getObjects() override;
    // A token object that is not ready gets the values of cardValues, when the test set it.
    CK_RV checkObjectReady(const std::shared_ptr<corvex::pkcs11::TokenObject>& view, bool& publicValues) override;
    std::vector<CK_MECHANISM_TYPE> getMechanismTypes() override;

    // Token information and log-in: one PIN for the user and the SO.
    CK_RV getTokenInfo(CK_TOKEN_INFO* info) override;
    bool checkSOPinMustBeChanged() override { return false; }
    int getUserCredentialType(CK_USER_TYPE) override { return 0; }
    // The SO has id 2 and every other user type id 1. The ids are only looked up in credentials,
    // so a test that needs one must add its entry.
    uint8_t getCredentialID(CK_USER_TYPE userType) override { return userType == CKU_SO ? 2 : 1; }
    // The pointer belongs to the map and is valid only while the entry stays there; null for an
    // unknown id.
    chipcore::datamodel::Credential* getCredential(uint8_t id) override {
        auto it = credentials.find(id);
        return it == credentials.end() ? nullptr : it->second.get();
    }
    CK_RV getCredentialInfo(CK_USER_TYPE, chipcore::card::CredentialInfo&) override { return CKR_FUNCTION_FAILED; }
    bool isPinPadEnabled() override { return false; }
    bool usePinPad() const override { return false; }
    // Any type but CKU_SO is answered from the user flag, CKU_CONTEXT_SPECIFIC included;
    // setLoggedIn splits them the same way.
    bool isLoggedIn(CK_USER_TYPE userType) override { return userType == CKU_SO ? so.load() : user.load(); }
    void setLoggedIn(CK_USER_TYPE userType, bool on) override { (userType == CKU_SO ? so : user) = on; }
    CK_RV authenticate(CK_USER_TYPE userType, Secret secret) override;
    CK_RV authenticatePinPad(CK_USER_TYPE) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    // Checks the PIN and moves the try counter, but sets no log-in flag, as authenticate sets one
    // only for CKU_SO and CKU_USER.
    CK_RV authenticateContext(corvex::pkcs11::Session&, Secret secret) override {
        return authenticate(CKU_CONTEXT_SPECIFIC, std::move(secret));
    }
    // Runs as CKU_USER, so success also sets the user flag, unlike authenticateContext.
    CK_RV reAuthenticate(corvex::pkcs11::Session&, Secret secret) override {
        return authenticate(CKU_USER, std::move(secret));
    }
    CK_RV changeAuthenticator(CK_USER_TYPE, Secret oldPin, Secret newPin) override;
    CK_RV changeAuthenticatorPinPad(CK_USER_TYPE) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV initPin(Secret) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV initPinPinPad() override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV initToken(Secret, const std::string&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    bool isGlobalCredentialSet(const std::string&) override { return false; }
    // Null matches isGlobalCredentialSet, which reports that no credential is stored.
    Secret getGlobalCredential(const std::string&) override { return nullptr; }
    CK_RV removeGlobalCredential(const std::string&) override { return CKR_OK; }
    bool isHardwareRandomGenerator() override { return false; }
    CK_RV generateRandom(CK_BYTE*, CK_ULONG) override { return CKR_FUNCTION_NOT_SUPPORTED; }

    // Engine side.
    std::shared_ptr<Pkcs11Object> getObject(CK_OBJECT_HANDLE handle) override;
    // Takes over the object and writes its new handle to *handle, which must not be null.
    CK_RV addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle, CK_SESSION_HANDLE owner) override;
    CK_RV removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE owner) override;
    // Nothing needs saving, as callers change the shared object in place; the count shows that the
    // engine asked for the update.
    CK_RV updateObject(Pkcs11Object*) override {
        ++updates;
        return CKR_OK;
    }
    bool isReadOnly() override { return readOnly; }
    bool checkUserPinMustBeChanged() override { return pinMustChange; }
    // Returns a copy, so a test that edits mechanisms affects only later calls.
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> getMechanisms() override { return mechanisms; }
    // The template object is destroyed on return and no handle is written; only the counter shows
    // that generation was sent to the token.
    CK_RV generateKey(CK_MECHANISM_TYPE, std::unique_ptr<Pkcs11Object>, CK_OBJECT_HANDLE*) override {
        ++cardGenerations;
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV generateKeyPair(CK_MECHANISM_TYPE, std::unique_ptr<Pkcs11Object>, std::unique_ptr<Pkcs11Object>,
                          CK_OBJECT_HANDLE*, CK_OBJECT_HANDLE*) override {
        ++cardGenerations;
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV deriveKey(const std::vector<uint8_t>&, const chipcore::datamodel::AccessCondition&,
                    const std::vector<uint8_t>&, chipcore::core::IntBuffer<uint8_t>&,
                    const corvex::pkcs11::Pkcs11Object*) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // Records the algorithm before refusing, so a test can check what the engine chose although no
    // signature is made.
    std::unique_ptr<chipcore::crypto::Signer> createTokenSigner(corvex::pkcs11::KeyObject*,
                                                                chipcore::crypto::Signer::Algorithm a,
                                                                corvex::pkcs11::Session*, CK_RV& rv) override {
        tokenSignerAlgorithm = a;
        rv = CKR_FUNCTION_NOT_SUPPORTED;
        return nullptr;
    }
    // Keeps the salt length the engine worked out from the mechanism parameters; the other
    // arguments are dropped.
    std::unique_ptr<chipcore::crypto::Signer> createPssTokenSigner(corvex::pkcs11::KeyObject*, chipcore::crypto::Signer::Algorithm,
                                                                   corvex::pkcs11::Session*,
                                                                   chipcore::crypto::Hash::Algorithm,
                                                                   chipcore::crypto::Key::MaskGeneration,
                                                                   unsigned long salt, CK_RV& rv) override {
        tokenPssSalt = static_cast<long>(salt);
        rv = CKR_FUNCTION_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<chipcore::crypto::Hash> createTokenHash(corvex::pkcs11::SecretKeyObject*,
                                                            chipcore::crypto::Hash::Algorithm,
                                                            corvex::pkcs11::Session*, CK_RV& rv) override {
        rv = CKR_FUNCTION_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<chipcore::crypto::Cipher> createRsaTokenCipher(corvex::pkcs11::KeyObject*,
                                                                   chipcore::crypto::Cipher::Padding,
                                                                   corvex::pkcs11::Session*, CK_RV& rv) override {
        rv = CKR_FUNCTION_NOT_SUPPORTED;
        return nullptr;
    }
    std::unique_ptr<chipcore::crypto::Cipher> createRsaOaepTokenCipher(corvex::pkcs11::KeyObject*,
                                                                       corvex::pkcs11::Session*,
                                                                       chipcore::crypto::Hash::Algorithm,
                                                                       chipcore::crypto::Key::MaskGeneration,
                                                                       const std::vector<uint8_t>&, CK_RV& rv) override {
        rv = CKR_FUNCTION_NOT_SUPPORTED;
        return nullptr;
    }
    // Refuses unless the test set cardCiphers. Otherwise the cipher ignores the key object and
    // session and answers with inverted input, which shows in the result that the token's cipher
    // was used.
    std::unique_ptr<chipcore::crypto::Cipher> createSymmetricTokenCipher(
        corvex::pkcs11::SecretKeyObject*, chipcore::crypto::Cipher::Algorithm algorithm,
        chipcore::crypto::Cipher::Mode mode, chipcore::crypto::Cipher::Padding padding,
        const std::vector<uint8_t>& iv, corvex::pkcs11::Session*, CK_RV& rv) override {
        if (!cardCiphers) {
            rv = CKR_FUNCTION_NOT_SUPPORTED;
            return nullptr;
        }
        rv = CKR_OK;
        // The cipher holds a reference to cardFinals, so this token must outlive it; all ciphers
        // made here add to the same count.
        auto cipher = std::make_unique<CardCipher>(algorithm, mode, padding, iv, cardFinals);
        // Copied at creation: a later change of cardRefuses affects only ciphers made after it.
        cipher->refuse = cardRefuses;
        return cipher;
    }

    // Hands out the map itself, so changes by the caller show in the credential methods; the flag
    // makes no difference.
    chipcore::datamodel::CredentialMap& getCredentials(bool) override { return credentials; }
    CK_RV credentialStatusInfo(uint8_t id, CK_CREDENTIAL_STATUS_INFO* status, CK_CREDENTIAL_INFO* info,
                               bool flag) override;
    // Compares with the shared PIN and sets no log-in flag. For an unknown id, tries is not
    // written.
    CK_RV verifyCredential(uint8_t id, Secret secret, uint8_t& tries) override;
    CK_RV changeCredential(uint8_t id, Secret oldSecret, Secret newSecret) override;
    // Counts the unblocks asked for; none is carried out.
    CK_RV unblockCredential(uint8_t, Secret) override {
        ++unblocks;
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    // Shares its counter with the shorter overload, so unblocks is the sum of both.
    CK_RV unblockCredential(uint8_t, Secret, uint8_t, Secret) override {
        ++unblocks;
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV enrollBioCredential(uint8_t, Secret, uint8_t, chipcore::datamodel::Credential::eBioSubType,
                              Secret) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV deleteBioCredential(uint8_t, Secret, uint8_t, chipcore::datamodel::Credential::eBioSubType) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV changeAuthenticatorEx(CK_ULONG, CK_ULONG, Secret, CK_ULONG, Secret) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    bool isBiometricEnabled(bool, const chipcore::datamodel::Credential*) override { return false; }
    CK_RV authenticateBio(CK_USER_TYPE) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV pinHistoryCheck(const chipcore::crypto::SecureBuffer*) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV getPinInfo(bool&, std::string&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV getCardStatus(bool&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV readICAODataGroup(uint8_t, std::vector<uint8_t>&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV getCardHolderPersonalDataInfo(chipcore::card::PersonalDataInfo&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    // Reports success without writing a response or its length, so a caller sees its own buffer
    // unchanged.
    CK_RV transmitApdu(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*, bool) override {
        ++apdusSent;
        return CKR_OK;
    }
    CK_RV getVersion(CK_VERSION*, CK_BYTE*, CK_ULONG*, CK_BYTE*, CK_ULONG*) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    CK_RV getAuthenticationChallenge(uint8_t, CK_BYTE*, CK_ULONG*) override { return CKR_FUNCTION_NOT_SUPPORTED; }
    CK_RV getPlatformInfo(CK_BYTE*, CK_ULONG*, CK_BYTE*, CK_ULONG*, CK_BYTE*, CK_ULONG*) override {
        return CKR_FUNCTION_NOT_SUPPORTED;
    }

    // Guards objects and nextHandle inside the methods. It is not recursive, so code that holds it
    // must not call getObject, addObject or the other locking methods.
    std::mutex mutex;
    // Ordered by handle, which is also the order of creation, as handles only grow.
    std::map<CK_OBJECT_HANDLE, std::shared_ptr<Pkcs11Object>> objects;
    // The card's values of an object read on first use; true when they are a public key's
    // public values.
    std::function<bool(Pkcs11Object&)> cardValues;
    // Starts at 1 because 0 is the invalid handle in PKCS #11.
    CK_OBJECT_HANDLE nextHandle = 1;
    // Filled by the constructor; a test may remove or change entries to shape what the token
    // offers.
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanisms;
    // Empty until a test adds entries, and until then the credential methods answer
    // CKR_OBJECT_HANDLE_INVALID.
    chipcore::datamodel::CredentialMap credentials;
    // Atomic, so the flags can be read and set from different threads without the mutex.
    std::atomic<bool> user{false}, so{false};
    // Shows up twice, through isReadOnly and as CKF_WRITE_PROTECTED in the token information, so
    // both agree. pinMustChange works the same way with its own flag.
    bool readOnly = false;
    bool pinMustChange = false;
    int updates = 0, cardGenerations = 0, apdusSent = 0;
    // -1 means that no token signer has been asked for; a salt length of 0 can thus be told from
    // no request.
    long tokenSignerAlgorithm = -1, tokenPssSalt = -1;
    // Token secret keys get the card cipher stand-in.
    bool cardCiphers = false;
    // Has an effect only together with cardCiphers, as it is handed to the ciphers made then.
    bool cardRefuses = false;
    // Final steps over all card ciphers of this token, refused ones included.
    int cardFinals = 0;
    // The secret the verification accepts, and the tries it reports.
    std::string pin = "1234";
    // Goes down with each wrong secret in verifyCredential or authenticate and back to 3 with a
    // right one. A test may preset it: with 1, the next wrong log-in gives CKR_PIN_LOCKED.
    uint8_t triesLeft = 3;
    int unblocks = 0;
};

// The engine with one session on the soft token.
class EngineBench : public ::testing::Test {
protected:
    // Leaves the user flag set without a log-in call, so the try counter is still untouched when
    // the test starts.
    void SetUp() override;
    void TearDown() override;

    // A session object from a template; fails the test when refused.
    CK_OBJECT_HANDLE create(std::vector<CK_ATTRIBUTE> t);
    // An AES, DES3 or generic secret session key with the given value and usage flags all on.
    CK_OBJECT_HANDLE secretKey(CK_KEY_TYPE type, const Bytes& value, bool extractable = true);
    // Runs the two-call protocol of a single-part output: the length, then the call with it.
    template <class Call>
    CK_RV twoCalls(Call call, Bytes& out) {
        // A null buffer asks only for the length, which by the PKCS #11 convention leaves the
        // operation active for the second call.
        CK_ULONG length = 0;
        CK_RV rv = call(nullptr, &length);
        // out keeps its old content when the length query fails.
        if (rv != CKR_OK) return rv;
        out.assign(length, 0);
        rv = call(out.data(), &length);
        // The first length may be an upper bound. If the query says 32 and a padded decryption
        // then yields 20 bytes, the buffer is cut from 32 to 20.
        if (rv == CKR_OK) out.resize(length);
        return rv;
    }

    std::unique_ptr<cardemu::FakePcsc> pcsc;
    // The same object the engine uses, so settings made here take effect at once and counters can
    // be read after each call.
    std::shared_ptr<SoftToken> token;
    // Null until SetUp has fetched the list, which TearDown relies on.
    CK_FUNCTION_LIST* f = nullptr;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

// Copies nothing: the attribute points at the caller's data, which must outlive it. The cast is
// there because CK_ATTRIBUTE holds a non-const pointer for both reading and writing.
inline CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}
// Takes the length from the type, so the value must have the exact PKCS #11 type: a CK_BBOOL gives
// 1 byte, while a bare integer literal would give the size of an int. A temporary is gone at the
// end of the full expression, which leaves a stored attribute dangling.
template <class T>
CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const T& value) {
    return CK_ATTRIBUTE{type, const_cast<T*>(&value), sizeof(T)};
}
// Being no template, this one wins for Bytes; the template would describe the vector object itself
// instead of its content. Resizing the vector afterwards can invalidate the pointer.
inline CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    return CK_ATTRIBUTE{type, const_cast<uint8_t*>(value.data()), static_cast<CK_ULONG>(value.size())};
}

// Declared extern so that all tests share one object with a lasting address, fit for attr() even
// in a template that is stored.
extern const CK_BBOOL kTrue;
extern const CK_BBOOL kFalse;

}  // namespace enginetest
