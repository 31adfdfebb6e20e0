// What the engine's object, cryptographic, key and credential operations ask of the token that
// presents a card, beyond what slots and sessions ask of it. The token layer implements it; the
// token's ciphers, signers and keyed hashes run the key operations of card keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/card/cardservice/PersonalDataInfo.h"
#include "chipcore/core/IntBuffer.h"
#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/framework-crypto/Key.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace chipcore::card {
struct CredentialInfo;
}
namespace chipcore::crypto {
class SecureBuffer;
class SymmetricCipher;
}  // namespace chipcore::crypto

namespace corvex::pkcs11 {

class Pkcs11Object;
class KeyObject;
class SecretKeyObject;
class Session;

// Labels of the single-sign-on credentials: the user PIN and the user fingerprint.
inline constexpr const char* kUserPinLabel = "IMU_CHPTXY_QKM";
inline constexpr const char* kUserBioLabel = "BNV_RQNHXN_JBK_KVBVADZFMWD";

class EngineToken : public SlotToken {
public:
    using Secret = std::unique_ptr<chipcore::crypto::SecureBuffer>;

    // Token information, log-in and PIN administration.
    virtual CK_RV getTokenInfo(CK_TOKEN_INFO* info) = 0;
    // The same for the log-in, which looks only at flags the PIN try counters do not set: a
    // token may give the counters it knows, or none, instead of reading them again.
    virtual CK_RV getTokenInfoForLogin(CK_TOKEN_INFO* info) { return getTokenInfo(info); }
    virtual bool checkSOPinMustBeChanged() = 0;
    // Whether C_InitToken, given no SO PIN, initialises under the administration key that
    // C_VerifyCredential verified right before (with its response to the key's challenge).
    virtual bool initialisesUnderAdminKey(const Secret&) const { return false; }
    // The secret type of the card credential of a user type: 0 a PIN, 1 a fingerprint.
    virtual int getUserCredentialType(CK_USER_TYPE userType) = 0;
    virtual uint8_t getCredentialID(CK_USER_TYPE userType) = 0;
    virtual chipcore::datamodel::Credential* getCredential(uint8_t id) = 0;
    virtual CK_RV getCredentialInfo(CK_USER_TYPE userType, chipcore::card::CredentialInfo& info) = 0;
    virtual bool isPinPadEnabled() = 0;
    virtual bool usePinPad() const = 0;
    // The card's secure channel could not be set up and the card refuses to go without it.
    virtual bool isChannelRefused() { return false; }
    // A refused secure channel is set up once more; true when no refusal stands.
    virtual bool retryRefusedChannel() { return true; }
    // True once after the retry above read the card's content, which the token lacked.
    virtual bool takeContentRead() { return false; }
    // Before a listing: the objects another program created on the card or destroyed since the
    // list was made are listed or dropped. False when nothing was looked at (the list is as it
    // was): an object found before stands.
    virtual bool followCardChanges() { return false; }
    // A session object that stands for a card object (the public key built for a card's private
    // key): it follows the card as that object does.
    virtual bool followsCardObject(const Pkcs11Object&) { return false; }
    virtual bool isLoggedIn(CK_USER_TYPE userType) = 0;
    virtual void setLoggedIn(CK_USER_TYPE userType, bool loggedIn) = 0;
    virtual CK_RV authenticate(CK_USER_TYPE userType, Secret pin) = 0;
    virtual CK_RV authenticatePinPad(CK_USER_TYPE userType) = 0;
    // The context-specific log-in of the session's operation (the credential its key asks for):
    // held by that session alone. reAuthenticate is that log-in where the slot's user PIN
    // stands for the key's credential: the user is logged in again with it too.
    virtual CK_RV authenticateContext(Session& session, Secret pin) = 0;
    virtual CK_RV reAuthenticate(Session& session, Secret pin) = 0;
    // The same log-in typed on the reader's PIN pad: the session's operation holds it (no PIN).
    virtual CK_RV authenticateContextPinPad(Session&) { return authenticatePinPad(CKU_USER); }
    virtual CK_RV changeAuthenticator(CK_USER_TYPE userType, Secret oldPin, Secret newPin) = 0;
    virtual CK_RV changeAuthenticatorPinPad(CK_USER_TYPE userType) = 0;
    virtual CK_RV initPin(Secret newPin) = 0;
    virtual CK_RV initPinPinPad() = 0;
    virtual CK_RV initToken(Secret soPin, const std::string& label) = 0;
    // The single-sign-on credentials of the card in the shared cache.
    virtual bool isGlobalCredentialSet(const std::string& label) = 0;
    virtual Secret getGlobalCredential(const std::string& label) = 0;
    virtual CK_RV removeGlobalCredential(const std::string& label) = 0;
    // Random numbers of the card.
    virtual bool isHardwareRandomGenerator() = 0;
    virtual CK_RV generateRandom(CK_BYTE* destination, CK_ULONG length) = 0;

    // Objects. The owner is the session of a session object, 0 for a token object (which the
    // token also writes to the card). The caller's hold keeps the object while it uses it, also
    // when it leaves the list meanwhile.
    virtual std::shared_ptr<Pkcs11Object> getObject(CK_OBJECT_HANDLE handle) = 0;
    virtual CK_RV addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle,
                            CK_SESSION_HANDLE owner) = 0;
    virtual CK_RV removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE owner) = 0;
    virtual CK_RV updateObject(Pkcs11Object* object) = 0;
    virtual bool isReadOnly() = 0;
    virtual bool checkUserPinMustBeChanged() = 0;
    virtual std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> getMechanisms() = 0;

    // Keys generated and agreed on the card.
    virtual CK_RV generateKey(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> key,
                              CK_OBJECT_HANDLE* handle) = 0;
    virtual CK_RV generateKeyPair(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> publicKey,
                                  std::unique_ptr<Pkcs11Object> privateKey, CK_OBJECT_HANDLE* publicHandle,
                                  CK_OBJECT_HANDLE* privateHandle) = 0;
    // keyObject: the base key's object, which must still be in the token's list at the card command.
    virtual CK_RV deriveKey(const std::vector<uint8_t>& keyUniqueId, const chipcore::datamodel::AccessCondition& ac,
                            const std::vector<uint8_t>& publicData, chipcore::core::IntBuffer<uint8_t>& secret,
                            const Pkcs11Object* keyObject) = 0;

    // The card-key adapters: null with rv set when the token cannot make one.
    virtual std::unique_ptr<chipcore::crypto::Signer> createTokenSigner(KeyObject* key,
                                                                        chipcore::crypto::Signer::Algorithm algorithm,
                                                                        Session* session, CK_RV& rv) = 0;
    virtual std::unique_ptr<chipcore::crypto::Signer> createPssTokenSigner(KeyObject* key,
                                                                           chipcore::crypto::Signer::Algorithm algorithm,
                                                                           Session* session,
                                                                           chipcore::crypto::Hash::Algorithm digest,
                                                                           chipcore::crypto::Key::MaskGeneration mgf,
                                                                           unsigned long saltLength, CK_RV& rv) = 0;
    virtual std::unique_ptr<chipcore::crypto::Hash> createTokenHash(SecretKeyObject* key,
                                                                    chipcore::crypto::Hash::Algorithm algorithm,
                                                                    Session* session, CK_RV& rv) = 0;
    virtual std::unique_ptr<chipcore::crypto::Cipher> createRsaTokenCipher(KeyObject* key,
                                                                           chipcore::crypto::Cipher::Padding padding,
                                                                           Session* session, CK_RV& rv) = 0;
    virtual std::unique_ptr<chipcore::crypto::Cipher> createRsaOaepTokenCipher(
        KeyObject* key, Session* session, chipcore::crypto::Hash::Algorithm digest,
        chipcore::crypto::Key::MaskGeneration mgf, const std::vector<uint8_t>& label, CK_RV& rv) = 0;
    virtual std::unique_ptr<chipcore::crypto::Cipher> createSymmetricTokenCipher(
        SecretKeyObject* key, chipcore::crypto::Cipher::Algorithm algorithm, chipcore::crypto::Cipher::Mode mode,
        chipcore::crypto::Cipher::Padding padding, const std::vector<uint8_t>& iv, Session* session, CK_RV& rv) = 0;

    // Credentials by identifier.
    virtual chipcore::datamodel::CredentialMap& getCredentials(bool all) = 0;
    virtual CK_RV credentialStatusInfo(uint8_t id, CK_CREDENTIAL_STATUS_INFO* status, CK_CREDENTIAL_INFO* info,
                                       bool flag) = 0;
    virtual CK_RV verifyCredential(uint8_t id, Secret secret, uint8_t& tries) = 0;
    virtual CK_RV changeCredential(uint8_t id, Secret oldSecret, Secret newSecret) = 0;
    virtual CK_RV unblockCredential(uint8_t id, Secret newSecret) = 0;
    virtual CK_RV unblockCredential(uint8_t unblockId, Secret unblockSecret, uint8_t targetId, Secret newSecret) = 0;
    virtual CK_RV enrollBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId,
                                      chipcore::datamodel::Credential::eBioSubType subType, Secret templateData) = 0;
    virtual CK_RV deleteBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId,
                                      chipcore::datamodel::Credential::eBioSubType subType) = 0;
    virtual CK_RV changeAuthenticatorEx(CK_ULONG mode, CK_ULONG oldType, Secret oldSecret, CK_ULONG newType,
                                        Secret newSecret) = 0;
    virtual bool isBiometricEnabled(bool flag, const chipcore::datamodel::Credential* credential) = 0;
    virtual CK_RV authenticateBio(CK_USER_TYPE userType) = 0;
    virtual CK_RV pinHistoryCheck(const chipcore::crypto::SecureBuffer* newPin) = 0;
    virtual CK_RV getPinInfo(bool& expired, std::string& lastUpdate) = 0;
    virtual CK_RV getCardStatus(bool& status) = 0;
    virtual CK_RV readICAODataGroup(uint8_t dataGroup, std::vector<uint8_t>& data) = 0;
    // Fills the present items of the card holder's record.
    virtual CK_RV getCardHolderPersonalDataInfo(chipcore::card::PersonalDataInfo& info) = 0;

    // Card data and raw commands.
    virtual CK_RV transmitApdu(const CK_BYTE* command, CK_ULONG commandLength, CK_BYTE* response,
                               CK_ULONG* responseLength, bool plain) = 0;
    virtual CK_RV getVersion(CK_VERSION* version, CK_BYTE* commercial, CK_ULONG* commercialLength, CK_BYTE* internal,
                             CK_ULONG* internalLength) = 0;
    virtual CK_RV getAuthenticationChallenge(uint8_t id, CK_BYTE* challenge, CK_ULONG* length) = 0;
    virtual CK_RV getPlatformInfo(CK_BYTE* cplc, CK_ULONG* cplcLength, CK_BYTE* cid, CK_ULONG* cidLength,
                                  CK_BYTE* version, CK_ULONG* versionLength) = 0;
};

}  // namespace corvex::pkcs11
