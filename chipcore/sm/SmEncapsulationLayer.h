// The secure-messaging bases of the APDU stack: the protection layer that wraps
// commands and unwraps responses while secure messaging is on, and the channel
// owner that decides when the channel is set up and holds the cache handlers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "chipcore/framework-crypto/Cipher.h"
#include "chipcore/framework-crypto/Hash.h"
#include "chipcore/iso7816/ApduStack.h"
#include "chipcore/sm/SmHandlers.h"

namespace chipcore::iso7816 {

class SmEncapsulationLayer : public ApduStackLayer {
public:
    static constexpr uint16_t kSmError = 0x6988;

    explicit SmEncapsulationLayer(ApduStack& lower) : ApduStackLayer(lower) {}
    ~SmEncapsulationLayer() override;

    bool isSmOn() override { return m_smOn; }
    // While on: wrap, send, unwrap. A protected answer that does not verify, and an
    // unprotected 9000 or 61xx, reach the caller as 6988 and end the session; other
    // status-only answers (errors) pass up as the card sent them.
    uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                      bool inTransaction) override;

    void startWrapping();
    virtual void stopWrapping();
    // Takes both objects; the counter becomes the cipher's IV size in zeros.
    virtual void setKeys(std::unique_ptr<crypto::Cipher> cipher, std::unique_ptr<crypto::Hash> mac);
    // Ends the session and destroys its key objects (their key schedules go with them).
    virtual void dropKeys();
    bool hasKeys() const { return m_cipher || m_mac; }
    // The protected command; null when it cannot be protected (it is then not sent).
    virtual std::unique_ptr<CommandApdu> wrap(const CommandApdu& command) = 0;
    // The plain response; a response with status 6988 when it does not verify.
    virtual std::unique_ptr<ResponseApdu> unwrap(const ResponseApdu& response) = 0;

    const std::vector<uint8_t>& counter() const { return m_sendSequenceCounter; }

protected:
    static std::unique_ptr<ResponseApdu> smError();
    void zeroBuffers();

    std::unique_ptr<crypto::Cipher> m_cipher;
    std::unique_ptr<crypto::Hash> m_mac;
    std::vector<uint8_t> m_sendSequenceCounter;
    std::vector<uint8_t> m_auxiliaryBuffer;
    bool m_smOn = false;
};

class SmStackLayer : public ApduStackLayer {
public:
    explicit SmStackLayer(ApduStack& lower) : ApduStackLayer(lower) {}
    ~SmStackLayer() override;

    void disableSM() override { m_smEnabled = false; }
    void enableSM() override { m_smEnabled = true; }
    bool smEnabled() const { return m_smEnabled; }

    // 0 when the channel is up, a protocol code otherwise.
    virtual int establishSm() = 0;
    virtual void addSMKeyHandler(const SmKeyHandler& handler) { m_smKeyHandler = handler; }
    virtual void addSMParamsHandler(const SmParamsHandler& handler) { m_smParamsHandler = handler; }

protected:
    SmKeyHandler m_smKeyHandler;
    SmParamsHandler m_smParamsHandler;
    bool m_smEnabled = true;
};

}  // namespace chipcore::iso7816
