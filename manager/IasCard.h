// The manager's direct card access over PC/SC: a user-scope context, a shared connection to one
// reader (found by its exact name), one transaction at a time, command exchange with GET
// RESPONSE, and the IAS applet's commands: selections, the PIN-policy file, the administrative
// mutual authentication and the deletion and creation of PIN objects.
#pragma once

#include <winscard.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"

namespace corvex::manager {

// A PC/SC failure: the function's code.
class SCError : public std::runtime_error {
public:
    SCError(const std::string& what, LONG code) : std::runtime_error(what), m_code(code) {}
    LONG code() const { return m_code; }

private:
    LONG m_code;
};

// A card's refusal: the status word.
class CardError : public std::runtime_error {
public:
    CardError(unsigned char sw1, unsigned char sw2);
    unsigned char sw1() const { return m_sw1; }
    unsigned char sw2() const { return m_sw2; }

private:
    unsigned char m_sw1, m_sw2;
};

class PCSCManager {
public:
    // Raises SCError when no context can be established.
    PCSCManager();
    ~PCSCManager();
    PCSCManager(const PCSCManager&) = delete;
    PCSCManager& operator=(const PCSCManager&) = delete;
    SCARDCONTEXT context() const { return m_context; }

private:
    SCARDCONTEXT m_context = 0;
};

class CardBase {
public:
    using Bytes = std::vector<unsigned char>;
    // Every command and its whole answer (status word included), for tests.
    using Trace = std::function<void(const Bytes& command, const Bytes& answer)>;

    // Connects shared (T=0 or T=1) to the reader whose name, without surrounding blanks, is
    // exactly the given one; raises SCError when there is none or the connection fails.
    CardBase(PCSCManager& manager, const std::wstring& readerName);
    virtual ~CardBase();
    CardBase(const CardBase&) = delete;
    CardBase& operator=(const CardBase&) = delete;

    // A transaction is never nested on this connection: a second begin raises SCError.
    void beginTransaction();
    // Ends the open transaction (reset: the card is reset); nothing when none is open.
    void endTransaction(bool reset);
    bool inTransaction() const { return m_inTransaction; }

    // The ATR of the connected card.
    Bytes atr() const;

    // Sends the command; 61xx is answered with GET RESPONSE until the card ends with 9000 (at
    // most kMaxResponses rounds), whose data are returned. Any other status raises CardError.
    Bytes execute(const Bytes& command);
    static constexpr int kMaxResponses = 32;

    void setTrace(Trace trace) { m_trace = std::move(trace); }

    // The data of a card's answer and of the GET RESPONSE answers that 61xx asks for (each
    // fetched with the length SW2 names): 9000 ends it; any other status, an answer without a
    // status word or more than kMaxResponses rounds raise CardError.
    static Bytes collectResponse(Bytes answer, const std::function<Bytes(unsigned char)>& getResponse);

private:
    Bytes transmit(const Bytes& command);

    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
    bool m_inTransaction = false;
    Trace m_trace;
};

// Ends the transaction it began when it goes, without resetting the card, also after an error.
class CardTransaction {
public:
    explicit CardTransaction(CardBase& card) : m_card(card) { m_card.beginTransaction(); }
    ~CardTransaction() {
        try {
            m_card.endTransaction(false);
        } catch (...) {
        }
    }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

private:
    CardBase& m_card;
};

class IASCard : public CardBase {
public:
    static constexpr std::uint16_t MF = 0x3F00;
    static constexpr std::uint16_t EF_SN = 0xD003;
    static constexpr std::uint16_t EF_PINPOLICY = 0x1001;
    static constexpr unsigned char PIN_ID = 0x01;
    static constexpr unsigned char PUK_ID = 0x02;
    static const Bytes kAppletAid;
    // The two blocks the session keys of the mutual authentication are derived from.
    static const Bytes kEncDerivation;
    static const Bytes kMacDerivation;

    // The card-administration key (24 bytes) is used for mutualAuthentication only.
    IASCard(PCSCManager& manager, const std::wstring& readerName,
            const chipcore::core::IntBuffer<std::uint8_t>& adminKey = {});

    // Each operation reports a card's refusal as false; PC/SC failures raise SCError. None
    // opens a transaction: the caller holds one around a whole sequence.
    bool selectApplet();
    bool selectEF(std::uint16_t fileId);
    bool selectMF() { return selectEF(MF); }
    bool readBinary(Bytes& out);
    bool updateFile(const Bytes& data, unsigned char length);
    Bytes getSN();
    Bytes getRandom();
    bool mseSetMutualAuth(unsigned char keyReference);
    bool externalAuthenticate(const Bytes& data);
    // False without a 24-byte administration key.
    bool mutualAuthentication();
    bool deletePIN(unsigned char reference);
    // The block is sent as the object's value; length is its size (1 to 112 bytes, else false
    // and nothing sent). Tries 0 is sent as 3.
    bool createPIN(unsigned char reference, unsigned char tries, unsigned char length,
                   const chipcore::core::IntBuffer<std::uint8_t>& block);

    // The serial of the content of EF D003: its last 8 bytes, padded with zeros to the content's
    // length less 2; empty for a content under 10 bytes.
    static Bytes serialFromContent(const Bytes& content);
    // The authentication data for a serial and a challenge under a key (also for tests).
    static Bytes authenticationData(const chipcore::core::IntBuffer<std::uint8_t>& adminKey, const Bytes& serial8,
                                    const Bytes& challenge8);

private:
    // The command's answer data; false for a card's refusal.
    bool run(const Bytes& command, Bytes* answer = nullptr);

    chipcore::core::IntBuffer<std::uint8_t> m_adminKey;
};

}  // namespace corvex::manager
