// An emulated PACE chip: EF.CardAccess, MSE:SET AT and the four GENERAL AUTHENTICATE
// steps of the generic and integrated mappings over ECDH and DH (AES suites, and
// triple DES with the generic mapping), then
// secure messaging around a plain ISO card. Its side of the protocol is written on
// OpenSSL alone, apart from the terminal code under test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cardemu/Card.h"

namespace cardemu {

class PaceCard : public Card {
public:
    struct Config {
        // Dotted PACE protocol and standardized domain parameter identifier.
        std::string protocol = "0.4.0.127.0.7.2.2.4.2.2";
        int parameterId = 13;
        // Password by reference: 1 MRZ (the MRZ information text), 2 CAN, 3 PIN.
        std::map<int, std::string> passwords = {{2, "123456"}};
        // Password references announced in EF.CardAccess.
        std::vector<int> announced;
        bool contactless = true;
        // Tries left by reference, for the passwords that have a retry counter: a wrong password
        // there costs a try, and the refused authentication token is answered 63Cx with the
        // tries left (6300 for the passwords without one).
        std::map<int, int> tries;
    };

    // The card behind the channel answers every other command (a plain ISO card by default).
    explicit PaceCard(Config config, std::shared_ptr<IsoCard> inner = nullptr);
    ~PaceCard() override;

    Bytes atr() const override;
    uint32_t protocols() const override { return 2; }
    Bytes process(const Bytes& apdu) override;
    void reset() override;
    void powerOff() override { reset(); }

    static Bytes cardAccess(const std::string& protocol, int parameterId, const std::vector<int>& announced);
    IsoCard& inner() { return *m_inner; }

    // Plain APDUs other than the PACE set-up (EF.CardAccess, MSE, GENERAL AUTHENTICATE).
    int plainCommands() const;
    int establishments() const;
    int protectedCommands() const;
    // The next protected command is answered with a plain 6988 and the session ends.
    void breakNextCommand();
    void setPassword(int reference, const std::string& value);

protected:
    // MSE:SET AT and GENERAL AUTHENTICATE; a subclass may run them on another
    // implementation and start the session with beginSession.
    virtual Bytes pace(const Bytes& apdu);
    void beginSession(const Bytes& kEnc, const Bytes& kMac);
    const Config& config() const { return m_config; }
    // The data field of a short or extended command; false when it does not fit.
    static bool commandData(const Bytes& apdu, Bytes& data);
    // The children of a 7C template by tag (one level); empty when it does not parse.
    static std::map<uint8_t, Bytes> templateChildren(const Bytes& data);
    static Bytes tlv(const Bytes& tag, const Bytes& value);
    static Bytes withSw(uint16_t sw, Bytes data = {});

private:
    struct State;
    Bytes processLocked(const Bytes& apdu);
    Bytes secureMessaging(const Bytes& apdu);

    Config m_config;
    std::shared_ptr<IsoCard> m_inner;
    std::unique_ptr<State> m_state;
    int m_plain = 0;
    int m_established = 0;
    int m_protected = 0;
    bool m_breakNext = false;
    mutable std::mutex m_mutex;
};

}  // namespace cardemu
