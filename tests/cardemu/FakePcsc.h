// A scripted PC/SC service behind the card layer's function table: readers, emulated cards in
// them, and faults the real service cannot be made to show on demand. Installing it (the
// constructor) routes every PC/SC call of the library here until it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cardemu/Card.h"
#include "chipcore/iso7816/PcscApi.h"

namespace cardemu {

class FakePcsc {
public:
    enum Fn {
        Establish,
        Release,
        List,
        StatusChange,
        Cancel,
        Connect,
        Reconnect,
        Disconnect,
        Status,
        Begin,
        End,
        Transmit,
        GetAttrib,
        Control,
        FnCount
    };

    FakePcsc();
    ~FakePcsc();
    FakePcsc(const FakePcsc&) = delete;
    FakePcsc& operator=(const FakePcsc&) = delete;
    // A fuzz target's service: made at the first call with the reader, kept for the process
    // (the library may still use it while the process ends).
    static FakePcsc& ofProcess(const std::string& reader) {
        static FakePcsc* service = [&reader] {
            auto* made = new FakePcsc();
            made->addReader(reader);
            return made;
        }();
        return *service;
    }

    void addReader(const std::string& name);
    void removeReader(const std::string& name);
    void insertCard(const std::string& reader, std::shared_ptr<Card> card, bool mute = false);
    void removeCard(const std::string& reader);
    // SCardControl: the answer to the feature request, and the answers to other control codes.
    void setFeatures(const std::string& reader, const Bytes& tlv);
    void setControlAnswer(uint32_t code, const Bytes& answer);
    // While held, SCardControl calls with the code wait (a PIN pad waiting for its user) until
    // the hold ends; a disconnect of their handle meanwhile is counted (disconnectsDuringControl).
    void holdControl(uint32_t code, bool held);
    int heldControls() const;
    int disconnectsDuringControl() const;

    // The next `times` calls of fn return code without doing anything else; a code of 0 lets
    // the call through, so failNext(fn, 0) then failNext(fn, e) fails the second call.
    void failNext(Fn fn, LONG code, int times = 1);
    void clearFaults();
    // The next transmit returns these bytes as the card's answer.
    void replyNext(const Bytes& reply);
    // The card is pulled out of its reader at the transmit that follows `transmits` more: that
    // one and every later one answer SCARD_W_REMOVED_CARD, as a card pulled mid-command does.
    void pullCardAfter(const std::string& reader, int transmits);
    // How the call during which a card goes answers (pullCardAtCall).
    enum class PullAnswer {
        Removed,      // SCARD_W_REMOVED_CARD
        NoCard,       // SCARD_E_NO_SMARTCARD
        Lost,         // the link to the card broke: SCARD_E_NOT_TRANSACTED to a transmit (vpcd's
                      // answer), SCARD_F_COMM_ERROR to other calls
        Empty,        // a transmit that succeeds with no byte of answer (vpcd's link closed)
        Truncated,    // a transmit answered one byte, no whole status word
        NoDiagnosis,  // a transmit answered 6F00
        Unseen,       // the link broke and the service has not seen the card go yet: that
                      // transmit and every later one answer SCARD_E_NOT_TRANSACTED while the
                      // status still says present, the same card (until removeCard)
    };
    // The card is pulled during the call (a call on a card handle or a status wait of the
    // reader) that follows `calls` more. That call answers as `answer` gives (a transmit's
    // answer given to another call is Lost); later ones answer as for a pulled card, or, with
    // `back`, reach the card again: put back before the service saw it go, as vpcd and readers
    // that poll allow.
    void pullCardAtCall(const std::string& reader, int calls, PullAnswer answer, bool back = false);
    // Calls on card handles and status waits so far, as pullCardAtCall counts them.
    std::vector<Fn> cardCalls() const;
    // Without the service every call answers SCARD_E_NO_SERVICE and waits end at once.
    void setServiceRunning(bool running);
    void setPnpSupported(bool on);
    // A cancelled wait returns this long after the cancel, as on a busy machine.
    void setCancelledWakeDelay(std::chrono::milliseconds delay);
    void setAtrAttribute(bool offered) { m_atrAttribute = offered; }
    // Marks the card of the reader as reset by another application.
    void resetCard(const std::string& reader);
    // The card of the reader is reset and left without a protocol, the handles not told: as
    // pcsc-lite leaves it when another application's reset ends after a handle reconnected on
    // its notice. Every transmit answers SCARD_E_PROTO_MISMATCH until a handle reconnects, which
    // sets the protocol again.
    void loseProtocol(const std::string& reader);

    int count(Fn fn) const;
    void clearCounts();
    // Arguments of every SCardConnect / SCardReconnect / SCardControl call, in order.
    std::vector<uint32_t> connectProtocols() const;
    std::vector<uint32_t> reconnectDispositions() const;
    // The disposition of every SCardEndTransaction call, in order.
    std::vector<uint32_t> endDispositions() const;
    std::vector<Bytes> controlInputs() const;
    std::vector<uint32_t> controlCodes() const;
    // Protocol of the SCardTransmit calls (1 or 2), in order.
    std::vector<uint32_t> transmitProtocols() const;
    // The answer's room (*pcbRecvLength on entry) of every SCardTransmit call, in order.
    std::vector<uint32_t> transmitRooms() const;
    int openTransactions() const;
    int waitingCalls() const;

    static FakePcsc* instance();

private:
    struct Reader {
        std::string name;
        std::shared_ptr<Card> card;
        bool mute = false;
        uint32_t events = 0;
        Bytes features;
        bool reset = false;
        bool noProtocol = false;
        bool linkLost = false;  // PullAnswer::Unseen
    };
    struct Handle {
        std::string reader;
        uint32_t protocol = 0;
        bool inTransaction = false;
        bool reset = false;
        // The reader's event count when the handle reached its card: a card pulled since (and
        // any card put in after it) answers SCARD_W_REMOVED_CARD to the handle until it reconnects.
        uint32_t events = 0;
        int controls = 0;  // SCardControl calls running on the handle
    };
    // The handle's card went since it connected (or reconnected).
    bool cardGone(const Handle& handle, const Reader* reader) const;

    static const chipcore::iso7816::PcscFunctions kTable;
    bool takeFault(Fn fn, LONG& code);
    Reader* findReader(const std::string& name);
    DWORD readerState(const Reader& r) const;
    void changed();

    // The table's entries.
    static LONG establish(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
    static LONG release(SCARDCONTEXT);
    static LONG list(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
    static LONG statusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
    static LONG cancel(SCARDCONTEXT);
    static LONG connect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
    static LONG reconnect(SCARDHANDLE, DWORD, DWORD, DWORD, LPDWORD);
    static LONG disconnect(SCARDHANDLE, DWORD);
    static LONG status(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
    static LONG begin(SCARDHANDLE);
    static LONG end(SCARDHANDLE, DWORD);
    static LONG transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE,
                         LPDWORD);
    static LONG getAttrib(SCARDHANDLE, DWORD, LPBYTE, LPDWORD);
    static LONG control(SCARDHANDLE, DWORD, LPCVOID, DWORD, LPVOID, DWORD, LPDWORD);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Reader> m_readers;
    std::map<SCARDCONTEXT, bool> m_contexts;  // value: a cancel is pending
    std::map<SCARDCONTEXT, int> m_waitingContexts;
    std::map<SCARDHANDLE, Handle> m_handles;
    std::map<int, std::deque<LONG>> m_faults;
    std::deque<Bytes> m_replies;
    std::string m_pullReader;
    int m_pullAfter = -1;
    // pullCardAtCall: the pull to come, and what the pulled call answers (set while it runs).
    int m_pullCalls = -1;
    PullAnswer m_pullAnswer = PullAnswer::Removed;
    bool m_pullBack = false;
    std::vector<Fn> m_cardCalls;
    // Counts a call of pullCardAtCall's kind on the reader; true when the card goes during it.
    bool pulledNow(Reader* reader, Fn fn);
    LONG pulledAnswer() const;
    std::map<uint32_t, Bytes> m_controlAnswers;
    std::optional<uint32_t> m_heldControl;
    int m_heldControls = 0;
    int m_disconnectsDuringControl = 0;
    int m_counts[FnCount] = {};
    std::vector<uint32_t> m_connectProtocols;
    std::vector<uint32_t> m_reconnectDispositions;
    std::vector<uint32_t> m_endDispositions;
    std::vector<Bytes> m_controlInputs;
    std::vector<uint32_t> m_controlCodes;
    std::vector<uint32_t> m_transmitProtocols;
    std::vector<uint32_t> m_transmitRooms;
    bool m_service = true;
    bool m_pnp = true;
    std::chrono::milliseconds m_cancelDelay{0};
    bool m_atrAttribute = true;
    uint32_t m_readerChanges = 0;
    int m_waiting = 0;
    SCARDCONTEXT m_nextContext = 0xFFFFFF00;  // above 0x7FFFFFFF, as pcsc-lite hands them out
    SCARDHANDLE m_nextHandle = 0x8000F000;
};

}  // namespace cardemu
