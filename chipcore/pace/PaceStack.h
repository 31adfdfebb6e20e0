// The PACE channel owner: sets PACE up on the first command that needs it, sends every
// command through its protected sub-stack, resumes a session another process set up,
// and re-establishes once per command when the card reports a broken channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/core/Logger.h"
#include "chipcore/eac/PaceCredential.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/pace/Pace.h"
#include "chipcore/sm/SmEncapsulationLayer.h"
#include "chipcore/sm/SmIsoEncapsulationLayer.h"

namespace chipcore::pace {

class PaceEncapsulationLayer : public iso7816::SmIsoEncapsulationLayer {
public:
    using SmIsoEncapsulationLayer::SmIsoEncapsulationLayer;
};

// The context a front end hands the stack; the stack reads and writes it.
struct PaceParameters {
    std::vector<uint8_t> efCardAccess;
    // A PaceCredential, or 0 when no type is imposed.
    int credentialType = 0;
    core::IntBuffer<uint8_t> credentialValue;
    std::vector<uint8_t> applicationId;
    // The settings require PACE for this card.
    bool required = false;
    // Explicitly configured optional: a failed set-up lets commands go out in clear.
    bool optional = false;
};

struct CredentialHandler {
    std::function<void(int type, core::IntBuffer<uint8_t>& value)> get;
    std::function<void(int type, const core::IntBuffer<uint8_t>& value)> put;
};
using CredentialUIHandler = std::function<bool(int type, core::IntBuffer<uint8_t>& value, iso7816::ApduStack* lower)>;
// The card's verdict on a password the set-up presented: refused, with the tries it says are left
// (-1 when it does not say), or accepted.
using PasswordVerdictHandler = std::function<void(int type, bool refused, int tries)>;

class PaceStack : public iso7816::SmStackLayer {
public:
    static constexpr std::size_t MAX_APDU_SIZE = 220;
    // SCARD_W_SECURITY_VIOLATION: the command was not sent.
    static constexpr uint32_t kRefused = 0x8010006A;

    enum Result { OK = 0, NO_PASSWORD = 2, PROTOCOL_FAILURE = 3, NO_PACE = 4 };

    explicit PaceStack(iso7816::ApduStack& lower);
    ~PaceStack() override;

    void setContext(void* context) override { m_context = static_cast<PaceParameters*>(context); }
    bool isSmOn() override { return m_encapsulation.isSmOn(); }
    bool channelRequired() override;
    void resetSm() override { m_encapsulation.stopWrapping(); }
    uint32_t transmit(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response,
                      bool inTransaction) override;
    int establishSm() override;
    void addSMKeyHandler(const iso7816::SmKeyHandler& handler) override;
    void addSMParamsHandler(const iso7816::SmParamsHandler& handler) override;

    void addCredentialHandler(const CredentialHandler& handler) { m_credentialHandler = handler; }
    void addCredentialUIHandler(const CredentialUIHandler& handler) { m_credentialUIHandler = handler; }
    void setPasswordVerdictHandler(const PasswordVerdictHandler& handler) { m_verdictHandler = handler; }
    void initPaceSecurityInfos(std::vector<eac::PaceCredential>& credentials, std::vector<uint8_t> cardAccess);
    bool loadKeys();
    // Where the reasons of set-up failures and refusals go (not owned; null: nowhere).
    void setLogger(core::Logger* logger) { m_logger = logger; }

    PACE& pace() { return m_pace; }

private:
    // When set-up failed with r: refuse the command unless the context makes PACE optional
    // and the card never announced it.
    bool mustRefuse(int r);
    uint32_t sendPlain(const iso7816::CommandApdu& command, std::unique_ptr<iso7816::ResponseApdu>& response);

    iso7816::ApduStack& m_lowerStack;
    iso7816::ResponseAggregationLayer m_responseAggregation;
    PaceEncapsulationLayer m_encapsulation;
    iso7816::CommandChainingLayer m_chaining;
    PaceParameters* m_context = nullptr;
    core::Logger* m_logger = nullptr;
    PACE m_pace;
    std::unique_ptr<crypto::Hash> m_pendingMac;
    std::unique_ptr<crypto::Cipher> m_pendingCipher;
    bool m_retryOnStatus = true;
    int m_keyAgreementRetries = 0;
    bool m_announced = false;
    CredentialHandler m_credentialHandler;
    CredentialUIHandler m_credentialUIHandler;
    PasswordVerdictHandler m_verdictHandler;
    std::vector<uint8_t> m_cardEphemeralKey;
};

}  // namespace chipcore::pace
