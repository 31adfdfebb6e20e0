// Emulated cards for the test bench: a personality answers command APDUs as a card would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace cardemu {

using Bytes = std::vector<uint8_t>;

class Card {
public:
    virtual ~Card() = default;
    virtual Bytes atr() const = 0;
    // Protocol bits the ATR offers: 1 T=0, 2 T=1.
    virtual uint32_t protocols() const = 0;
    // One exchange: the bytes as sent, the answer with its status word.
    virtual Bytes process(const Bytes& apdu) = 0;
    virtual void powerOn() {}
    virtual void powerOff() {}
    virtual void reset() {}
};

// A card that hands everything to another one: the base of cards that watch or hold up the
// commands of the card inside.
class CardWrapper : public Card {
public:
    explicit CardWrapper(std::shared_ptr<Card> inner) : m_inner(std::move(inner)) {}
    Bytes atr() const override { return m_inner->atr(); }
    uint32_t protocols() const override { return m_inner->protocols(); }
    Bytes process(const Bytes& apdu) override { return m_inner->process(apdu); }
    void powerOn() override { m_inner->powerOn(); }
    void powerOff() override { m_inner->powerOff(); }
    void reset() override { m_inner->reset(); }

private:
    std::shared_ptr<Card> m_inner;
};

// A plain ISO 7816-4 card. It keeps data objects (PUT DATA / GET DATA by P1-P2), checks a PIN
// (VERIFY), answers INTERNAL AUTHENTICATE with 16 bytes, accepts SELECT, collects command chains
// (CLA bit 0x10) and ENVELOPEs, and holds back response data with 61xx or asks for the exact
// length with 6Cxx the way a T=0 card does. FF CA 00 00 00 gives the UID when contactless.
class IsoCard : public Card {
public:
    enum class Protocol { T0, T1 };

    explicit IsoCard(Protocol protocol = Protocol::T1);

    static Bytes atrT0();
    static Bytes atrT1();
    // The T=1 ATR with other historical bytes.
    static Bytes atrT1(const Bytes& historical);

    Bytes atr() const override;
    uint32_t protocols() const override { return m_protocol == Protocol::T0 ? 1 : 3; }
    Bytes process(const Bytes& apdu) override;
    void reset() override;
    void powerOff() override { reset(); }

    void setContactless(const Bytes& uid) { m_uid = uid; }
    void setData(uint16_t p1p2, const Bytes& data);
    Bytes data(uint16_t p1p2) const;
    void setPin(const Bytes& pin) { m_pin = pin; }
    // A card with no applications: SELECT by DF name answers 6A82.
    void setNoApplications(bool on) { m_noApplications = on; }
    // At most this many data bytes per answer (T=1 cards too); the rest is announced with 61xx.
    void setMaxChunk(std::size_t n) { m_maxChunk = n; }

    // Every APDU as the card received it.
    std::vector<Bytes> received() const;
    void clearLog();

protected:
    struct Command {
        uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        bool hasLe = false;
        std::size_t le = 0;
        bool extended = false;  // extended length fields
    };
    static bool parse(const Bytes& apdu, Command& out);
    // One command after chaining and enveloping are undone; runs under m_mutex.
    virtual Bytes execute(const Command& c);
    // Answer data as the protocol delivers them: held back with 61xx, or 6Cxx for a wrong Le on T=0.
    Bytes deliver(Bytes data, bool hasLe, std::size_t le);
    static Bytes sw(uint16_t s, Bytes data = {});
    Protocol protocol() const { return m_protocol; }

    mutable std::mutex m_mutex;

private:
    bool m_noApplications = false;
    Bytes takePending(std::size_t le);

    Protocol m_protocol;
    Bytes m_uid;
    Bytes m_pin = {'1', '2', '3', '4'};
    int m_tries = 3;
    std::size_t m_maxChunk = 0;
    std::map<uint16_t, Bytes> m_objects;
    Bytes m_pending;
    Bytes m_chain;
    Bytes m_envelope;
    std::vector<Bytes> m_log;
};

}  // namespace cardemu
