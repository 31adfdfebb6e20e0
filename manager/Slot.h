// One PKCS#11 slot of the loaded library as the manager sees it: the token information, the
// slot's read/write session, the credentials of the vendor credential list, the object tables,
// the token operations and the personal-data object. A Slot belongs to the slots manager and
// is used only under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/Credential.h"
#include "manager/Objects.h"
#include "manager/PinPolicy.h"
#include "manager/Secret.h"

namespace chipcore::crypto {
class Key;
class X509Certificate;
}  // namespace chipcore::crypto

namespace corvex::manager {

class SlotsManager;
class Settings;

// One row of the key-generation table.
struct KeyGenInfo {
    const char* name;
    bool rsa;
    unsigned bits;
    // The curve's object identifier (EC rows).
    const char* oid;
};
// The table, in display order.
const std::vector<KeyGenInfo>& keyGenInfo();

// What a deletion left on the token: each part that stayed, with the library's answer for it,
// and whether the log-in had ended meanwhile.
struct DeletionOutcome {
    enum Part { PRIVATE_KEY, PUBLIC_KEY, CERTIFICATE, OTHER };
    struct Kept {
        Part part;
        CK_RV rv;
    };
    std::vector<Kept> kept;
    std::size_t deleted = 0;
    bool loginEnded = false;
};

class Slot : public ObjectHost {
public:
    using ObjectTable = std::map<CK_OBJECT_HANDLE, std::unique_ptr<PKCS11Object>>;

    Slot(SlotsManager* manager, CK_SLOT_ID id, const CK_SLOT_INFO& info);
    ~Slot() override;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // ObjectHost
    CK_FUNCTION_LIST* functions() const override;
    CK_RV session(CK_SESSION_HANDLE& out) override;

    // Slot and token facts.
    std::string getReaderName() const;
    CK_SLOT_ID getSlotID() const { return m_id; }
    bool isCardPresent();
    CK_RV getCardInfo();
    bool isCardStateAvailable() const { return m_tokenInfoRead; }
    std::string getLabel();
    std::string getModel();
    std::string getManufacturer();
    std::string getSerial();
    std::string getAppletVersion();
    std::string getFullAppletVersion();
    std::string getPlatformName();
    // The ATR of the card in the PC/SC reader of the slot's name, read when the slot was made;
    // empty for a slot that is no PC/SC reader.
    std::vector<unsigned char> getAtr() const { return m_atr; }
    std::string getFreeMemory();
    int getCardState();
    int getPINState();
    int getPUKState();
    unsigned long getMinPinLen();
    unsigned long getMaxPinLen();
    bool readOnly();
    bool isRSAKeyGen();
    bool isECCKeyGen();
    unsigned long getRSAMinKeySize() const { return mechanismBound(CKM_RSA_PKCS_KEY_PAIR_GEN, true); }
    unsigned long getRSAMaxKeySize() const { return mechanismBound(CKM_RSA_PKCS_KEY_PAIR_GEN, false); }
    unsigned long getECCMinKeySize() const { return mechanismBound(CKM_EC_KEY_PAIR_GEN, true); }
    unsigned long getECCMaxKeySize() const { return mechanismBound(CKM_EC_KEY_PAIR_GEN, false); }
    // The token's information for the mechanism (read once), null when it lists none.
    const CK_MECHANISM_INFO* mechanismInfo(CK_MECHANISM_TYPE type);
    // Whether the token lists any mechanism (read once).
    bool listsMechanisms();
    // The token's policy, null without one (always null while ReadCardPinPolicyInfo is false).
    PinPolicy* getPinPolicy();

    // Session and log-in.
    CK_RV login(const Secret& pin);
    CK_RV logout();
    bool isUserLogged() const { return m_userLogged; }
    // The user's log-in checked against the session's state (C_GetSessionInfo): one the token
    // no longer holds is dropped. Whether the user is still logged in.
    bool followLogin();
    // Whether a log-in of the manager's ended without a log-out of its own (the token answered
    // CKR_USER_NOT_LOGGED_IN or showed the public state) since the last call; the flag is cleared.
    bool takeLoginEnded();
    CK_RV loginAdmin(const Secret& puk);

    // Credentials.
    const Credential* findCrendentialByType(Credential::CredentialType type);
    const Credential* findCrendentialById(std::uint32_t id);
    const Credential* getPin();
    const Credential* getPuk();
    const Credential* getSignaturePin() { return findCrendentialByType(Credential::SIGNATURE_PIN); }
    const Credential* getSignaturePuk() { return findCrendentialByType(Credential::SIGNATURE_PUK); }
    const Credential* getAdvancedSignaturePin() {
        return findCrendentialByType(Credential::ADVANCED_SIGNATURE_PIN);
    }
    const Credential* getAdvancedSignaturePuk() {
        return findCrendentialByType(Credential::ADVANCED_SIGNATURE_PUK);
    }
    const Credential* getBiometricFingerCredential() {
        return findCrendentialByType(Credential::BIOMETRIC_FINGER);
    }
    std::list<Credential> getAdminKey();
    CK_RV getCredentialInfo(std::uint32_t id, std::int32_t& tries, unsigned& state);
    CK_RV getPinInfo(std::int32_t& tries, unsigned& state) { return infoOf(getPin(), tries, state); }
    CK_RV getPukInfo(std::int32_t& tries, unsigned& state) { return infoOf(getPuk(), tries, state); }
    CK_RV getSignaturePinInfo(std::int32_t& tries, unsigned& state) {
        return infoOf(getSignaturePin(), tries, state);
    }
    CK_RV getSignaturePukInfo(std::int32_t& tries, unsigned& state) {
        return infoOf(getSignaturePuk(), tries, state);
    }
    CK_RV getAdvancedSignaturePinInfo(std::int32_t& tries, unsigned& state) {
        return infoOf(getAdvancedSignaturePin(), tries, state);
    }
    CK_RV getAdvancedSignaturePukInfo(std::int32_t& tries, unsigned& state) {
        return infoOf(getAdvancedSignaturePuk(), tries, state);
    }

    // Token operations; each returns the CK_RV of the call named in its comment.
    CK_RV changePin(const Secret& oldValue, const Secret& newValue);  // C_SetPIN
    CK_RV changeCredential(std::uint32_t id, const Secret& oldValue, const Secret& newValue);
    CK_RV unlockPin(const Secret& unblockValue, const Secret& newValue, bool startAfresh);
    CK_RV unlockSignaturePin(std::uint32_t unblockId, const Secret& unblockValue, std::uint32_t targetId,
                             const Secret& newValue, bool reopen);
    CK_RV unlockChallengePin(std::uint32_t keyId, const std::vector<unsigned char>& response,
                             std::uint32_t targetId, const Secret& newValue);
    CK_RV getAuthenticationChallenge(unsigned char id, std::vector<unsigned char>& challenge);
    CK_RV getChallenge(std::vector<unsigned char>& challenge);  // C_GenerateRandom
    // The label is blank-padded to 32 bytes, cut on a UTF-8 character boundary.
    CK_RV initToken(const Secret& soValue, const std::string& label);
    // The administration key verified with its response to the challenge this slot's session
    // fetched (C_VerifyCredential), then C_InitToken without SO PIN under that verification.
    CK_RV initTokenUnderKey(unsigned char keyId, const std::vector<unsigned char>& response, const std::string& label);
    CK_RV generateKey(const std::string& keyTypeName, bool onlyPrivate);
    CK_RV createKey(const chipcore::crypto::Key* key, const chipcore::crypto::X509Certificate* certificate,
                    std::vector<unsigned char>& id);
    CK_RV createCertificate(const chipcore::crypto::X509Certificate& certificate,
                            const std::vector<unsigned char>& id);
    CK_RV createCertificate(const chipcore::crypto::X509Certificate& certificate);
    // A key set's objects are deleted each in turn, and those deleted are dropped from the tables;
    // the key set stays the caller's. The first failure, and the outcome when asked for.
    CK_RV deleteObject(CryptoObject* object, DeletionOutcome* outcome = nullptr);

    // Objects.
    CK_RV searchObjects(bool allPublicKeys);
    const ObjectTable& getCertificates() const { return m_certificates; }
    const ObjectTable& getAttributeCertificates() const { return m_attributeCertificates; }
    const ObjectTable& getPublicKeys() const { return m_publicKeys; }
    const ObjectTable& getPrivateKeys() const { return m_privateKeys; }
    const ObjectTable& getDataObjects() const { return m_dataObjects; }
    PKCS11Object* findPrivateKey(const CK_ATTRIBUTE* attribute) const {
        return findIn(m_privateKeys, attribute);
    }
    PKCS11Object* findPublicKey(const CK_ATTRIBUTE* attribute) const {
        return findIn(m_publicKeys, attribute);
    }
    void addKeysInList(const CK_ATTRIBUTE* attribute, std::map<unsigned long, PKCS11Object*>& list) const;
    PKCS11PersonalInformationData* getPersonalInfo();

    // A page's view: while it is open, the getters that ask the library (presence, token and
    // mechanism information, versions, credential status, the object search, the log-in without
    // a PIN) answer a second call from the first one's answer, so a worker reads what a page
    // shows and the page lays it out without a library call. Closing it forgets the answers.
    void openView();
    void closeView() { m_view.reset(); }
    // The token information and the credential list, when they have not been read yet.
    void readOnce();

    // The PIN-policy record of the card, given by the direct card access when it is there.
    using CardPolicyReader = std::function<bool(Slot&, std::vector<unsigned char>&)>;

private:
    const Settings& settings() const;
    template <class Fn, class... A>
    CK_RV vendor(const char* name, A... args);
    CK_RV openSession();
    void closeSession();
    void forgetSessionOn(CK_RV rv);
    // The user's log-in given up after the token ended it.
    void dropLogin();
    // Whether the session is still logged in (true when the library cannot tell).
    bool sessionLoggedIn();
    bool tokenInfo();
    void readMechanisms();
    void readCredentials();
    unsigned long mechanismBound(CK_MECHANISM_TYPE type, bool minimum) const;
    CK_RV infoOf(const Credential* c, std::int32_t& tries, unsigned& state);
    CK_RV logIn(const Secret& pin);
    CK_RV credentialStatus(std::uint32_t id, std::int32_t& tries, unsigned& state);
    CK_RV searchAll(bool allPublicKeys);
    CK_RV find(const std::vector<CK_ATTRIBUTE>& query, std::vector<CK_OBJECT_HANDLE>& out, CK_ULONG max);
    // C_CreateObject, then the new object read back into the table.
    CK_RV create(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> attributes, ObjectTable& table,
                 CK_OBJECT_HANDLE& handle);
    // Reads a new object back into a table; false when it cannot be read.
    bool addObject(ObjectTable& table, CK_OBJECT_HANDLE handle);
    static PKCS11Object* findIn(const ObjectTable& table, const CK_ATTRIBUTE* attribute);
    bool dropObject(PKCS11Object* object);

    struct View {
        bool presence = false, tokenInfo = false;
        std::optional<CK_RV> cardInfo, objects, login;
        std::optional<std::string> fullVersion, platform;
        struct Status {
            CK_RV rv;
            std::int32_t tries;
            unsigned state;
        };
        std::map<std::uint32_t, Status> credentials;
    };

    SlotsManager* m_manager;
    CK_SLOT_ID m_id;
    CK_SLOT_INFO m_slotInfo;
    CK_TOKEN_INFO m_tokenInfo{};
    bool m_tokenInfoRead = false;
    bool m_cardPresent = false;
    CK_SESSION_HANDLE m_session = CK_INVALID_HANDLE;
    bool m_userLogged = false;
    bool m_loginEnded = false;
    bool m_mechanismsRead = false;
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> m_mechanisms;
    bool m_credentialsRead = false;
    std::multimap<std::string, Credential> m_credentials;
    bool m_policyRead = false;
    std::unique_ptr<PinPolicy> m_pinPolicy;
    bool m_personalRead = false;
    std::unique_ptr<PKCS11PersonalInformationData> m_personal;
    std::string m_platformName;
    std::vector<unsigned char> m_atr;
    std::unique_ptr<View> m_view;
    ObjectTable m_certificates, m_attributeCertificates, m_publicKeys, m_privateKeys, m_dataObjects;
};

}  // namespace corvex::manager
