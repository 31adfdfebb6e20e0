// The PIV card of the bench with secure messaging (the secure messaging of NIST SP 800-73-4, cipher suite 2):
// its FCI announces suite 27, GENERAL AUTHENTICATE 00 87 27 04 runs the card side of the
// OPACITY key establishment with the card's static key and card-verifiable certificate (signed
// by the content signer in 5FC122 under the test PIV root of data/cardemu/piv-sm), and every
// command with CLA 0C afterwards is checked, decrypted, run and answered wrapped.
//
//   Pairing   VERIFY 00 20 00 98 under secure messaging, code "12345678"; with pairing required
//             (contactless, PIN usage policy 48 00) the PIN, the keys and the PUK are served only
//             after it
//   Counts    commands that arrived protected, in clear, and secrets in clear (VERIFY, CHANGE
//             REFERENCE DATA, RESET RETRY COUNTER with data, GENERAL AUTHENTICATE other than the
//             key establishment), and pairing-code VERIFYs
//   Switches  a tampered response MAC; a downgrade (the FCI announces no suite); an offer without
//             the channel (the FCI announces the suite, the key establishment is answered 6A86)
//
// The card's secure-messaging key and the pairing code are test settings of this card.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cardemu/PivTestCard.h"

namespace cardemu {

class PivSmCard : public PivTestCard {
public:
    static constexpr const char* kPairingCode = "12345678";

    struct SmCounts {
        uint64_t protectedCommands = 0;
        uint64_t plainCommands = 0;
        uint64_t plainSecrets = 0;
        uint64_t pairingVerifies = 0;
    };

    // number: 1 or 2, the two cards of the fixtures (one ATR, their own key and certificate); 3 a
    // card whose content signer is an RSA key certifying an intermediate CVC; 4 and 5 cards whose
    // signer under the test root is no content signer (a PIV Authentication certificate; key
    // agreement only). Every content signer carries the extended key usage id-PIV-content-signing.
    explicit PivSmCard(int number = 1, const std::string& fixtures = {});
    static std::string defaultFixtures();

    void reset() override;

    SmCounts smCounts() const;
    void clearSmCounts();
    void setTamperResponseMac(bool on) { m_tamper = on; }
    // On: the session ends too, so that the host has to set the channel up again.
    void setDowngrade(bool on);
    // The card announces the suite but refuses each key establishment (6A86).
    void setChannelRefused(bool on) { m_channelRefused = on; }
    // Key establishments asked for (refused ones too).
    uint64_t establishments() const { return m_establishments.load(); }
    // Contactless with a UID, and the Discovery Object asks for the pairing code there.
    void setPairingRequired(bool on);
    bool sessionOpen() const;
    // AES-CMAC (128, 192 or 256 by the key's length) by OpenSSL.
    static Bytes cmac(const Bytes& key, const Bytes& data);

protected:
    Bytes execute(const Command& c) override;

private:
    Bytes select(const Command& c);
    Bytes establish(const Command& c);
    Bytes secured(const Command& c);
    Bytes protectedAnswer(const Bytes& inner);
    Bytes aesCbc(const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) const;
    void endSession();

    PKey m_smKey;
    Bytes m_cvc;
    Bytes m_signer;
    bool m_session = false;
    bool m_paired = false;
    bool m_pairingRequired = false;
    Bytes m_skMac, m_skEnc, m_skRmac;
    Bytes m_ssc;
    Bytes m_mcv;
    Bytes m_pairingCode;
    std::atomic<bool> m_tamper{false};
    std::atomic<bool> m_downgrade{false};
    std::atomic<bool> m_channelRefused{false};
    std::atomic<uint64_t> m_establishments{0};
    std::atomic<uint64_t> m_protected{0};
    std::atomic<uint64_t> m_plain{0};
    std::atomic<uint64_t> m_plainSecrets{0};
    std::atomic<uint64_t> m_pairingVerifies{0};
};

}  // namespace cardemu
