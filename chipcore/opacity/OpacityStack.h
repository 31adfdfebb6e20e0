// The OPACITY channel owner of a PIV card: sets the channel up the first time a command needs
// it, protects every command through PIV secure messaging, resumes a session another process set
// up, presents the pairing code a card asks for before it serves its virtual contact interface,
// and re-establishes once per command when the card reports the channel gone. It fails closed:
// when the card announces a suite, or the link is contactless, secrets never go out in clear.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/Logger.h"
#include "chipcore/framework-crypto-secure/SecureBuffer.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/opacity/Opacity.h"
#include "chipcore/opacity/SmPivEncapsulationLayer.h"
#include "chipcore/sm/SmEncapsulationLayer.h"

namespace chipcore::opacity {

struct OpacityParameters {
    // 0: the suite the card announces; else a value for OpacityCipherSuite::create(int).
    int32_t cipherSuite = 0;
    std::vector<uint8_t> discoveryObject;
    // Consumed by the establishment.
    std::unique_ptr<crypto::SecureBuffer> pairingCode;
    std::vector<uint8_t> pivAid;
    bool checkDiscoveryObject = true;
    uint8_t smKeyReference = 0x04;
};

// The pairing-code cache, keyed by the card identifier in upper-case hexadecimal.
struct PairingCodeHandler {
    std::function<void(const std::string& cardId, core::IntBuffer<uint8_t>& code)> get;
    std::function<void(const std::string& cardId, const core::IntBuffer<uint8_t>& code)> put;
};
// Asks the user; false when nobody answered. An empty code is a cancel.
using PairingCodeUIHandler = std::function<bool(core::IntBuffer<uint8_t>& code, iso7816::ApduStack* lower)>;

class OpacityStack : public iso7816::SmStackLayer {
public:
    enum Result { OK = 0, PROTOCOL_FAILURE = 1, NO_PAIRING_CODE = 2, NO_SUITE = 9 };
    // SCARD_W_SECURITY_VIOLATION: the command was not sent.
    static constexpr uint32_t kRefused = 0x8010006A;
    static constexpr std::size_t kMaxNc = 0x7FFF;

    explicit OpacityStack(iso7816::ApduStack& lower);
    ~OpacityStack() override;

    void setContext(void* context) override { m_context = static_cast<OpacityParameters*>(context); }
    bool isSmOn() override { return m_layer.isSmOn(); }
    bool channelRequired() override;
    void resetSm() override;
    uint32_t transmit(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response,
                      bool inTransaction) override;
    int establishSm() override;
    void addSMKeyHandler(const iso7816::SmKeyHandler& handler) override;
    void addSMParamsHandler(const iso7816::SmParamsHandler& handler) override;

    void addCredentialUIHandler(const PairingCodeUIHandler& handler) { m_credentialUIHandler = handler; }
    void addCredentialHandler(const PairingCodeHandler& handler) { m_credentialHandler = handler; }
    bool loadKeys();

    // A file of the PIV roots (PEM or DER) the card's signer certificate must chain to. Without
    // one, a channel is set up but not authenticated: no pairing code is taken from or put into
    // the cache for it.
    void setTrustAnchors(std::string path) { m_trustAnchors = std::move(path); }
    // The settings require the channel: without it nothing but SELECT goes to the card.
    void setRequired(bool required) { m_required = required; }
    // The last establishment checked the card against a configured root.
    bool isAuthenticated() const { return m_authenticated; }
    // Where the reasons of set-up failures and refusals go (not owned; null: nowhere).
    void setLogger(core::Logger* logger) { m_logger = logger; }
    // A command was refused because the channel could not be set up.
    bool hasRefused() const { return m_refused; }
    // The channel is up without the pairing code the card asked for (its dialog cancelled, no
    // code to give): what needs the pairing the card refuses until a set-up with the code.
    bool awaitsPairing() const { return m_awaitsPairing; }
    // After a refusal: sets the channel up once more (the card may have been away for a moment
    // when it failed); a channel that awaits its pairing is set up anew, asking for the code.
    // True when it is up (and paired when the card asks for it); a refusal stands otherwise.
    bool retryAfterRefusal();
    // Sets the channel up now when the card needs it (as the first such command would). False
    // when it cannot be: the refusal then stands as for a refused command.
    bool prepareChannel();
    // A key establishment the card refused, or whose signer the trust rules refused: the commands
    // that need the channel are refused from it, without asking the card again, until
    // retryAfterRefusal.
    bool setupRefused() const { return m_setupFailure != OK; }
    // Takes a refusal another stack of the same card insertion met.
    void adoptSetupRefusal() { m_setupFailure = PROTOCOL_FAILURE; }
    // Told when the card refuses the set-up (true) and when a retry set the channel up (false).
    void setRefusalHandler(std::function<void(bool refused)> handler) { m_refusalHandler = std::move(handler); }
    // Told the card's verdict on each pairing code presented: refused (true) or accepted.
    void setPairingVerdictHandler(std::function<void(bool refused)> handler) { m_pairingVerdictHandler = std::move(handler); }
    // The suite byte the card announces in its FCI (0: none); selects the application in clear
    // once to learn it when no SELECT was seen yet.
    uint8_t announcedSuite();
    // The card algorithms its FCI listed (read with the suite); empty when none were.
    const std::vector<uint8_t>& cardAlgorithms() const { return m_protocol.cardAlgorithms(); }

    Opacity& protocol() { return m_protocol; }
    SmPivEncapsulationLayer& layer() { return m_layer; }

private:
    // When the channel is not up: true when the command must not go out in clear.
    bool mustRefuse(const iso7816::CommandApdu& command);
    // Sets the channel up when it is down; false, with the reason, when it stays down.
    bool channelUp(int& reason);
    bool needsPairingCode();
    // Whether the card's signer chains to a configured root; else, when the trust rules refuse the
    // signer (not a content signer, expired, another root), why (empty when the roots cannot be read).
    bool signerTrusted(std::string& refusal) const;
    int pairingFailure(const std::string& key);
    // Presents the code and tells the verdict handler the card's answer.
    bool presentPairingCode(std::unique_ptr<crypto::SecureBuffer> code);
    uint32_t protectedTransmit(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response,
                               bool inTransaction);

    OpacityEncapsulationLayer m_layer;
    OpacityParameters* m_context = nullptr;
    PairingCodeUIHandler m_credentialUIHandler;
    PairingCodeHandler m_credentialHandler;
    iso7816::CommandChainingLayer m_chaining;
    Opacity m_protocol;
    iso7816::ApduStack& m_lowerStack;
    std::unique_ptr<crypto::Hash> m_pendingMac;
    std::unique_ptr<crypto::Cipher> m_pendingCipher;
    bool m_reselect = true;
    bool m_selectSeen = false;
    // The card announced a suite at some SELECT: it never goes without the channel again.
    bool m_announced = false;
    bool m_required = false;
    bool m_authenticated = false;
    std::string m_trustAnchors;
    core::Logger* m_logger = nullptr;
    bool m_refused = false;
    bool m_awaitsPairing = false;
    // The reason the card refused the channel's set-up (OK: none stands).
    int m_setupFailure = OK;
    // The last establishment failed on the trust rules' refusal of the card's signer.
    bool m_signerRefused = false;
    std::function<void(bool)> m_refusalHandler;
    std::function<void(bool)> m_pairingVerdictHandler;
    // The response-MAC key while an establishment reports its session keys: it travels with the
    // MAC key in the cache's record.
    core::IntBuffer<uint8_t> m_rmacKey;
};

}  // namespace chipcore::opacity
