// One PKCS#11 slot: a reader, or a further application of the card in that reader (a virtual
// slot), with the token of the card that is in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pkcs11/include/pkcs11.h"
#include "pkcs11/slot/SlotToken.h"

namespace chipcore::iso7816 {
class SCardReader;
}

namespace corvex::pkcs11 {

class SlotManager;

class Slot {
public:
    // An application slot takes the connection of its card's first slot (connection), when given:
    // the tokens of one card share one PC/SC connection.
    Slot(const std::string& readerName, CK_SLOT_ID slotId, unsigned long virtualSlotId, SlotManager* slotManager,
         CtxManager* context, std::shared_ptr<chipcore::iso7816::SCardReader> connection = nullptr);
    virtual ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Connects and makes the token of the card. The caller holds the slot manager's mutex.
    void initSlot();
    // Runs initSlot (taking the slot manager's mutex first), then gives the token: that of
    // the present card, or the one of the last card when no new card could be read.
    std::shared_ptr<SlotToken> getToken();
    // The token of the card now in the slot, without initialising; none while no recognised
    // card is in it. epoch names the card's stay in this slot (see cardEpoch).
    std::shared_ptr<SlotToken> presentToken(uint64_t* epoch = nullptr) const;
    // Changes whenever the slot is cleaned or gets a token; never the same for two slots.
    uint64_t cardEpoch() const;

    bool isCardPresent();
    // Asks the reader whether the card the token was made for is still in it (not pulled, also
    // not pulled and put back).
    bool isTokenCardPresent();
    // The reader's count of calls on the card that PC/SC failed (see SCardReader::handleFailures).
    uint64_t cardFailures() const;
    bool isCardConnected();
    bool isSmartCardServiceRunning();
    // Runs initSlot unless told to skip it; true for an application slot of a card.
    bool isVirtualSlot(bool skipInitialization);
    bool isInitialized() const { return m_initialized; }
    // The reader name; decorated, a virtual slot's name ends with " #k".
    std::string reader(bool decorated) const;
    CK_SLOT_ID getSlotID() const { return m_slotId; }
    unsigned long getVirtualSlotID() const { return m_virtualSlotId; }
    CK_RV getSlotInfo(CK_SLOT_INFO* info);
    // The reader object of the slot's connection.
    std::shared_ptr<chipcore::iso7816::SCardReader> connection() const { return m_reader; }
    // Disconnects (leaving the card), lets the token forget its credentials, clears the
    // initialised state. The token stays until the token of another card replaces it.
    void clean();
    // Cleans an application slot whose card went and keeps it without a token until it leaves
    // the slot list: it reads no card again.
    void retire();
    bool retired() const;
    // Takes the applications, PINs and objects of the slot's token again: for a token whose
    // card content was read only after it was made.
    void describeToken(const std::shared_ptr<SlotToken>& token);

private:
    void describeLocked(SlotToken& token);
    // The service check under the slot mutex; a restarted service makes the card a new token.
    bool serviceRunningLocked();
    bool connectLocked();
    void cleanLocked();

    const unsigned long m_virtualSlotId;
    bool m_connected = false;
    bool m_retired = false;
    const std::string m_readerName;
    uint8_t m_versionMajor = 0;
    uint8_t m_versionMinor = 0;
    std::string m_manufacturer;
    const CK_SLOT_ID m_slotId;
    std::shared_ptr<SlotToken> m_token;
    std::shared_ptr<chipcore::iso7816::SCardReader> m_reader;
    // The connection is the card's first slot's: that slot disconnects it.
    bool m_borrowedConnection = false;
    CtxManager* m_context;
    SlotManager* m_slotManager;
    std::atomic<bool> m_initialized{false};
    uint64_t m_epoch;
    // The reader's context renewals this slot has caught up with.
    uint64_t m_contextRenewals = 0;
    // The reader's handles given up (a card state that could not be ended) when the token was made.
    uint64_t m_abandoned = 0;
    // Guards everything above that changes, and serialises initSlot.
    mutable std::recursive_mutex m_mutex;
};

}  // namespace corvex::pkcs11
