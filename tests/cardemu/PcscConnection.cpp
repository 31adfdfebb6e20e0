/*
 * Talks to the card over PC/SC with a context and handle of its own. A failed set-up leaves m_card
 * at 0, which send and reset test first, so it shows as status 0 or SCARD_E_INVALID_HANDLE rather
 * than as an exception.
 */
#include "cardemu/PcscConnection.h"

namespace cardemu {

PcscConnection::PcscConnection(const std::string& reader) {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context) != SCARD_S_SUCCESS) {
        m_context = 0;
        return;
    }
    if (SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card,
                     &m_protocol) != SCARD_S_SUCCESS)
        m_card = 0;
}

PcscConnection::~PcscConnection() {
    // The card handle was opened within the context, so it is given up first.
    if (m_card) SCardDisconnect(m_card, SCARD_LEAVE_CARD);
    if (m_context) SCardReleaseContext(m_context);
}

uint16_t PcscConnection::send(const Bytes& apdu, Bytes* data) {
    if (!m_card) return 0;
    // Room for 65536 data bytes, the most an extended response carries, and the two status bytes.
    Bytes answer(65538);
    DWORD length = static_cast<DWORD>(answer.size());
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    if (SCardTransmit(m_card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, answer.data(), &length) !=
            SCARD_S_SUCCESS ||
        length < 2)
        return 0;
    answer.resize(length);
    const uint16_t sw = static_cast<uint16_t>(answer[length - 2] << 8 | answer[length - 1]);
    if (data) data->assign(answer.begin(), answer.end() - 2);
    return sw;
}

uint16_t PcscConnection::send(const std::vector<Bytes>& apdus) {
    // Only a 0 stops the run; an error status from the card, such as 6A82, does not. An empty list
    // also gives 0.
    uint16_t sw = 0;
    for (const Bytes& apdu : apdus)
        if ((sw = send(apdu)) == 0) return 0;
    return sw;
}

LONG PcscConnection::reset(Reset how) {
    if (!m_card) return SCARD_E_INVALID_HANDLE;
    switch (how) {
        case Reset::Disconnect: {
            const LONG rv = SCardDisconnect(m_card, SCARD_RESET_CARD);
            // Cleared whatever the result, so the destructor does not disconnect a second time.
            m_card = 0;
            return rv;
        }
        case Reset::Reconnect:
            // The protocol may be negotiated anew, and send picks its request header by
            // m_protocol.
            return SCardReconnect(m_card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                                  &m_protocol);
        case Reset::EndTransaction: {
            // SCardEndTransaction needs a transaction held on this handle, so one is begun just to
            // be ended with the reset.
            const LONG rv = SCardBeginTransaction(m_card);
            return rv != SCARD_S_SUCCESS ? rv : SCardEndTransaction(m_card, SCARD_RESET_CARD);
        }
    }
    return SCARD_E_INVALID_PARAMETER;
}

}  // namespace cardemu
