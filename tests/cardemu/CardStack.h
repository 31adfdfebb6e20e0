// The bottom of an APDU stack without PC/SC: commands go straight to an emulated card.
// Counts exchanges and transactions for the layer tests, and shows the transport effects a card
// cannot: a reader that refuses extended lengths, a reset by another application, the protocol,
// a contactless connection and secure messaging being on.
#pragma once

#include <deque>
#include <memory>

#include "cardemu/Card.h"
#include "chipcore/iso7816/ApduStack.h"

namespace cardemu {

// Answers from a script, in order, and records what it was sent; 6F00 when the script is empty.
class ScriptedCard : public Card {
public:
    explicit ScriptedCard(Bytes atr = {0x3B, 0x00}) : m_atr(std::move(atr)) {}
    Bytes atr() const override { return m_atr; }
    uint32_t protocols() const override { return 3; }
    Bytes process(const Bytes& apdu) override;
    void answer(const Bytes& response) { m_script.push_back(response); }
    // The same answer, n times.
    void answerRepeatedly(const Bytes& response, int n);
    const std::vector<Bytes>& received() const { return m_received; }

private:
    Bytes m_atr;
    std::deque<Bytes> m_script;
    std::vector<Bytes> m_received;
};

class CardStack : public chipcore::iso7816::ApduStack {
public:
    explicit CardStack(Card& card, uint32_t protocol = 2) : m_card(card), m_protocol(protocol) {}

    uint32_t beginTransaction() override {
        ++begins;
        return 0;
    }
    uint32_t endTransaction() override {
        ++ends;
        return 0;
    }
    int32_t getContext() override { return 0; }
    int32_t getCardHandle() override { return 0; }
    void setPCSCContext(int32_t, int32_t) override {}
    uint32_t getProtocol() const override { return m_protocol; }
    uint32_t getProtocol(bool) const override { return m_protocol; }
    uint32_t getActiveStatus() const override { return 0; }
    chipcore::core::IntBuffer<uint8_t> getAtr() const override {
        return chipcore::core::IntBuffer<uint8_t>(m_card.atr());
    }
    uint32_t reconnect(uint32_t& protocol, uint32_t) override {
        protocol = m_protocol;
        return 0;
    }
    uint32_t reconnect2(uint32_t& protocol, uint32_t, uint32_t, uint32_t, bool) override {
        protocol = m_protocol;
        return 0;
    }
    uint32_t reset(uint32_t disposition) override {
        resets.push_back(disposition);
        m_card.reset();
        return 0;
    }
    bool isContactless() override { return m_contactless; }
    bool isSmOn() override { return m_smOn; }
    // Suspension of secure messaging: off while suspended, on again after enableSM.
    void disableSM() override {
        ++smDisables;
        if (m_smOn) m_smSuspended = true, m_smOn = false;
    }
    void enableSM() override {
        ++smEnables;
        if (m_smSuspended) m_smSuspended = false, m_smOn = true;
    }
    uint32_t transmit(const chipcore::iso7816::CommandApdu& command,
                      std::unique_ptr<chipcore::iso7816::ResponseApdu>& response,
                      bool inTransaction) override;
    std::string getDeviceInstanceIdName() override { return {}; }
    std::string getDeviceSerial() override { return {}; }

    void setProtocol(uint32_t p) { m_protocol = p; }
    // The next transmit fails with this status.
    void failNext(uint32_t status) { m_fail = status; }
    // Every extended-length command fails with this status (0: sent), as from a reader
    // without extended-length support.
    void failExtendedLength(uint32_t status) { m_failExtended = status; }
    // Another application reset the card: it loses its state and the next transmit reports
    // the reset (SCARD_W_RESET_CARD).
    void resetByOtherApplication() {
        m_card.reset();
        m_fail = 0x80100068;
    }
    void setContactless(bool on) { m_contactless = on; }
    void setSmOn(bool on) { m_smOn = on; }
    // Encoded commands in the order they were sent, failed ones included.
    std::vector<Bytes> sent;
    int smDisables = 0;
    int smEnables = 0;
    // Whether secure messaging was on for each command sent.
    std::vector<bool> smForCommand;
    // Dispositions of reset().
    std::vector<uint32_t> resets;

    int begins = 0;
    int ends = 0;
    int exchanges = 0;
    // inTransaction argument of each exchange.
    std::vector<bool> inTransaction;
    // Exchanges made while a transaction taken here was open.
    int exchangesInTransaction = 0;

private:
    Card& m_card;
    uint32_t m_protocol;
    uint32_t m_fail = 0;
    uint32_t m_failExtended = 0;
    bool m_contactless = false;
    bool m_smOn = false;
    bool m_smSuspended = false;
};

}  // namespace cardemu
