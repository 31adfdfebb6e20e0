// One PC/SC reader and the card in it: the bottom element of every APDU stack. Connects with
// protocol negotiation, nests transactions, recovers reset cards and applies the T=0 transport
// rules (ENVELOPE, 6Cxx, 61xx). The handles are used under the reader's own lock, so a thread
// may disconnect (a card pulled) while another talks to the card; a command sequence of one
// owner (a transaction) is still that owner's to keep whole.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chipcore/core/Logger.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/iso7816/SharedPcscContext.h"

namespace chipcore::iso7816 {

struct ReaderInfo {
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    std::string manufacturer;
};

// Names, while it lives, whom this thread's transactions and commands on a reader are for (a
// token): threads naming one owner share its transaction; another owner (or a thread naming
// none) waits until it ends, also on the thread that began it. A thread naming none is an owner
// of its own.
class TransactionOwner {
public:
    explicit TransactionOwner(const void* owner);
    ~TransactionOwner();
    TransactionOwner(const TransactionOwner&) = delete;
    TransactionOwner& operator=(const TransactionOwner&) = delete;

private:
    const void* m_previous;
};

class SCardReader : public ApduStack {
public:
    // Keeps a reader's "no UID" answer to the UID request beyond this object (for the other
    // readers of the process and for other processes), bound to the card-event count and the ATR
    // of the card it was given for: `known` tells whether the reader already answered so for
    // that card insertion, `remember` is told when it just did.
    struct UidAnswerMemo {
        std::function<bool(uint32_t cardEvents, const std::vector<uint8_t>& atr)> known;
        std::function<void(uint32_t cardEvents, const std::vector<uint8_t>& atr)> remember;
    };

    // T=0 GET RESPONSE rounds bringing no data after which a card still answering 61xx is given
    // up; the rounds that bring data are bounded by the Ne of the command.
    static constexpr int kMaxEmptyGetResponseRounds = 64;
    // The multi-string returned when no connected reader name can be obtained.
    static const std::string kEmptyMultiString;

    SCardReader(const std::string& name, core::Logger* logger);
    SCardReader(const std::wstring& name, core::Logger* logger);
    // Asks PC/SC on the shared context; its card handles live there too when no other reader
    // object has its handles there, else it takes a context of its own when it first connects.
    SCardReader(const std::string& name, core::Logger* logger, const std::shared_ptr<SharedPcscContext>& shared);
    explicit SCardReader(uint32_t scope);
    SCardReader(int32_t context, int32_t cardHandle, bool inTransaction, bool reconnectAllowed);
    SCardReader(int32_t context, int32_t cardHandle, core::Logger* logger, bool inTransaction,
                bool reconnectAllowed);
    ~SCardReader() override;

    SCardReader(const SCardReader&) = delete;
    SCardReader& operator=(const SCardReader&) = delete;

    uint32_t connect(uint32_t preferredProtocols, bool withContactlessCheck);
    uint32_t connect(uint32_t shareMode, uint32_t preferredProtocols, bool withContactlessCheck);
    uint32_t connect2(const std::string& readerName, uint32_t& protocol, uint32_t preferredProtocols);
    uint32_t disconnect(uint32_t disposition);
    // Gives the handle up so that the card's state (an authentication that could not be ended)
    // serves nothing through it: disconnected with SCARD_RESET_CARD, else SCARD_UNPOWER_CARD,
    // else left. True when the service reset or unpowered the card; otherwise the next connect
    // resets the card before anything is sent. Counted by connectionsAbandoned.
    bool abandonConnection();
    uint64_t connectionsAbandoned() const;
    void setShareMode(uint32_t shareMode);
    void setLogger(core::Logger* logger);

    bool isConnected() const { return getProtocol(false) != 0; }
    // A connection whose card has not been seen removed since, without asking PC/SC.
    bool hasConnection() const;
    // Whether a call on the connection answered that its card was removed: the handle then
    // reaches no card again (no reconnection to a card inserted since) until the next connect.
    bool cardRemoved() const;
    // Asks PC/SC whether the card of this connection is still in the reader: false once it was
    // pulled, also when a card is back in its place (the reader's card events moved since).
    bool connectedCardPresent();
    // Grows with every call on the card handle that PC/SC failed (the card not reached), apart
    // from a reset card (reconnected) and a busy card, and with every answer without a status
    // word: unchanged over an operation means every command of it reached the card.
    uint64_t handleFailures() const;
    bool isCardPresent();
    bool checkCardPresent(uint32_t& status, bool viaStatusChange);
    bool checkContactless(uint32_t& status);
    void setUidAnswerMemo(UidAnswerMemo memo) { m_uidMemo = std::move(memo); }
    // Whether the PC/SC service answers; a context that did not survive a restart of the service
    // is replaced by a new one first (see contextRenewals).
    bool isSmartCardServiceRunning();
    // How often the context was replaced after the service went away: each time the card handle
    // went with the old context, and the card must be connected again.
    uint64_t contextRenewals() const;
    // Grows with every reconnection of the handle (the card reset by another program and seen
    // through SCARD_W_RESET_CARD, or reset by this one): what the card held of selections and
    // verifications before it is gone.
    uint64_t cardResets() const;
    // The service's card-event count of the reader now (it moves with every insertion and removal),
    // without any APDU; false when no card is present or the service does not answer.
    bool readCardEvents(uint32_t& cardEvents);
    // That count with the service context it was read on: a key of the card insertion for this
    // process's own facts. The service counts from the start again after a restart, when the
    // context is a new one.
    bool readProcessInsertion(uint64_t& insertion);
    uint32_t getStatus(bool& present, std::vector<uint8_t>& atr) const;
    std::string getConnectedReaderName() const;
    bool isConnectedToReader(const std::string& name) const;

    // Copies taken under the lock, as every getter of the connection's state (connect2 may
    // name another reader meanwhile).
    std::string getReaderName() const { return name(); }
    std::string getReaderNameA() const { return name(); }
    std::string name() const;
    std::wstring getReaderNameW() const;
    ReaderInfo getReaderInfo() const { return {}; }
    ReaderInfo getDirectReaderInfo() const { return collectReaderInfo(true); }
    ReaderInfo collectReaderInfo(bool direct) const;

    static std::string formatAtr(const core::IntBuffer<uint8_t>& atr);
    static std::string formatCApdu(const CommandApdu& command);
    // hide masks the answer data as the command asks of a log.
    static std::string formatRApdu(const ResponseApdu& response, bool hide = false);

    // ApduStack
    uint32_t beginTransaction() override;
    uint32_t endTransaction() override;
    int32_t getContext() override;
    int32_t getCardHandle() override;
    void setPCSCContext(int32_t context, int32_t cardHandle) override;
    uint32_t getProtocol() const override;
    uint32_t getProtocol(bool cached) const override;
    uint32_t getActiveStatus() const override;
    core::IntBuffer<uint8_t> getAtr() const override;
    uint32_t reconnect(uint32_t& protocol, uint32_t initialization) override;
    uint32_t reconnect2(uint32_t& protocol, uint32_t lastProtocol, uint32_t initialization,
                        uint32_t preferredProtocols, bool restoreTransaction) override;
    uint32_t reset(uint32_t initialization) override;
    bool isContactless() override;
    uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                      bool inTransaction) override;
    std::string getDeviceInstanceIdName() override { return {}; }
    std::string getDeviceSerial() override { return {}; }
    // Under the reader's lock, as every use of the handle: a disconnect (a pulled card seen by
    // the reader watcher) waits until the reader answers, also while its PIN pad waits for the
    // user, so the handle is never closed under the call.
    uint32_t control(uint32_t code, const uint8_t* in, std::size_t inLength, uint8_t* out, std::size_t outLength,
                     std::size_t& received) override;

    int32_t transactionDepth() const;

    // What a command may do to the card's current directory (DF or application) and to the
    // state of its credentials, from its header and data length alone. Only interindustry
    // commands on the basic channel are known; anything else may change both.
    enum class Effect {
        None,               // status reads, EF selection and reads, data reads, security operations
        Credential,         // a verification with data, a counter read of another form, a change or reset
        Directory,          // may select another directory (and resets what the reader knows of it)
        SelectApplication,  // SELECT by the full name of an application, first occurrence, in clear
    };
    static Effect effectOf(const CommandApdu& command);
    // Grows with every command sent through this reader that may change the card's current
    // directory or the state of a credential, and with every reconnection: an unchanged value
    // means this reader left both as they were. A SELECT of the application that is current
    // (currentApplication) and answered 9000 (or 61xx, its data held back) does not count.
    uint64_t selectionChanges() const;
    // The part of selectionChanges that may have changed the current directory.
    uint64_t directoryChanges() const;
    // The application that is current inside this reader's transaction (empty outside one or
    // when not known): selected by name in it with nothing since that may select elsewhere, or
    // assumed by a caller who knows the card was left there (assumeApplication, inside a
    // transaction only). Forgotten when the transaction ends.
    std::vector<uint8_t> currentApplication() const override;
    void assumeApplication(const std::vector<uint8_t>& aid);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    void trace(const char* format, ...) const CHIPCORE_PRINTF(2, 3);
    bool tracing() const { return m_logger != nullptr && m_logger->getLevel() >= core::Logger::Trace; }
    void establishContext(uint32_t scope);
    // Before a card handle is made: the shared context when it is free for card handles, else
    // one of this object's own from now on.
    void claimCardContext();
    uint32_t connectCard(uint32_t preferredProtocols);
    void traceConnect(uint32_t rv, uint32_t preferredProtocols) const;
    // SCardStatus on the card handle for its state word and active protocol only.
    uint32_t cardStatus(uint32_t& state, uint32_t& protocol) const;
    bool presenceViaStatusChange(uint32_t& status, bool retry);
    // A new context in place of one the service no longer knows; false when none can be made
    // (or the handles are not this reader's own).
    bool renewContext();
    uint32_t protocolTransmit(uint32_t protocol, const CommandApdu& command,
                              std::unique_ptr<ResponseApdu>& response);
    uint32_t transmitT0(uint32_t protocol, const CommandApdu& command,
                        std::unique_ptr<ResponseApdu>& response);
    uint32_t transmitCommand(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                             bool inTransaction);
    uint32_t transmitWith(uint32_t protocol, const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                          bool inTransaction);
    // Notes an answer of PC/SC on the connection: a removed card stays removed for this handle.
    uint32_t seen(uint32_t status);
    // What is known of the connected card goes (a new connection, a reconnection).
    void forgetCard();
    // The reconnection after another application reset the card (or left it without the
    // connection's protocol), with the protocol the card has now; a held transaction stays when
    // restoreTransaction asks so.
    uint32_t reconnectAfterReset(uint32_t& protocol, bool restoreTransaction);
    // Waits while another owner holds this object's transaction (the tokens of one card share
    // the connection): the command sequence of one token stays whole, while its own threads
    // share the transaction as they share a PC/SC handle. Handles borrowed from a caller are
    // that caller's to order.
    void awaitTurn(std::unique_lock<std::recursive_mutex>& lock);
    // The outermost transaction is taken for the current owner.
    void transactionTaken();
    // The transaction is over (ended, or lost with the handle): others may take it.
    void transactionOver();

    int32_t m_context = 0;
    // The context's holder while it is shared, else null; m_lent once the card handles are
    // kept there.
    std::shared_ptr<SharedPcscContext> m_sharedContext;
    bool m_lent = false;
    int32_t m_card = 0;
    uint32_t m_protocol = 0;
    uint32_t m_shareMode = 2;
    int32_t m_depth = 0;
    bool m_ownsHandles = true;
    bool m_reconnectAllowed = true;
    core::Logger* m_logger = nullptr;
    std::string m_name;
    // The reader's card-event counter when a card was last seen through a status change, and the
    // answer to the UID request for the card present at that count: asked once per card.
    uint32_t m_cardEvents = 0;
    uint64_t m_selectionChanges = 0;
    uint64_t m_directoryChanges = 0;
    std::vector<uint8_t> m_application;
    std::optional<bool> m_contactless;
    uint32_t m_contactlessEvents = 0;
    UidAnswerMemo m_uidMemo;
    uint64_t m_contextRenewals = 0;
    uint64_t m_cardResets = 0;
    // Read without the lock (a slot asks it on every session lookup, also while a command runs).
    std::atomic<uint64_t> m_abandoned{0};
    // The last handle was given up without the card being reset: the next connection resets it.
    bool m_resetOwed = false;
    bool m_removed = false;
    uint64_t m_handleFailures = 0;
    // The reader's card-event count for the card this connection reached.
    std::optional<uint32_t> m_connectionEvents;
    // An answer on the handles showed the service stopped or the context gone.
    bool m_serviceDoubt = false;
    // The ATR of the connected card, once known (from the presence check or asked once).
    mutable std::vector<uint8_t> m_atr;
    // Successful exchanges with the card: a reset reported by the first exchange of a command
    // lets the command be sent again after reconnecting.
    uint64_t m_exchanges = 0;
    // Held around every use of the handles and what goes with them. Only the logger is called
    // under it (the UID answer memo is called outside it), so it never waits for another lock.
    mutable std::recursive_mutex m_mutex;
    // Whom a transaction is for: the owner named on the thread, else the thread itself by a
    // serial of its own (thread ids and thread-local addresses come back with new threads).
    struct Owner {
        const void* named = nullptr;
        uint64_t thread = 0;
        bool operator==(const Owner&) const = default;
    };
    static Owner currentOwner();
    // The owner whose transaction is open (m_depth above 0), and the wake-up of those waiting.
    Owner m_owner;
    std::condition_variable_any m_turn;
};

}  // namespace chipcore::iso7816
