// The channel to one card: the ApduStack interface, the forwarding layer base, the
// per-command transaction scope and the transaction keep-alive guard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chipcore/core/IntBuffer.h"
#include "chipcore/iso7816/CommandApdu.h"
#include "chipcore/iso7816/ResponseApdu.h"

namespace chipcore::iso7816 {

// Status results are 32-bit PC/SC codes, 0 for success. Protocols: 1 T=0, 2 T=1, 0 none.
// Initialisation values are the PC/SC dispositions: 0 leave, 1 reset, 2 unpower, 3 eject.
class ApduStack {
public:
    virtual ~ApduStack();

    virtual uint32_t beginTransaction() = 0;
    virtual uint32_t endTransaction() = 0;
    virtual int32_t getContext() = 0;
    virtual int32_t getCardHandle() = 0;
    virtual void setPCSCContext(int32_t context, int32_t cardHandle) = 0;
    virtual uint32_t getProtocol() const = 0;
    virtual uint32_t getProtocol(bool cached) const = 0;
    virtual uint32_t getActiveStatus() const = 0;
    virtual core::IntBuffer<uint8_t> getAtr() const = 0;
    virtual uint32_t reconnect(uint32_t& protocol, uint32_t initialization) = 0;
    virtual uint32_t reconnect2(uint32_t& protocol, uint32_t lastProtocol, uint32_t initialization,
                                uint32_t preferredProtocols, bool restoreTransaction) = 0;
    virtual uint32_t reset(uint32_t initialization) = 0;
    virtual void setContext(void*) {}
    virtual bool isSmOn() { return false; }
    // A secret goes to the card only through this stack's secure channel (the card announced it,
    // the settings require it, or a session of it is cached): what passes by the stack (a PIN
    // pad's command) must carry none.
    virtual bool channelRequired() { return false; }
    virtual void disableSM() {}
    virtual void enableSM() {}
    virtual void resetSm() {}
    virtual bool isContactless() = 0;
    virtual uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                              bool inTransaction) = 0;
    virtual std::string getDeviceInstanceIdName() = 0;
    virtual std::string getDeviceSerial() = 0;
    // SCardControl on the card's connection (the reader's features, a PIN pad's commands):
    // received is the length of the answer in out. A stack without a reader answers
    // SCARD_E_UNSUPPORTED_FEATURE.
    virtual uint32_t control(uint32_t code, const uint8_t* in, std::size_t inLength, uint8_t* out,
                             std::size_t outLength, std::size_t& received);
    // The application the card is known to be at inside the reader's transaction (selected by
    // name with nothing since that may select elsewhere); empty when not known. A copy: another
    // thread sharing the transaction may select elsewhere meanwhile.
    virtual std::vector<uint8_t> currentApplication() const;
};

// Takes a transaction on a stack for one multi-exchange command unless the caller holds one.
class TransactionScope {
public:
    TransactionScope(ApduStack& stack, bool inTransaction) : m_stack(stack), m_taken(!inTransaction) {
        if (m_taken) m_stack.beginTransaction();
    }
    ~TransactionScope() {
        if (m_taken) m_stack.endTransaction();
    }
    TransactionScope(const TransactionScope&) = delete;
    TransactionScope& operator=(const TransactionScope&) = delete;

private:
    ApduStack& m_stack;
    bool m_taken;
};

// Forwards every operation except the secure-messaging ones to the lower stack (not owned).
class ApduStackLayer : public ApduStack {
public:
    explicit ApduStackLayer(ApduStack& lower) : m_lower(lower) {}
    ~ApduStackLayer() override;

    uint32_t beginTransaction() override { return m_lower.beginTransaction(); }
    uint32_t endTransaction() override { return m_lower.endTransaction(); }
    int32_t getContext() override { return m_lower.getContext(); }
    int32_t getCardHandle() override { return m_lower.getCardHandle(); }
    void setPCSCContext(int32_t context, int32_t cardHandle) override {
        m_lower.setPCSCContext(context, cardHandle);
    }
    uint32_t getProtocol() const override { return m_lower.getProtocol(); }
    uint32_t getProtocol(bool cached) const override { return m_lower.getProtocol(cached); }
    uint32_t getActiveStatus() const override { return m_lower.getActiveStatus(); }
    core::IntBuffer<uint8_t> getAtr() const override { return m_lower.getAtr(); }
    uint32_t reconnect(uint32_t& protocol, uint32_t initialization) override {
        return m_lower.reconnect(protocol, initialization);
    }
    uint32_t reconnect2(uint32_t& protocol, uint32_t lastProtocol, uint32_t initialization,
                        uint32_t preferredProtocols, bool restoreTransaction) override {
        return m_lower.reconnect2(protocol, lastProtocol, initialization, preferredProtocols,
                                  restoreTransaction);
    }
    uint32_t reset(uint32_t initialization) override { return m_lower.reset(initialization); }
    bool isContactless() override { return m_lower.isContactless(); }
    uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                      bool inTransaction) override {
        return m_lower.transmit(command, response, inTransaction);
    }
    std::string getDeviceInstanceIdName() override { return m_lower.getDeviceInstanceIdName(); }
    std::string getDeviceSerial() override { return m_lower.getDeviceSerial(); }
    uint32_t control(uint32_t code, const uint8_t* in, std::size_t inLength, uint8_t* out, std::size_t outLength,
                     std::size_t& received) override {
        return m_lower.control(code, in, inLength, out, outLength, received);
    }
    std::vector<uint8_t> currentApplication() const override { return m_lower.currentApplication(); }

protected:
    ApduStack& lower() { return m_lower; }

private:
    ApduStack& m_lower;
};

// Splits command data longer than the maximum per APDU into a command chain (CLA bit 0x10).
class CommandChainingLayer : public ApduStackLayer {
public:
    // A maximum of 0, or above what one APDU carries, turns chaining off.
    CommandChainingLayer(ApduStack& lower, std::size_t maxNc, bool flag);
    void setMaxNc(std::size_t maxNc) { m_maxNc = maxNc; }
    void canUseExtendedLength(bool allowed) { m_extendedLength = allowed; }
    uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                      bool inTransaction) override;

private:
    std::size_t m_maxNc;
    bool m_flag;
    bool m_extendedLength = true;
};

// Collects the response data a card announces with 61xx through GET RESPONSE.
class ResponseAggregationLayer : public ApduStackLayer {
public:
    // A card still answering 61xx is given up with SCARD_F_INTERNAL_ERROR once the data collected
    // is over the largest object of the card families (64 KB) and one more part, or after
    // kMaxEmptyRounds GET RESPONSE rounds that brought no data.
    static constexpr std::size_t kMaxCollected = 65536 + 256;
    static constexpr int kMaxEmptyRounds = 64;

    explicit ResponseAggregationLayer(ApduStack& lower) : ApduStackLayer(lower) {}
    uint32_t transmit(const CommandApdu& command, std::unique_ptr<ResponseApdu>& response,
                      bool inTransaction) override;
};

// Keeps a card transaction alive around long operations; nothing to do on this platform.
class KeepTransactionActive {
public:
    explicit KeepTransactionActive(int32_t) {}
    ~KeepTransactionActive() {}
};

}  // namespace chipcore::iso7816
