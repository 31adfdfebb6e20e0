// One PKCS#11 session: its read-write flag, its one active operation with the crypto object
// that carries it, the results of a pending object or mechanism search, and its expiry. The
// login state is the token's, shared by the sessions of the slot; a context-specific log-in is
// the session's operation's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "chipcore/datamodel/AccessCondition.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace chipcore::core {
class Logger;
class Timer;
}  // namespace chipcore::core
namespace chipcore::crypto {
class Hash;
class Cipher;
class Signer;
}  // namespace chipcore::crypto

namespace corvex::pkcs11 {

class Pkcs11Object;

class Session {
public:
    enum Operation : int32_t {
        FindObjects = 0,
        FindMechanisms = 1,
        Encrypt = 2,
        Decrypt = 3,
        Sign = 4,
        Verify = 5,
        SignRecover = 6,
        VerifyRecover = 7,
        Digest = 8,
        MessageEncrypt = 9,
        MessageDecrypt = 10,
        MessageSign = 11,
        MessageVerify = 12,
        None = 13,
    };

    // Copies the public values of a public key that a search has just read (its handle and its
    // entry) onto its private key.
    using SyncPrivateObject = std::function<void(CK_OBJECT_HANDLE, const std::shared_ptr<TokenObject>&)>;

    // The context-specific log-in of the session's operation: the credential its key asks for,
    // then the credential verified for it and the PIN held (erasing buffer) to present again
    // right before the key's command, in that command's transaction. It belongs to this session's
    // operation alone: the operations of other sessions neither end nor use it.
    struct ContextLogin {
        static constexpr uint8_t kNone = 0xFF;
        uint8_t credentialId = kNone;
        uint8_t verifiedId = kNone;
        std::unique_ptr<chipcore::crypto::SecureBuffer> pin;
        // The token's log-in generation the verification was made in: a log-out or a card reset
        // since then ends it.
        uint64_t generation = 0;
        // The card reader's selectionChanges and othersSeen counts right after the verification:
        // unchanged, nothing went to the card since but from programs outside the library.
        uint64_t changesAfter = UINT64_MAX;
        uint64_t othersAfter = UINT64_MAX;
        // The credential's PIN mark read before the verification: moved since, the PIN held may
        // no longer be the card's.
        std::vector<uint8_t> pinMark;
        // The verification goes, the credential asked for stays.
        void endVerification() {
            verifiedId = kNone;
            pin.reset();
            changesAfter = othersAfter = UINT64_MAX;
            pinMark.clear();
        }
    };

    // timeoutSeconds above 0 marks the session expired that long after it was opened. cardEpoch
    // names the stay of the card in the slot that the session belongs to.
    Session(CK_SLOT_ID slotId, bool readWrite, CK_VOID_PTR application, CK_NOTIFY notify, int timeoutSeconds = 0,
            uint64_t cardEpoch = 0, chipcore::core::Logger* logger = nullptr);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isReadWrite() const { return m_readWrite; }
    CK_SLOT_ID getSlotID() const { return m_slotId; }
    uint64_t cardEpoch() const { return m_cardEpoch; }
    bool isExpired() const { return *m_expired; }
    bool reAuthenticationRequired() const { return m_reAuthentication; }
    void setReAuthenticationFlag(bool on) { m_reAuthentication = on; }

    CK_STATE getState(SlotToken* token) const;
    bool isPublicSession(SlotToken* token) const;
    CK_RV getInfo(SlotToken* token, CK_SESSION_INFO* info) const;

    // A new operation: the log-in requirement and the context-specific log-in of the one before go.
    void setOperation(Operation op, const chipcore::datamodel::AccessCondition& ac);
    // The operation's key is private: the operation goes on only under the log-in it began in
    // (loginSerial: the token's name of that log-in), never under a later one.
    void setOperationNeedsLogin(bool on, uint64_t loginSerial = 0) {
        m_operationNeedsLogin = on;
        m_operationLogin = loginSerial;
    }
    bool operationNeedsLogin() const { return m_operationNeedsLogin; }
    uint64_t operationLogin() const { return m_operationLogin; }
    // The log-in the operation began under has ended (a log-out, the PIN's time-out, a log-in
    // the card no longer holds), or the session is public now.
    bool operationLoginEnded(SlotToken* token) const;
    // The operation's key asks for a context-specific log-in on that credential.
    void setContextCredential(uint8_t credentialId) { m_contextLogin.credentialId = credentialId; }
    ContextLogin& contextLogin() { return m_contextLogin; }
    Operation getOperation() const { return m_operation; }
    const chipcore::datamodel::AccessCondition& getOperationAc() const { return m_operationAc; }
    // No operation; the hasher, cipher and signer go, the search results stay.
    void resetOperation();
    // An update call of the operation ran: its single-part call is no longer allowed.
    void setMultiPart() { m_multiPart = true; }
    bool isMultiPart() const { return m_multiPart; }
    // The most input bytes the operation's single-part call takes (a raw signature's bound).
    void setInputLimit(size_t bytes) { m_inputLimit = bytes; }
    size_t inputLimit() const { return m_inputLimit; }

    void setCipher(std::unique_ptr<chipcore::crypto::Cipher> cipher);
    void setHasher(std::unique_ptr<chipcore::crypto::Hash> hasher);
    void setSigner(std::unique_ptr<chipcore::crypto::Signer> signer);
    // The operation's key, kept with the operation (its signer or cipher uses it by pointer).
    void holdOperationKey(std::shared_ptr<Pkcs11Object> key) { m_operationKey = std::move(key); }
    chipcore::crypto::Cipher* getCipher() const { return m_cipher.get(); }
    // The output of a card's final step, kept until a call takes it whole; erased with the
    // operation.
    bool hasPendingOutput() const { return m_hasPendingOutput; }
    const std::vector<uint8_t>& pendingOutput() const { return m_pendingOutput; }
    void setPendingOutput(std::vector<uint8_t> bytes);
    // The input of a single-part operation given in parts, collected until the final call;
    // erased with the operation.
    const std::vector<uint8_t>& collectedParts() const { return m_collectedParts; }
    void collectPart(const uint8_t* part, size_t length);
    chipcore::crypto::Hash* getHasher() const { return m_hasher.get(); }
    chipcore::crypto::Signer* getSigner() const { return m_signer.get(); }

    CK_RV findObjectsInit(SlotToken* token, const CK_ATTRIBUTE* pTemplate, CK_ULONG count,
                          const SyncPrivateObject& sync = {});
    CK_ULONG getFindObjects(CK_OBJECT_HANDLE_PTR out, CK_ULONG maximum);
    CK_RV findMechanismsInit(SlotToken* token, const CK_ATTRIBUTE* pTemplate, CK_ULONG count);
    CK_ULONG getFindMechanisms(CK_MECHANISM_TYPE_PTR out, CK_ULONG maximum);

    CK_RV canUse(SlotToken* token, bool privateObject) const;
    CK_RV canWrite(SlotToken* token, bool tokenObject, bool privateObject) const;

private:
    std::deque<std::pair<CK_OBJECT_HANDLE, std::shared_ptr<TokenObject>>> m_foundObjects;
    std::deque<CK_MECHANISM_TYPE> m_foundMechanisms;
    std::unique_ptr<chipcore::core::Timer> m_expiryTimer;
    const CK_SLOT_ID m_slotId;
    CK_VOID_PTR m_application;
    CK_NOTIFY m_notify;
    const bool m_readWrite;
    bool m_reAuthentication = false;
    // Shared with the timer's thread.
    std::shared_ptr<std::atomic<bool>> m_expired;
    chipcore::datamodel::AccessCondition m_operationAc = chipcore::datamodel::AccessCondition::always;
    Operation m_operation = None;
    bool m_multiPart = false;
    bool m_operationNeedsLogin = false;
    uint64_t m_operationLogin = 0;
    ContextLogin m_contextLogin;
    size_t m_inputLimit = SIZE_MAX;
    // Declared before the signer and cipher: it outlives them.
    std::shared_ptr<Pkcs11Object> m_operationKey;
    std::unique_ptr<chipcore::crypto::Hash> m_hasher;
    std::unique_ptr<chipcore::crypto::Cipher> m_cipher;
    std::unique_ptr<chipcore::crypto::Signer> m_signer;
    std::vector<uint8_t> m_pendingOutput;
    bool m_hasPendingOutput = false;
    std::vector<uint8_t> m_collectedParts;
    const uint64_t m_cardEpoch;
};

}  // namespace corvex::pkcs11
