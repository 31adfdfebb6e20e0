// A connection of its own to a reader of the real pcscd, beside the library's: another program
// on the same card, sending commands as they are given (shared, left as it is on the way out).
#pragma once

#include <PCSC/winscard.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cardemu/Card.h"

namespace cardemu {

class PcscConnection {
public:
    explicit PcscConnection(const std::string& reader);
    ~PcscConnection();
    PcscConnection(const PcscConnection&) = delete;
    PcscConnection& operator=(const PcscConnection&) = delete;

    bool connected() const { return m_card != 0; }
    // The status word of the answer, 0 when the command did not go; the answer's data in data.
    uint16_t send(const Bytes& apdu, Bytes* data = nullptr);
    // The commands one after the other; the status word of the last one (0 when one did not go).
    uint16_t send(const std::vector<Bytes>& apdus);

    // The ways another program resets the card: leaving it with SCardDisconnect, reconnecting
    // with SCardReconnect, ending a transaction with SCardEndTransaction, each with
    // SCARD_RESET_CARD. The PC/SC answer (the connection is gone after a Disconnect).
    enum class Reset { Disconnect, Reconnect, EndTransaction };
    LONG reset(Reset how);

private:
    SCARDCONTEXT m_context = 0;
    SCARDHANDLE m_card = 0;
    DWORD m_protocol = 0;
};

}  // namespace cardemu
