// The PKCS#11 layer's one door to the machine-wide shared cache: per-reader card facts, card
// files, credentials, secure-messaging state and the card's last-update marker, plus the
// process-wide PACE credential. Without a cache (caching off) every operation answers as if
// nothing were cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chipcore/card/types/CardTypes.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/iso7816/SCardReader.h"
#include "pkcs11/settings/Pkcs11Settings.h"
#include "pkcs11/slot/ScReaderManager.h"

namespace chipcore::cache {
class GlobalCache;
}

namespace corvex::pkcs11 {

class UIManager;

class CtxManager {
public:
    // Follows the reader manager's card events (it must outlive this object's use of it) and
    // opens the shared cache over its readers when the settings enable caching. namePrefix keeps
    // the cache objects of tests apart; the library passes none.
    CtxManager(ScReaderManager* readerManager, UIManager* uiManager, uint32_t sessionId,
               const std::string& namePrefix = "");
    virtual ~CtxManager();
    CtxManager(const CtxManager&) = delete;
    CtxManager& operator=(const CtxManager&) = delete;

    uint32_t getSessionId() const { return m_sessionId; }
    // The user-interaction manager, none while the UI host program is missing: no dialog can be
    // shown then, and the callers take their no-dialog branch. The program is looked up at the
    // first ask, once for this manager (one initialisation of the library).
    UIManager* getUIManager();
    bool hasCache() const { return m_cache != nullptr; }

    chipcore::card::CardType getCardType(const std::string& reader);
    chipcore::card::CardProfile getCardProfile(const std::string& reader);
    std::vector<uint8_t> getCardAid(const std::string& reader);
    bool setCardInfo(const std::string& reader, chipcore::card::CardType type, chipcore::card::CardProfile profile,
                     const std::vector<uint8_t>& aid);

    bool addData(const std::string& reader, const std::string& key, const std::vector<uint8_t>& value);
    bool updateData(const std::string& reader, const std::string& key, const std::vector<uint8_t>& value);
    bool getData(const std::string& reader, const std::string& key, std::vector<uint8_t>& value);
    bool removeData(const std::string& reader, const std::string& key);

    bool getSMKeys(const std::string& reader, int32_t& encKeyType, std::vector<uint8_t>& encKey, int32_t& macKeyType,
                   std::vector<uint8_t>& macKey);
    bool setSMKeys(const std::string& reader, int32_t encKeyType, const std::vector<uint8_t>& encKey, int32_t macKeyType,
                   const std::vector<uint8_t>& macKey);
    bool getSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc, std::vector<uint8_t>& mcv);
    bool setSMParameters(const std::string& reader, bool& smOn, std::vector<uint8_t> ssc, std::vector<uint8_t> mcv);
    // Advances the reader's send sequence counter in one step under the cache's lock (see
    // SmParamsHandler::step); false without a cache or when the store failed.
    bool stepSMCounter(const std::string& reader, bool& smOn, std::vector<uint8_t>& ssc);

    bool addCredential(const std::string& reader, const std::string& key, const std::vector<uint8_t>& secret, bool flag);
    bool addCredential(const std::string& reader, const std::string& key, chipcore::crypto::SecureBuffer& secret,
                       bool flag);
    bool getCredential(const std::string& reader, const std::string& key, std::vector<uint8_t>& secret);
    bool removeCredential(const std::string& reader, const std::string& key);
    bool removeCredentials(const std::string& reader);
    bool isCredentialSet(const std::string& reader, const std::string& key);

    // The name under which a reader's PACE password of a kind (1 to 6) is kept; empty for others.
    static const char* paceCredentialName(int64_t kind);

    // The process-wide PACE credential; the previous value is wiped when replaced.
    void setPaceCredential(PaceCredential type, std::unique_ptr<chipcore::crypto::SecureBuffer> value);
    chipcore::crypto::SecureBuffer* getPaceCredential() { return m_paceValue.get(); }
    PaceCredential getPaceCredentialType() const;

    // Drops everything cached for the reader, except the reader's "no UID" answer of this card
    // insertion, which belongs to the insertion and not to a card identity.
    bool removeAll(const std::string& reader);
    void getLastUpdate(const std::string& reader, std::vector<uint8_t>& stamp);
    void updateLastUpdate(const std::string& reader, const std::vector<uint8_t>& stamp);

    // Single sign-on: only when the settings enable it and a cache exists. Entries are bound to
    // the card's identifier, so a PIN verified on one card never reaches another.
    bool isSsoValid() const;
    bool addSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label,
                          const std::vector<uint8_t>& secret);
    bool getSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label,
                          std::vector<uint8_t>& secret);
    bool isSsoCredentialSet(const std::string& reader, const std::string& cardId, const std::string& label);
    bool removeSsoCredential(const std::string& reader, const std::string& cardId, const std::string& label);

    // Facts of one card insertion, bound to the reader's card-event count (SCardReader::
    // readCardEvents) and forgotten when the card leaves.
    // The reader answered the UID request of the card with that ATR with "no UID": known to this
    // instance, and through the shared cache to other processes, for the same insertion only.
    bool isUidUnsupported(const std::string& reader, uint32_t cardEvents, const std::vector<uint8_t>& atr);
    void setUidUnsupported(const std::string& reader, uint32_t cardEvents, const std::vector<uint8_t>& atr);
    // The two above for a reader object of that reader (this manager must outlive it).
    chipcore::iso7816::SCardReader::UidAnswerMemo uidAnswerMemo(const std::string& reader);
    // The card identity record a token of this instance proved on the card of this insertion
    // (read from the card, not from the cache); empty when none was. Never shared with other
    // processes: each proves the card itself.
    // These two and the recognition are keyed by SCardReader::readProcessInsertion.
    std::vector<uint8_t> provedIdentity(const std::string& reader, uint64_t insertion);

    // The slot listings the application began (C_GetSlotList's size query) in this instance of
    // the library. What the user declined is not asked again within one listing.
    void beginListing() { ++m_listings; }
    uint64_t listing() const { return m_listings.load(); }
    void setProvedIdentity(const std::string& reader, uint64_t insertion, const std::vector<uint8_t>& record);
    // The recognition a token of this instance made on the card of this insertion (the token's
    // record of it); empty when none was. Never shared with other processes either.
    std::vector<uint8_t> recognition(const std::string& reader, uint64_t insertion);
    void setRecognition(const std::string& reader, uint64_t insertion, const std::vector<uint8_t>& record);

    // Reader-manager events, on the watcher thread or on a call's thread catching up.
    void smartcardEvent(std::string readerName, ScEvent event);

private:
    static std::string ssoKey(const std::string& cardId, const std::string& label);

    uint32_t m_sessionId;
    ScReaderManager* m_readerManager;
    UIManager* m_uiManager;
    std::once_flag m_hostLookup;
    bool m_hostAvailable = false;
    ScReaderManager::ListenerId m_listener = 0;
    std::unique_ptr<chipcore::cache::GlobalCache> m_cache;
    PaceCredential m_paceType = PaceCredential::None;
    std::unique_ptr<chipcore::crypto::SecureBuffer> m_paceValue;

    struct Insertion {
        uint64_t cardEvents = 0;
        std::vector<uint8_t> value;  // the ATR of a "no UID" answer, the proved identity record
    };
    static bool sameInsertion(const std::map<std::string, Insertion>& facts, const std::string& reader,
                              uint32_t cardEvents, const std::vector<uint8_t>& value);
    // A fact of this instance for that insertion (empty when none), and its record (empty: none).
    std::vector<uint8_t> factOf(const std::map<std::string, Insertion>& facts, const std::string& reader,
                                uint64_t cardEvents);
    void setFact(std::map<std::string, Insertion>& facts, const std::string& reader, uint64_t cardEvents,
                 const std::vector<uint8_t>& record);
    // Held by the watcher thread's events and the application threads' tokens alike.
    std::mutex m_insertionMutex;
    std::map<std::string, Insertion> m_noUid;
    std::map<std::string, Insertion> m_provedIdentity;
    std::atomic<uint64_t> m_listings{0};
    std::map<std::string, Insertion> m_recognition;
};

}  // namespace corvex::pkcs11
