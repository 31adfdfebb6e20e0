/*
 * Connects the card code to an emulated card: a command is encoded, logged, passed to the card,
 * and its answer split into data and status word. Logging comes before the failure checks, so
 * commands that fail here are counted too.
 */
#include "cardemu/CardStack.h"

namespace cardemu {

Bytes ScriptedCard::process(const Bytes& apdu) {
    m_received.push_back(apdu);
    if (m_script.empty()) return {0x6F, 0x00};
    Bytes r = m_script.front();
    m_script.pop_front();
    return r;
}

void ScriptedCard::answerRepeatedly(const Bytes& response, int n) {
    for (int i = 0; i < n; ++i) m_script.push_back(response);
}

uint32_t CardStack::transmit(const chipcore::iso7816::CommandApdu& command,
                             std::unique_ptr<chipcore::iso7816::ResponseApdu>& response, bool inTx) {
    ++exchanges;
    inTransaction.push_back(inTx);
    if (begins > ends) ++exchangesInTransaction;
    Bytes encoded(command.size());
    encoded.resize(command.encode(encoded.data()));
    sent.push_back(encoded);
    smForCommand.push_back(m_smOn);
    if (m_fail != 0) {
        // This failure is used up by one command, while m_failExtended stays set and hits
        // extended-length commands alone.
        const uint32_t s = m_fail;
        m_fail = 0;
        return s;
    }
    if (m_failExtended != 0 && command.useExtendedLength()) return m_failExtended;
    const Bytes answer = m_card.process(encoded);
    if (answer.size() < 2) return 0x80100014;
    chipcore::core::IntBuffer<uint8_t> data(answer.data(), answer.size() - 2);
    // The last two bytes, high byte first: the answer 01 6A 82 gives data 01 and sw 0x6A82.
    const uint16_t sw = static_cast<uint16_t>((answer[answer.size() - 2] << 8) | answer.back());
    response = std::make_unique<chipcore::iso7816::ResponseApduBuffer>(std::move(data), sw,
                                                                       command.hideResponseData);
    return 0;
}

}  // namespace cardemu
