// The token that presents one inserted card through the card service of its type: creation and
// card recognition, the content and the object list, token information, the card-call wrappers
// with re-authentication, login and logout, PIN management and the credential operations by id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/card/cardservice/CardServiceInterface.h"
#include "chipcore/core/Timer.h"
#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/datamodel/Credential.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Signer.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/include/pkcs11_vendor.h"
#include "pkcs11/include/corvex_vendor_functions.h"
#include "pkcs11/objects/Pkcs11Object.h"
#include "pkcs11/slot/EngineToken.h"
#include "pkcs11/smstackmgr/SmApduStackMgr.h"

namespace chipcore::core {
class SharedMemory;
}

namespace corvex::pkcs11 {

class CtxManager;
class DataGroupCache;
class StorageObject;

// The label of the public session key of a private key: "Private" and "private" become "Public"
// and "public"; an empty label gives the RSA or EC default.
std::string buildPublicKeyLabel(std::string label, bool rsa);


// Vendor credential type code of the credential of that id (255 when there is none).
CK_ULONG getCredentialType(const chipcore::datamodel::CredentialMap& credentials, uint8_t id);
// The service's credential of that id exists and is a fingerprint.
bool isFingerPrintBiometricCredential(chipcore::card::CardServiceInterface* service, uint8_t id);

class Token : public EngineToken {
public:
    using Status = chipcore::card::CardServiceInterface::Status;
    using Service = chipcore::card::CardServiceInterface;
    using Secret = std::unique_ptr<chipcore::crypto::SecureBuffer>;
    using CredentialMap = chipcore::datamodel::CredentialMap;

    struct credentialCacheAndState {
        bool loggedIn = false;
        uint8_t credentialId = 0;
        Secret secret;
    };
    struct credentialInfo {
        bool mustBeChanged = false;
        bool initialized = false;
        uint8_t maxTries = 0;
        int32_t status = 0;
    };

    // The token of the card in a connected reader, or none (excluded, not recognised, no service).
    static std::shared_ptr<Token> create(const std::shared_ptr<chipcore::iso7816::SCardReader>& reader,
                                         CtxManager* context);
    // The factory the slot layer makes tokens with.
    static TokenFactory factory();

    Token(CtxManager* context, std::unique_ptr<Service> service, std::unique_ptr<SmApduStackMgr> stackMgr,
          const std::string& readerName, bool pinPad);
    ~Token() override;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Creation, identity and fields.
    void initProfile();
    std::string reader() const { return readerName; }
    std::string cardId();
    CK_RV getCardIdentifer(std::vector<uint8_t>& id);
    CK_RV getCardIdentifer(std::string& id);
    void cleanCredential() override;
    void setAdfAid(const std::vector<uint8_t>& aid) override { adfAid = aid; }
    void setAdfPath(const chipcore::datamodel::CardPath& path) override { adfPath = path; }
    void setMainCredentialID(uint8_t id) override { mainCredentialId = id; }
    CK_ULONG getIndexToken() const { return indexToken.load(); }
    bool usePinPad() const override { return pinPad; }
    bool isChannelRefused() override;
    bool retryRefusedChannel() override;
    bool takeContentRead() override { return m_contentRead.exchange(false); }
    bool isLoggedIn(CK_USER_TYPE userType) override;
    bool isUserLoggedIn() override { return isLoggedIn(CKU_USER); }
    bool isSOLoggedIn() override { return isLoggedIn(CKU_SO); }
    void setLoggedIn(CK_USER_TYPE userType, bool loggedIn) override;
    std::shared_ptr<Pkcs11Object> getObject(CK_OBJECT_HANDLE handle) override;
    Service* getCardService() { return cardService.get(); }
    SmApduStackMgr* getStackMgr() { return smStackMgr.get(); }
    uint8_t getLastVerifiedCredentialId() const { return lastVerifiedCredentialId; }

    // Content and object list.
    void startAnalyseCardContent();
    void initialize() override;
    void initCredentials();
    CredentialMap& getCredentials(bool all) override;
    TokenObjectMap getObjects() override;
    void removeSessionObjects(CK_SESSION_HANDLE hSession) override;
    CK_RV checkObjectReady(const std::shared_ptr<TokenObject>& object, bool& publicValues) override;
    CK_RV createPublicSessionKey(CK_SESSION_HANDLE hSession) override;
    // The object behind an entry of getObjects.
    static Pkcs11Object* objectOf(const std::shared_ptr<TokenObject>& object);
    // The card's marker of its last update is read from the card: when it is not the one the
    // list was made at, the data objects and certificates are read again and the list follows
    // them (TokenChanges.cpp).
    bool followCardChanges() override;

    // Token information.
    CK_RV getTokenInfo(CK_TOKEN_INFO* info) override;
    CK_RV getTokenInfoForLogin(CK_TOKEN_INFO* info) override;
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> getMechanisms() override;
    std::vector<CK_MECHANISM_TYPE> getMechanismTypes() override;
    std::vector<slotDescription> getSlotDescription() override;
    CK_RV getVersion(CK_VERSION* version, CK_BYTE* commercial, CK_ULONG* commercialLength, CK_BYTE* internal,
                     CK_ULONG* internalLength) override;
    CK_RV getPlatformInfo(CK_BYTE* cplc, CK_ULONG* cplcLength, CK_BYTE* cid, CK_ULONG* cidLength, CK_BYTE* version,
                          CK_ULONG* versionLength) override;
    // Forgets the static token information (after a change of the card content).
    void invalidateTokenInfo();

    // Card calls: one 0xA002000A retry; the user mode also re-verifies the held user PIN once on
    // 0xA0020009 (verifyUserAgain).
    Status restaureContext();
    // The card was reset under the token (seen at the start of a transaction): nothing it held
    // of verifications is left, and its application is selected again.
    void cardWasReset();
    template <class Operation>
    Status callCardService(Operation&& operation);
    template <class Operation>
    Status callCardServiceUserMode(Operation&& operation);
    bool isGlobalCredentialSet(const std::string& label) override;
    Secret getGlobalCredential(const std::string& label) override;
    CK_RV removeGlobalCredential(const std::string& label) override;

    // Login and logout.
    chipcore::datamodel::Credential* getUserCredential(CK_USER_TYPE userType);
    int getUserCredentialType(CK_USER_TYPE userType) override;
    uint8_t getCredentialID(CK_USER_TYPE userType) override;
    chipcore::datamodel::Credential* getCredential(uint8_t id) override;
    bool checkUserPinMustBeChanged() override;
    bool checkSOPinMustBeChanged() override;
    bool initialisesUnderAdminKey(const Secret& soPin) const override;
    bool checkCredentialMustBeChanged(CK_USER_TYPE userType);
    CK_RV authenticate(CK_USER_TYPE userType, Secret pin) override;
    CK_RV authenticatePinPad(CK_USER_TYPE userType) override;
    CK_RV authenticateBio(CK_USER_TYPE userType) override;
    CK_RV popBioAuthentication(const chipcore::datamodel::Credential* credential);
    CK_RV authenticateContext(Session& session, Secret pin) override;
    CK_RV reAuthenticate(Session& session, Secret pin) override;
    CK_RV authenticateContextPinPad(Session& session) override;
    CK_RV logout() override;
    uint64_t loginSerial() override { return m_loginSerial; }
    CK_RV getCredentialInfo(CK_USER_TYPE userType, chipcore::card::CredentialInfo& info) override;
    Status getCredentialInfo(uint8_t id, chipcore::card::CredentialInfo& info);
    bool isPinPadEnabled() override;
    bool isBiometricEnabled(bool flag, const chipcore::datamodel::Credential* credential) override;
    bool isReadOnly() override;
    bool isHardwareRandomGenerator() override;
    bool isHardwareSeedRandom();
    bool isQualifiedECDSASignatureOnCardHash();
    bool isQualifiedRSASignatureOnCardHash();
    bool isPaddingPerformedOnCardForQualifiedRSASignature();
    bool isAcGranted(const chipcore::datamodel::AccessCondition& condition);
    // The token's credential that verifies a condition on the card credential of that id: the
    // credential itself, else (virtual slots) the slot's credential that stands for it.
    chipcore::datamodel::Credential* getConditionCredential(uint8_t id);
    bool getUserRoleCredentialID(uint8_t& pinId, uint8_t& bioId);

    // PIN change, initialisation and unblock.
    CK_RV changeAuthenticator(CK_USER_TYPE userType, Secret oldPin, Secret newPin) override;
    CK_RV changeAuthenticatorEx(CK_ULONG mode, CK_ULONG oldType, Secret oldSecret, CK_ULONG newType,
                                Secret newSecret) override;
    CK_RV changeAuthenticatorPinPad(CK_USER_TYPE userType) override;
    CK_RV initPin(Secret newPin) override;
    CK_RV initPinPinPad() override;
    CK_RV initToken(Secret soPin, const std::string& label) override;
    CK_RV pinHistoryCheck(const chipcore::crypto::SecureBuffer* newPin) override;
    CK_RV getPinInfo(bool& expired, std::string& lastUpdate) override;

    // Credential operations by id.
    CK_RV credentialStatusInfo(uint8_t id, CK_CREDENTIAL_STATUS_INFO* status, CK_CREDENTIAL_INFO* info, bool flag) override;
    CK_RV verifyCredential(uint8_t id, Secret secret, uint8_t& tries) override;
    CK_RV changeCredential(uint8_t id, Secret oldSecret, Secret newSecret) override;
    CK_RV unblockCredential(uint8_t id, Secret newSecret) override;
    CK_RV unblockCredential(uint8_t unblockId, Secret unblockSecret, uint8_t targetId, Secret newSecret) override;
    CK_RV enrollBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId,
                              chipcore::datamodel::Credential::eBioSubType subType, Secret templateData) override;
    CK_RV deleteBioCredential(uint8_t authId, Secret authSecret, uint8_t bioId,
                              chipcore::datamodel::Credential::eBioSubType subType) override;
    CK_RV getAuthenticationChallenge(uint8_t id, CK_BYTE* challenge, CK_ULONG* length) override;
    CK_RV transmitApdu(const CK_BYTE* command, CK_ULONG commandLength, CK_BYTE* response, CK_ULONG* responseLength,
                       bool plain) override;
    CK_RV getCardStatus(bool& status) override;

private:
    // A reader transaction on the card's stack for one scope; transactions nest.
    class Transaction;
    struct StaticInfo;

    // The public session keys of the private keys that have no public key object yet; runs at the
    // first walk over the objects after a session opened (publicKeysDue).
    void addPublicSessionKeys();
    // Inserts at handle, or drops the object when the handle is taken.
    void insertObject(CK_OBJECT_HANDLE handle, std::unique_ptr<Pkcs11Object> object);
    void insertNext(std::unique_ptr<Pkcs11Object> object);
    void addCredentialObjects();
    void addICAODataGroups();
    void addPersonalDataObjects();
    void checkCardIdentity();
    void installCacheHandlers();
    // After a context-specific log-in's verification: the counts it was made at, in the session.
    void noteContextVerification(Session& session);
    // Inside a transaction: followCardChanges; true when the list changed.
    bool followCardChangesHere();
    // After this token's own change of the card: the marker it wrote is the list's; read: the
    // content was just read in this transaction, and the list follows the card.
    void keepContentStamp(bool read = false);
    // The card's marker with the reader's machine-wide record of the changes this library made.
    std::vector<uint8_t> withContentRecord(std::vector<uint8_t> stamp);
    std::shared_ptr<chipcore::core::SharedMemory> m_changeRecord;
    // The list's data objects and certificates made the content's: one that stays keeps its
    // handle (its value is read again), one gone leaves the list, one new gets a new handle.
    void mergeCardFiles();
    // Whether a listed card object and the content's object of its names hold the same: the
    // value read or written here, a public key's point or modulus, a private key's public value
    // (read from the card with readKey, where the card keeps no public key object beside it).
    // Unknown where this process never had it; the successor takes what was read for the
    // comparison.
    enum class Held { Same, Other, Unknown };
    Held heldAgain(const Pkcs11Object& old, Pkcs11Object& successor, bool readKey);
    // The object left the list for a change another program made.
    bool isRetired(const Pkcs11Object& object);
    // Frees the objects that left the list and that no call holds any longer.
    void dropUnusedRetired();
    // The card's marker of its last update when the list was made (or changed by this token).
    std::mutex m_stampMutex;
    std::vector<uint8_t> m_contentStamp;
    // The list followed the card at the stack's othersSeen count m_followedAt.
    bool m_followed = false;
    uint64_t m_followedAt = 0;
    // Objects that left the list for a change another program made, while a call under way
    // holds one (its engine call or operation by shared pointer, or a view of getObjects):
    // freed once none does (guarded by objectsMutex).
    std::vector<std::shared_ptr<Pkcs11Object>> m_retired;
    // The card's content was not read: its secure channel was refused when the token was made.
    std::atomic<bool> m_contentSkipped{false};
    // Calls on the card failed while its content was read, and left none (the card went, the
    // service not saying so yet): the token answers as gone, and the next log-in reads again.
    std::atomic<bool> m_contentMissed{false};
    std::atomic<bool> m_contentRead{false};
    void convertApplication(chipcore::datamodel::Application& application,
                            chipcore::datamodel::BiometricCredential* bio,
                            std::vector<std::unique_ptr<Pkcs11Object>>& out);
    // The card objects of the slot's applications, as the content holds them now.
    std::vector<std::unique_ptr<Pkcs11Object>> convertContent();
    std::unique_ptr<StaticInfo> readStaticInfo(CK_RV& rv);
    Status tokenLocation();
    // After the card took a new secret of credential id outside C_SetPIN (a change, a set or an
    // unblock by credential): the single sign-on store no longer holds the old PIN, and a log-in
    // of the user on it goes on with newPin (published in the store), or ends without one.
    void followPinChange(uint8_t id, const chipcore::crypto::SecureBuffer* newPin);
    // A warning when the card took a PIN change whose description rewrite failed.
    void noteDescriptionPending(uint8_t id);
    // The token's location, skipped when the selection claim in force says the card is there
    // (again: selected all the same, as before a PIN); the claim is that place's afterwards.
    Status enterLocation(bool again);
    // A directory of the card (a key's, a credential's): the token's own through enterLocation.
    Status enterDirectory(const chipcore::datamodel::CardPath& path, bool again);
    // kept: for the log-in, which reads the PIN's state itself: an earlier full read of a
    // credential is taken with the counter known under the claim in force (or none), no read.
    CK_RV fillTokenInfo(CK_TOKEN_INFO* info, bool kept);
    Status readCredentialStatus(uint8_t id, bool location, chipcore::card::CredentialInfo& out,
                                credentialInfo& entry, bool kept = false);
    // Whether the card's content describes credential id as set (no card call).
    bool modelHasPin(uint8_t id);
    // The credential's remaining tries as a status read would answer them now, as the
    // selection claim in force knows them (read, or answered by a verification, under it).
    bool counterKey(uint8_t id, uint16_t& key);
    bool knownTries(uint8_t id, uint8_t& tries);
    void keepTries(uint8_t id, uint8_t tries);
    // After a verification of id sent when the reader's count was changes.
    void keepVerification(uint8_t id, uint64_t changes, Status status, uint8_t tries);
    // The card's answer to a PIN of credential id: a wrong one is remembered until one is taken.
    void notePinAnswer(uint8_t id, Status status);
    // After a change or reset of id's secret sent when the reader's count was changes: its
    // counter is no longer known (the answer does not carry it).
    void forgetCounter(uint8_t id, uint64_t changes);
    // The location step before a secret of credential id (of the service's map) goes to the card:
    // its directory, the token's application when its path names none, selected again whatever
    // the selection claim says.
    Status pinLocation(uint8_t id);
    Status pinDirectory(const chipcore::datamodel::CardPath& path);
    // The location step of credential id, then the verification of secret, kept by the claim.
    Status verifyAt(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries);
    // The verification of secret at the location entered, its answer kept by the claim.
    Status verifyKept(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries);
    // In a transaction that may have skipped the token's SELECT on the strength of the claim:
    // that SELECT first (a PIN follows a selection), then verifyKept.
    Status verifyAfterSkippedSelection(uint8_t id, chipcore::crypto::SecureBuffer* secret, uint8_t& tries);
    // The state read before a PIN verification at the location the caller entered: the known
    // tries when they are not 0, else a status read (kept).
    Status stateBeforeVerification(uint8_t id, chipcore::card::CredentialInfo& info);
    // Before a PIN-pad entry for credential id: CKR_OK when the pad's command may go to the card,
    // else the answer (a secure channel is required: the pad would pass by it).
    CK_RV pinPadPastChannel(uint8_t id);
    CK_RV checkAndVerify(uint8_t id, const chipcore::card::CredentialInfo& info, const Secret& pin, bool wrapped,
                         Status* verified = nullptr);
    credentialCacheAndState* entryOf(CK_USER_TYPE userType);
    // Drops the entry's login and erases its secret.
    static void clearEntry(credentialCacheAndState& entry);
    void startPinTimer(std::unique_ptr<chipcore::core::Timer>& retired);
    void pinTimeout(uint64_t generation);
    bool readCapabilities(chipcore::card::CardCapabilities& caps);
    bool capabilityFlag(chipcore::card::CardCapabilities::Flag flag);
    Status credentialLocation(uint8_t id);
    void dropUserLoginAfterFailedReverification(Status status);
    // The user's log-in ends without a card command: its PIN erased, its operations and
    // context-specific log-ins ended.
    void endUserLogin();
    // For callCardServiceUserMode: kOk once the held PIN was presented again, else
    // kVerificationRequired (the log-in ended) or the card's answer to the verification. known:
    // the credential's state just read, if any.
    Status verifyUserAgain(const chipcore::card::CredentialInfo* known = nullptr);
    // Before a write that needs the user's verification: the held PIN goes again when the card
    // no longer holds it. False when the user's log-in ended here (nothing more may be sent).
    bool verifyUserBeforeWrite();
    // Whether this token holds one of the authentications the card asks for writing the object
    // (the service's writeCredentials): verified through this token since its last log-out.
    // Another program's verification, in force on the card for every connection, is none.
    bool holdsWriteAuthentication(const chipcore::datamodel::DataObject& object);
    // The PIN mark of a credential in the reader's shared record: every process of the library
    // that changes, sets or unblocks the PIN moves it, and so does one whose held PIN the card
    // refused. Empty without a shared cache or before the first move.
    std::vector<uint8_t> pinMark(uint8_t id);
    void movePinMark(uint8_t id);
    // The held PIN of credential id may no longer be the card's: its mark moved since this
    // token's verification, or the card's counter shows a refusal since (known: the state just
    // read, else it is read).
    bool heldPinMayBeWrong(uint8_t id, const chipcore::card::CredentialInfo* known) {
        return heldPinMayBeWrong(id, m_heldPinMark, known);
    }
    // The same for a PIN kept elsewhere (a context-specific log-in's, the security officer's),
    // whose mark was heldMark at its verification.
    bool heldPinMayBeWrong(uint8_t id, const std::vector<uint8_t>& heldMark,
                           const chipcore::card::CredentialInfo* known);
    // The user's log-in in force ended (its operations and context-specific log-ins with it).
    void countUserLoginEnd();
    // Counts an end of the user's log-in when the scope takes a logged-in user out.
    class UserLoginScope {
    public:
        explicit UserLoginScope(Token& token);
        ~UserLoginScope();
        UserLoginScope(const UserLoginScope&) = delete;
        UserLoginScope& operator=(const UserLoginScope&) = delete;

    private:
        Token& m_token;
        bool m_loggedIn;
    };
    void publishUserPin(const chipcore::crypto::SecureBuffer& pin);
    void takeServiceCredentialStates();
    // Ends on the card the authentication of each credential: the service's de-authentication,
    // else (the family has none for that kind, or the card refused it) a reset of the card.
    // False when the reset failed too: the card's connection was then given up (logged).
    bool endCardAuthentications(const std::set<uint8_t>& ids);

    // The token's state, in the order it is destroyed last to first.
    std::unique_ptr<Service> cardService;
    std::map<unsigned long, credentialCacheAndState> loginStates;
    std::map<uint8_t, credentialInfo> credentialInfos;
    std::map<CK_OBJECT_HANDLE, std::shared_ptr<Pkcs11Object>> objects;
    // Guards the map alone (no other lock is taken under it): threads look objects up while a
    // log-out renumbers the private ones.
    mutable std::recursive_mutex objectsMutex;
    // Serialises the completion of objects from the card, so that each is read once and its
    // values published whole (taken before the card's transaction).
    std::recursive_mutex readyMutex;
    // Public session keys. The sessions opened since the keys were last completed, in order
    // (publicKeysDue: the list is not empty); the first of them gets the keys missing then.
    std::atomic<bool> publicKeysDue{false};
    std::mutex pendingMutex;
    std::vector<CK_SESSION_HANDLE> pendingSessions;
    // The open sessions that list public session keys: a private key another program made is
    // given its public key in each of them.
    std::vector<CK_SESSION_HANDLE> keySessions;
    // Every key built, listed under its session or kept after that session closed: a later
    // session takes it again while its private key and public key information are the same, so
    // each is built once for the token's content. One thread completes the keys at a time.
    struct SessionKey {
        std::weak_ptr<Pkcs11Object> privateKey;
        std::vector<uint8_t> info;
        std::shared_ptr<Pkcs11Object> object;
        CK_OBJECT_HANDLE handle = 0;
    };
    std::mutex publicKeysMutex;
    std::vector<SessionKey> sessionKeys;
    std::unique_ptr<chipcore::core::Timer> pinTimer;
    std::unique_ptr<SmApduStackMgr> smStackMgr;
    std::vector<uint8_t> randomSeed;
    std::string readerName;
    std::string cardIdentifier;
    bool pinPad = false;
    bool readOnly = true;
    // Counts the log-outs and card resets: a session's context-specific log-in made before the
    // last of them no longer holds.
    std::atomic<uint64_t> m_loginGeneration{0};
    // Counts the ends of the user's log-in (a log-out, the PIN's time-out, a log-in the card no
    // longer holds and the library cannot present again): an operation begun under an earlier
    // log-in no longer runs.
    std::atomic<uint64_t> m_loginSerial{0};
    std::vector<uint8_t> adfAid;
    chipcore::datamodel::CardPath adfPath;
    std::atomic<CK_ULONG> indexToken{1};
    CtxManager* ctxManager = nullptr;
    CredentialMap slotCredentials;
    uint8_t mainCredentialId = 0;
    uint8_t lastVerifiedCredentialId = 0xFF;
    bool pinChangeCheckPending = true;
    // The user PIN's mark when the held PIN was verified, and the highest try counter read of
    // each credential (the counter a verification leaves, when the card does not give its maximum).
    std::vector<uint8_t> m_heldPinMark;
    // The security officer's PIN mark when the held SO secret (a PIV PUK kept for C_InitPIN) was
    // verified.
    std::vector<uint8_t> m_soPinMark;
    std::map<uint8_t, uint8_t> m_highestTries;
    // Credentials given a wrong PIN since their last successful verification (the count-low flags).
    std::set<uint8_t> m_wrongPinSinceSuccess;
    // Credentials the card may hold as verified through this token since its last log-out: each
    // verification, change or unblock the card took.
    std::set<uint8_t> m_cardAuthenticated;

    // Guards the login states against the PIN time-out thread.
    std::recursive_mutex m_mutex;
    uint64_t m_timerGeneration = 0;
    std::unique_ptr<StaticInfo> m_staticInfo;
    // The last response of transmitApdu that did not fit the caller's buffer.
    std::vector<uint8_t> m_pendingCommand;
    std::vector<uint8_t> m_pendingResponse;
    // The administration key the card gave its last challenge for, and whether C_VerifyCredential
    // then verified that key with its response: a C_InitToken without SO PIN right after it
    // initialises under the key. C_InitToken never reads a secret it is given as a response.
    // Any other verification on the card (PIN, PIN pad, biometric), a log-in or log-out and the
    // initialisation itself drop it.
    struct AdminChallenge {
        uint8_t keyId;
        std::size_t length;
        bool answered = false;
    };
    std::optional<AdminChallenge> m_adminChallenge;

    // ==== Key operations on the card (TokenCrypto.cpp) ====
public:
    // Signature with the card key named by its unique identifier; data are the bytes the card
    // signs. The output is replaced only on success. The context-specific log-in of the
    // operation's session (none without a session) is taken, its PIN presented again right
    // before the key's command. keyObject, when given, is the operation's key: one that left the
    // list since the operation began (another program destroyed it; its slot may hold another
    // key) signs nothing (CKR_FUNCTION_FAILED).
    CK_RV signData(const std::string& keyUniqueId, bool alwaysAuthenticate, bool hashOnCard,
                   chipcore::datamodel::AccessCondition ac, chipcore::crypto::Signer::Algorithm& algorithm,
                   const std::vector<uint8_t>& data, std::vector<uint8_t>& out, Session* session = nullptr,
                   const Pkcs11Object* keyObject = nullptr);
    // The access rule of private-key operations. It never asks for a PIN: what the log-in (or
    // the operation's context-specific log-in) does not grant answers CKR_USER_NOT_LOGGED_IN.
    CK_RV isOperationAllowed(chipcore::datamodel::AccessCondition ac, bool alwaysAuthenticate, uint8_t lastVerified,
                             uint32_t mode);
    // RSA decryption; mgf is the PKCS#11 MGF1 value of OAEP (0 without); keyObject as for signData.
    CK_RV decryptData(const std::string& keyUniqueId, chipcore::datamodel::AccessCondition ac,
                      chipcore::crypto::Cipher::Algorithm& algorithm, const std::vector<uint8_t>& in,
                      std::vector<uint8_t>& out, chipcore::crypto::Cipher::Padding padding,
                      chipcore::crypto::Key::MaskGeneration mgf, Session* session = nullptr,
                      const Pkcs11Object* keyObject = nullptr);
    // Symmetric ciphers of card secret keys: 0 on success. PKCS#7 padding is done on the host.
    // session and keyObject as for signData.
    CK_RV encryptData(const std::string& keyUniqueId, chipcore::crypto::Cipher::Algorithm& algorithm,
                      chipcore::crypto::Cipher::Mode mode, chipcore::crypto::Cipher::Padding padding,
                      std::vector<uint8_t> iv, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                      Session* session = nullptr, const Pkcs11Object* keyObject = nullptr);
    CK_RV decryptData(const std::string& keyUniqueId, chipcore::crypto::Cipher::Algorithm& algorithm,
                      chipcore::crypto::Cipher::Mode mode, chipcore::crypto::Cipher::Padding padding,
                      std::vector<uint8_t> iv, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                      Session* session = nullptr, const Pkcs11Object* keyObject = nullptr);
    // ECDH on the card; the shared secret as the card gives it.
    CK_RV deriveKey(const std::vector<uint8_t>& keyUniqueId, const chipcore::datamodel::AccessCondition& ac,
                    const std::vector<uint8_t>& publicData, chipcore::core::IntBuffer<uint8_t>& secret,
                    const Pkcs11Object* keyObject = nullptr) override;
    CK_RV generateRandom(CK_BYTE* destination, CK_ULONG length) override;
    CK_RV seedRandom(const CK_BYTE* seed, CK_ULONG length);

private:
    // The session's operation began under a log-in that has ended since (checked in the card's
    // transaction, so that no log-out of another thread slips in before the key's command).
    bool operationLoginEnded(const Session* session) const;
    // Inside the operation's transaction: the list follows the card, and the key is still in it.
    bool keyStillListed(const Pkcs11Object* keyObject);
    CK_RV runSymmetric(bool encrypt, const std::string& keyUniqueId, chipcore::crypto::Cipher::Algorithm& algorithm,
                       chipcore::crypto::Cipher::Mode mode, chipcore::crypto::Cipher::Padding padding,
                       const std::vector<uint8_t>& iv, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                       Session* session, const Pkcs11Object* keyObject);
    // ==== end of the key operations ====

    // ==== Object list, lazy reading, public session keys (TokenObjects.cpp) ====
public:
    // Session objects (a non-zero session) are listed at once; token objects go to the card.
    CK_RV addObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle, CK_SESSION_HANDLE session) override;
    CK_RV createObject(std::unique_ptr<Pkcs11Object> object, CK_OBJECT_HANDLE* handle);
    CK_RV updateObject(Pkcs11Object* object) override;
    // CKR_OK also for a handle that is not listed.
    CK_RV removeObject(CK_OBJECT_HANDLE handle, CK_SESSION_HANDLE session) override;
    CK_RV deleteObject(CK_OBJECT_HANDLE handle);
    // Reads the values of the object that stay on the card, or takes them from the certificate or
    // public key of the same CKA_ID.
    CK_RV checkObjectReady(StorageObject& object, bool& publicValues);
    // What the card holds now for a card object: a data object's or certificate's value, a public
    // key's point (as CKA_EC_POINT holds it) or modulus, a private key's public point (bare) or
    // modulus; false when it could not be read.
    bool readHeldValue(const StorageObject& object, std::vector<uint8_t>& value);
    // Keys generated on the card (TokenKeys.cpp); the objects are consumed.
    CK_RV generateKey(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> key, CK_OBJECT_HANDLE* handle) override;
    CK_RV generateKeyPair(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Pkcs11Object> publicKey,
                          std::unique_ptr<Pkcs11Object> privateKey, CK_OBJECT_HANDLE* publicHandle,
                          CK_OBJECT_HANDLE* privateHandle) override;
    // ==== end of the object operations ====

    // ==== The engine's adapters of card keys (pkcs11/tokencrypto/TokenAdapters.cpp) ====
public:
    std::unique_ptr<chipcore::crypto::Signer> createTokenSigner(KeyObject* key,
                                                                chipcore::crypto::Signer::Algorithm algorithm,
                                                                Session* session, CK_RV& rv) override;
    std::unique_ptr<chipcore::crypto::Signer> createPssTokenSigner(KeyObject* key, chipcore::crypto::Signer::Algorithm algorithm,
                                                                   Session* session,
                                                                   chipcore::crypto::Hash::Algorithm digest,
                                                                   chipcore::crypto::Key::MaskGeneration mgf,
                                                                   unsigned long saltLength, CK_RV& rv) override;
    std::unique_ptr<chipcore::crypto::Hash> createTokenHash(SecretKeyObject* key,
                                                            chipcore::crypto::Hash::Algorithm algorithm,
                                                            Session* session, CK_RV& rv) override;
    std::unique_ptr<chipcore::crypto::Cipher> createRsaTokenCipher(KeyObject* key,
                                                                   chipcore::crypto::Cipher::Padding padding,
                                                                   Session* session, CK_RV& rv) override;
    std::unique_ptr<chipcore::crypto::Cipher> createRsaOaepTokenCipher(KeyObject* key, Session* session,
                                                                       chipcore::crypto::Hash::Algorithm digest,
                                                                       chipcore::crypto::Key::MaskGeneration mgf,
                                                                       const std::vector<uint8_t>& label,
                                                                       CK_RV& rv) override;
    std::unique_ptr<chipcore::crypto::Cipher> createSymmetricTokenCipher(
        SecretKeyObject* key, chipcore::crypto::Cipher::Algorithm algorithm, chipcore::crypto::Cipher::Mode mode,
        chipcore::crypto::Cipher::Padding padding, const std::vector<uint8_t>& iv, Session* session,
        CK_RV& rv) override;

    // ==== Personal data and travel-document data groups (TokenPersonalData.cpp) ====
public:
    // The raw content of a data group of the card's travel-document application, read over a
    // second connection to the reader.
    CK_RV readICAODataGroup(uint8_t dataGroup, std::vector<uint8_t>& data) override;
    // Fills the requested items from the card's own service and, unless the data source is
    // "EID" or the record came back complete, from the travel-document application.
    CK_RV getCardHolderPersonalDataInfo(chipcore::card::PersonalDataInfo& info) override;

private:
    // The card's data groups in process memory, bound to the card's identity.
    DataGroupCache& dataGroupCache();
    // The card's unique number, else its serial number; empty when it gives neither.
    std::vector<uint8_t> cardNumber();
    // The same read from the card in this transaction, for the proof of the card's identity.
    std::vector<uint8_t> numberOnCard();
    void restoreCacheHandlers();
    std::shared_ptr<DataGroupCache> m_dataGroups;
    // ==== end of the personal data ====
};

template <class Operation>
Token::Status Token::callCardService(Operation&& operation) {
    const Status s = operation();
    if (s != Service::kWrongParameters) return s;
    const Status restored = restaureContext();
    if (restored != Service::kOk) return restored;
    return operation();
}

template <class Operation>
Token::Status Token::callCardServiceUserMode(Operation&& operation) {
    const Status s = operation();
    if (s == Service::kVerificationRequired) {
        const Status verified = verifyUserAgain();
        return verified != Service::kOk ? verified : operation();
    }
    if (s != Service::kWrongParameters) return s;
    const Status restored = restaureContext();
    if (restored != Service::kOk) return restored;
    return operation();
}

}  // namespace corvex::pkcs11
